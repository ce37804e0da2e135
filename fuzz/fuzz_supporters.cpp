// libFuzzer entry for the supporters script of the content server.
#include "fuzz_common.h"
#include "remote/thanks_wall_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vexlo::parse_supporters_script(fuzz_bytes(data, size));
    return 0;
}
