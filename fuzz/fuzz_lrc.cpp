// libFuzzer entry for LRC lyrics files.
#include "core/lrc.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<vexlo::LrcLine> lines = vexlo::parse_lrc(fuzz_text(data, size));
    FUZZ_CHECK(lines.size() <= int(size));
    return 0;
}
