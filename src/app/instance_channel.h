// The running instance's door for a second start: the second process cannot take the single-instance
// lock, so it asks the running one to bring its window forward (from the tray, minimised or behind
// other windows) and ends, instead of only saying that the program already runs.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace vexlo {

class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    // `name` as Platform::instance_channel_name gives it.
    explicit InstanceChannel(const QString &name, QObject *parent = nullptr);
    // Opens the door. A socket left by a killed instance is removed first: only the holder of the
    // single-instance lock calls this. False when the name is empty or the system refused.
    bool listen();

signals:
    // A second start asked for the window.
    void show_requested();

private:
    void on_connection();

    QString m_name;
    QLocalServer *m_server = nullptr;
};

// Asks the instance listening on `name` to show its window; true once it has confirmed, false when
// nothing came to listen or no confirmation came within `timeout_ms` (an instance still starting
// is waited for). Blocks at most that long (it runs before any window exists).
bool ask_running_instance_to_show(const QString &name, int timeout_ms = 8000);

} // namespace vexlo
