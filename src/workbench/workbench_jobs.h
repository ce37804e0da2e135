// Background work of the workbench: one short-lived thread per job whose result is handed to an
// owner object on the GUI thread. When the owner is destroyed first, the job is asked to stop and its
// result is dropped, never delivered to freed memory. The list and waterfall fetchers and the picture
// loader are built on it.
#pragma once

#include "workbench/workbench_data.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace vexlo::workbench {

// The link between a running job and its owner.
class JobLink
{
public:
    // Work runs on a new thread with a cancel flag and returns what to run on the owner's thread.
    using Work = std::function<std::function<void()>(const std::atomic_bool *cancel)>;

    // Starts `work` at once. `owner` must live on the GUI thread.
    static std::shared_ptr<JobLink> start(QObject *owner, Work work);
    // Called on the owner's thread, by its destructor or to abandon a job: the result will not be
    // delivered, not even one that was already posted.
    void detach();

    // Jobs still running, process-wide (tests and shut-down).
    static int running();
    // Asks every job to stop and waits up to `msec` for their threads.
    static void shut_down(int msec = 5000);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// One page of a list tab: records of every titled section of every item of the page.
class DlcFetchWorker : public QObject
{
    Q_OBJECT
public:
    DlcFetchWorker(const QString &tab_key, int scode, int page, const QString &content_base,
                   QObject *parent = nullptr);
    ~DlcFetchWorker() override;
    // Runs one fetch on a new thread and returns at once; data_ready follows exactly once.
    void start();

signals:
    void data_ready(const QString &tab_key, const vexlo::workbench::DlcRecords &records, int page,
                    bool has_more);

private:
    QString m_tab_key;
    int m_scode;
    int m_page;
    QString m_content_base;
    std::shared_ptr<JobLink> m_job;
};

// One page of a waterfall tab, with the covers already in the picture cache.
class WaterfallWorker : public QObject
{
    Q_OBJECT
public:
    WaterfallWorker(int scode, int page, const QString &content_base, QObject *parent = nullptr);
    ~WaterfallWorker() override;
    void start();

signals:
    void data_ready(const vexlo::workbench::DlcRecords &posts);

private:
    int m_scode;
    int m_page;
    QString m_content_base;
    std::shared_ptr<JobLink> m_job;
};

// Loads code and cover pictures off the GUI thread, scaled to fit `fit` (keeping the aspect ratio).
class QrLoader : public QObject
{
    Q_OBJECT
public:
    explicit QrLoader(QObject *parent = nullptr);
    ~QrLoader() override;
    // An empty URL does nothing; only http/https addresses are fetched.
    void load(const QString &key, const QString &url, int fit = 120);

signals:
    // A null image on failure.
    void loaded(const QString &key, const QImage &image);

private:
    QList<std::shared_ptr<JobLink>> m_jobs;
};

// The installed check: which of the AppIDs have a manifest in some Steam library.
class InstalledCheck : public QObject
{
    Q_OBJECT
public:
    explicit InstalledCheck(QObject *parent = nullptr);
    ~InstalledCheck() override;
    void start(const QStringList &appids);

signals:
    void finished(const QStringList &installed);

private:
    std::shared_ptr<JobLink> m_job;
};

} // namespace vexlo::workbench
