// libFuzzer entry for bookmark files the user imports: the JSON form and the browser HTML form.
#include "fuzz_common.h"
#include "shell/bookmark_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz_bytes(data, size);
    for (const auto &folders : {vexlo::read_bookmarks_json(bytes), vexlo::read_bookmarks_html(bytes)}) {
        int n = 0;
        for (const auto &folder : folders)
            n += folder.entries.size();
        FUZZ_CHECK(n <= int(size)); // every bookmark comes from some bytes of the file
    }
    return 0;
}
