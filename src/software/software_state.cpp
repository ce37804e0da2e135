// Reading and writing _state.json.
#include "software_state.h"

#include "core/json_file.h"
#include "core/nav_model.h"

#include <QFileInfo>

namespace vexlo {

// Turns state entries into JSON objects and back, and moves the whole state object between disk
// and memory. The lookups work on an object already loaded, so a later change of the file shows up
// only after another load_state().
QJsonObject SoftwareStateEntry::to_json() const
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("exe"), exe},
                       {QStringLiteral("dir"), dir},
                       {QStringLiteral("time"), time}};
}

SoftwareStateEntry SoftwareStateEntry::from_json(const QJsonObject &o)
{
    SoftwareStateEntry e;
    e.name = json_string(o.value(QLatin1String("name")));
    e.version = json_string(o.value(QLatin1String("version")));
    e.exe = json_string(o.value(QLatin1String("exe")));
    e.dir = json_string(o.value(QLatin1String("dir")));
    e.time = json_string(o.value(QLatin1String("time")));
    return e;
}

QJsonObject load_state(const QString &path)
{
    const JsonReadResult r = read_json_file(path);
    if (!r.exists)
        return QJsonObject();
    // Valid JSON with, say, an array at the top level counts as broken too.
    if (!r.ok || !r.value.isObject()) {
        set_aside_broken_file(path);
        return QJsonObject();
    }
    return r.value.toObject();
}

bool save_state(const QString &path, const QJsonObject &state, QString *error)
{
    return write_json_file(path, state, error);
}

SoftwareStateEntry state_entry(const QJsonObject &state, const QString &key)
{
    // An unknown key or a value that is no object becomes an empty object here, so from_json()
    // needs no check for either.
    return SoftwareStateEntry::from_json(state.value(key).toObject());
}

bool is_downloaded(const QJsonObject &state, const QString &key)
{
    const SoftwareStateEntry e = state_entry(state, key);
    // Asks the disk on each call: an entry whose start program was deleted stays in the state but
    // counts as not downloaded.
    return !e.exe.isEmpty() && QFileInfo(e.exe).isFile();
}

} // namespace vexlo
