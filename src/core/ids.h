// Record identifiers: a prefix ("nav-", "l3-", "it-", "bm-", "w-") and 8 lowercase hex digits
// taken from a random UUID.
#pragma once

#include <QString>

namespace vexlo {

QString new_id(const QString &prefix);

} // namespace vexlo
