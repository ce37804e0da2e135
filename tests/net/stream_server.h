// A loopback HTTP server for tests that streams a large body as fast as the client takes it (or
// until a total is reached), on its own thread, and counts what it sent. Its write buffer is kept
// small, so the count follows what the client actually read from the socket.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>

class StreamServer : public QObject
{
public:
    // `head` is sent as it is (status line and headers up to the blank line); then `total` bytes of
    // body follow, the connection closing after them.
    StreamServer(QByteArray head, qint64 total) : m_head(std::move(head)), m_total(total)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer();
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
                connect(m_server, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket *s = m_server->nextPendingConnection()) {
                        s->setParent(m_server);
                        connect(s, &QTcpSocket::readyRead, this, [this, s] { on_request(s); });
                        connect(s, &QTcpSocket::bytesWritten, this, [this, s] { pump(s); });
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~StreamServer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_server;
                m_server = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url(const QString &path = QStringLiteral("/file.bin")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    // Body bytes handed to the socket so far.
    qint64 sent() const { return m_sent.load(); }

    static QByteArray head_without_length()
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    }
    static QByteArray head_with_length(qint64 length)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    }

private:
    void on_request(QTcpSocket *s)
    {
        m_request += s->readAll();
        if (m_started || !m_request.contains("\r\n\r\n"))
            return;
        m_started = true;
        s->write(m_head);
        pump(s);
    }

    void pump(QTcpSocket *s)
    {
        if (!m_started)
            return;
        static const QByteArray piece(64 * 1024, 'v');
        while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024) {
            const qint64 left = m_total - m_sent.load();
            if (left <= 0) {
                s->disconnectFromHost();
                return;
            }
            const qint64 n = qMin<qint64>(left, piece.size());
            s->write(piece.constData(), n);
            m_sent += n;
        }
    }

    QByteArray m_head;
    qint64 m_total;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QByteArray m_request;
    bool m_started = false;
    std::atomic<qint64> m_sent{0};
};
