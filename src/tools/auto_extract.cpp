// Automatic extraction: archive kinds, volumes, tool choice, targets and the worker.
#include "auto_extract.h"

#include "archive/archiver.h"
#include "archive/builtin_archive.h"
#include "archive/process_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace vexlo {

namespace {

const QStringList COMPOUND_EXTS = {QStringLiteral(".tar.gz"), QStringLiteral(".tar.bz2"),
                                   QStringLiteral(".tar.xz"), QStringLiteral(".tgz"),
                                   QStringLiteral(".tbz2"),   QStringLiteral(".txz")};
const QStringList BASE_EXTS = {QStringLiteral(".zip"), QStringLiteral(".7z"),  QStringLiteral(".rar"),
                               QStringLiteral(".tar"), QStringLiteral(".gz"),  QStringLiteral(".bz2"),
                               QStringLiteral(".xz"),  QStringLiteral(".iso"), QStringLiteral(".cab"),
                               QStringLiteral(".arj"), QStringLiteral(".lzh"), QStringLiteral(".lha"),
                               QStringLiteral(".wim"), QStringLiteral(".exe")};

QString last_ext(const QString &lower_name)
{
    const int dot = lower_name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : lower_name.mid(dot);
}

// The volume patterns are written in lower case and match case-sensitively, so callers pass a
// lower-cased name. Group 1 is the stem, group 2 the number and group 3 the ending. The greedy
// first group leaves just the last ".partN" as the number: "a.part1.part2.rar" has the stem
// "a.part1" and the number 2.
const QRegularExpression &re_part_rar()
{
    static const QRegularExpression re(QStringLiteral("^(.*)\\.part(\\d+)\\.(rar|exe)$"));
    return re;
}
const QRegularExpression &re_rnn()
{
    static const QRegularExpression re(QStringLiteral("^(.*)\\.r(\\d\\d)$"));
    return re;
}
// Here group 2 is the archive kind and group 3 the number, unlike in re_part_rar: "a.7z.001" gives
// "a", "7z" and "001". Exactly three digits are required.
const QRegularExpression &re_7z_zip_nnn()
{
    static const QRegularExpression re(QStringLiteral("^(.*)\\.(7z|zip)\\.(\\d{3})$"));
    return re;
}
const QRegularExpression &re_znn()
{
    static const QRegularExpression re(QStringLiteral("^(.*)\\.z(\\d\\d)$"));
    return re;
}

// Also serves as a marker: the fail helper in run compares the reason with it and then sends the
// bare word instead of a sentence naming the archive.
const QString CANCELLED = QStringLiteral("已取消");

} // namespace

bool is_archive(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toLower();
    for (const QString &e : COMPOUND_EXTS) {
        if (name.endsWith(e))
            return true;
    }
    if (BASE_EXTS.contains(last_ext(name)))
        return true;
    static const QRegularExpression volume(QStringLiteral("(\\.[rz]\\d\\d|\\.part\\d+\\.rar|\\.\\d{3})$"));
    return volume.match(name).hasMatch();
}

ExtractTools ExtractTools::detect()
{
    ExtractTools t;
    t.seven_zip = find_seven_zip(ArchiverCaller::AutoExtract);
    t.unrar = find_unrar();
    return t;
}

// Decides from the lower-cased name in a fixed order: volumes, self-extracting files, built-in ZIP
// and TAR, RAR, then whatever is left. The order matters because later tests are looser:
// "a.part1.rar" also ends in ".rar" and would there prefer UnRAR to 7-Zip. None means no program
// for that kind was found.
ExtractTool choose_tool(const QString &first_volume, const ExtractTools &tools, QString *program)
{
    const QString p = QFileInfo(first_volume).fileName().toLower();
    auto pick = [&](ExtractTool t, const QString &prog) {
        if (program)
            *program = prog;
        return t;
    };
    const bool split = re_part_rar().match(p).hasMatch() || re_7z_zip_nnn().match(p).hasMatch() ||
                       re_rnn().match(p).hasMatch() || re_znn().match(p).hasMatch();
    if (split) {
        if (!tools.seven_zip.isEmpty())
            return pick(ExtractTool::SevenZip, tools.seven_zip);
        // UnRAR is offered just the names that contain ".rar": "a.part1.rar" can go to it, while
        // "a.r01" or "a.7z.001" without 7-Zip ends in None.
        if (!tools.unrar.isEmpty() && p.contains(QLatin1String(".rar")))
            return pick(ExtractTool::Unrar, tools.unrar);
        return pick(ExtractTool::None, QString());
    }
    if (p.endsWith(QLatin1String(".exe")))
        return tools.seven_zip.isEmpty() ? pick(ExtractTool::None, QString())
                                         : pick(ExtractTool::SevenZip, tools.seven_zip);
    if (p.endsWith(QLatin1String(".zip")))
        return pick(ExtractTool::Zip, QString());
    // A lone ".gz", ".bz2" or ".xz" is not in this list: "logs.tar.gz" goes to the built-in TAR
    // reader, while "log.gz" falls through to 7-Zip at the end.
    for (const QString &e : {QStringLiteral(".tar"), QStringLiteral(".tar.gz"), QStringLiteral(".tar.bz2"),
                             QStringLiteral(".tar.xz"), QStringLiteral(".tgz"), QStringLiteral(".tbz2"),
                             QStringLiteral(".txz")}) {
        if (p.endsWith(e))
            return pick(ExtractTool::Tar, QString());
    }
    if (p.endsWith(QLatin1String(".rar"))) {
        if (!tools.unrar.isEmpty())
            return pick(ExtractTool::Unrar, tools.unrar);
        if (!tools.seven_zip.isEmpty())
            return pick(ExtractTool::SevenZip, tools.seven_zip);
        return pick(ExtractTool::None, QString());
    }
    if (!tools.seven_zip.isEmpty())
        return pick(ExtractTool::SevenZip, tools.seven_zip);
    return pick(ExtractTool::None, QString());
}

// Recognises the naming scheme of the given file, then numbers the files in its folder that fit
// the scheme and share the stem. Any volume will do: with "a.part1.rar" to "a.part3.rar" present,
// "a.part2.rar" yields all three and `first` is part 1. Lower-casing is for matching; the returned
// paths keep their case.
SplitParts find_split_parts(const QString &path)
{
    const QFileInfo fi(path);
    const QDir dir = fi.absoluteDir();
    const QString lower = fi.fileName().toLower();
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);

    // Scheme: regular expression over the dropped name giving the set's stem, and a collector that
    // numbers each member of the folder (-1: not a member).
    auto collect = [&](const QString &stem, const std::function<int(const QString &)> &number) {
        std::map<int, QString> by_number;
        for (const QString &f : files) {
            const int n = number(f.toLower());
            if (n >= 0 && by_number.find(n) == by_number.end())
                by_number[n] = dir.filePath(f);
        }
        Q_UNUSED(stem)
        SplitParts s;
        for (const auto &kv : by_number)
            s.parts << kv.second;
        if (!s.parts.isEmpty())
            s.first = s.parts.first();
        return s;
    };

    QList<SplitParts> tries;
    QRegularExpressionMatch m = re_part_rar().match(lower);
    if (m.hasMatch()) {
        const QString stem = m.captured(1);
        // ".rar" is preferred to ".exe" for the same number: collect the .rar files first.
        std::map<int, QString> by_number;
        for (const QString &ext : {QStringLiteral("rar"), QStringLiteral("exe")}) {
            for (const QString &f : files) {
                const QRegularExpressionMatch fm = re_part_rar().match(f.toLower());
                if (fm.hasMatch() && fm.captured(1) == stem && fm.captured(3) == ext) {
                    const int n = fm.captured(2).toInt();
                    // Numbers are compared as integers, so "part1" and "part01" count as the same
                    // volume and "part10" sorts after "part2". The first file stored for a number
                    // stays, which is what gives ".rar" its preference over ".exe".
                    if (by_number.find(n) == by_number.end())
                        by_number[n] = dir.filePath(f);
                }
            }
        }
        SplitParts s;
        for (const auto &kv : by_number)
            s.parts << kv.second;
        if (!s.parts.isEmpty())
            s.first = s.parts.first();
        tries << s;
    }
    m = re_rnn().match(lower);
    if (m.hasMatch()) {
        const QString stem = m.captured(1);
        tries << collect(stem, [&](const QString &f) {
            // The ".rar" file opens an old-style set and takes number 0, so the rest shift up by
            // one: ".r00" becomes 1, ".r01" becomes 2. Without the shift ".rar" and ".r00" would
            // share 0 and one would be lost.
            if (f == stem + QStringLiteral(".rar"))
                return 0;
            const QRegularExpressionMatch fm = re_rnn().match(f);
            return fm.hasMatch() && fm.captured(1) == stem ? fm.captured(2).toInt() + 1 : -1;
        });
    }
    m = re_7z_zip_nnn().match(lower);
    if (m.hasMatch()) {
        const QString stem = m.captured(1);
        const QString kind = m.captured(2);
        tries << collect(stem, [&](const QString &f) {
            const QRegularExpressionMatch fm = re_7z_zip_nnn().match(f);
            return fm.hasMatch() && fm.captured(1) == stem && fm.captured(2) == kind ? fm.captured(3).toInt()
                                                                                     : -1;
        });
    }
    m = re_znn().match(lower);
    // A plain ".zip" is tried as well, since it is number 0 of a set with ".z01", ".z02" and so
    // on. "photos.zip" loses its four-character ending and gives the stem "photos".
    if (m.hasMatch() || lower.endsWith(QLatin1String(".zip"))) {
        const QString stem = m.hasMatch() ? m.captured(1) : lower.left(lower.size() - 4);
        tries << collect(stem, [&](const QString &f) {
            if (f == stem + QStringLiteral(".zip"))
                return 0;
            const QRegularExpressionMatch fm = re_znn().match(f);
            return fm.hasMatch() && fm.captured(1) == stem ? fm.captured(2).toInt() : -1;
        });
    }
    for (const SplitParts &s : tries) {
        if (s.count() > 1)
            return s;
    }
    return SplitParts{fi.absoluteFilePath(), {fi.absoluteFilePath()}};
}

// The pattern is searched from the left, so a joined ending wins over a short one: "a.tar.gz"
// matches at ".tar.gz" before ".gz" is reached. Other names lose just their last ending, "b.iso"
// giving "b". A match at position 0 is ignored, so ".zip" keeps its name and the stem is not
// empty.
QString archive_stem(const QString &archive)
{
    QString name = QFileInfo(archive).fileName();
    const QString lower = name.toLower();
    static const QRegularExpression tails(
        QStringLiteral("(\\.part\\d+\\.(rar|exe)|\\.(7z|zip)\\.\\d{3}|\\.tar\\.(gz|bz2|xz)|\\.[^.]+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = tails.match(lower);
    if (m.hasMatch() && m.capturedStart() > 0)
        name = name.left(m.capturedStart());
    return name;
}

QString collision_free_target(const QString &base, const QString &archive, const QStringList &top_names)
{
    bool clash = false;
    for (const QString &n : top_names) {
        // exists() follows links and is false for a dangling one, so links are tested separately;
        // such a name is taken too.
        if (QFileInfo::exists(QDir(base).filePath(n)) || QFileInfo(QDir(base).filePath(n)).isSymLink()) {
            clash = true;
            break;
        }
    }
    if (!clash)
        return base;
    const QString stem = archive_stem(archive);
    QString candidate = QDir(base).filePath(stem);
    // With "game" and "game (2)" both present, i goes from 2 to 3 and "game (3)" is returned. The
    // folder is not created here; the caller has to make it or rename onto it.
    for (int i = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++i)
        candidate = QDir(base).filePath(QStringLiteral("%1 (%2)").arg(stem).arg(i));
    return candidate;
}

namespace {

// The failure text of the built-in extractor; an archive that cannot be read at all is named by
// its kind.
QString builtin_failure(ExtractTool tool, const ExtractResult &r)
{
    if (r.entries == 0 && (r.error.startsWith(QStringLiteral("无法读取压缩包")) ||
                           r.error.startsWith(QStringLiteral("无法打开压缩包"))))
        return QStringLiteral("无法读取压缩包（文件已损坏或不是 %1 格式）")
            .arg(tool == ExtractTool::Zip ? QStringLiteral("ZIP") : QStringLiteral("TAR"));
    return r.error;
}

// Moves what was unpacked into `unpacked` to where it belongs below `base` (see
// collision_free_target) and returns that folder; empty when nothing could be moved.
QString place_unpacked(const QString &unpacked, const QString &base, const QString &archive)
{
    const QDir from(unpacked);
    const QStringList names =
        from.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QString target = collision_free_target(base, archive, names);
    if (target != base)
        return QDir().rename(unpacked, target) ? target : QString();
    for (int i = 0; i < names.size(); ++i) {
        // Renames never replace: a name taken meanwhile sends the rest into a sub-folder.
        if (!QDir().rename(from.filePath(names[i]), QDir(base).filePath(names[i]))) {
            // Entries already moved now exist in `base`, so this call finds a clash: if "a" was
            // moved and "b" fails, "a" stays and "b" goes into the sub-folder. If the very first
            // rename fails for another reason than a taken name, there is no clash, `rest` is
            // `base` itself, and renaming onto it fails with an empty result.
            const QString rest = collision_free_target(base, archive, names);
            return QDir().rename(unpacked, rest) ? rest : QString();
        }
    }
    return target;
}

} // namespace

// Flags shared between the owner's thread and the extraction thread, atomic because neither side
// locks. `cancel` is a request the run polls; `running` is true from start until the run has
// queued its final signal.
struct ExtractWorker::Shared
{
    std::atomic_bool cancel{false};
    std::atomic_bool running{false};
};

ExtractWorker::ExtractWorker(const Job &job, QObject *parent)
    : QObject(parent), m_job(job), m_shared(std::make_shared<Shared>())
{
}

ExtractWorker::~ExtractWorker()
{
    // The run notices the flag between entries or output chunks and kills a running tool at once,
    // so the wait is short; nothing it posts afterwards reaches anyone, since this object is gone.
    m_shared->cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ExtractWorker::start()
{
    // The thread stays joinable after the run has ended, so a worker runs once and another attempt
    // needs a new worker. Assigning over a joinable std::thread would terminate the program.
    if (m_thread.joinable())
        return;
    // Set before the thread starts: a very short run could otherwise clear the flag first and have
    // it set again for good.
    m_shared->running = true;
    m_thread = std::thread([this, s = m_shared] { run(s); });
}

void ExtractWorker::cancel()
{
    m_shared->cancel = true;
}

bool ExtractWorker::running() const
{
    return m_shared->running.load();
}

QString ExtractWorker::failure_text(const QString &archive, const QString &reason)
{
    return QStringLiteral("「") + QFileInfo(archive).fileName() + QStringLiteral("」解压失败：") + reason;
}

// Body of the extraction thread. Each path ends in one final signal, done, failed or
// password_needed, and clears `running`. Signals are not emitted from this thread directly; they
// go through post, which keeps their order, progress before the final one.
void ExtractWorker::run(std::shared_ptr<Shared> shared)
{
    const Job job = m_job;
    auto post = [this](std::function<void()> f) {
        // Queued on this object, so the functor runs in the thread the object lives in and the
        // signals are emitted there. Calls still waiting when the object is destroyed are dropped
        // by Qt, which is why capturing `this` holds.
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    };
    auto fail = [&](const QString &reason) {
        const QString text = reason == CANCELLED ? CANCELLED : failure_text(job.archive, reason);
        post([this, text] { Q_EMIT failed(text); });
        shared->running = false;
    };
    int last_sent = -1;
    // Repeated values are dropped so that many entries or output chunks do not flood the event
    // queue: with 1000 entries, ten in a row give the same percentage and one signal is sent.
    auto send_progress = [&](int p) {
        if (p == last_sent)
            return;
        last_sent = p;
        post([this, p] { Q_EMIT progress(p); });
    };
    auto finish = [&](const QString &folder, const QList<EntryNote> &notes) {
        QStringList lines;
        for (const EntryNote &n : notes)
            lines << n.text();
        send_progress(100);
        post([this, folder, lines] { Q_EMIT done(folder, lines); });
        shared->running = false;
    };
    auto cancelled = [&]() { return shared->cancel.load(); };

    switch (job.tool) {
    case ExtractTool::None:
        fail(QStringLiteral("未找到可用的解压工具，请安装 7-Zip 或 WinRAR"));
        return;
    case ExtractTool::Zip:
    case ExtractTool::Tar: {
        // The archive is read once. Into a folder that does not exist yet nothing can clash, so it
        // goes straight there; into an existing folder it is unpacked beside the user's files in a
        // private folder first, and its top-level names then decide whether it lands in the folder
        // itself or in a sub-folder named after the archive (moved there by renames).
        ExtractOptions opt;
        opt.cancel = &shared->cancel;
        opt.progress = [&](int done, int total) {
            if (total > 1)
                send_progress(done * 100 / total);
        };
        const QFileInfo base_info(job.target);
        if (!base_info.exists()) {
            const ExtractResult r = extract_builtin(job.archive, job.target, opt);
            // The flag is read again besides r.cancelled, since a request can arrive after the
            // last entry; it is then still answered as cancelled.
            if (r.cancelled || cancelled()) {
                fail(CANCELLED);
                return;
            }
            if (!r.ok) {
                fail(builtin_failure(job.tool, r));
                return;
            }
            finish(job.target, r.notes);
            return;
        }
        // Placed inside the target so that both are on the same file system and the files can be
        // moved by renaming instead of copying. What is left in it is removed when `holder` goes
        // out of scope.
        QTemporaryDir holder(QDir(job.target).filePath(QStringLiteral(".vexlo-unpack-XXXXXX")));
        if (!holder.isValid()) {
            fail(QStringLiteral("无法创建文件夹：") + job.target);
            return;
        }
        const QString unpacked = holder.filePath(QStringLiteral("x"));
        const ExtractResult r = extract_builtin(job.archive, unpacked, opt);
        if (!r.ok && !r.cancelled) {
            fail(builtin_failure(job.tool, r));
            return;
        }
        // A cancelled run keeps the entries completed, as it would have in the folder itself.
        const QString target = place_unpacked(unpacked, job.target, job.archive);
        if (target.isEmpty()) {
            fail(QStringLiteral("无法移动解压出的文件到：") + job.target);
            return;
        }
        if (r.cancelled || cancelled()) {
            fail(CANCELLED);
            return;
        }
        finish(target, r.notes);
        return;
    }
    case ExtractTool::SevenZip: {
        ProcessCommand list;
        list.program = job.program;
        list.arguments = seven_zip_list_args(job.archive, job.password);
        list.timeout_ms = 120000;
        list.merge_channels = true;
        const ProcessOutcome lo = run_process(list, &shared->cancel);
        if (lo.cancelled) {
            fail(CANCELLED);
            return;
        }
        // Tested before the exit code, since an archive with an encrypted listing would otherwise
        // be reported as damaged. `wrong` is set when a password had been supplied, so the same
        // output means "missing" the first time and "incorrect" the next.
        if (seven_zip_wants_password(lo.std_out) || lo.std_out.contains("Can not open encrypted archive")) {
            const bool wrong = !job.password.isEmpty();
            post([this, wrong] { Q_EMIT password_needed(wrong); });
            shared->running = false;
            return;
        }
        if (!lo.exited_with(0)) {
            fail(lo.timed_out ? QStringLiteral("读取压缩包超时")
                              : QStringLiteral("无法识别的压缩包格式，或文件已损坏"));
            return;
        }
        const QList<ListedEntry> listed = parse_seven_zip_listing(lo.std_out);
        // The names can be readable while the contents are encrypted. Asking now, before the
        // target folder is made, leaves nothing behind on disk.
        if (job.password.isEmpty() &&
            std::any_of(listed.begin(), listed.end(), [](const ListedEntry &e) { return e.encrypted; })) {
            post([this] { Q_EMIT password_needed(false); });
            shared->running = false;
            return;
        }
        const SevenZipPlan plan = plan_seven_zip_extraction(listed);
        const QString target = collision_free_target(job.target, job.archive, top_level_names(plan.names));
        if (!QDir().mkpath(target)) {
            fail(QStringLiteral("无法创建文件夹：") + target);
            return;
        }
        ProcessCommand cmd;
        cmd.program = job.program;
        cmd.arguments = seven_zip_auto_extract_args(job.archive, target, plan.left_out, job.password);
        cmd.merge_channels = true;
        ProgressParser parser;
        const ProcessOutcome o = run_process(cmd, &shared->cancel, [&](const QByteArray &chunk, bool) {
            for (int p : parser.feed(chunk))
                send_progress(p);
        });
        if (o.cancelled || cancelled()) {
            fail(CANCELLED);
            return;
        }
        if (!o.started) {
            fail(QStringLiteral("无法启动 7-Zip"));
            return;
        }
        if (seven_zip_wrong_password(o.std_out) || o.std_out.contains("Enter password")) {
            const bool wrong = !job.password.isEmpty();
            post([this, wrong] { Q_EMIT password_needed(wrong); });
            shared->running = false;
            return;
        }
        QList<EntryNote> notes = plan.notes;
        // Comes before the exit code is judged, so files left by a run that is about to be
        // reported by its error code go through it too.
        notes += remove_escaping_links(target);
        if (!o.exited_with(0)) {
            fail(auto_extract_error_text(o.exit_code));
            return;
        }
        finish(target, notes);
        return;
    }
    case ExtractTool::Unrar: {
        if (!QDir().mkpath(job.target)) {
            fail(QStringLiteral("无法创建文件夹：") + job.target);
            return;
        }
        // Without a listing the names are unknown: a fresh sub-folder keeps existing files safe.
        const QString target = collision_free_target(job.target, job.archive, {archive_stem(job.archive)});
        // `target` equals the chosen folder as long as nothing with the stem's name exists there;
        // the sub-folder is then appended here. "game.rar" thus goes to "game", or to "game (2)"
        // when "game" is taken, and not straight into the chosen folder.
        const QString dest =
            target == job.target ? QDir(job.target).filePath(archive_stem(job.archive)) : target;
        QDir().mkpath(dest);
        ProcessCommand cmd;
        cmd.program = job.program;
        cmd.arguments = unrar_extract_args(job.archive, dest);
        // The switch "-p-" tells UnRAR not to ask for a password; without it an encrypted archive
        // could leave the process waiting for input. Index 1 puts the switch right after the first
        // argument.
        if (!job.password.isEmpty())
            cmd.arguments.insert(1, QStringLiteral("-p") + job.password);
        else
            cmd.arguments.insert(1, QStringLiteral("-p-"));
        cmd.merge_channels = true;
        ProgressParser parser;
        const ProcessOutcome o = run_process(cmd, &shared->cancel, [&](const QByteArray &chunk, bool) {
            for (int p : parser.feed(chunk))
                send_progress(p);
        });
        if (o.cancelled || cancelled()) {
            fail(CANCELLED);
            return;
        }
        if (!unrar_succeeded(o)) {
            fail(auto_extract_error_text(o.exit_code));
            return;
        }
        finish(dest, remove_escaping_links(dest));
        return;
    }
    }
}

} // namespace vexlo
