// libFuzzer entry for the software catalog: every name the server sends must end up as one folder
// or file name inside the software cache.
#include "fuzz_common.h"
#include "software/software_catalog.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const vexlo::SoftwareCatalog catalog = vexlo::parse_software_catalog(fuzz_json_object(data, size));
    const QString root = QStringLiteral("/fuzz/software_cache");
    for (const vexlo::SoftwareItem &item : catalog.flattened()) {
        const QString folder = vexlo::program_folder(root, item);
        FUZZ_CHECK(QDir::cleanPath(folder).startsWith(root + QLatin1Char('/')));
        FUZZ_CHECK(QDir::cleanPath(folder).count(QLatin1Char('/')) == root.count(QLatin1Char('/')) + 2);
        const QString archive = vexlo::archive_path(root, item);
        FUZZ_CHECK(QDir::cleanPath(archive).startsWith(QDir::cleanPath(folder) + QLatin1Char('/')));
        vexlo::encode_url(item.url);
        vexlo::archive_extension(item.url);
        item.display_name();
    }
    return 0;
}
