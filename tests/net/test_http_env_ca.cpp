// The extra trusted CA given by the environment variable VEXLO_EXTRA_CA makes the stand-in's
// certificate verify, with no setting involved. Separate executable: the variable is read once.
#include "net/http_client.h"
#include "standin_process.h"

#include <QTest>

using namespace vexlo;

class TestHttpEnvCa : public QObject
{
    Q_OBJECT

private slots:
    void environment_ca_is_trusted()
    {
        StandinProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        qputenv("VEXLO_EXTRA_CA", server.ca_path().toLocal8Bit());
        HttpRequest r = HttpRequest::get(QUrl(server.base_url() + QStringLiteral("/updates/version.json")),
                                         HttpCaller::CmsList, 10000);
        r.expect_json = true;
        const HttpResult res = http_fetch_blocking(r);
        QVERIFY2(res.ok, qPrintable(res.error));
        QVERIFY(res.json.value(QStringLiteral("version_code")).toInt() > 0);

        // Dropping the setting's CA does not drop the environment's.
        QVERIFY(set_extra_ca_file(QString()));
        QVERIFY(http_fetch_blocking(r).ok);
    }
};

QTEST_GUILESS_MAIN(TestHttpEnvCa)
#include "test_http_env_ca.moc"
