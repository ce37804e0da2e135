// A platform for tests: keeps values in memory, records every call, never touches the desktop.
#pragma once

#include "platform.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>

namespace vexlo::platform {

class FakePlatform : public Platform
{
public:
    struct Started
    {
        QString program;
        QStringList args;
        QString working_dir;
    };

    QHash<QString, QString> values;
    QStringList held_locks;
    bool autostart = false;
    QString autostart_command;
    QString shortcut_file;          // where the fake creates its launcher
    bool shortcut_fails = false;
    int shortcut_calls = 0;
    QList<QUrl> opened;
    QList<Started> started;
    QString exe = QStringLiteral("/opt/vexlo/vexlo");

    std::unique_ptr<InstanceLock> acquire_instance_lock(const QString &name) override
    {
        if (held_locks.contains(name))
            return nullptr;
        held_locks << name;
        return std::make_unique<InstanceLock>();
    }
    QString read_value(const QString &key) override { return values.value(key); }
    bool write_value(const QString &key, const QString &value) override
    {
        values.insert(key, value);
        return true;
    }
    bool set_autostart(bool enabled, const QString &command) override
    {
        autostart = enabled;
        autostart_command = enabled ? command : QString();
        return true;
    }
    bool autostart_enabled() override { return autostart; }
    QString desktop_shortcut_path(const ShortcutSpec &) override { return shortcut_file; }
    bool create_desktop_shortcut(const ShortcutSpec &) override
    {
        ++shortcut_calls;
        if (QFile::exists(shortcut_file))
            return true;
        if (shortcut_fails)
            return false;
        QFile f(shortcut_file);
        return f.open(QIODevice::WriteOnly) && f.write("fake") == 4;
    }
    bool open_url(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    bool start_detached(const QString &program, const QStringList &args, const QString &working_dir,
                        qint64 *pid) override
    {
        started << Started{program, args, working_dir};
        if (pid)
            *pid = 4242;
        return true;
    }
    QString executable_path() override { return exe; }
};

} // namespace vexlo::platform
