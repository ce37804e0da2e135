// A loopback server that serves one file and can stall: a request without Range gets the headers
// and the first `stall_after` bytes and then nothing more (the connection stays open); a Range
// request gets 206 and the rest.
#pragma once

#include "local_http.h"

#include <QRegularExpression>

class StallServer : public LocalHttp
{
public:
    StallServer(const QByteArray &body, int stall_after)
        : LocalHttp([body, stall_after](const QByteArray &, const QByteArray &head) {
              LocalReply r;
              const QByteArray from = range_start(head);
              if (!from.isEmpty()) {
                  const qint64 start = from.toLongLong();
                  const QByteArray rest = body.mid(int(start));
                  r.raw =
                      "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Length: " +
                      QByteArray::number(rest.size()) + "\r\nContent-Range: bytes " + from + '-' +
                      QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + rest;
                  return r;
              }
              r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body.left(stall_after);
              r.keep_open = true;
              return r;
          })
    {
    }

    QString url() const { return base() + QStringLiteral("/file.zip"); }
    // The "bytes=N-" start of every request so far ("" for a request without Range).
    QList<QByteArray> ranges() const
    {
        QList<QByteArray> out;
        for (const QByteArray &head : header_blocks())
            out << range_start(head);
        return out;
    }

private:
    static QByteArray range_start(const QByteArray &head)
    {
        static const QRegularExpression re(QStringLiteral("(?im)^range:\\s*bytes=(\\d+)-\\s*$"));
        const auto m = re.match(QString::fromLatin1(head));
        return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
    }
};
