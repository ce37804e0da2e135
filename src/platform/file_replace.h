// Durable file primitives for whatever must survive a kill or a power cut at any instant: a copy
// that is on disk before it is used, and a rename that replaces its target in one step (the
// target is always either the old or the new file, never missing or half-written).
#pragma once

#include <QString>

namespace vexlo::platform {

// Copies `from` to `to` (which must not exist yet), with `from`'s permissions, and flushes the
// new file to the disk before returning. On failure the partial copy is removed.
bool copy_file_synced(const QString &from, const QString &to, QString *error = nullptr);

// Renames `from` over `to` in one step (POSIX rename; MoveFileEx with MOVEFILE_REPLACE_EXISTING on
// Windows). Both must be on the same volume.
bool replace_file_atomically(const QString &from, const QString &to, QString *error = nullptr);

// Flushes a folder's entries (the names a rename changed) to the disk; a no-op where the system
// does this by itself.
void sync_folder(const QString &path);

} // namespace vexlo::platform
