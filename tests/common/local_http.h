// A tiny plain-HTTP responder on loopback for tests, running on its own thread so that blocking
// clients on other threads (and the test thread) can talk to it. Each request is answered by a
// handler (after an optional delay) and the connection is closed.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>

struct LocalReply
{
    int status = 200;
    QByteArray content_type = "application/json";
    QByteArray body;
    bool hang = false; // never answer
    int delay_ms = 0;  // answer this much later
    // When set, these bytes are sent as they are instead of a built answer (status line, headers
    // and body, which may be shorter than announced).
    QByteArray raw = QByteArray();
    bool keep_open = false; // leave the connection open after the answer (a server that stalls)
};

class LocalHttp : public QObject
{
public:
    // `handler` gets the request target ("/api.php?scode=36") and the raw header block.
    using Handler = std::function<LocalReply(const QByteArray &target, const QByteArray &headers)>;

    explicit LocalHttp(Handler handler) : m_handler(std::move(handler))
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this, [this]() { listen_here(); }, Qt::BlockingQueuedConnection);
    }
    ~LocalHttp() override
    {
        QMetaObject::invokeMethod(
            this,
            [this]() {
                qDeleteAll(m_server->findChildren<QTcpSocket *>());
                delete m_server;
                m_server = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QList<QByteArray> targets() const
    {
        QMutexLocker lock(&m_mutex);
        return m_targets;
    }
    QList<QByteArray> header_blocks() const
    {
        QMutexLocker lock(&m_mutex);
        return m_headers;
    }
    int count(const QByteArray &target_prefix) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const QByteArray &t : m_targets)
            n += t.startsWith(target_prefix) ? 1 : 0;
        return n;
    }

private:
    void listen_here()
    {
        m_server = new QTcpServer();
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                s->setParent(m_server);
                connect(s, &QTcpSocket::readyRead, this, [this, s]() { on_data(s); });
            }
        });
    }

    void on_data(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        buf.clear();
        const QByteArray line = head.left(head.indexOf("\r\n"));
        const QByteArray target = line.split(' ').value(1);
        {
            QMutexLocker lock(&m_mutex);
            m_targets << target;
            m_headers << head;
        }
        const LocalReply r = m_handler(target, head);
        if (r.hang)
            return;
        const bool keep_open = r.keep_open;
        const QByteArray out = !r.raw.isEmpty()
                                   ? r.raw
                                   : "HTTP/1.1 " + QByteArray::number(r.status) +
                                         " X\r\nContent-Type: " + r.content_type +
                                         "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + r.body;
        QPointer<QTcpSocket> guard(s);
        QTimer::singleShot(r.delay_ms, this, [guard, out, keep_open]() {
            if (!guard)
                return;
            guard->write(out);
            if (keep_open)
                guard->flush();
            else
                guard->disconnectFromHost();
        });
    }

    Handler m_handler;
    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    mutable QMutex m_mutex;
    QList<QByteArray> m_targets;
    QList<QByteArray> m_headers;
};
