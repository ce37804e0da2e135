// Scheduled backup: archivers, estimate, one run, retention and the wall-clock schedule.
#include "backup_runner.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "archive/process_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace vexlo {

namespace {

QString clean_abs(const QString &p)
{
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

bool is_inside_or_same(const QString &path, const QString &folder)
{
    const QString p = clean_abs(path);
    const QString f = clean_abs(folder);
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

bool ext_excluded(const QString &file_name, const QStringList &excluded)
{
    const QString lower = file_name.toLower();
    for (const QString &e : excluded) {
        if (lower.endsWith(e))
            return true;
    }
    return false;
}

} // namespace

QString BackupArchiver::chooser_text() const
{
    if (kind == Builtin)
        return name + QStringLiteral(" (内置)");
    return name + QStringLiteral(" (") + QDir::toNativeSeparators(program) + QStringLiteral(")");
}

QList<BackupArchiver> detect_backup_archivers()
{
    QList<BackupArchiver> out;
    const QString seven = find_seven_zip(ArchiverCaller::Backup);
    if (!seven.isEmpty())
        out << BackupArchiver{BackupArchiver::SevenZip, QStringLiteral("7-Zip"), seven,
                              QStringLiteral(".zip")};
#ifdef Q_OS_WIN
    const QString rar = find_rar();
    if (!rar.isEmpty())
        out << BackupArchiver{BackupArchiver::Rar, QStringLiteral("WinRAR"), rar, QStringLiteral(".rar")};
#endif
    out << BackupArchiver{BackupArchiver::Builtin, QStringLiteral("内置 ZIP"), QString(),
                          QStringLiteral(".zip")};
    return out;
}

BackupArchiver archiver_at(const QList<BackupArchiver> &list, int index)
{
    if (list.isEmpty())
        return BackupArchiver{BackupArchiver::Builtin, QStringLiteral("内置 ZIP"), QString(),
                              QStringLiteral(".zip")};
    if (index < 0 || index >= list.size())
        return list.first();
    return list.at(index);
}

QStringList parse_excluded_exts(const QString &text)
{
    QStringList out;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &token : text.split(blanks, Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1Char('.')) && token.size() > 1 && !out.contains(token.toLower()))
            out << token.toLower();
    }
    return out;
}

QString backup_file_name(const QDateTime &when, const QString &ext)
{
    return QStringLiteral("backup_") + when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + ext;
}

QDateTime backup_name_time(const QString &file_name)
{
    static const QRegularExpression re(QStringLiteral("^backup_(\\d{8}_\\d{6})\\.(zip|rar)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(file_name);
    if (!m.hasMatch())
        return QDateTime();
    return QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
}

BackupRunner::BackupRunner(const BackupArchiver &tool, const QString &out_dir,
                           const QStringList &include_paths, const QStringList &excluded_exts)
    : m_tool(tool), m_out_dir(out_dir), m_includes(include_paths), m_excluded(excluded_exts)
{
}

QStringList BackupRunner::plan_sources(const QStringList &include_paths, const QString &out_dir,
                                       QStringList *dropped, QStringList *inner_out)
{
    QStringList kept;
    for (const QString &src : include_paths) {
        if (src.trimmed().isEmpty())
            continue;
        if (!out_dir.isEmpty() && is_inside_or_same(src, out_dir)) {
            if (dropped)
                *dropped << src;
            continue;
        }
        kept << src;
        if (inner_out && !out_dir.isEmpty() && QFileInfo(src).isDir() && is_inside_or_same(out_dir, src)) {
            const QString rel = QDir(clean_abs(src)).relativeFilePath(clean_abs(out_dir));
            if (!rel.isEmpty() && rel != QLatin1String(".") && !inner_out->contains(rel))
                *inner_out << rel;
        }
    }
    return kept;
}

SizeEstimate BackupRunner::estimate_total_size(const std::atomic_bool *cancel) const
{
    SizeEstimate est;
    const QStringList sources = plan_sources(m_includes, m_out_dir, nullptr, nullptr);
    const QString out = m_out_dir.isEmpty() ? QString() : clean_abs(m_out_dir);
    for (const QString &src : sources) {
        const QFileInfo fi(src);
        if (fi.isFile()) {
            if (!ext_excluded(fi.fileName(), m_excluded)) {
                est.bytes += fi.size();
                ++est.files;
            }
            continue;
        }
        if (!fi.isDir())
            continue;
        QDirIterator it(fi.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (cancel && cancel->load())
                return est;
            it.next();
            const QFileInfo f = it.fileInfo();
            if (!out.isEmpty() && is_inside_or_same(f.absolutePath(), out))
                continue;
            if (ext_excluded(f.fileName(), m_excluded))
                continue;
            est.bytes += f.size();
            ++est.files;
        }
    }
    return est;
}

bool backup_archive_opens(const QString &path, const QString &rar_program)
{
    if (path.endsWith(QLatin1String(".rar"), Qt::CaseInsensitive)) {
        if (rar_program.isEmpty())
            return QFileInfo(path).size() > 100;
        ProcessCommand cmd;
        cmd.program = rar_program;
        cmd.arguments =
            QStringList{QStringLiteral("t"), QStringLiteral("-idq"), QDir::toNativeSeparators(path)};
        cmd.timeout_ms = 300000;
        cmd.low_priority = true;
        return run_process(cmd).exited_with(0);
    }
    // A ZIP begins with a local header (or, empty, with the end record); a block of zeros would
    // otherwise pass as an empty TAR.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray magic = f.read(4);
    f.close();
    if (magic != QByteArray("PK\x03\x04", 4) && magic != QByteArray("PK\x05\x06", 4))
        return false;
    QStringList names;
    QString error;
    return list_builtin(path, &names, &error);
}

BackupResult BackupRunner::run(const QDateTime &started, const std::atomic_bool *cancel) const
{
    BackupResult res;
    if (m_out_dir.trimmed().isEmpty()) {
        res.error = QStringLiteral("未设置输出目录");
        return res;
    }
    if (!QDir().mkpath(m_out_dir)) {
        res.error = QStringLiteral("无法创建输出目录：") + m_out_dir;
        return res;
    }
    QStringList dropped, inner;
    const QStringList sources = plan_sources(m_includes, m_out_dir, &dropped, &inner);
    for (const QString &d : dropped)
        res.log << QStringLiteral("⚠ 已跳过（位于输出目录中）：") + d;
    if (sources.isEmpty()) {
        res.error = QStringLiteral("没有可备份的文件或文件夹");
        return res;
    }
    // Two runs within one second would meet on one name: the later one takes the next free second.
    QDateTime when = started;
    QString path = QDir(m_out_dir).filePath(backup_file_name(when, m_tool.ext));
    for (int i = 0; i < 60 && QFileInfo::exists(path); ++i) {
        when = when.addSecs(1);
        path = QDir(m_out_dir).filePath(backup_file_name(when, m_tool.ext));
    }
    if (QFileInfo::exists(path)) {
        res.error = QStringLiteral("同名备份已存在：") + path;
        return res;
    }
    res.archive = path;

    if (m_tool.kind == BackupArchiver::Builtin) {
        ZipWriteOptions opt;
        opt.excluded_exts = m_excluded;
        opt.excluded_dirs = QStringList{m_out_dir};
        opt.cancel = cancel;
        const ZipWriteResult w = write_zip(path, sources, opt);
        if (!w.ok) {
            res.cancelled = w.cancelled;
            res.error = w.cancelled ? QStringLiteral("已取消") : w.error.left(200);
            QFile::remove(path);
            return res;
        }
        if (!backup_archive_opens(path)) {
            QFile::remove(path);
            res.error = QStringLiteral("生成的压缩包无法打开");
            return res;
        }
        res.size = w.size;
        res.ok = true;
        return res;
    }

    ProcessCommand cmd;
    cmd.program = m_tool.program;
    cmd.timeout_ms = timeout_ms;
    cmd.merge_channels = true;
    cmd.low_priority = true;
    if (m_tool.kind == BackupArchiver::SevenZip) {
        cmd.arguments = seven_zip_backup_args(path, sources, m_excluded);
        // The output folder inside a source is left out by its path relative to that source.
        for (const QString &rel : inner)
            cmd.arguments.insert(1, QStringLiteral("-x!") + QDir::toNativeSeparators(rel));
    } else {
        cmd.arguments = rar_backup_args(path, sources, m_excluded);
        for (const QString &rel : inner)
            cmd.arguments.insert(1, QStringLiteral("-x") + QDir::toNativeSeparators(rel));
    }
    const ProcessOutcome o = run_process(cmd, cancel);
    auto discard = [&]() {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".tmp"));
    };
    if (!o.started) {
        res.error = m_tool.name + QStringLiteral(" 无法启动");
        return res;
    }
    if (o.cancelled) {
        discard();
        res.cancelled = true;
        res.error = QStringLiteral("已取消");
        return res;
    }
    if (o.timed_out) {
        discard();
        res.error = m_tool.name + QStringLiteral(" 超时（%1 秒）已停止").arg(timeout_ms / 1000);
        return res;
    }
    const bool exit_ok = o.exited_with(0) || o.exited_with(1);
    const QFileInfo fi(path);
    if (!exit_ok || !fi.isFile() || fi.size() <= 100 ||
        !backup_archive_opens(path, m_tool.kind == BackupArchiver::Rar ? m_tool.program : QString())) {
        discard();
        res.error = backup_error_text(m_tool.name);
        if (!exit_ok)
            res.error += QStringLiteral("（返回码 %1）").arg(o.exit_code);
        else
            res.error += QStringLiteral("（压缩包无效）");
        return res;
    }
    res.size = fi.size();
    res.ok = true;
    return res;
}

QList<BackupFile> list_backups(const QString &dir)
{
    QList<BackupFile> out;
    const QFileInfoList list = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &fi : list) {
        const QDateTime t = backup_name_time(fi.fileName());
        if (t.isValid())
            out << BackupFile{fi.fileName(), t, fi.size()};
    }
    std::stable_sort(out.begin(), out.end(), [](const BackupFile &a, const BackupFile &b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    return out;
}

RetentionPlan plan_retention(const QList<BackupFile> &files, int keep_count, qint64 cap_bytes,
                             const QString &just_written)
{
    RetentionPlan plan;
    QList<BackupFile> left = files; // oldest first
    // Count: the oldest go first, never the one just written.
    int excess = left.size() - qMax(1, keep_count);
    for (int i = 0; i < left.size() && excess > 0;) {
        if (left.at(i).name == just_written) {
            ++i;
            continue;
        }
        plan.remove << left.at(i).name;
        left.removeAt(i);
        --excess;
    }
    if (cap_bytes > 0) {
        qint64 total = 0;
        for (const BackupFile &f : left)
            total += f.size;
        for (int i = 0; i < left.size() && total > cap_bytes;) {
            if (left.at(i).name == just_written) {
                ++i;
                continue;
            }
            total -= left.at(i).size;
            plan.remove << left.at(i).name;
            left.removeAt(i);
        }
        for (const BackupFile &f : left) {
            if (f.name == just_written && f.size > cap_bytes)
                plan.newest_exceeds_cap = true;
        }
    }
    return plan;
}

RetentionOutcome apply_retention(const QString &dir, int keep_count, bool cap_enabled, int cap_mb,
                                 const QString &just_written)
{
    RetentionOutcome out;
    if (!QFileInfo(dir).isDir())
        return out;
    const qint64 cap = cap_enabled ? qint64(cap_mb) * 1024 * 1024 : 0;
    const RetentionPlan plan = plan_retention(list_backups(dir), keep_count, cap, just_written);
    out.newest_exceeds_cap = plan.newest_exceeds_cap;
    for (const QString &name : plan.remove) {
        if (QFile::remove(QDir(dir).filePath(name)))
            ++out.deleted;
        else
            out.failed << name;
    }
    return out;
}

BackupSchedule::BackupSchedule(Clock clock) : m_clock(std::move(clock)) {}

QDateTime BackupSchedule::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void BackupSchedule::start(int interval_s)
{
    m_running = true;
    m_interval_s = qMax(1, interval_s);
    m_next_due = now().toMSecsSinceEpoch() + qint64(m_interval_s) * 1000;
}

bool BackupSchedule::resume(int interval_s, qint64 next_due_ms)
{
    m_running = true;
    m_interval_s = qMax(1, interval_s);
    const qint64 n = now().toMSecsSinceEpoch();
    // A stored time further away than one interval (the clock was set back, or the interval was
    // shortened) is pulled in.
    const qint64 latest = n + qint64(m_interval_s) * 1000;
    m_next_due = next_due_ms > 0 ? qMin(next_due_ms, latest) : latest;
    return next_due_ms > 0 && next_due_ms <= n;
}

void BackupSchedule::stop()
{
    m_running = false;
}

bool BackupSchedule::due() const
{
    return m_running && now().toMSecsSinceEpoch() >= m_next_due;
}

void BackupSchedule::run_finished()
{
    if (m_running)
        m_next_due = now().toMSecsSinceEpoch() + qint64(m_interval_s) * 1000;
}

int BackupSchedule::elapsed_s() const
{
    const qint64 start = m_next_due - qint64(m_interval_s) * 1000;
    return int(qBound<qint64>(0, (now().toMSecsSinceEpoch() - start) / 1000, m_interval_s));
}

int BackupSchedule::remaining_s() const
{
    const qint64 left = m_next_due - now().toMSecsSinceEpoch();
    return int(qBound<qint64>(0, (left + 999) / 1000, m_interval_s));
}

QString BackupSchedule::countdown_text(int remaining_s)
{
    return QStringLiteral("下次备份：%1:%2")
        .arg(remaining_s / 60, 2, 10, QLatin1Char('0'))
        .arg(remaining_s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace vexlo
