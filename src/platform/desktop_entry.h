// XDG desktop entries (launchers and autostart entries) written without any shell: paths with
// blanks, quotes or shell characters are quoted by the Desktop Entry rules.
#pragma once

#include "platform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vexlo::platform {

// One argument of an Exec line, always quoted: `"`, `` ` ``, `$` and `\` are escaped inside the
// quotes, `%` is doubled, and the result is escaped again as a desktop-entry string value.
QString desktop_exec_quote(const QString &arg);
// An Exec value built from a program and its arguments.
QString desktop_exec_line(const QString &program, const QStringList &args = {});
// Escapes a plain string value (backslash, line breaks, tabs).
QString desktop_string_value(const QString &s);
// The whole [Desktop Entry] text of a launcher.
QByteArray desktop_entry_text(const ShortcutSpec &spec);

} // namespace vexlo::platform
