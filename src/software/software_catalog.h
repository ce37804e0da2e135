// The software catalog of the product site (software.json): its records read with defaults, the
// folder and file names derived from them, the software cache layout, the start-program search and
// the small text helpers of the software zone. Nothing here touches widgets.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <atomic>

namespace vexlo {

// One program of the catalog, with the names the client derives from it.
struct SoftwareItem
{
    QString name; // as sent; may be empty (the card shows display_name())
    QString desc;
    QString url;      // download address of the archive
    QString version;  // compared as text with the installed one
    QString exe;      // hint for find_exe
    QString unins;    // the program's own uninstaller, relative to its folder
    QString icon_url; // "icon_url", else "icon"
    // Integrity data the catalog may carry: the archive's size in bytes and its SHA-256 (lower-case
    // hex). -1 / empty when absent.
    qint64 size = -1;
    QString sha256;

    QString cat;     // the category name
    QString cat_dir; // the category folder name (a checked single folder name)
    QString dir;     // the program folder name (a checked single folder name)
    QString local_icon;

    QString display_name() const;
    // The key of the program in _state.json.
    QString state_key() const { return name; }
};

struct SoftwareCategory
{
    QString name; // "默认分类" when missing
    QString dir;  // checked folder name
    QList<SoftwareItem> items;
};

struct SoftwareCatalog
{
    QList<SoftwareCategory> categories;
    QString error; // non-empty when the catalog could not be fetched or read

    bool ok() const { return error.isEmpty(); }
    // All items, category after category.
    QList<SoftwareItem> flattened() const;
};

// Reads a catalog object. Every key has a default; numbers and strings are accepted for each other.
// A catalog object carrying "error" is a failure.
SoftwareCatalog parse_software_catalog(const QJsonObject &root);

// Turns a name sent by the server into one folder or file name that cannot leave the folder it is
// put in: separators, drive colons and control characters become "_", leading and trailing blanks
// and dots go (so ".." and "." are nothing), Windows device names get a "_" in front, the length is
// capped. `fallback` when nothing is left.
QString safe_single_name(const QString &name, const QString &fallback);

// The catalog address: the nav item's override, else "<product base>/software.json".
QString software_json_url(const QString &product_base, const QString &remote_url = QString());

// Percent-encodes every character but letters, digits, "_.-~" and ":/?&=#%+" (UTF-8). An address
// that already holds percent escapes keeps them, so it is not encoded twice.
QString encode_url(const QString &url);

// The picture type by its first bytes (".png", ".jpg", ".gif", ".bmp", ".ico", ".webp"), or empty.
QString sniff_ext(const QByteArray &bytes);

// Fetches and reads the catalog on the calling (worker) thread: two attempts, 30 s each.
SoftwareCatalog fetch_software_json(const QString &url, const std::atomic_bool *cancel = nullptr);

// "<box>/software_cache".
QString software_cache_root();
// "<root>/_state.json".
QString software_state_path(const QString &root);
// "<root>/_icons".
QString software_icon_dir(const QString &root);
// "<root>/<cat_dir>/<dir>".
QString program_folder(const QString &root, const SoftwareItem &item);
// The archive's lower-cased extension from the address's path: ".zip", ".7z", ".rar" or one of the
// TAR forms (".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tar.xz"); anything else is taken as ".zip"
// (the built-in reader then goes by the content).
QString archive_extension(const QString &url);
// "<program folder>/<safe name><ext>".
QString archive_path(const QString &root, const SoftwareItem &item);
// Cached picture name: first 12 hex digits of the MD5 of the address, plus the address's own
// picture extension or else the sniffed one.
QString icon_file_name(const QString &url, const QString &sniffed_ext);

// Whether `folder` is a program folder of the cache: exactly "<root>/<category>/<program>", with
// neither part a symbolic link and the category not the picture cache. Used before anything is
// deleted, so that no state entry or catalog name can point a deletion elsewhere.
bool is_program_folder(const QString &root, const QString &folder);

// The start program of an extracted program (see the .cpp for the order of preference), or empty.
QString find_exe(const QString &folder, const QString &hint);

// "下载中 42%" with a known total, else "下载中 1.5MB" / "下载中 12KB" / "下载中 100B".
QString download_progress_text(qint64 received, qint64 total);

} // namespace vexlo

Q_DECLARE_METATYPE(vexlo::SoftwareCatalog)
