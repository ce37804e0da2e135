// libFuzzer entry for the VDF reader: any bytes, as libraryfolders.vdf or an app manifest on disk
// might hold them (other programs write those files).
#include "platform/steam_library.h"

#include <cstddef>
#include <cstdint>

namespace {

int count_nodes(const QList<vexlo::steam::VdfNode> &nodes, int depth)
{
    // The reader promises a bounded depth; deeper trees would mean the guard failed.
    if (depth > 64)
        __builtin_trap();
    int n = 0;
    for (const vexlo::steam::VdfNode &node : nodes)
        n += 1 + count_nodes(node.children, depth + 1);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    count_nodes(vexlo::steam::parse_vdf(text), 0);
    vexlo::steam::library_paths_from_vdf(text);
    vexlo::steam::installdir_from_acf(text);
    return 0;
}
