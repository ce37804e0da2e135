// SQLite schema and queries of the stand-in server.
#include "state_db.h"

#include <sqlite3.h>

namespace standin {

namespace {

const char *const SCHEMA = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS categories (scode INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS articles (
  id INTEGER PRIMARY KEY,
  scode INTEGER NOT NULL REFERENCES categories(scode),
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  date TEXT NOT NULL,
  ico TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  pics TEXT NOT NULL DEFAULT '',
  extra TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS articles_by_category ON articles (scode, date DESC, id DESC);
)sql";

struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    void text(int i, const std::string &v)
    {
        sqlite3_bind_text(stmt, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, long long v) { sqlite3_bind_int64(stmt, i, v); }
    std::string column_text(int i)
    {
        const auto *p = sqlite3_column_text(stmt, i);
        return p ? std::string(reinterpret_cast<const char *>(p), size_t(sqlite3_column_bytes(stmt, i)))
                 : std::string();
    }
};

} // namespace

sqlite3 *open_state_db(const std::string &dir, std::string *error)
{
    sqlite3 *db = nullptr;
    const std::string path = dir + "/state.sqlite3";
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "cannot open database";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    char *msg = nullptr;
    if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, &msg) != SQLITE_OK) {
        *error = msg ? msg : "schema failed";
        sqlite3_free(msg);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool has_articles(sqlite3 *db)
{
    Statement s(db, "SELECT COUNT(*) FROM articles");
    return sqlite3_step(s.stmt) == SQLITE_ROW && sqlite3_column_int64(s.stmt, 0) > 0;
}

bool insert_category(sqlite3 *db, int scode, const std::string &name)
{
    Statement s(db, "INSERT OR REPLACE INTO categories (scode, name) VALUES (?, ?)");
    s.integer(1, scode);
    s.text(2, name);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

bool insert_article(sqlite3 *db, const Article &a)
{
    Statement s(db, "INSERT INTO articles (id, scode, title, content, date, ico, url, pics, extra) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.integer(1, a.id);
    s.integer(2, a.scode);
    s.text(3, a.title);
    s.text(4, a.content);
    s.text(5, a.date);
    s.text(6, a.ico);
    s.text(7, a.url);
    s.text(8, a.pics);
    s.text(9, a.extra_json.empty() ? std::string("{}") : a.extra_json);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

std::string category_name(sqlite3 *db, int scode)
{
    Statement s(db, "SELECT name FROM categories WHERE scode = ?");
    s.integer(1, scode);
    return sqlite3_step(s.stmt) == SQLITE_ROW ? s.column_text(0) : std::string();
}

std::vector<Article> list_articles(sqlite3 *db, const std::vector<int> &scodes, int num, int page)
{
    std::string sql = "SELECT id, scode, title, content, date, ico, url, pics, extra FROM articles";
    if (!scodes.empty()) {
        sql += " WHERE scode IN (";
        for (size_t i = 0; i < scodes.size(); ++i)
            sql += i ? ",?" : "?";
        sql += ")";
    }
    sql += " ORDER BY date DESC, id DESC LIMIT ? OFFSET ?";
    Statement s(db, sql.c_str());
    int i = 1;
    for (int code : scodes)
        s.integer(i++, code);
    s.integer(i++, num);
    s.integer(i++, static_cast<long long>(num) * (page - 1));
    std::vector<Article> out;
    while (sqlite3_step(s.stmt) == SQLITE_ROW) {
        Article a;
        a.id = sqlite3_column_int64(s.stmt, 0);
        a.scode = sqlite3_column_int(s.stmt, 1);
        a.title = s.column_text(2);
        a.content = s.column_text(3);
        a.date = s.column_text(4);
        a.ico = s.column_text(5);
        a.url = s.column_text(6);
        a.pics = s.column_text(7);
        a.extra_json = s.column_text(8);
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace standin
