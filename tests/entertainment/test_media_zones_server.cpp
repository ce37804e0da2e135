// The video zone and image zone fetches against the stand-in: the four video categories with their
// covers and cache file, one address in several categories giving separate zone files, a failing
// server keeping the cached categories; the image zone's pictures with thumbnails, and a picture
// whose file was deleted coming back as a new record.
#include "entertainment/image_zone.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_pipeline.h"
#include "entertainment/video_zone.h"
#include "net/http_client.h"
#include "standin_process.h"
#include "test_box.h"

#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::games;

class TestMediaZonesServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StandinProcess> m_server;
    QString m_base;

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<StandinProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_base = m_server->base_url();
        QVERIFY(set_extra_ca_file(m_server->ca_path()));
    }

    void cleanupTestCase() { join_abandoned_threads(); }

    void video_zone_fetch_and_offline_run()
    {
        TestBox box;
        const SyncEnv env{m_base, box.path()};
        std::atomic_bool cancel{false};
        QJsonObject got;
        QVERIFY(run_video_zone_fetch(env, cancel, [&](const QJsonObject &d) { got = d; }));
        QCOMPARE(got.keys(), (QStringList{"64", "65", "66", "67"}));
        QSet<QString> targets;
        QSet<QString> addresses;
        for (const QString &scode : got.keys()) {
            const QJsonArray items = got.value(scode).toArray();
            QCOMPARE(items.size(), 5); // three small demo clips and two zone clips
            for (const QJsonValue &v : items) {
                const QJsonObject o = v.toObject();
                QVERIFY(o.value("id").toString().contains(QRegularExpression("^\\d+_[0-9a-f]{6}$")));
                QVERIFY(o.value("video_url").toString().startsWith(m_base + "/media/video/"));
                QVERIFY(QFileInfo(o.value("cover_local").toString()).isFile());
                targets << vz_cached_mp4(box.path(), o.value("video_url").toString(), scode,
                                         o.value("id").toString());
                addresses << o.value("video_url").toString();
            }
        }
        QCOMPARE(load_video_zone_cache(box.path()), got);
        // Eight clips serve twenty articles: every article still gets its own zone file.
        QCOMPARE(addresses.size(), 8);
        // Every served clip is large enough that its lossless copy counts as converted; a smaller
        // one would be converted again at every start.
        for (const QString &a : addresses) {
            const qint64 size = QFileInfo(m_server->data_dir() + QUrl(a).path()).size();
            QVERIFY2(size > ZONE_VIDEO_MIN_BYTES, qPrintable(a + QStringLiteral(": ") + QString::number(size)));
        }
        QCOMPARE(targets.size(), 20);
        QCOMPARE(unconverted_video_jobs(got, box.path()).size(), 20);

        // The server fails: the cached categories stay, in the file and in the result.
        StandinProcess failing({"--fault", "/api.php:status=500"});
        QVERIFY2(failing.start(), qPrintable(failing.error()));
        QVERIFY(set_extra_ca_file(failing.ca_path()));
        QJsonObject offline;
        QVERIFY(run_video_zone_fetch(SyncEnv{failing.base_url(), box.path()}, cancel,
                                     [&](const QJsonObject &d) { offline = d; }));
        QCOMPARE(offline, got);
        QCOMPARE(load_video_zone_cache(box.path()), got);
        QVERIFY(set_extra_ca_file(m_server->ca_path()));
    }

    void image_zone_fetch_and_refetch_of_a_deleted_file()
    {
        TestBox box;
        const SyncEnv env{m_base, box.path()};
        std::atomic_bool cancel{false};
        QJsonArray listed;
        QStringList done;
        ImageZoneCallbacks cb;
        cb.data_ready = [&](const QJsonArray &r) { listed = r; };
        cb.image_done = [&](const QString &url, const QString &) { done << url; };
        QVERIFY(run_image_zone_fetch(env, cancel, cb));
        QVERIFY(listed.size() >= 5);
        QCOMPARE(done.size(), listed.size());
        const QJsonArray saved = load_image_zone_cache(box.path());
        QCOMPARE(saved.size(), listed.size());
        for (const QJsonValue &v : saved) {
            const QString local = v.toObject().value("local").toString();
            QVERIFY(local.startsWith(image_zone_dir(box.path()) + "/"));
            QVERIFY(local.endsWith(".jpg"));
            QCOMPARE(QFileInfo(local).completeBaseName(), address_hash(v.toObject().value("url").toString()));
            const QSize t = QImageReader(thumb_path(local)).size();
            QVERIFY(t.isValid() && t.width() <= THUMB_MAX && t.height() <= THUMB_MAX);
        }

        // A deleted file: its record is dropped and the address, still listed, comes back at the end.
        const QJsonObject first = saved.at(0).toObject();
        QVERIFY(QFile::remove(first.value("local").toString()));
        listed = QJsonArray();
        done.clear();
        QVERIFY(run_image_zone_fetch(env, cancel, cb));
        QCOMPARE(listed.size(), saved.size());
        QCOMPARE(listed.last().toObject().value("url").toString(), first.value("url").toString());
        QCOMPARE(listed.last().toObject().value("local").toString(), QString());
        QCOMPARE(done, QStringList{first.value("url").toString()});
        QVERIFY(QFileInfo(load_image_zone_cache(box.path()).last().toObject().value("local").toString())
                    .isFile());
    }
};

QTEST_MAIN(TestMediaZonesServer)
#include "test_media_zones_server.moc"
