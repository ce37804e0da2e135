#include "instance_channel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace vexlo {

namespace {
const QByteArray SHOW_REQUEST = "show\n";
const QByteArray CONFIRMATION = "ok\n";
constexpr int MAX_REQUEST_BYTES = 64;
constexpr int REQUEST_WAIT_MS = 2000;
} // namespace

InstanceChannel::InstanceChannel(const QString &name, QObject *parent) : QObject(parent), m_name(name) {}

bool InstanceChannel::listen()
{
    if (m_name.isEmpty())
        return false;
    if (!m_server) {
        m_server = new QLocalServer(this);
        // Windows: only this user may open the pipe (on Linux the runtime folder is the user's own).
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::on_connection);
    }
    if (m_server->isListening())
        return true;
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

void InstanceChannel::on_connection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that says nothing is dropped after a moment; one request per connection.
        QTimer::singleShot(REQUEST_WAIT_MS, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MAX_REQUEST_BYTES)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(MAX_REQUEST_BYTES + 1);
            if (line == SHOW_REQUEST) {
                socket->write(CONFIRMATION);
                socket->flush();
                emit show_requested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool ask_running_instance_to_show(const QString &name, int timeout_ms)
{
    if (name.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return qMax(1, timeout_ms - int(clock.elapsed())); };
    QLocalSocket socket;
    // The running instance may still be starting (its lock is taken before its window is built):
    // try again until the time is up.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(left()))
            break;
        socket.abort();
        if (clock.elapsed() + 100 >= timeout_ms)
            return false;
        QThread::msleep(100);
    }
    socket.write(SHOW_REQUEST);
    if (!socket.waitForBytesWritten(left()))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= MAX_REQUEST_BYTES) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left()))
            break;
        answer += socket.readAll();
    }
    return answer == CONFIRMATION;
}

} // namespace vexlo
