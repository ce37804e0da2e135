// libFuzzer entry for the version record of the product site.
#include "fuzz_common.h"
#include "update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const vexlo::VersionRecord r = vexlo::VersionRecord::from_json(fuzz_json_object(data, size));
    FUZZ_CHECK(!r.changelog.isEmpty());
    // The two addresses stand in for each other.
    FUZZ_CHECK(r.download_url.isEmpty() == r.direct_url.isEmpty());
    const vexlo::VersionRecord again = vexlo::VersionRecord::from_json(r.to_json());
    FUZZ_CHECK(again.version_code == r.version_code && again.version == r.version);
    return 0;
}
