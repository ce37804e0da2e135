// A plain-HTTP server on loopback, on its own thread, that serves one file and can stall: a request
// without Range gets the headers and the first `stall_after` bytes and then nothing more (the
// connection stays open); a Range request gets 206 and the rest. It records each request's Range.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class StallServer : public QObject
{
    Q_OBJECT
public:
    StallServer(const QByteArray &body, int stall_after) : m_body(body), m_stall_after(stall_after)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this, [this] { listen_here(); }, Qt::BlockingQueuedConnection);
    }
    ~StallServer() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                qDeleteAll(m_server->findChildren<QTcpSocket *>());
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/file.zip").arg(m_port); }
    QList<QByteArray> ranges() const
    {
        QMutexLocker lock(&m_mutex);
        return m_ranges;
    }

private:
    void listen_here()
    {
        m_server = new QTcpServer;
        m_server->listen(QHostAddress::LocalHost, 0);
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                s->setParent(m_server);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { on_read(s); });
            }
        });
    }

    void on_read(QTcpSocket *s)
    {
        QByteArray &buf = m_pending[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        buf.clear();
        static const QRegularExpression re(QStringLiteral("(?im)^range:\\s*bytes=(\\d+)-\\s*$"));
        const auto m = re.match(QString::fromLatin1(head));
        {
            QMutexLocker lock(&m_mutex);
            m_ranges << (m.hasMatch() ? m.captured(1).toLatin1() : QByteArray());
        }
        if (m.hasMatch()) {
            const qint64 from = m.captured(1).toLongLong();
            const QByteArray rest = m_body.mid(int(from));
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Length: " +
                     QByteArray::number(rest.size()) + "\r\nContent-Range: bytes " +
                     QByteArray::number(from) + '-' + QByteArray::number(m_body.size() - 1) + '/' +
                     QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + rest);
            s->disconnectFromHost();
            return;
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                 QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body.left(m_stall_after));
        s->flush();
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QByteArray m_body;
    int m_stall_after;
    QHash<QTcpSocket *, QByteArray> m_pending;
    mutable QMutex m_mutex;
    QList<QByteArray> m_ranges;
};
