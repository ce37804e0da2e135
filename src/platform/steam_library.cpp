// Steam folders, the VDF reader and the game lookup.
#include "steam_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#ifdef Q_OS_WIN
#include <windows.h> // RegGetValueW, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER (winreg.h)
#endif

namespace vexlo::steam {

namespace {

constexpr int MAX_DEPTH = 64;
constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;

enum class TokenKind { String, Open, Close, End };

struct Token
{
    TokenKind kind = TokenKind::End;
    QString text;
};

class Tokenizer
{
public:
    explicit Tokenizer(const QString &text) : m_text(text) {}

    Token next()
    {
        for (;;) {
            skip_blanks();
            if (m_pos >= m_text.size())
                return {};
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('/') && m_pos + 1 < m_text.size() &&
                m_text.at(m_pos + 1) == QLatin1Char('/')) {
                while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char('\n'))
                    ++m_pos;
                continue;
            }
            if (c == QLatin1Char('{')) {
                ++m_pos;
                return {TokenKind::Open, QString()};
            }
            if (c == QLatin1Char('}')) {
                ++m_pos;
                return {TokenKind::Close, QString()};
            }
            if (c == QLatin1Char('"'))
                return {TokenKind::String, quoted()};
            const QString word = unquoted();
            // Platform conditions such as [$WIN32] qualify the key before them; they are not keys.
            if (word.startsWith(QLatin1Char('[')))
                continue;
            return {TokenKind::String, word};
        }
    }

private:
    void skip_blanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    QString quoted()
    {
        ++m_pos; // opening quote
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == QLatin1Char('"'))
                return out;
            if (c == QLatin1Char('\\') && m_pos < m_text.size()) {
                const QChar e = m_text.at(m_pos);
                if (e == QLatin1Char('\\') || e == QLatin1Char('"')) {
                    out += e;
                    ++m_pos;
                } else if (e == QLatin1Char('n')) {
                    out += QLatin1Char('\n');
                    ++m_pos;
                } else if (e == QLatin1Char('t')) {
                    out += QLatin1Char('\t');
                    ++m_pos;
                } else {
                    out += c; // an unescaped backslash of an older file: kept
                }
                continue;
            }
            out += c;
        }
        return out; // unterminated: what was read
    }

    QString unquoted()
    {
        const int start = m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c.isSpace() || c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('"'))
                break;
            ++m_pos;
        }
        return m_text.mid(start, m_pos - start);
    }

    const QString &m_text;
    int m_pos = 0;
};

// Reads keys until the closing brace of the current block (or the end). Returns false when the
// input ended inside the block or was cut off for depth.
void parse_block(Tokenizer &tok, QList<VdfNode> &out, int depth, bool *ended)
{
    for (;;) {
        const Token key = tok.next();
        if (key.kind == TokenKind::End) {
            *ended = true;
            return;
        }
        if (key.kind == TokenKind::Close)
            return;
        if (key.kind == TokenKind::Open) {
            // A block without a key: read and drop it, keeping the braces balanced.
            QList<VdfNode> dropped;
            if (depth + 1 >= MAX_DEPTH) {
                *ended = true;
                return;
            }
            parse_block(tok, dropped, depth + 1, ended);
            if (*ended)
                return;
            continue;
        }
        const Token value = tok.next();
        if (value.kind == TokenKind::End) {
            *ended = true;
            return;
        }
        VdfNode node;
        node.key = key.text;
        if (value.kind == TokenKind::String) {
            node.value = value.text;
            out.append(node);
            continue;
        }
        if (value.kind == TokenKind::Close) {
            return; // a key without value before the closing brace: dropped
        }
        node.is_block = true;
        if (depth + 1 >= MAX_DEPTH) {
            *ended = true;
            return;
        }
        parse_block(tok, node.children, depth + 1, ended);
        out.append(node);
        if (*ended)
            return;
    }
}

QString read_text(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Undecodable bytes become replacement characters, which no key contains.
    return QString::fromUtf8(f.read(MAX_FILE_BYTES));
}

bool is_digits(const QString &s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString steamapps_of(const QString &library)
{
    const QString lower = library + QStringLiteral("/steamapps");
    if (QFileInfo(lower).isDir())
        return lower;
    const QString upper = library + QStringLiteral("/SteamApps"); // older installations
    if (QFileInfo(upper).isDir())
        return upper;
    return lower;
}

QString identity(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(folder) : canonical;
}

QMutex g_roots_mutex;
QStringList g_test_roots;

#ifdef Q_OS_WIN
QString registry_install_path(HKEY root, const wchar_t *key)
{
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key, L"InstallPath", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return QString();
    return QString::fromWCharArray(buffer);
}
#endif

QStringList system_roots()
{
    QStringList candidates;
#ifdef Q_OS_WIN
    const wchar_t *const keys[] = {L"SOFTWARE\\Valve\\Steam", L"SOFTWARE\\WOW6432Node\\Valve\\Steam"};
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const wchar_t *key : keys) {
            const QString path = registry_install_path(root, key);
            if (!path.isEmpty())
                candidates << path;
        }
    candidates << QStringLiteral("C:/Program Files (x86)/Steam") << QStringLiteral("D:/Steam")
               << QStringLiteral("E:/Steam") << QStringLiteral("D:/steam") << QStringLiteral("E:/steam");
#else
    const QString home = QDir::homePath();
    candidates << home + QStringLiteral("/.steam/steam") << home + QStringLiteral("/.local/share/Steam")
               << home + QStringLiteral("/.var/app/com.valvesoftware.Steam/.local/share/Steam")
               << home + QStringLiteral("/.var/app/com.valvesoftware.Steam/data/Steam");
#endif
    QStringList out;
    for (const QString &c : candidates)
        if (QFileInfo(c).isDir())
            out << QDir::fromNativeSeparators(c);
    return out;
}

} // namespace

QList<VdfNode> parse_vdf(const QString &text)
{
    Tokenizer tok(text);
    QList<VdfNode> out;
    bool ended = false;
    // Stray closing braces at the top level are skipped rather than ending the read.
    while (!ended)
        parse_block(tok, out, 0, &ended);
    return out;
}

QStringList library_paths_from_vdf(const QString &text)
{
    QStringList out;
    const QList<VdfNode> top = parse_vdf(text);
    for (const VdfNode &root : top) {
        if (!root.is_block || root.key.compare(QLatin1String("libraryfolders"), Qt::CaseInsensitive) != 0)
            continue;
        for (const VdfNode &entry : root.children) {
            if (!is_digits(entry.key))
                continue; // TimeNextStatsReport, ContentStatsID, ...
            if (!entry.is_block) {
                if (!entry.value.isEmpty())
                    out << entry.value;
                continue;
            }
            for (const VdfNode &field : entry.children)
                if (!field.is_block && field.key.compare(QLatin1String("path"), Qt::CaseInsensitive) == 0 &&
                    !field.value.isEmpty()) {
                    out << field.value;
                    break;
                }
        }
    }
    return out;
}

QString installdir_from_acf(const QString &text)
{
    const QList<VdfNode> top = parse_vdf(text);
    for (const VdfNode &root : top) {
        if (!root.is_block || root.key.compare(QLatin1String("AppState"), Qt::CaseInsensitive) != 0)
            continue;
        for (const VdfNode &field : root.children)
            if (!field.is_block && field.key.compare(QLatin1String("installdir"), Qt::CaseInsensitive) == 0)
                return field.value;
    }
    return QString();
}

bool is_valid_appid(const QString &appid)
{
    return appid.size() <= 10 && is_digits(appid);
}

QStringList steam_roots()
{
    {
        QMutexLocker lock(&g_roots_mutex);
        if (!g_test_roots.isEmpty())
            return g_test_roots;
    }
    return system_roots();
}

void set_steam_roots_for_tests(const QStringList &roots)
{
    QMutexLocker lock(&g_roots_mutex);
    g_test_roots = roots;
}

QStringList steam_libs(const QStringList &roots)
{
    QStringList out;
    QStringList seen;
    auto add = [&](const QString &folder) {
        const QString f = QDir::fromNativeSeparators(folder.trimmed());
        if (f.isEmpty() || !QFileInfo(f).isDir())
            return;
        const QString id = identity(f);
        if (seen.contains(id))
            return;
        seen << id;
        out << f;
    };
    for (const QString &r : roots)
        add(r);
    for (const QString &r : roots)
        for (const QString &lib :
             library_paths_from_vdf(read_text(steamapps_of(r) + QStringLiteral("/libraryfolders.vdf"))))
            add(lib);
    return out;
}

QStringList steam_libs()
{
    return steam_libs(steam_roots());
}

QString manifest_path(const QString &library, const QString &appid)
{
    return steamapps_of(library) + QStringLiteral("/appmanifest_") + appid + QStringLiteral(".acf");
}

bool has_manifest(const QStringList &libraries, const QString &appid)
{
    if (!is_valid_appid(appid))
        return false;
    for (const QString &lib : libraries)
        if (QFileInfo(manifest_path(lib, appid)).isFile())
            return true;
    return false;
}

QString find_steam_game(const QString &appid, const QStringList &libraries)
{
    if (!is_valid_appid(appid))
        return QString();
    for (const QString &lib : libraries) {
        const QString manifest = manifest_path(lib, appid);
        if (!QFileInfo(manifest).isFile())
            continue;
        const QString dir = installdir_from_acf(read_text(manifest)).trimmed();
        // The folder name comes from a file on disk; it must stay a single name under "common".
        if (dir.isEmpty() || dir == QLatin1String(".") || dir == QLatin1String("..") ||
            dir.contains(QLatin1Char('/')) || dir.contains(QLatin1Char('\\')) ||
            dir.contains(QLatin1Char(':')))
            continue;
        const QString folder = steamapps_of(lib) + QStringLiteral("/common/") + dir;
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return QString();
}

QString find_steam_game(const QString &appid)
{
    return find_steam_game(appid, steam_libs());
}

} // namespace vexlo::steam
