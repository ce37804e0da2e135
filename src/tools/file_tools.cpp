// File tools of the quick batch commands.
#include "file_tools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextCodec>

#include <exiv2/exiv2.hpp>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vexlo::file_tools {

namespace {

// These endings are lower case and keep their dot, as ends_with_any compares them with a lowered
// name. The dot matters: a file called "mypng" is no image. An extension added here also leaves
// RenameFilter::Other, which is defined by exclusion from these lists.
const QStringList IMAGE_EXTS = {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".ico", ".webp"};
const QStringList VIDEO_EXTS = {".mp4", ".webm", ".mkv", ".avi", ".mov", ".flv", ".wmv"};
const QStringList AUDIO_EXTS = {".mp3", ".wav", ".flac", ".aac", ".ogg", ".wma", ".m4a"};
const QStringList DOC_EXTS = {".txt", ".md",  ".docx", ".xlsx", ".pptx",
                              ".pdf", ".csv", ".json", ".xml",  ".html"};
const QStringList ARCHIVE_EXTS = {".zip", ".rar", ".7z", ".tar", ".gz", ".bz2"};

// Expects a name already in lower case and endings in lower case too, since endsWith is
// case-sensitive here. An empty ending matches any name, and an empty list matches none.
bool ends_with_any(const QString &lower, const QStringList &exts)
{
    for (const QString &e : exts) {
        if (lower.endsWith(e))
            return true;
    }
    return false;
}

// Decides by name and folder flag alone, so file content plays no part. The categories overlap:
// "notes.txt" passes both Documents and Txt. A folder named "old.zip" is refused by Archives
// because the file categories test the folder flag first.
bool keep_entry(const RenameEntry &e, RenameFilter f)
{
    const QString n = e.name.toLower();
    switch (f) {
    case RenameFilter::All:
        return true;
    case RenameFilter::Folders:
        return e.folder;
    case RenameFilter::Images:
        return !e.folder && ends_with_any(n, IMAGE_EXTS);
    case RenameFilter::Videos:
        return !e.folder && ends_with_any(n, VIDEO_EXTS);
    case RenameFilter::Audio:
        return !e.folder && ends_with_any(n, AUDIO_EXTS);
    case RenameFilter::Documents:
        return !e.folder && ends_with_any(n, DOC_EXTS);
    case RenameFilter::Programs:
        return !e.folder && n.endsWith(QLatin1String(".exe"));
    case RenameFilter::Dlls:
        return !e.folder && n.endsWith(QLatin1String(".dll"));
    case RenameFilter::Txt:
        return !e.folder && n.endsWith(QLatin1String(".txt"));
    case RenameFilter::Archives:
        return !e.folder && ends_with_any(n, ARCHIVE_EXTS);
    case RenameFilter::Other:
        // Other is what the extension categories leave over. A new category has to be excluded
        // here as well, or its files would show up in both.
        return !e.folder &&
               !ends_with_any(n, IMAGE_EXTS + VIDEO_EXTS + AUDIO_EXTS + DOC_EXTS + ARCHIVE_EXTS) &&
               !n.endsWith(QLatin1String(".exe")) && !n.endsWith(QLatin1String(".dll"));
    }
    return true;
}

// Works on the whole string it is given, dots included. plan_renames calls it before it appends
// the extension, so an appended extension keeps its own case.
QString apply_case(const QString &s, RenameCase c)
{
    switch (c) {
    case RenameCase::Keep:
        return s;
    case RenameCase::Lower:
        return s.toLower();
    case RenameCase::Upper:
        return s.toUpper();
    // Lowers the text first, then raises the first letter or digit after each separator. "MY
    // holiday_PICS" becomes "My Holiday_Pics", because the underscore counts as a separator just
    // like the space.
    case RenameCase::Title: {
        QString out = s.toLower();
        bool start = true;
        for (QChar &ch : out) {
            if (ch.isLetterOrNumber()) {
                if (start)
                    ch = ch.toUpper();
                // A digit also ends the start state, so "2nd" stays "2nd" and does not become
                // "2Nd".
                start = false;
            } else {
                start = true;
            }
        }
        return out;
    }
    }
    return s;
}

// A name that the file system would read as something else is not used.
bool valid_file_name(const QString &name)
{
    // "." and ".." are legal strings but name the folder itself and its parent, so they need their
    // own test next to the character check.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both slashes are in the set, so a name cannot lead into another folder. The characters
    // Windows forbids are refused on every platform. The expression is static, so it is compiled
    // once and reused for each name.
    static const QRegularExpression bad(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]"));
    return !bad.match(name).hasMatch();
}

// Fills the date placeholders from one moment passed in by the caller, so a whole batch shares the
// same stamp even if it runs past midnight.
QString dated(const QString &pattern, const QDateTime &now)
{
    QString s = pattern;
    s.replace(QLatin1String("{date}"), now.toString(QStringLiteral("yyyy-MM-dd")));
    // Written without colons because valid_file_name refuses them: five past nine in the morning
    // gives "090500".
    s.replace(QLatin1String("{time}"), now.toString(QStringLiteral("HHmmss")));
    s.replace(QLatin1String("{year}"), QString::number(now.date().year()));
    // Month and day are plain numbers without a leading zero, so March gives "3", while {date}
    // gives "03" for the same month.
    s.replace(QLatin1String("{month}"), QString::number(now.date().month()));
    s.replace(QLatin1String("{day}"), QString::number(now.date().day()));
    return s;
}

} // namespace

// The labels stand in the same order as the cases in keep_entry, from All to Other. Keep both in
// step when a filter is added.
QStringList rename_filter_labels()
{
    return {QStringLiteral("全部"),       QStringLiteral("文件夹"),    QStringLiteral("图片"),
            QStringLiteral("视频"),       QStringLiteral("音频"),      QStringLiteral("文档"),
            QStringLiteral("程序(.exe)"), QStringLiteral("DLL(.dll)"), QStringLiteral("TXT(.txt)"),
            QStringLiteral("压缩包"),     QStringLiteral("其他")};
}

// Computes new names without touching the disk, so the same result can feed rename_preview and
// apply_renames. Clashes and invalid names are not checked here; apply_renames does that. Entries
// that end up with their old name stay in the list.
QList<RenamePair> plan_renames(const QList<RenameEntry> &entries, const RenameOptions &o,
                               const QDateTime &now)
{
    QList<RenameEntry> kept;
    for (const RenameEntry &e : entries) {
        if (keep_entry(e, o.filter))
            kept << e;
    }
    // Numbering follows this order, not the order of the input. The comparison goes by character
    // code, so "10.jpg" comes before "2.jpg" and capitals before small letters.
    std::sort(kept.begin(), kept.end(),
              [](const RenameEntry &a, const RenameEntry &b) { return a.name < b.name; });
    QList<RenamePair> out;
    int i = 0;
    for (const RenameEntry &e : kept) {
        // Counts after filtering and starts at 1, so {n} has no gaps for entries the filter
        // dropped.
        ++i;
        QString base = e.name, ext;
        if (!e.folder) {
            const int dot = e.name.lastIndexOf(QLatin1Char('.'));
            // A dot at position 0 marks a hidden file, not an extension: ".profile" keeps its
            // whole name as base. "a.tar.gz" splits into "a.tar" and ".gz". Folders are not split
            // at all, so "v1.2" stays whole.
            if (dot > 0) {
                base = e.name.left(dot);
                ext = e.name.mid(dot); // with the dot
            }
        }
        // Search and replace touch the base alone, so looking for "jpg" cannot damage the
        // extension. The change shows up in the result where the pattern uses {orig}. Blank search
        // text switches the step off.
        if (!o.find.trimmed().isEmpty())
            base.replace(o.find.trimmed(), o.replace.trimmed());
        // Padding is a minimum width: with padding 3, item 7 gives "007" and item 1234 stays
        // "1234".
        const QString n =
            o.padding > 0 ? QStringLiteral("%1").arg(i, o.padding, 10, QLatin1Char('0')) : QString::number(i);
        QString name = o.pattern;
        name.replace(QLatin1String("{n}"), n);
        // Inserted after {n} was filled, so a literal "{n}" in the old file name is not taken for
        // a number placeholder.
        name.replace(QLatin1String("{orig}"), base);
        name.replace(QLatin1String("{ext}"), ext.mid(1));
        name = apply_case(dated(name, now), o.letter_case);
        // The extension is added after the case change. With pattern "{orig}" and Upper,
        // "photo.jpg" becomes "PHOTO.jpg". A new extension is used as typed, with no dot added to
        // it.
        if (!e.folder) {
            const QString final_ext = o.new_ext.trimmed().isEmpty() ? ext : o.new_ext.trimmed();
            // A pattern such as "{orig}.{ext}" already produced the ending, and without this test
            // "a.jpg" would become "a.jpg.jpg".
            if (!final_ext.isEmpty() && !name.endsWith(final_ext))
                name += final_ext;
        }
        out << RenamePair{e.name, name};
    }
    return out;
}

QString rename_preview(const QList<RenamePair> &pairs)
{
    QStringList lines{QStringLiteral("共 %1 项：").arg(pairs.size()), QString()};
    for (const RenamePair &p : pairs)
        lines << p.from + (p.from == p.to ? QStringLiteral(" ✓ ") : QStringLiteral(" → ")) + p.to;
    return lines.join(QLatin1Char('\n'));
}

// Lists one level, hidden entries included. A link to a folder counts as a folder, since isDir
// looks at what the link points to.
QList<RenameEntry> folder_entries(const QString &folder)
{
    QList<RenameEntry> out;
    const QFileInfoList list = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : list)
        out << RenameEntry{fi.fileName(), fi.isDir()};
    return out;
}

// Works through the pairs in list order against the disk as it stands at that moment. With files
// "1" and "2" and the pairs 1→2, 2→3, the first is skipped because "2" is still there, and the
// second succeeds. Unchanged pairs count neither as done nor as skipped.
ApplyOutcome apply_renames(const QString &folder, const QList<RenamePair> &pairs)
{
    ApplyOutcome out;
    QDir dir(folder);
    QSet<QString> used;
    for (const RenamePair &p : pairs) {
        if (p.from == p.to)
            continue;
        // Checked before the path is built, because a slash in the new name would otherwise turn
        // the rename into a move to another folder.
        if (!valid_file_name(p.to)) {
            out.skipped << p.from + QStringLiteral("：新名称无效");
            continue;
        }
        // A name taken on disk (or by an earlier rename of this run) is never overwritten.
        if (used.contains(p.to.toLower()) || QFileInfo::exists(dir.filePath(p.to))) {
            out.skipped << p.from + QStringLiteral("：") + p.to + QStringLiteral(" 已存在");
            continue;
        }
        if (dir.rename(p.from, p.to)) {
            // Recorded in lower case so that "A.txt" and "a.txt" cannot both come out of one run,
            // even on a file system that would keep them apart. Failed renames are not recorded,
            // so the name stays open to later pairs.
            used.insert(p.to.toLower());
            ++out.done;
        } else {
            out.skipped << p.from + QStringLiteral("：无法重命名");
        }
    }
    return out;
}

// Returns the changed text, or the input unchanged when there is nothing to search for or the
// expression is invalid. Both pointers may be null. The error text is written on failure and not
// cleared on success, so the caller should pass an empty string.
QString replace_in_text(const QString &text, const ReplaceOptions &o, int *count, QString *error)
{
    if (count)
        *count = 0;
    // An empty search text would match between all characters, so it means no change.
    if (o.find.isEmpty())
        return text;
    // Plain search needs no expression, so special characters in the search text and the
    // replacement are taken literally.
    if (!o.regex && !o.whole_word) {
        const Qt::CaseSensitivity cs = o.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (count)
            *count = text.count(o.find, cs);
        QString out = text;
        return out.replace(o.find, o.replace, cs);
    }
    // In whole-word mode the search text is escaped, so "a.b" matches that exact text and not
    // "axb". If regex is set as well, it wins and the word boundaries are not added.
    const QString pattern =
        o.regex ? o.find : QStringLiteral("\\b") + QRegularExpression::escape(o.find) + QStringLiteral("\\b");
    QRegularExpression re(pattern, o.case_sensitive ? QRegularExpression::NoPatternOption
                                                    : QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) {
        if (error)
            *error = re.errorString();
        return text;
    }
    // Built piece by piece, so that a literal replacement stays literal and a template is expanded
    // from this match's groups only.
    QString out;
    int last = 0;
    int n = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Drops the empty match that can follow a match reaching the end of the text. For "a*" on
        // "aa" the first match takes both letters and a second, empty one follows at position 2;
        // without this test "-" would be inserted twice. The n > 0 part keeps a first match on
        // empty text.
        if (m.capturedLength() == 0 && m.capturedStart() == last && n > 0 && last == text.size())
            break;
        // Copies the untouched text between the previous match and this one. The rest after the
        // final match is added below the loop.
        out += text.mid(last, m.capturedStart() - last);
        if (o.regex) {
            QString rep;
            const QString &t = o.replace;
            for (int i = 0; i < t.size(); ++i) {
                const QChar c = t.at(i);
                // Both \1 and $1 name a group, with a single digit: "$12" is group 1 followed by
                // the character "2". Digit 0 is the whole match. A group that took no part in the
                // match gives empty text.
                if ((c == QLatin1Char('\\') || c == QLatin1Char('$')) && i + 1 < t.size() &&
                    t.at(i + 1).isDigit()) {
                    rep += m.captured(t.at(i + 1).digitValue());
                    ++i;
                } else if (c == QLatin1Char('\\') && i + 1 < t.size()) {
                    // A backslash before a non-digit yields that character, apart from \n and \t.
                    // So "\$1" writes a literal "$1": the dollar is consumed here and the loop
                    // does not see it as a group sign. A lone backslash at the end is kept.
                    const QChar e = t.at(++i);
                    rep += e == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                           : e == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                                                   : e;
                } else {
                    rep += c;
                }
            }
            out += rep;
        } else {
            out += o.replace;
        }
        last = m.capturedEnd();
        ++n;
    }
    out += text.mid(last);
    if (count)
        *count = n;
    return out;
}

// Tries the encodings from the surest sign to the weakest: byte order marks first, then strict
// UTF-8, then GBK. The output is assigned at the very end, so it is untouched when the read or the
// decoding fails. Both UTF-8 paths leave the encoding at its default.
bool read_text_file(const QString &path, TextFile *out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    TextFile t;
    if (data.startsWith("\xEF\xBB\xBF")) {
        t.bom = true;
        QTextCodec::ConverterState st;
        t.text = QTextCodec::codecForName("UTF-8")->toUnicode(data.constData() + 3, data.size() - 3, &st);
        if (st.invalidChars)
            return false;
    } else if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        t.bom = true;
        t.encoding = data.startsWith("\xFF\xFE") ? TextFile::Utf16LE : TextFile::Utf16BE;
        QTextCodec *c = QTextCodec::codecForName(t.encoding == TextFile::Utf16LE ? "UTF-16LE" : "UTF-16BE");
        t.text = c->toUnicode(data.constData() + 2, data.size() - 2);
    } else {
        // A zero byte without a byte order mark is treated as a sign of binary data. This has to
        // come after the UTF-16 branch, since UTF-16 text is full of zero bytes.
        if (data.contains('\0'))
            return false;
        QTextCodec::ConverterState st;
        t.text = QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &st);
        // UTF-8 must be tried before GBK, because many UTF-8 byte sequences also decode as GBK and
        // would come out as wrong characters. The reverse mistake is rare, as UTF-8 has strict
        // rules for its multi-byte sequences.
        if (st.invalidChars) {
            QTextCodec::ConverterState gst;
            t.encoding = TextFile::Gbk;
            t.text = QTextCodec::codecForName("GBK")->toUnicode(data.constData(), data.size(), &gst);
            if (gst.invalidChars || t.text.contains(QChar(QChar::ReplacementCharacter)))
                return false;
        }
    }
    *out = t;
    return true;
}

// Uses the encoding and mark that read_text_file recorded. The output bytes are set on success
// alone, so a caller can give up before it opens the file for writing.
bool encode_text_file(const TextFile &file, QByteArray *bytes)
{
    QByteArray out;
    switch (file.encoding) {
    case TextFile::Utf8:
        // The mark is put back where the file had one, so a replacement does not silently change
        // how other programs detect the encoding.
        if (file.bom)
            out = "\xEF\xBB\xBF";
        out += file.text.toUtf8();
        break;
    case TextFile::Utf16LE:
    case TextFile::Utf16BE: {
        out = file.encoding == TextFile::Utf16LE ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        QTextCodec *c =
            QTextCodec::codecForName(file.encoding == TextFile::Utf16LE ? "UTF-16LE" : "UTF-16BE");
        out += c->fromUnicode(file.text);
        break;
    }
    case TextFile::Gbk: {
        QTextCodec *c = QTextCodec::codecForName("GBK");
        QTextCodec::ConverterState st;
        out = c->fromUnicode(file.text.constData(), file.text.size(), &st);
        // A replacement can bring in characters GBK does not have, such as an emoji. Failing here
        // keeps them from being written as substitute characters.
        if (st.invalidChars || !c->canEncode(file.text))
            return false;
        break;
    }
    }
    *bytes = out;
    return true;
}

// Turns the user's choice into endings for matching_files. "*.LOG" becomes ".log", and a lone "*"
// becomes an empty ending, which matches any file name.
QStringList text_file_patterns(const QString &choice)
{
    if (choice == QStringLiteral("所有文本文件") || choice.trimmed().isEmpty())
        return {".txt", ".md",  ".csv",  ".html", ".htm", ".py", ".json", ".xml", ".log",
                ".ini", ".cfg", ".yaml", ".yml",  ".css", ".js", ".bat",  ".ps1"};
    QString e = choice.trimmed().toLower();
    e.remove(QLatin1Char('*'));
    return {e};
}

// Endings must be in lower case, as text_file_patterns returns them. Subfolders reached through
// links are not entered, because the iterator is not told to follow them.
QStringList matching_files(const QString &folder, const QStringList &endings, bool recursive)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        // A linked file is left out, so its target, which may lie outside the folder, is not
        // edited through it.
        if (it.fileInfo().isSymLink())
            continue;
        if (ends_with_any(it.fileName().toLower(), endings))
            out << it.filePath();
    }
    // The iterator promises no order; sorting makes the processing order and the resulting
    // messages repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Handles each file on its own: a failure is noted in skipped and the run goes on. Files without a
// match are left out of both the counts and the skipped list.
ReplaceFileOutcome replace_in_files(const QStringList &files, const ReplaceOptions &options)
{
    ReplaceFileOutcome out;
    for (const QString &path : files) {
        TextFile t;
        if (!read_text_file(path, &t)) {
            out.skipped << path + QStringLiteral("：无法识别的编码或不是文本文件");
            continue;
        }
        int n = 0;
        QString error;
        const QString changed = replace_in_text(t.text, options, &n, &error);
        // The expression is checked anew for each file, so an invalid one is reported once per
        // readable file and nothing is written.
        if (!error.isEmpty()) {
            out.skipped << path + QStringLiteral("：") + error;
            continue;
        }
        // The second test covers a replacement equal to what it replaces: there are matches, but
        // rewriting the file would merely change its date.
        if (n == 0 || changed == t.text)
            continue;
        t.text = changed;
        QByteArray bytes;
        if (!encode_text_file(t, &bytes)) {
            out.skipped << path + QStringLiteral("：替换后的文字无法用原编码保存");
            continue;
        }
        // QSaveFile writes to a temporary file and replaces the original on commit. If opening, a
        // short write or the commit fails, the original content stays, so the order of these three
        // tests matters.
        QSaveFile sf(path);
        if (!sf.open(QIODevice::WriteOnly) || sf.write(bytes) != bytes.size() || !sf.commit()) {
            out.skipped << path + QStringLiteral("：无法写入");
            continue;
        }
        ++out.files_changed;
        out.matches += n;
    }
    return out;
}

// Adds the number and the user name to the placeholders of dated. The number is not padded here,
// unlike in plan_renames.
QString expand_name(const QString &pattern, int n, const QDateTime &now, const QString &user)
{
    QString s = pattern;
    s.replace(QLatin1String("{n}"), QString::number(n));
    s.replace(QLatin1String("{user}"), user);
    return dated(s, now);
}

// Creates up to count items, numbered from 1. A count of zero or less creates nothing. The numbers
// of skipped items are not reused, so created can be below count.
GenerateOutcome generate_items(const QString &dir, const QString &pattern, GenerateKind kind, int count,
                               const QDateTime &now, const QString &user)
{
    GenerateOutcome out;
    for (int i = 1; i <= count; ++i) {
        QString name = expand_name(pattern.trimmed(), i, now, user);
        if (kind == GenerateKind::EmptyTxt && !name.endsWith(QLatin1String(".txt")))
            name += QStringLiteral(".txt");
        if (kind == GenerateKind::EmptyDocx && !name.endsWith(QLatin1String(".docx")))
            name += QStringLiteral(".docx");
        // Checked on the finished name, since the user name or the pattern can bring in forbidden
        // characters.
        if (!valid_file_name(name)) {
            out.skipped << name;
            continue;
        }
        // A pattern without {n} gives the same name on each round. "memo" with a count of 3
        // creates one item and, as later rounds find it present, lists "memo" in skipped once.
        const QString path = QDir(dir).filePath(name);
        if (QFileInfo::exists(path)) {
            // An existing folder or file is left as it is (never emptied).
            if (!out.skipped.contains(name))
                out.skipped << name;
            continue;
        }
        bool ok = false;
        if (kind == GenerateKind::Folder) {
            ok = QDir(dir).mkdir(name);
        } else {
            QFile f(path);
            // NewOnly makes open itself fail if the file appeared after the check above, so
            // existing content cannot be truncated. Nothing is written, which leaves a file of
            // zero bytes.
            ok = f.open(QIODevice::NewOnly | QIODevice::WriteOnly);
        }
        if (ok)
            ++out.created;
        else
            out.skipped << name;
    }
    return out;
}

// Builds the pool for the random part. Excluded characters are removed by exact case, so excluding
// "l" keeps "L". With no group chosen, or all of it excluded, the result is empty.
QString password_alphabet(const PasswordOptions &o)
{
    QString a;
    if (o.upper)
        a += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (o.lower)
        a += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    if (o.digits)
        a += QStringLiteral("0123456789");
    if (o.symbols)
        a += QStringLiteral("!@#$%^&*");
    for (const QChar c : o.exclude.trimmed())
        a.remove(c);
    return a;
}

QString make_password(const PasswordOptions &o)
{
    const QString alphabet = password_alphabet(o);
    // An empty pool gives an empty password even if must_include holds text, so callers have to
    // treat an empty result as a failure.
    if (alphabet.isEmpty())
        return QString();
    const QString must = o.must_include.trimmed();
    QString out = must;
    QRandomGenerator *rng = QRandomGenerator::system(); // the system's secure source
    // The required text comes first and random characters fill the rest. For length 12 and "Ab1",
    // nine are drawn. Required text longer than the length is kept whole, so the result can exceed
    // it. The upper bound is exclusive, which keeps the index inside the alphabet.
    for (int i = 0; i < qMax(0, o.length - int(must.size())); ++i)
        out += alphabet.at(int(rng->bounded(quint32(alphabet.size()))));
    return out;
}

// With "list.txt" taken it tries "list (2).txt", then "list (3).txt". The extension is expected to
// carry its dot. The name is merely free at the time of the check, not reserved.
QString free_file_name(const QString &dir, const QString &base, const QString &ext)
{
    QString path = QDir(dir).filePath(base + ext);
    for (int i = 2; QFileInfo::exists(path); ++i)
        path = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(i).arg(ext));
    return path;
}

// The error pointer is written without a null test, so callers must pass a valid one.
bool write_new_text_file(const QString &path, const QString &text, QString *error)
{
    // QSaveFile replaces an existing file on commit, so this test is what keeps old content from
    // being overwritten.
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("文件已存在：") + path;
        return false;
    }
    QSaveFile f(path);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("无法写入：") + path;
        return false;
    }
    return true;
}

bool write_new_secret_file(const QString &path, const QString &text, QString *error)
{
    const QFileInfo target(path);
    // exists() follows links and reports false for one whose target is gone, hence the separate
    // link test.
    if (target.exists() || target.isSymLink()) {
        *error = QStringLiteral("文件已存在：") + path;
        return false;
    }
#ifdef Q_OS_UNIX
    // The mode goes to open() itself: a file made world-readable and tightened afterwards can be
    // opened by another user in between and read through that handle later.
    const QString temp =
        target.absolutePath() +
        QStringLiteral("/.%1.tmp").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QByteArray native = QFile::encodeName(temp);
    // O_EXCL fails if the temporary name is already present, links included, so the descriptor
    // belongs to a file created here. The mode gives read and write to the owner alone. The file
    // lies in the target's folder, so the final rename stays on one file system.
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QStringLiteral("无法写入：") + path;
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    bool ok = true;
    // write may take just a part of the bytes, so the loop moves on by what was accepted and
    // retries after a signal. A zero return counts as failure, which prevents an endless loop.
    // Empty text skips the loop and still yields an empty file.
    for (qint64 done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // The data is flushed before the rename, so the final name does not appear ahead of content
    // that could still fail to reach the disk.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier error; with the operands
    // swapped, the descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    // QFile::rename never replaces an existing file, so a name taken meanwhile fails here.
    if (!ok || !QFile::rename(temp, path)) {
        ::unlink(native.constData());
        *error = QStringLiteral("无法写入：") + path;
        return false;
    }
    return true;
#else
    return write_new_text_file(path, text, error);
#endif
}

// One line per file: full path, size in bytes and change time, separated by tabs. Lines keep the
// iterator's order. A folder without files gives a single line break.
QString file_list_report(const QString &folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        lines << QDir::toNativeSeparators(fi.absoluteFilePath()) + QLatin1Char('\t') +
                     QString::number(fi.size()) + QLatin1Char('\t') +
                     fi.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Groups files by lowered extension, so ".JPG" and ".jpg" share a row. As in plan_renames, a name
// whose only dot comes first counts as having no extension.
QString folder_statistics_report(const QString &folder)
{
    QHash<QString, QPair<int, qint64>> by_ext;
    int files = 0;
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        const QString name = fi.fileName().toLower();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot > 0 ? name.mid(dot) : QStringLiteral("(无)");
        auto &slot = by_ext[ext];
        ++slot.first;
        slot.second += fi.size();
        ++files;
        total += fi.size();
    }
    QList<QPair<QString, QPair<int, qint64>>> rows;
    for (auto i = by_ext.constBegin(); i != by_ext.constEnd(); ++i)
        rows << qMakePair(i.key(), i.value());
    // Largest total first, with the extension deciding ties. The tie rule is needed because the
    // hash has no fixed order, and equal sizes could otherwise swap places between runs.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.second.second != b.second.second ? a.second.second > b.second.second : a.first < b.first;
    });
    QStringList lines{QStringLiteral("目录统计: ") + QDir::toNativeSeparators(folder),
                      QStringLiteral("文件总数: %1").arg(files),
                      QStringLiteral("总大小: %1 MB").arg(total / 1048576.0, 0, 'f', 1),
                      QString(40, QLatin1Char('='))};
    for (const auto &r : rows) {
        // Guards the division when there are no files or all are empty. A group of 3 MB out of 12
        // MB gives 25.0.
        const double share = total > 0 ? r.second.second * 100.0 / total : 0.0;
        lines << QStringLiteral("%1  %2个  %3MB  (%4%)")
                     .arg(r.first, -12)
                     .arg(r.second.first, 4)
                     .arg(r.second.second / 1048576.0, 7, 'f', 2)
                     .arg(share, 5, 'f', 1);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {
// Adds the folder's own line, then its files, then each subfolder by recursion, one depth further
// in. Two passes over the same list put files above subfolders.
void tree_lines(const QString &dir, int depth, QStringList &lines)
{
    const QString pad(2 * depth, QLatin1Char(' '));
    const QFileInfo di(dir);
    lines << pad + QStringLiteral("📁 ") +
                 (di.fileName().isEmpty() ? QDir::toNativeSeparators(dir) : di.fileName());
    const QFileInfoList list =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : list) {
        if (fi.isFile())
            lines << pad + QStringLiteral("  📄 ") + fi.fileName();
    }
    for (const QFileInfo &fi : list) {
        // Links to folders are not entered, since one pointing to a parent would make the
        // recursion run in circles.
        if (fi.isDir() && !fi.isSymLink())
            tree_lines(fi.absoluteFilePath(), depth + 1, lines);
    }
}
} // namespace

QString folder_tree_report(const QString &folder)
{
    QStringList lines;
    // cleanPath removes a trailing slash; with it, fileName() would be empty and the top line
    // would show the full path instead of the folder's name.
    tree_lines(QDir::cleanPath(folder), 0, lines);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Any answer other than the two date words, including an empty one, sorts by extension.
SortBy parse_sort_answer(const QString &answer)
{
    const QString a = answer.trimmed().toLower();
    return a == QLatin1String("date") || a == QStringLiteral("日期") ? SortBy::Month : SortBy::Extension;
}

// Gives "2024-03" for a file changed in March 2024, or the raised extension: "photo.jpg" goes to
// "JPG" and "a.tar.gz" to "GZ". Names like ".profile" or "draft." have no usable extension and
// share one folder.
QString sort_folder_name(const QString &file_name, const QDateTime &modified, SortBy by)
{
    if (by == SortBy::Month)
        return modified.toString(QStringLiteral("yyyy-MM"));
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == file_name.size() - 1)
        return QStringLiteral("无扩展名");
    return file_name.mid(dot + 1).toUpper();
}

// Takes the file list once, before any folder is made, and looks at the top level alone, so files
// already sorted into subfolders are not moved again.
ApplyOutcome sort_into_folders(const QString &folder, SortBy by)
{
    ApplyOutcome out;
    QDir dir(folder);
    const QFileInfoList list = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : list) {
        const QString sub = sort_folder_name(fi.fileName(), fi.lastModified(), by);
        // mkpath also succeeds when the folder is already there, and fails when a file occupies
        // that name.
        if (!dir.mkpath(sub)) {
            out.skipped << fi.fileName() + QStringLiteral("：无法创建文件夹");
            continue;
        }
        const QString dest = dir.filePath(sub + QLatin1Char('/') + fi.fileName());
        if (QFileInfo::exists(dest)) {
            out.skipped << fi.fileName() + QStringLiteral("：目标已存在");
            continue;
        }
        if (QFile::rename(fi.absoluteFilePath(), dest))
            ++out.done;
        else
            out.skipped << fi.fileName() + QStringLiteral("：无法移动");
    }
    return out;
}

// "2023:07:14 09:05:03" becomes "20230714_090503". Anything else gives an empty string, which
// rename_photos takes as no usable date.
QString exif_date_to_name(const QString &value)
{
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = re.match(value.trimmed());
    if (!m.hasMatch())
        return QString();
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits and not ranges, so a blank camera date of "0000:00:00 00:00:00"
    // gets through it and is stopped here.
    if (!d.isValid() || !t.isValid())
        return QString();
    return QDateTime(d, t).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Returns the raw tag text for exif_date_to_name to check. An unreadable file, an unknown format
// and a missing tag all give an empty string.
QString read_exif_date(const QString &path)
{
    // Read through Qt and handed over from memory, so that any file name works on every system.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // The image reads from this buffer without taking ownership, so the buffer has to stay alive
    // and unchanged as long as the image is used.
    const QByteArray data = f.readAll();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(data.constData()),
                                               long(data.size()));
        if (!image.get())
            return QString();
        // Metadata is not loaded by open; without this call the Exif data would be empty and no
        // date would be found.
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (it == exif.end())
            return QString();
        return QString::fromStdString(it->toString());
    } catch (const std::exception &) {
        return QString();
    }
}

// Names photos after the time they were taken and keeps the extension as written: "IMG_1.JPG"
// becomes "20230714_090503.JPG". Hidden files are not listed.
ApplyOutcome rename_photos(const QString &folder)
{
    ApplyOutcome out;
    QDir dir(folder);
    const QFileInfoList list = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &fi : list) {
        const QString lower = fi.fileName().toLower();
        if (!ends_with_any(lower, {".jpg", ".jpeg", ".png", ".heic"}))
            continue;
        const QString stamp = exif_date_to_name(read_exif_date(fi.absoluteFilePath()));
        if (stamp.isEmpty()) {
            out.skipped << fi.fileName() + QStringLiteral("：没有有效的拍摄日期");
            continue;
        }
        const QString name = stamp + QLatin1Char('.') + fi.suffix();
        // A photo that already bears its date name is passed over quietly, so it is not reported
        // as a clash with itself on a second run.
        if (name == fi.fileName())
            continue;
        // Two shots from the same second with the same extension get the same name; the first
        // keeps it and the other is reported.
        if (QFileInfo::exists(dir.filePath(name))) {
            out.skipped << fi.fileName() + QStringLiteral("：") + name + QStringLiteral(" 已存在");
            continue;
        }
        if (dir.rename(fi.fileName(), name))
            ++out.done;
        else
            out.skipped << fi.fileName() + QStringLiteral("：无法重命名");
    }
    return out;
}

// Copies into target without overwriting, so a repeated run adds the files whose names are absent
// there. Folders are created but not counted in done. The cancel pointer may be null.
ApplyOutcome copy_tree(const QString &source, const QString &target, const std::atomic_bool *cancel)
{
    ApplyOutcome out;
    const QDir src(source);
    if (!QDir().mkpath(target)) {
        out.skipped << target + QStringLiteral("：无法创建文件夹");
        return out;
    }
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Checked between entries, so a copy in progress is finished first. What was copied before
        // stays in place, and the outcome carries no mark of the stop.
        if (cancel && cancel->load())
            break;
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.isSymLink())
            continue;
        // The path relative to the source is rebuilt under the target: "a/b.txt" below the source
        // lands at "a/b.txt" below the target.
        const QString rel = src.relativeFilePath(fi.absoluteFilePath());
        const QString dest = QDir(target).filePath(rel);
        if (fi.isDir()) {
            QDir().mkpath(dest);
            continue;
        }
        if (QFileInfo::exists(dest)) {
            out.skipped << rel + QStringLiteral("：已存在");
            continue;
        }
        // Makes sure the parent exists whatever the iterator's order; it does no harm if the
        // folder is already there.
        QDir().mkpath(QFileInfo(dest).absolutePath());
        if (QFile::copy(fi.absoluteFilePath(), dest))
            ++out.done;
        else
            out.skipped << rel + QStringLiteral("：无法复制");
    }
    return out;
}

} // namespace vexlo::file_tools
