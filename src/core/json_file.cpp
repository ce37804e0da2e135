/*
 * Moves QJsonValue trees to and from disk. Reading reports its outcome through two flags: neither
 * set for an absent file, only exists for one that cannot be read or parsed, both for success.
 * Writing turns the tree into text with JsonWriter and hands it to write_json_text_file, so both
 * write functions share one path through QSaveFile. Setting a broken file aside is a separate step
 * left to the caller.
 */
#include "json_file.h"

#include "json_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

namespace vexlo {

QByteArray to_json_text(const QJsonValue &value)
{
    QByteArray out;
    JsonWriter w(&out);
    w.value(value);
    w.finish();
    return out;
}

JsonReadResult read_json_file(const QString &path)
{
    JsonReadResult r;
    QFile f(path);
    if (!f.exists())
        return r;
    r.exists = true;
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    QByteArray bytes = f.readAll();
    // With the three-byte mark gone, the offset in a parse error counts from the first byte after
    // it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError) {
        r.error = QStringLiteral("%1 (offset %2)").arg(pe.errorString()).arg(pe.offset);
        return r;
    }
    if (doc.isObject())
        r.value = doc.object();
    else if (doc.isArray())
        r.value = doc.array();
    r.ok = true;
    return r;
}

bool write_json_file(const QString &path, const QJsonValue &value, QString *error)
{
    return write_json_text_file(path, to_json_text(value), error);
}

bool write_json_text_file(const QString &path, const QByteArray &text, QString *error)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot create folder %1").arg(info.absolutePath());
        return false;
    }
    // Each early return below skips commit(), and QSaveFile then discards its temporary file
    // without touching `path`.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    if (f.write(text) != text.size()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString set_aside_broken_file(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    // The stamp only resolves seconds, and QFile::rename refuses an existing target. A second file
    // set aside within the same second therefore gets "-2", the next "-3".
    for (int n = 2; QFile::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace vexlo
