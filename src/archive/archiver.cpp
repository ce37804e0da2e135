// External archivers: search orders, argument lists, output reading and success rules.
#include "archiver.h"

#include "core/paths.h"
#include "process_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace vexlo {

namespace {

#ifdef Q_OS_WIN
const QStringList SEVEN_ZIP_NAMES = {QStringLiteral("7z.exe")};
const QChar LIST_SEPARATOR = QLatin1Char(';');
#else
// Distributions ship 7-Zip as "7zz"; p7zip's "7z" and "7za" serve as well.
const QStringList SEVEN_ZIP_NAMES = {QStringLiteral("7zz"), QStringLiteral("7z"), QStringLiteral("7za")};
const QChar LIST_SEPARATOR = QLatin1Char(':');
#endif

// An empty folder gives an empty path, which append_unique() later drops. Without this, an unset
// folder would turn "7-Zip/7z.exe" into a path at the root of the file system.
QString join_path(const QString &dir, const QString &rel)
{
    if (dir.isEmpty())
        return QString();
    return QDir::cleanPath(dir + QLatin1Char('/') + rel);
}

// "<dir>/tools/7-Zip/<7-Zip program>" (and, with `flat`, "<dir>/tools/<7-Zip program>").
QStringList tools_candidates(const QString &dir, bool flat = false)
{
    QStringList out;
    if (dir.isEmpty())
        return out;
    for (const QString &name : SEVEN_ZIP_NAMES)
        out << join_path(dir, QStringLiteral("tools/7-Zip/") + name);
    // The flat places come after all the tools/7-Zip ones, so the subfolder wins when both exist.
    if (flat) {
        for (const QString &name : SEVEN_ZIP_NAMES)
            out << join_path(dir, QStringLiteral("tools/") + name);
    }
    return out;
}

// Every PATH folder for the first name, then for the next name, as a shell lookup would do per name.
QStringList on_path(const ArchiverSearchContext &ctx, const QStringList &names)
{
    QStringList out;
    // With the folders /a and /b and the names 7zz and 7z, the order is /a/7zz, /b/7zz, /a/7z,
    // /b/7z. A better name in a later folder thus beats a lesser name in an earlier one.
    for (const QString &name : names) {
        for (const QString &dir : ctx.path_dirs)
            out << join_path(dir, name);
    }
    return out;
}

// Keeps the first position of a repeated path and skips empty ones, so callers can pass places
// that do not apply on this system.
void append_unique(QStringList &list, const QStringList &more)
{
    for (const QString &s : more) {
        if (!s.isEmpty() && !list.contains(s))
            list << s;
    }
}

// Makes a path absolute, cleaned and written with the platform's separators. An absolute path does
// not begin with a dash, so a file called "-y.zip" cannot be taken for a switch by the archiver.
QString absolute_native(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Valid UTF-8 is read as such; anything else as GBK, the code page of Chinese Windows consoles.
QString decode_tool_output(const QByteArray &bytes, bool drop_invalid)
{
    // The converter state is used for its count of invalid characters, which decides between UTF-8
    // and GBK for the whole buffer.
    QTextCodec::ConverterState utf8_state;
    const QString utf8 =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &utf8_state);
    if (utf8_state.invalidChars == 0)
        return utf8;
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    // Qt may have been built without this codec; the local 8-bit encoding then serves, and
    // drop_invalid has no effect.
    if (!gbk)
        return QString::fromLocal8Bit(bytes);
    if (!drop_invalid)
        return gbk->toUnicode(bytes);
    // For messages shown as text: bytes that cannot be decoded are removed here, while the branch
    // above leaves them visible as replacement characters.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString text = gbk->toUnicode(bytes.constData(), bytes.size(), &state);
    // Qt's GBK decoder writes U+FFFD whatever the flags say.
    text.remove(QChar(0));
    text.remove(QChar(QChar::ReplacementCharacter));
    return text;
}

// Prefers standard error, but whitespace alone counts as nothing, so the caller then gets standard
// output.
QByteArray error_or_output(const QByteArray &std_err, const QByteArray &std_out)
{
    return std_err.trimmed().isEmpty() ? std_out : std_err;
}

} // namespace

QStringList split_path_variable(const QString &value)
{
    QStringList out;
    for (const QString &piece : value.split(LIST_SEPARATOR, Qt::SkipEmptyParts)) {
        QString dir = piece.trimmed();
#ifdef Q_OS_WIN
        // Windows allows PATH entries in quotes. The size check keeps a lone quote character from
        // being treated as a pair.
        if (dir.size() >= 2 && dir.startsWith(QLatin1Char('"')) && dir.endsWith(QLatin1Char('"')))
            dir = dir.mid(1, dir.size() - 2);
#endif
        // Relative entries are dropped so that the program found does not depend on the current
        // working directory. For example, "/usr/bin:bin:/opt" gives /usr/bin and /opt.
        if (dir.isEmpty() || QDir::isRelativePath(dir))
            continue;
        out << dir;
    }
    return out;
}

// Takes a snapshot of all the places to search. The candidate functions read only this snapshot,
// so their order can be worked out for any given context without touching the environment. Off
// Windows, the registry and Program Files fields are not filled in here.
ArchiverSearchContext ArchiverSearchContext::from_environment()
{
    ArchiverSearchContext ctx;
    ctx.exe_dir = get_exe_dir();
    ctx.box_dir = get_app_dir();
    ctx.path_dirs = split_path_variable(qEnvironmentVariable("PATH"));
#ifdef Q_OS_WIN
    ctx.program_files = qEnvironmentVariable("ProgramFiles");
    ctx.program_files_x86 = qEnvironmentVariable("ProgramFiles(x86)");
    ctx.local_app_data = qEnvironmentVariable("LOCALAPPDATA");
    // The order is the order of preference: machine-wide, the 32-bit view of the machine keys,
    // then the current user. NativeFormat makes QSettings read the registry instead of a settings
    // file.
    const QStringList seven_keys = {QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\7-Zip"),
                                    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\7-Zip"),
                                    QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\7-Zip")};
    for (const QString &key : seven_keys) {
        const QString dir = QSettings(key, QSettings::NativeFormat).value(QStringLiteral("Path")).toString();
        if (!dir.isEmpty())
            ctx.registry_7zip_dirs << dir;
    }
    const QStringList rar_keys = {QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WinRAR"),
                                  QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\WinRAR"),
                                  QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\WinRAR")};
    // The value read here is the path of a program, whereas 7-Zip's "Path" above is a folder; that
    // is why unrar_candidates() uses these entries as they are, without joining a file name.
    for (const QString &key : rar_keys) {
        const QString exe = QSettings(key, QSettings::NativeFormat).value(QStringLiteral("exe64")).toString();
        if (!exe.isEmpty())
            ctx.registry_winrar_exes << exe;
    }
#endif
    return ctx;
}

// Builds the ordered list of places to look for 7-Zip. The order matters, as
// first_existing_program() takes the first usable one, and it differs per caller. Nothing on disk
// is checked here.
QStringList seven_zip_candidates(ArchiverCaller caller, const ArchiverSearchContext &ctx)
{
    QStringList out;
#ifdef Q_OS_WIN
    const QString pf_7z = join_path(ctx.program_files, QStringLiteral("7-Zip/7z.exe"));
    const QString pf86_7z = join_path(ctx.program_files_x86, QStringLiteral("7-Zip/7z.exe"));
    const QString c_pf_7z = QStringLiteral("C:/Program Files/7-Zip/7z.exe");
    const QString c_pf86_7z = QStringLiteral("C:/Program Files (x86)/7-Zip/7z.exe");
    const QStringList path_names = {QStringLiteral("7z.exe")};
#else
    // Left empty on other systems, so append_unique() ignores them and the cases below need no
    // platform check for these paths.
    const QString pf_7z, pf86_7z, c_pf_7z, c_pf86_7z;
    const QStringList path_names = SEVEN_ZIP_NAMES;
#endif
    // A fixed folder on a data drive that any user may create is deliberately not searched.
    switch (caller) {
    // An installed 7-Zip goes first, and the copies in the tools folders are the last resort.
    case ArchiverCaller::InstallStep:
        append_unique(out, on_path(ctx, path_names));
        append_unique(out, {pf_7z, pf86_7z});
        append_unique(out, tools_candidates(ctx.exe_dir));
        append_unique(out, tools_candidates(ctx.box_dir));
        break;
    // Here the copies in the tools folders go first, and the flat layout is accepted too. Only
    // this case and the one above look in the box folder.
    case ArchiverCaller::SoftwareDownload:
        append_unique(out, tools_candidates(ctx.exe_dir, true));
        append_unique(out, tools_candidates(ctx.box_dir, true));
        append_unique(out, {c_pf_7z, c_pf86_7z});
#ifdef Q_OS_WIN
        // The smaller 7za and 7zr programs are accepted for this caller as well, after 7z.exe has
        // been tried in every PATH folder.
        append_unique(out, on_path(ctx, {QStringLiteral("7z.exe"), QStringLiteral("7za.exe"),
                                         QStringLiteral("7zr.exe")}));
#else
        append_unique(out, on_path(ctx, path_names));
#endif
        break;
    case ArchiverCaller::SelfUpdate:
        append_unique(out, tools_candidates(ctx.exe_dir));
        append_unique(out, on_path(ctx, path_names));
        append_unique(out, {pf_7z, pf86_7z});
#ifdef Q_OS_WIN
        append_unique(out, {join_path(ctx.program_files, QStringLiteral("7-Zip/7za.exe"))});
#endif
        break;
    // On Windows the registered install folders lead the list. Elsewhere the result is the same as
    // for Backup: the tools folder beside the executable, then PATH.
    case ArchiverCaller::AutoExtract:
#ifdef Q_OS_WIN
        for (const QString &dir : ctx.registry_7zip_dirs)
            append_unique(out, {join_path(dir, QStringLiteral("7z.exe"))});
        append_unique(out, {join_path(ctx.local_app_data, QStringLiteral("7-Zip/7z.exe"))});
#endif
        append_unique(out, {c_pf_7z, c_pf86_7z});
        append_unique(out, tools_candidates(ctx.exe_dir));
        append_unique(out, on_path(ctx, path_names));
        break;
    case ArchiverCaller::Backup:
        append_unique(out, {c_pf_7z, c_pf86_7z});
        append_unique(out, tools_candidates(ctx.exe_dir));
        append_unique(out, on_path(ctx, path_names));
        break;
    }
    return out;
}

// Programs able to unpack RAR files, in order of preference. In each folder the console UnRAR
// comes before WinRAR.
QStringList unrar_candidates(const ArchiverSearchContext &ctx)
{
    QStringList out;
#ifdef Q_OS_WIN
    append_unique(out, ctx.registry_winrar_exes);
    for (const QString &dir :
         {QStringLiteral("C:/Program Files/WinRAR"), QStringLiteral("C:/Program Files (x86)/WinRAR")})
        append_unique(
            out, {join_path(dir, QStringLiteral("UnRAR.exe")), join_path(dir, QStringLiteral("WinRAR.exe"))});
    append_unique(out, on_path(ctx, {QStringLiteral("UnRAR.exe"), QStringLiteral("WinRAR.exe")}));
#else
    append_unique(out, on_path(ctx, {QStringLiteral("unrar"), QStringLiteral("rar")}));
#endif
    return out;
}

// Programs able to write RAR archives. UnRAR is absent because it can only unpack.
QStringList rar_candidates(const ArchiverSearchContext &ctx)
{
    QStringList out;
#ifdef Q_OS_WIN
    append_unique(out, {QStringLiteral("C:/Program Files/WinRAR/Rar.exe"),
                        QStringLiteral("C:/Program Files (x86)/WinRAR/Rar.exe")});
    append_unique(out, on_path(ctx, {QStringLiteral("Rar.exe")}));
#else
    append_unique(out, on_path(ctx, {QStringLiteral("rar")}));
#endif
    return out;
}

QString first_existing_program(const QStringList &candidates)
{
    for (const QString &c : candidates) {
        // A folder or a file without execute permission does not stop the search; the next
        // candidate is tried. If none fits, the result is an empty string.
        const QFileInfo fi(c);
        if (fi.isFile() && fi.isExecutable())
            return fi.absoluteFilePath();
    }
    return QString();
}

// Looks everything up again on each call and keeps no result, so a 7-Zip placed in a searched
// folder while the program runs is found the next time.
QString find_seven_zip(ArchiverCaller caller)
{
    return first_existing_program(seven_zip_candidates(caller, ArchiverSearchContext::from_environment()));
}

QString find_unrar()
{
    return first_existing_program(unrar_candidates(ArchiverSearchContext::from_environment()));
}

QString find_rar()
{
    return first_existing_program(rar_candidates(ArchiverSearchContext::from_environment()));
}

// Builds the 7-Zip command line for unpacking. The x command keeps the folder structure, and -y
// answers questions with yes so that the process does not wait for input. For Backup the list is
// empty.
QStringList seven_zip_extract_args(ArchiverCaller caller, const QString &archive, const QString &target)
{
    const QString a = absolute_native(archive);
    // 7-Zip wants the folder attached to -o without a space, so both form one argument, such as
    // "-o/tmp/out".
    const QString o = QStringLiteral("-o") + absolute_native(target);
    const QString y = QStringLiteral("-y");
    const QString x = QStringLiteral("x");
    switch (caller) {
    case ArchiverCaller::InstallStep:
        return {x, a, o, y};
    case ArchiverCaller::SoftwareDownload:
        return {x, y, o, a};
    case ArchiverCaller::SelfUpdate:
        return {x, a, o, y, QStringLiteral("-aoa")};
    case ArchiverCaller::AutoExtract:
        // -aoa overwrites existing files without asking; -bsp1 sends the progress to standard
        // output, in the percent form that ProgressParser reads.
        return {x, a, o, y, QStringLiteral("-aoa"), QStringLiteral("-bsp1")};
    case ArchiverCaller::Backup:
        break; // the backup only writes archives
    }
    return {};
}

// Adds exclusions and the password to the AutoExtract arguments. The left_out names must be
// spelled as in the archive, which is how plan_seven_zip_extraction() records them.
QStringList seven_zip_auto_extract_args(const QString &archive, const QString &target,
                                        const QStringList &left_out, const QString &password)
{
    QStringList args = seven_zip_extract_args(ArchiverCaller::AutoExtract, archive, target);
    for (const QString &name : left_out)
        args << QStringLiteral("-x!") + QDir::toNativeSeparators(name);
    // The password is attached directly to -p, so one containing spaces remains a single argument.
    args << QStringLiteral("-p") + password;
    return args;
}

// -slt prints each entry as "key = value" lines and -ba leaves out the headers.
// parse_seven_zip_listing() relies on this form.
QStringList seven_zip_list_args(const QString &archive, const QString &password)
{
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"),
            QStringLiteral("-p") + password, absolute_native(archive)};
}

// Turns the listing into entries. A Path line closes the entry before it and opens a new one, and
// the lines after it fill in the details. Keys not named here are ignored.
QList<ListedEntry> parse_seven_zip_listing(const QByteArray &output)
{
    QList<ListedEntry> out;
    const QString text = decode_tool_output(output, false);
    static const QRegularExpression line_break(QStringLiteral("\r?\n"));
    ListedEntry current;
    bool open = false;
    auto close = [&]() {
        if (open && !current.path.isEmpty())
            out << current;
        current = ListedEntry();
        open = false;
    };
    for (const QString &line : text.split(line_break)) {
        // Splits at the first " = " only, so a name may contain the same characters: "Path = a =
        // b.txt" gives the key "Path" and the value "a = b.txt".
        const int eq = line.indexOf(QLatin1String(" = "));
        const QString key = eq > 0 ? line.left(eq) : line.trimmed();
        const QString value = eq > 0 ? line.mid(eq + 3) : QString();
        if (key == QLatin1String("Path")) {
            close();
            current.path = value;
            open = true;
        } else if (!open) {
            // Details that come before the first Path line belong to no entry.
            continue;
        } else if (key == QLatin1String("Folder")) {
            current.folder = value == QLatin1String("+");
        } else if (key == QLatin1String("Attributes")) {
            // Besides "Folder = +", a folder can be recognised by attributes starting with D or a
            // Unix mode starting with d. These two checks can set the flag but do not clear it.
            current.folder = current.folder || value.startsWith(QLatin1Char('D'));
        } else if (key == QLatin1String("Mode")) {
            current.folder = current.folder || value.startsWith(QLatin1Char('d'));
        } else if (key == QLatin1String("Symbolic Link")) {
            current.symlink = value;
        } else if (key == QLatin1String("Hard Link")) {
            current.hardlink = value;
        } else if (key == QLatin1String("Encrypted")) {
            current.encrypted = value == QLatin1String("+");
        }
    }
    // The last entry has no Path line after it, so it has to be closed here.
    close();
    return out;
}

// Decides for each listed entry whether it is kept, kept under another name or left out. In a
// note, a new name with no reason means renamed, and a reason with no new name means not extracted
// as listed.
SevenZipPlan plan_seven_zip_extraction(const QList<ListedEntry> &entries)
{
    SevenZipPlan plan;
    for (const ListedEntry &e : entries) {
        QString rel = safe_entry_path(e.path);
        bool renamed = false;
        // A path that safe_entry_path() does not accept gets a second chance through
        // confine_entry_path(), and a usable result counts as a rename.
        if (rel.isEmpty()) {
            rel = confine_entry_path(e.path);
            if (rel.isEmpty()) {
                // A folder without a usable name is passed over silently; only other entries are
                // worth a note.
                if (!e.folder)
                    plan.notes << EntryNote{e.path, QString(), QStringLiteral("名称无效")};
                continue;
            }
            renamed = true;
        }
        QString reason;
        // The link's own path is needed along with its target, because a relative target starts
        // from the link's folder: "../x" in a/b/link means a/x. A hard link names another path in
        // the archive, so that is checked by itself.
        if (!e.symlink.isEmpty() && !symlink_stays_inside(rel, e.symlink))
            reason = QStringLiteral("链接指向目标文件夹之外");
        else if (!e.hardlink.isEmpty() && safe_entry_path(e.hardlink).isEmpty())
            reason = QStringLiteral("硬链接指向目标文件夹之外");
        if (!reason.isEmpty()) {
            // Stores the path as the archive spells it, not the adjusted one, since it is later
            // compared with the archive's names by the -x! switch.
            plan.left_out << e.path;
            plan.notes << EntryNote{e.path, QString(), reason};
            continue;
        }
        if (renamed)
            plan.notes << EntryNote{e.path, rel, QString()};
        plan.names << rel;
    }
    return plan;
}

QStringList top_level_names(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names) {
        // Skipping empty sections makes "/a/b" give "a". The names a/b.txt, a/c.txt and d.txt
        // result in "a" and "d.txt".
        const QString first = n.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
        if (!first.isEmpty() && !out.contains(first))
            out << first;
    }
    return out;
}

// True both when 7-Zip asks for a password and when it rejects one. seven_zip_wrong_password()
// covers only the second case, so a caller can tell the two apart.
bool seven_zip_wants_password(const QByteArray &output)
{
    return output.contains("Enter password") || seven_zip_wrong_password(output);
}

bool seven_zip_wrong_password(const QByteArray &output)
{
    return output.contains("Wrong password");
}

QStringList unrar_extract_args(const QString &archive, const QString &target)
{
    QString t = absolute_native(target);
    // UnRAR treats the last argument as the destination folder only if it ends in a separator;
    // otherwise it would be read as the name of a file to unpack. A root folder already ends in
    // one.
    if (!t.endsWith(QDir::separator()))
        t += QDir::separator();
    return {QStringLiteral("x"), QStringLiteral("-y"), absolute_native(archive), t};
}

namespace {

QStringList backup_sources(const QStringList &sources)
{
    QStringList out;
    for (const QString &s : sources) {
        QString p = absolute_native(s);
        if (QFileInfo(s).isDir()) {
            if (!p.endsWith(QDir::separator()))
                p += QDir::separator();
            p += QLatin1Char('*');
        }
        out << p;
    }
    return out;
}

} // namespace

QStringList seven_zip_backup_args(const QString &output, const QStringList &sources,
                                  const QStringList &excluded_exts)
{
    QStringList args{QStringLiteral("a")};
    // The extension must bring its own dot: ".log" becomes "-xr!*.log", which excludes matching
    // files at every depth.
    for (const QString &ext : excluded_exts)
        args << QStringLiteral("-xr!*") + ext;
    // -tzip fixes the format whatever the output file is called, and -mx1 chooses speed over size.
    args << QStringLiteral("-tzip") << QStringLiteral("-mx1") << absolute_native(output);
    return args + backup_sources(sources);
}

QStringList rar_backup_args(const QString &output, const QStringList &sources,
                            const QStringList &excluded_exts)
{
    QStringList args{QStringLiteral("a")};
    for (const QString &ext : excluded_exts)
        args << QStringLiteral("-x*") + ext;
    // Rar descends into subfolders only with -r. -idq keeps it quiet apart from errors, and -m1 is
    // its fastest compressing method.
    args << QStringLiteral("-r") << QStringLiteral("-idq") << QStringLiteral("-m1")
         << absolute_native(output);
    return args + backup_sources(sources);
}

// Adds the most telling line of the output to the exit code: the last one that mentions an error,
// or else the last one that is not blank. With "ERROR: Data Error" followed by "Archives with
// Errors: 1", the second is shown.
QString seven_zip_error_text(int code, const QByteArray &output)
{
    QString text = QStringLiteral("7z 解压失败，返回码 ") + QString::number(code);
    const QString decoded = decode_tool_output(output, false);
    QString last_error, last_line;
    static const QRegularExpression line_break(QStringLiteral("[\r\n]"));
    for (const QString &raw : decoded.split(line_break)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        last_line = line;
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive))
            last_error = line;
    }
    const QString pick = last_error.isEmpty() ? last_line : last_error;
    // Cut to 150 characters to keep the message short. Output with nothing but blanks adds no
    // brackets at all.
    if (!pick.isEmpty())
        text += QStringLiteral("（") + pick.left(150) + QStringLiteral("）");
    return text;
}

QString software_extract_error_text(const QByteArray &std_err, const QByteArray &std_out)
{
    const QString decoded = decode_tool_output(error_or_output(std_err, std_out), true).trimmed();
    // Keeps the last 400 characters, since the end of the output is where the failure is usually
    // reported.
    return QStringLiteral("7z 解压失败：") + decoded.right(400);
}

QString self_update_extract_error_text(const QByteArray &std_err, const QByteArray &std_out)
{
    return QStringLiteral("解压失败: ") +
           decode_tool_output(error_or_output(std_err, std_out), true).trimmed();
}

QString auto_extract_error_text(int code)
{
    return QStringLiteral("解压失败（返回码: %1）").arg(code);
}

QString backup_error_text(const QString &archiver_name)
{
    return archiver_name + QStringLiteral(" 压缩失败");
}

// Applies each caller's own idea of success. Exit code 1 is 7-Zip's warning, which some callers
// accept and others do not. The path is the target folder for AutoExtract and the written archive
// for Backup; the other cases ignore it.
bool seven_zip_succeeded(ArchiverCaller caller, const ProcessOutcome &outcome, const QString &path)
{
    const bool clean = outcome.exited_with(0);
    const bool clean_or_warning = clean || outcome.exited_with(1);
    switch (caller) {
    case ArchiverCaller::InstallStep:
        return clean_or_warning;
    // Any warning counts as failure here, so files that were only partly unpacked are not used.
    case ArchiverCaller::SoftwareDownload:
    case ArchiverCaller::SelfUpdate:
        return clean;
    case ArchiverCaller::AutoExtract: {
        if (!clean_or_warning || path.isEmpty())
            return false;
        const QDir dir(path);
        // At least one entry must be in the folder. Hidden and system ones are counted too, or an
        // archive holding only dot files would look like a failure.
        return dir.exists() &&
               !dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                    .isEmpty();
    }
    case ArchiverCaller::Backup: {
        if (!clean_or_warning || path.isEmpty())
            return false;
        const QFileInfo fi(path);
        // A file that is nearly empty does not count as a backup: 100 bytes fail, 101 pass.
        return fi.isFile() && fi.size() > 100;
    }
    }
    return false;
}

bool unrar_succeeded(const ProcessOutcome &outcome)
{
    return outcome.exited_with(0);
}

// Reads the first number directly followed by a percent sign: " 42% 17 - a.txt" gives 42 and
// "250%" gives 100. A line without one gives -1.
int progress_percent(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("([0-9]+)%"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return -1;
    bool ok = false;
    const qlonglong v = m.captured(1).toLongLong(&ok);
    if (!ok)
        return 100; // a run of digits too long for a number is certainly past 100
    return int(qBound<qlonglong>(0, v, 100));
}

void ProgressParser::take_piece(const QByteArray &piece, QList<int> &out)
{
    const int p = progress_percent(QString::fromUtf8(piece));
    // Reports a value only when it differs from the last one, also across calls: 10%, 10%, 11%
    // gives 10 and 11. A lower value is passed on as well.
    if (p >= 0 && p != m_last) {
        m_last = p;
        out << p;
    }
}

// Accepts output in pieces of any size and keeps an unfinished end for the next call. "12" returns
// nothing; "%\r13%" after it returns 12, and "13%" waits for a separator or for finish().
QList<int> ProgressParser::feed(const QByteArray &chunk)
{
    QList<int> out;
    m_pending += chunk;
    int start = 0;
    for (int i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        // Progress is redrawn in place with backspaces or carriage returns, so these end a piece
        // just as a newline does.
        if (c == '\b' || c == '\r' || c == '\n') {
            // Several separators in a row leave nothing between them, and such empty pieces are
            // skipped.
            if (i > start)
                take_piece(m_pending.mid(start, i - start), out);
            start = i + 1;
        }
    }
    // Done once after the loop, because removing bytes earlier would shift the positions that i
    // and start refer to.
    m_pending.remove(0, start);
    return out;
}

// To be called when the output has ended: the last text may have no separator after it and would
// otherwise stay unread. The buffer is empty afterwards, so a second call returns nothing.
QList<int> ProgressParser::finish()
{
    QList<int> out;
    if (!m_pending.isEmpty())
        take_piece(m_pending, out);
    m_pending.clear();
    return out;
}

} // namespace vexlo
