// libFuzzer entry for the PE icon reader: any bytes, as a file the user might pick.
#include "library/pe_icon_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vexlo::PeIconStatus status;
    const QImage img = vexlo::largest_pe_icon(data, qint64(size), &status);
    // Every image the reader yields stays within its limits.
    if (!img.isNull() && (img.width() > vexlo::MAX_ICON_SIDE || img.height() > vexlo::MAX_ICON_SIDE))
        __builtin_trap();
    // The DIB decoder on its own, which the reader reaches only through a valid resource tree.
    vexlo::decode_icon_image(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
