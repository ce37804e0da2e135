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

// The rule every extraction follows for names that would leave the target: the entry is kept, but
// confined. Leading separators, a drive letter ("C:") and every "." and ".." part are dropped, so
// "../a.txt" lands as "a.txt", "/etc/x" as "etc/x" and "C:\\x\\y" as "x/y". On Windows, parts
// that the system would read differently (a ":" for a data stream, trailing dots and blanks) are
// mended as well. Empty when nothing is left (the entry is then skipped).
QString confine_entry_path(const QString &name);

// What happened to one entry that could not be extracted under its own name.
struct EntryNote
{
    QString name;      // as stored in the archive
    QString stored_as; // where it was written, relative to the target; empty when skipped
    QString reason;    // why it was skipped (Chinese); empty when renamed
    bool skipped() const { return stored_as.isEmpty(); }
    // "已改名：<name> → <stored_as>" or "已跳过：<name>（<reason>）".
    QString text() const;
};

} // namespace vexlo
