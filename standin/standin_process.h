// For tests: starts vexlo-standin on a free loopback port with its own data folder, waits for the
// base address on its first output line, and stops it when destroyed. Link the CMake target
// vexlo_standin_process to get this header and the program's path.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

class StandinProcess
{
public:
    // `extra_args` are appended (e.g. {"--fault", "/api.php:status=500"}). With an empty
    // `data_dir`, a temporary folder is used and removed afterwards.
    explicit StandinProcess(const QStringList &extra_args = QStringList(),
                            const QString &data_dir = QString())
        : m_args(extra_args), m_data(data_dir)
    {
        if (m_data.isEmpty()) {
            m_tmp = std::make_unique<QTemporaryDir>();
            m_data = m_tmp->path();
        }
    }
    ~StandinProcess() { stop(); }
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    static QString program()
    {
        const QByteArray env = qgetenv("VEXLO_STANDIN");
        if (!env.isEmpty())
            return QString::fromLocal8Bit(env);
#ifdef VEXLO_STANDIN_PATH
        return QStringLiteral(VEXLO_STANDIN_PATH);
#else
        return QStringLiteral("vexlo-standin");
#endif
    }

    // Starts the server and waits (first start makes certificates and media: allow a minute).
    bool start(int timeout_ms = 120000)
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The server ends with the test process, even when a test crashes.
        m_proc.start(program(),
                     QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                 m_data, QStringLiteral("--exit-with-parent")} +
                         m_args);
        if (!m_proc.waitForStarted(10000)) {
            m_error = QStringLiteral("cannot start %1: %2").arg(program(), m_proc.errorString());
            return false;
        }
        QDeadlineTimer deadline(timeout_ms);
        QByteArray out;
        while (!out.contains('\n')) {
            if (deadline.hasExpired() || m_proc.state() != QProcess::Running) {
                m_error =
                    QStringLiteral("no address from the stand-in (output: %1)").arg(QString::fromUtf8(out));
                stop();
                return false;
            }
            m_proc.waitForReadyRead(200);
            out += m_proc.readAllStandardOutput();
        }
        m_base = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
        return m_base.startsWith(QLatin1String("https://"));
    }

    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    QString base_url() const
    {
        return m_base;
    }
    QString ca_path() const
    {
        return m_data + QStringLiteral("/tls/ca.pem");
    }
    QString data_dir() const
    {
        return m_data;
    }
    QString error() const
    {
        return m_error;
    }

private:
    QStringList m_args;
    QString m_data;
    std::unique_ptr<QTemporaryDir> m_tmp;
    QProcess m_proc;
    QString m_base;
    QString m_error;
};
