// _state.json of the software cache: which programs are downloaded, in which version, where their
// folder and start program are. Written whole and atomically after every download and uninstall.
#pragma once

#include <QJsonObject>
#include <QString>

namespace vexlo {

struct SoftwareStateEntry
{
    QString name;
    QString version;
    QString exe;  // absolute path of the start program
    QString dir;  // absolute path of the program folder
    QString time; // "yyyy-MM-dd HH:mm", local time of the download

    QJsonObject to_json() const;
    static SoftwareStateEntry from_json(const QJsonObject &o);
};

// The state object (program name → entry), or an empty object when the file is missing or cannot be
// read. An unreadable file is set aside ("<name>.broken-<time>") so that the next save keeps it.
QJsonObject load_state(const QString &path);
// Writes the whole object atomically; creates the folder. False when the write failed (the previous
// file then stays as it was).
bool save_state(const QString &path, const QJsonObject &state, QString *error = nullptr);

// Whether `key` has an entry whose start program exists.
bool is_downloaded(const QJsonObject &state, const QString &key);
SoftwareStateEntry state_entry(const QJsonObject &state, const QString &key);

} // namespace vexlo
