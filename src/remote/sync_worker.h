// The column sync: mirrors two CMS categories into two columns of the module "软件工具". One run
// fetches each category's list, stores the article pictures locally, replaces embedded videos with
// frame links, and keeps the result in remote_cache.json; the main window then marks the columns and
// rebuilds their pages, which read the cache.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;

namespace vexlo {

struct SyncColumn
{
    int scode;
    QString name; // the column of module "软件工具" it fills
};

// The synced categories, in the order they are fetched: 36 "软件资讯", 62 "文章收藏".
const QList<SyncColumn> &sync_columns();

struct SyncOutcome
{
    QJsonObject data; // category number as decimal text -> list response carrying "_target"
    QString error;
};

// One whole run on the calling thread (a worker thread). Categories fetched now are written to the
// cache; a category that fails keeps its previously cached copy. `data` holds the categories fetched
// now; when none could be fetched it is the cached object instead. `error` is the first failure's
// text ("无数据" when nothing was fetched and nothing is cached, "已取消" when cancelled; a cancelled
// run writes nothing).
SyncOutcome run_column_sync(const QString &content_base, const QString &box_dir,
                            const std::atomic_bool *cancel = nullptr);

// Runs run_column_sync on its own thread and reports on the thread that owns this object.
class SyncWorker : public QObject
{
    Q_OBJECT
public:
    // Both values are read on the GUI thread by the caller (the configuration is not thread-safe).
    // An empty `box_dir` means the program's box directory.
    explicit SyncWorker(const QString &content_base, const QString &box_dir = QString(),
                        QObject *parent = nullptr);
    // Cancels a run under way and waits for its thread (the network calls notice within moments);
    // its result is then dropped.
    ~SyncWorker() override;

    // Starts a run and returns at once; finished() follows exactly once. Ignored while a run is under way.
    void start();
    // Asks the run to stop; finished() then reports "已取消" with the cached object.
    void cancel();
    bool is_running() const { return m_thread != nullptr; }

signals:
    // Empty `error` means success; the main window applies `data` only then, and only when it is
    // not empty.
    void finished(const QJsonObject &data, const QString &error);

private:
    QString m_base;
    QString m_box;
    std::atomic_bool m_cancel{false};
    QThread *m_thread = nullptr;
};

} // namespace vexlo
