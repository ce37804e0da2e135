// The crash log "crash_log.txt" of the box directory: appended to, never truncated. Writing to it
// never throws; when it cannot be opened the program goes on without it.
#pragma once

#include <QString>

namespace vexlo {

// Opens the log at `path` for appending and writes the start header
// ("\n===== yyyy-MM-dd HH:mm:ss =====\n"). Returns false when the file cannot be opened.
bool open_crash_log(const QString &path);

// Appends text (a line break is added when missing) and flushes. Safe from any thread.
void append_crash_log(const QString &text);

// The file descriptor of the open log, or -1; used by the fatal-signal handler, which may only
// call async-signal-safe functions.
int crash_log_fd();

QString crash_log_path();

} // namespace vexlo
