/*
 * Appends the first 8 of a random UUID's 32 hex digits to the caller's prefix.
 */
#include "ids.h"

#include <QUuid>

namespace vexlo {

QString new_id(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(8).toLower();
}

} // namespace vexlo
