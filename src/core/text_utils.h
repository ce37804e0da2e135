// Small text rules shared by every layer.
#pragma once

#include <QString>

namespace vexlo {

// A web address typed by the user: trimmed, with "https://" in front unless it starts with "http".
// An empty address stays empty.
QString with_default_scheme(const QString &address);

} // namespace vexlo
