/*
 * Trims a typed web address first, so the prefix test sees its first visible character.
 */
#include "text_utils.h"

namespace vexlo {

QString with_default_scheme(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty() || a.startsWith(QLatin1String("http")))
        return a;
    return QStringLiteral("https://") + a;
}

} // namespace vexlo
