/*
 * Builds launcher text in two layers of escaping. desktop_entry_text assembles the entry, and its
 * plain values pass once through desktop_string_value. Program and arguments go through
 * desktop_exec_quote, which quotes first and then applies the same string escaping, so an Exec
 * value arrives already escaped.
 */
#include "desktop_entry.h"

namespace vexlo::platform {

QString desktop_string_value(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The order matters: quoting adds backslashes, which the final pass then doubles. For example, $5
// becomes "\$5" and ends as "\\$5"; an empty argument still yields a pair of quotes.
QString desktop_exec_quote(const QString &arg)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : arg) {
        switch (c.unicode()) {
        case '"':
        case '`':
        case '$':
        case '\\':
            quoted += QLatin1Char('\\');
            quoted += c;
            break;
        // A single % would start a field code in Exec, so 50% is written as 50%%.
        case '%':
            quoted += QStringLiteral("%%");
            break;
        default:
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    // The Exec value is itself a string value, so its backslashes are escaped once more.
    return desktop_string_value(quoted);
}

QString desktop_exec_line(const QString &program, const QStringList &args)
{
    QStringList parts{desktop_exec_quote(program)};
    for (const QString &a : args)
        parts << desktop_exec_quote(a);
    return parts.join(QLatin1Char(' '));
}

QByteArray desktop_entry_text(const ShortcutSpec &spec)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + desktop_string_value(spec.name) + QLatin1Char('\n');
    // Not passed through desktop_string_value here, since that would double its backslashes again.
    text += QStringLiteral("Exec=") + desktop_exec_line(spec.target) + QLatin1Char('\n');
    if (!spec.working_dir.isEmpty())
        text += QStringLiteral("Path=") + desktop_string_value(spec.working_dir) + QLatin1Char('\n');
    if (!spec.icon.isEmpty())
        text += QStringLiteral("Icon=") + desktop_string_value(spec.icon) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nCategories=Utility;\n");
    return text.toUtf8();
}

} // namespace vexlo::platform
