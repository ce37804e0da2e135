// Checks on names read from archives before they name anything on disk: an entry, a hard-link
// target or a symbolic-link target must stay inside the folder being extracted into.
#pragma once

#include <QString>

namespace vexlo {

// The entry's path relative to the target folder, with "/" separators and "." parts removed, or an
// empty string when the name is unsafe: absolute ("/x", "\x"), UNC ("//host", "\\host"), carrying a
// drive letter ("C:x", "C:\x"), containing a ".." part or a NUL, or naming nothing. Backslashes count
// as separators, since archives made on Windows use them.
QString safe_entry_path(const QString &name);

// Whether a symbolic link stored at `entry_path` (already checked by safe_entry_path) with the link
// text `link_target` points to a place inside the target folder. Absolute, drive and UNC targets are
// refused; relative ones are followed part by part and must never climb above the target folder.
bool symlink_stays_inside(const QString &entry_path, const QString &link_target);

} // namespace vexlo
