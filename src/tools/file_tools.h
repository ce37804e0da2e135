// The file tools of the quick batch commands, without windows: batch rename, text find and replace,
// folder generator, passwords, file list, folder statistics and tree, sorting into sub-folders,
// renaming photos by their EXIF date and the desktop backup. They never overwrite an existing file,
// write whole files atomically and keep the encoding, byte-order mark and line endings of the texts
// they change.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vexlo::file_tools {

// ---- batch rename ----
enum class RenameFilter {
    All,
    Folders,
    Images,
    Videos,
    Audio,
    Documents,
    Programs,
    Dlls,
    Txt,
    Archives,
    Other
};
QStringList rename_filter_labels(); // "全部", "文件夹", … in enum order
enum class RenameCase { Keep, Lower, Upper, Title };

struct RenameOptions
{
    QString pattern = QStringLiteral("{orig}");
    QString new_ext; // with the dot; empty keeps the old one
    QString find;    // replaced in the base name
    QString replace;
    int padding = 0;
    RenameCase letter_case = RenameCase::Keep;
    RenameFilter filter = RenameFilter::All;
};

struct RenameEntry
{
    QString name;
    bool folder = false;
};

struct RenamePair
{
    QString from;
    QString to;
};

// The entries kept by the filter, in name order, with their new names.
QList<RenamePair> plan_renames(const QList<RenameEntry> &entries, const RenameOptions &options,
                               const QDateTime &now);
// The preview text ("共 N 项：", blank line, "<old> → <new>" or "<old> ✓ <new>").
QString rename_preview(const QList<RenamePair> &pairs);
// Entries of a folder (files and sub-folders, not recursive).
QList<RenameEntry> folder_entries(const QString &folder);

struct ApplyOutcome
{
    int done = 0;
    QStringList skipped; // "<name>：<why>"
};
// Renames within `folder`; a new name that is taken (or used twice) is skipped, never overwritten.
ApplyOutcome apply_renames(const QString &folder, const QList<RenamePair> &pairs);

// ---- text find and replace ----
struct ReplaceOptions
{
    QString find;
    QString replace;
    bool case_sensitive = false;
    bool whole_word = false;
    bool regex = false; // only then is the replacement a template (\1, $1)
};

// Replaces in `text`; `count` gets the number of matches. An invalid expression sets `error`.
QString replace_in_text(const QString &text, const ReplaceOptions &options, int *count,
                        QString *error = nullptr);

// A text file as read: its encoding, byte-order mark and content.
struct TextFile
{
    enum Encoding { Utf8, Utf16LE, Utf16BE, Gbk };
    Encoding encoding = Utf8;
    bool bom = false;
    QString text;
};
// Reads a text file (BOM, else valid UTF-8, else GBK). False for binary files (NUL bytes without a
// UTF-16 BOM) and files that cannot be read.
bool read_text_file(const QString &path, TextFile *out);
// Encodes back in the same encoding and BOM; false when a character cannot be represented.
bool encode_text_file(const TextFile &file, QByteArray *bytes);

QStringList text_file_patterns(const QString &choice); // "所有文本文件" or "*.txt"
QStringList matching_files(const QString &folder, const QStringList &endings, bool recursive);

struct ReplaceFileOutcome
{
    int files_changed = 0;
    int matches = 0;
    QStringList skipped; // files left untouched, with the reason
};
ReplaceFileOutcome replace_in_files(const QStringList &files, const ReplaceOptions &options);

// ---- folder generator ----
// Replaces {n} {date} {time} {year} {month} {day} {user}.
QString expand_name(const QString &pattern, int n, const QDateTime &now, const QString &user);
enum class GenerateKind { Folder, EmptyTxt, EmptyDocx };
struct GenerateOutcome
{
    int created = 0;
    QStringList skipped; // names that exist already
};
GenerateOutcome generate_items(const QString &dir, const QString &pattern, GenerateKind kind, int count,
                               const QDateTime &now, const QString &user);

// ---- passwords ----
struct PasswordOptions
{
    int length = 16;
    bool upper = true, lower = true, digits = true, symbols = true;
    QString exclude;
    QString must_include;
};
QString password_alphabet(const PasswordOptions &options);
// Drawn from the system's secure random source; empty when the alphabet is empty.
QString make_password(const PasswordOptions &options);

// ---- reports ----
// A file name in `dir` that does not exist yet: "<base><ext>", then "<base> (2)<ext>", …
QString free_file_name(const QString &dir, const QString &base, const QString &ext);
// Writes UTF-8 text atomically to a new file (never over an existing one). False with `error`.
bool write_new_text_file(const QString &path, const QString &text, QString *error);
// The same for text that must stay private (generated passwords): on Unix-like systems the file is
// readable and writable by its owner only (0600) from the instant it exists, and its final name
// appears only with the complete content. Elsewhere the folder's default access rules apply.
bool write_new_secret_file(const QString &path, const QString &text, QString *error);

QString file_list_report(const QString &folder);
QString folder_statistics_report(const QString &folder);
QString folder_tree_report(const QString &folder);

// ---- sort into sub-folders ----
enum class SortBy { Extension, Month };
SortBy parse_sort_answer(const QString &answer); // "date"/"日期" → Month, else Extension
QString sort_folder_name(const QString &file_name, const QDateTime &modified, SortBy by);
ApplyOutcome sort_into_folders(const QString &folder, SortBy by);

// ---- photos ----
// "2023:05:01 12:30:45" → "20230501_123045"; empty when the value is not a valid date and time.
QString exif_date_to_name(const QString &value);
// The EXIF DateTimeOriginal of an image (exiv2), or empty.
QString read_exif_date(const QString &path);
ApplyOutcome rename_photos(const QString &folder);

// ---- desktop backup ----
// Copies `source` into `<target>/桌面备份/<yyyy-MM-dd>`; existing files are skipped.
ApplyOutcome copy_tree(const QString &source, const QString &target,
                       const std::atomic_bool *cancel = nullptr);

} // namespace vexlo::file_tools
