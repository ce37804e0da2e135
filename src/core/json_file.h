// Reading and writing the program's JSON files: whole, atomic, UTF-8, 2-space indentation,
// non-ASCII characters written as they are. Unparseable files are set aside before replacement.
#pragma once

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace vexlo {

// Serialises a JSON value with 2-space indentation; strings keep non-ASCII characters as is.
QByteArray to_json_text(const QJsonValue &value);

struct JsonReadResult
{
    bool exists = false;   // the file was there
    bool ok = false;       // read and parsed
    QJsonValue value;      // the parsed document (object or array) when ok
    QString error;         // read or parse error text when !ok and exists
};

JsonReadResult read_json_file(const QString &path);

// Writes atomically (temporary file, flush, rename); creates the parent folder. On failure the
// previous file is left as it was and `error` (when given) says why.
bool write_json_file(const QString &path, const QJsonValue &value, QString *error = nullptr);
// The same for text already in that form (JsonWriter).
bool write_json_text_file(const QString &path, const QByteArray &text, QString *error = nullptr);

// Renames an unreadable file to "<name>.broken-<yyyyMMdd-HHmmss>" so that it survives the next write.
// Returns the new path, or an empty string when nothing was moved.
QString set_aside_broken_file(const QString &path);

} // namespace vexlo
