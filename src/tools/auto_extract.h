// The automatic extraction's work without a window: which files are archives, split volumes, which
// tool extracts a file, where it goes without overwriting anything, and the worker that extracts on
// its own thread.
#pragma once

#include "archive/entry_paths.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vexlo {

// Whether the name looks like an archive or a volume of one (compound, base and volume endings).
bool is_archive(const QString &path);

enum class ExtractTool { None, Zip, Tar, SevenZip, Unrar };

// The programs found on this system (empty when absent).
struct ExtractTools
{
    QString seven_zip;
    QString unrar;
    static ExtractTools detect();
};

// The tool for the first volume of an archive, with its program (empty for the built-in readers).
ExtractTool choose_tool(const QString &first_volume, const ExtractTools &tools, QString *program = nullptr);

struct SplitParts
{
    QString first;
    QStringList parts; // all volumes in order
    int count() const { return int(parts.size()); }
};
// The volume set the file belongs to (names compared ignoring case); a single archive gives itself.
SplitParts find_split_parts(const QString &path);

// The folder to extract into: `base` itself when none of the archive's top-level names exists there
// yet; otherwise a new sub-folder named after the archive ("name", then "name (2)", …) so that no
// existing file is overwritten.
QString collision_free_target(const QString &base, const QString &archive, const QStringList &top_names);

// The archive's name without its archive endings ("a.tar.gz" → "a", "game.part1.rar" → "game").
QString archive_stem(const QString &archive);

// One extraction on its own thread. Signals are delivered queued to the receiver's thread; each
// carries the run number, so a receiver can drop what a cancelled run sends late.
class ExtractWorker : public QObject
{
    Q_OBJECT
public:
    struct Job
    {
        QString archive; // the first volume
        QString target;  // the folder chosen by the user (or beside the archive)
        ExtractTool tool = ExtractTool::None;
        QString program;
        QString password; // for a second attempt after the password question
        int volumes = 1;
    };

    explicit ExtractWorker(const Job &job, QObject *parent = nullptr);
    ~ExtractWorker() override;

    void start();
    void cancel();
    const Job &job() const { return m_job; }
    bool running() const;

    // The text for a failure, naming the archive ("解压失败：a.zip\n<reason>").
    static QString failure_text(const QString &archive, const QString &reason);

Q_SIGNALS:
    void progress(int percent);
    // `folder` is where the files went (a sub-folder when names collided); `notes` the renamed and
    // skipped entries as log lines.
    void done(const QString &folder, const QStringList &notes);
    void failed(const QString &text);
    // The archive is encrypted and no (or a wrong) password was given.
    void password_needed(bool wrong);

private:
    struct Shared;
    void run(std::shared_ptr<Shared> shared);
    Job m_job;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace vexlo
