// SQLite schema and queries of the stand-in server.
#include "state_db.h"

#include <sqlite3.h>

namespace standin {

namespace {

// Run in full by open_state_db at each start, so each statement must tolerate a database that
// already has its tables. IF NOT EXISTS also means that a column added here does not reach a table
// created earlier. The composite primary keys carry rules the queries rely on: one check-in per
// member and day, and one record per member and fav_id. The articles index has the sort order that
// list_articles uses within a category.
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
CREATE TABLE IF NOT EXISTS members (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  points INTEGER NOT NULL DEFAULT 0,
  salt BLOB NOT NULL,
  pw_hash BLOB NOT NULL,
  iterations INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  member_id INTEGER NOT NULL REFERENCES members(id),
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS checkins (
  member_id INTEGER NOT NULL REFERENCES members(id),
  day TEXT NOT NULL,
  streak INTEGER NOT NULL,
  points INTEGER NOT NULL,
  PRIMARY KEY (member_id, day)
);
CREATE TABLE IF NOT EXISTS favourites (
  member_id INTEGER NOT NULL REFERENCES members(id),
  fav_id TEXT NOT NULL,
  record TEXT NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (member_id, fav_id)
);
)sql";

// Owns one prepared statement and finalizes it on leaving scope, which is why copying is disabled.
// If preparing fails, stmt stays null; SQLite then answers a step with an error, which is neither
// SQLITE_ROW nor SQLITE_DONE, so the callers' result checks treat it as a failure. Bind positions
// count from 1, column positions from 0.
struct Statement
{
    sqlite3_stmt *stmt = nullptr;
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    void text(int i, const std::string &v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be
        // passed, as insert_article does for its "{}".
        sqlite3_bind_text(stmt, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, long long v) { sqlite3_bind_int64(stmt, i, v); }
    void blob(int i, const std::string &v)
    {
        sqlite3_bind_blob(stmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    std::string column_blob(int i)
    {
        // SQLite returns null for a zero-length blob as well as for NULL, and both become an empty
        // string. The size is asked after the pointer is fetched, so it belongs to the same
        // representation of the value.
        const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, i));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt, i))) : std::string();
    }
    std::string column_text(int i)
    {
        const auto *p = sqlite3_column_text(stmt, i);
        return p ? std::string(reinterpret_cast<const char *>(p), size_t(sqlite3_column_bytes(stmt, i)))
                 : std::string();
    }
};

} // namespace

// Returns an open connection that the caller must close, or null with *error filled in. SQLite
// creates the file when it is missing but not the directory, so dir must exist. FULLMUTEX
// serializes calls on the connection, which lets several threads share it.
sqlite3 *open_state_db(const std::string &dir, std::string *error)
{
    sqlite3 *db = nullptr;
    const std::string path = dir + "/state.sqlite3";
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // The message is copied first because it belongs to the handle.
    if (rc != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "cannot open database";
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    char *msg = nullptr;
    if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, &msg) != SQLITE_OK) {
        *error = msg ? msg : "schema failed";
        // The message was allocated by SQLite and must go back through sqlite3_free, after *error
        // has taken its copy.
        sqlite3_free(msg);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// A failed query also gives false, the same as an empty table.
bool has_articles(sqlite3 *db)
{
    Statement s(db, "SELECT COUNT(*) FROM articles");
    return sqlite3_step(s.stmt) == SQLITE_ROW && sqlite3_column_int64(s.stmt, 0) > 0;
}

// An existing scode gets the new name, since REPLACE swaps the row with the same primary key.
bool insert_category(sqlite3 *db, int scode, const std::string &name)
{
    Statement s(db, "INSERT OR REPLACE INTO categories (scode, name) VALUES (?, ?)");
    s.integer(1, scode);
    s.text(2, name);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

// A plain INSERT, unlike insert_category: an id that is already present makes it return false and
// leaves the stored article alone.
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
    // The column's own default would not apply here because a value is always bound, so empty text
    // is turned into an empty JSON object by hand.
    s.text(9, a.extra_json.empty() ? std::string("{}") : a.extra_json);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

std::string category_name(sqlite3 *db, int scode)
{
    Statement s(db, "SELECT name FROM categories WHERE scode = ?");
    s.integer(1, scode);
    return sqlite3_step(s.stmt) == SQLITE_ROW ? s.column_text(0) : std::string();
}

// An empty scodes list means all categories. Pages count from 1, newest first, and the id breaks
// ties between equal dates so that articles do not change places from one page to the next.
std::vector<Article> list_articles(sqlite3 *db, const std::vector<int> &scodes, int num, int page)
{
    std::string sql = "SELECT id, scode, title, content, date, ico, url, pics, extra FROM articles";
    if (!scodes.empty()) {
        sql += " WHERE scode IN (";
        // Adds just placeholders to the SQL, so {3, 5} becomes "IN (?,?)", and the codes are bound
        // below in the same order.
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
    // With num 10, page 3 skips 10 * (3 - 1) = 20 rows. Widening num first keeps the product from
    // overflowing int on large pages.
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

// ---- members, sessions, check-ins, favourites ------------------------------------------------

namespace {

// The order is a contract with read_member, which reads by position. member_for_session spells out
// the same list with a table prefix, so a change here has to be made there and in read_member too.
const char *const MEMBER_COLUMNS = "id, username, email, phone, avatar, points";

// Expects a statement standing on a row whose first six columns follow MEMBER_COLUMNS; further
// columns are left to the caller.
Member read_member(Statement &s)
{
    Member m;
    m.id = sqlite3_column_int64(s.stmt, 0);
    m.username = s.column_text(1);
    m.email = s.column_text(2);
    m.phone = s.column_text(3);
    m.avatar = s.column_text(4);
    m.points = sqlite3_column_int64(s.stmt, 5);
    return m;
}

} // namespace

bool find_member_by_name(sqlite3 *db, const std::string &username, Member *member)
{
    Statement s(db, (std::string("SELECT ") + MEMBER_COLUMNS + " FROM members WHERE username = ?").c_str());
    s.text(1, username);
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        return false;
    *member = read_member(s);
    return true;
}

// Fetches the member and the stored hash values but checks no password; that is left to the
// caller. The single bound value serves all uses of ?1. The comparison username = ?1 yields 1 or
// 0, so if "123" is one member's name and another's phone number, the name row sorts first and
// LIMIT 1 keeps it. The tests for empty columns stop an empty account from matching members who
// gave no e-mail address or phone number.
bool find_member_for_login(sqlite3 *db, const std::string &account, Member *member, PasswordHash *hash)
{
    // Name, e-mail address or phone number; an exact name match wins over the other two.
    Statement s(db, (std::string("SELECT ") + MEMBER_COLUMNS +
                     ", salt, pw_hash, iterations FROM members WHERE username = ?1 OR "
                     "(email <> '' AND email = ?1 COLLATE NOCASE) OR (phone <> '' AND phone = ?1) "
                     "ORDER BY username = ?1 DESC LIMIT 1")
                        .c_str());
    s.text(1, account);
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        return false;
    *member = read_member(s);
    // Columns 6 to 8 follow the six of MEMBER_COLUMNS, so a longer list there shifts these
    // numbers.
    hash->salt = s.column_blob(6);
    hash->hash = s.column_blob(7);
    hash->iterations = sqlite3_column_int(s.stmt, 8);
    return true;
}

// SQLite assigns the id, and m.id is ignored. A username already taken breaks the UNIQUE rule and
// gives false.
bool insert_member(sqlite3 *db, const Member &m, const PasswordHash &hash)
{
    Statement s(db, "INSERT INTO members (username, email, phone, avatar, points, salt, pw_hash, iterations) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    s.text(1, m.username);
    s.text(2, m.email);
    s.text(3, m.phone);
    s.text(4, m.avatar);
    s.integer(5, m.points);
    s.blob(6, hash.salt);
    s.blob(7, hash.hash);
    s.integer(8, hash.iterations);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

// Salt, hash and iteration count change in one statement, because a hash can be checked only with
// the values it was made from. True means that the statement ran, even when no member has this id.
bool set_member_password(sqlite3 *db, long long member_id, const PasswordHash &hash)
{
    Statement s(db, "UPDATE members SET salt = ?, pw_hash = ?, iterations = ? WHERE id = ?");
    s.blob(1, hash.salt);
    s.blob(2, hash.hash);
    s.integer(3, hash.iterations);
    s.integer(4, member_id);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

bool insert_session(sqlite3 *db, const std::string &token_hash, long long member_id, long long expires)
{
    Statement s(db, "INSERT INTO sessions (token_hash, member_id, expires) VALUES (?, ?, ?)");
    s.text(1, token_hash);
    s.integer(2, member_id);
    s.integer(3, expires);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

// The expiry must lie strictly after now: a session with expires 1000 is found at 999 but no
// longer at 1000. Both numbers must use the same unit. Unknown and expired tokens give the same
// false and leave *member untouched.
bool member_for_session(sqlite3 *db, const std::string &token_hash, long long now, Member *member)
{
    Statement s(db, "SELECT m.id, m.username, m.email, m.phone, m.avatar, m.points FROM sessions s "
                    "JOIN members m ON m.id = s.member_id WHERE s.token_hash = ? AND s.expires > ?");
    s.text(1, token_hash);
    s.integer(2, now);
    if (sqlite3_step(s.stmt) != SQLITE_ROW)
        return false;
    *member = read_member(s);
    return true;
}

// Keeps the rows but sets an expiry that fails the "expires > now" test of member_for_session for
// any now from 0 up.
bool expire_sessions(sqlite3 *db)
{
    Statement s(db, "UPDATE sessions SET expires = 0");
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

// Gives 0 when there is no check-in for that day. Days are compared as text, so callers must use
// the same format as for insert_checkin.
int checkin_streak(sqlite3 *db, long long member_id, const std::string &day)
{
    Statement s(db, "SELECT streak FROM checkins WHERE member_id = ? AND day = ?");
    s.integer(1, member_id);
    s.text(2, day);
    return sqlite3_step(s.stmt) == SQLITE_ROW ? sqlite3_column_int(s.stmt, 0) : 0;
}

bool insert_checkin(sqlite3 *db, long long member_id, const std::string &day, int streak, int points)
{
    // One row per member and day: the second check-in of a day inserts nothing, whichever client
    // sends it and however close together the two arrive.
    Statement s(db, "INSERT INTO checkins (member_id, day, streak, points) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT DO NOTHING RETURNING points");
    s.integer(1, member_id);
    s.text(2, day);
    s.integer(3, streak);
    s.integer(4, points);
    // RETURNING yields a row only if one was inserted; on a conflict the step ends without a row.
    // That is how true comes to mean the first check-in of the day. The member's total is not
    // changed here; add_member_points does that.
    const bool inserted = sqlite3_step(s.stmt) == SQLITE_ROW;
    return inserted;
}

// Adds and reads back in one statement, so two simultaneous calls cannot overwrite each other's
// sum: a balance of 40 plus 5 returns 45. An unknown member or a failed statement gives -1.
long long add_member_points(sqlite3 *db, long long member_id, long long points)
{
    Statement s(db, "UPDATE members SET points = points + ? WHERE id = ? RETURNING points");
    s.integer(1, points);
    s.integer(2, member_id);
    return sqlite3_step(s.stmt) == SQLITE_ROW ? sqlite3_column_int64(s.stmt, 0) : -1;
}

// A missing key and a stored empty value both come back as an empty string.
std::string meta_value(sqlite3 *db, const std::string &key)
{
    Statement s(db, "SELECT value FROM meta WHERE key = ?");
    s.text(1, key);
    return sqlite3_step(s.stmt) == SQLITE_ROW ? s.column_text(0) : std::string();
}

bool set_meta_value(sqlite3 *db, const std::string &key, const std::string &value)
{
    Statement s(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    s.text(1, key);
    s.text(2, value);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

std::vector<std::string> list_favourites(sqlite3 *db, long long member_id)
{
    // The rowid settles equal created values in favour of the row inserted last.
    Statement s(db, "SELECT record FROM favourites WHERE member_id = ? ORDER BY created DESC, rowid DESC");
    s.integer(1, member_id);
    std::vector<std::string> out;
    while (sqlite3_step(s.stmt) == SQLITE_ROW)
        out.push_back(s.column_text(0));
    return out;
}

// Saving the same fav_id again removes the old row and inserts a new one, so record and created
// are both replaced and the entry takes its place in list_favourites by the new time.
bool put_favourite(sqlite3 *db, long long member_id, const std::string &fav_id, const std::string &record_json,
                   long long created)
{
    Statement s(db, "INSERT OR REPLACE INTO favourites (member_id, fav_id, record, created) VALUES (?, ?, ?, ?)");
    s.integer(1, member_id);
    s.text(2, fav_id);
    s.text(3, record_json);
    s.integer(4, created);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

// Returns true even when there was nothing to delete, so repeating the call is harmless.
bool delete_favourite(sqlite3 *db, long long member_id, const std::string &fav_id)
{
    Statement s(db, "DELETE FROM favourites WHERE member_id = ? AND fav_id = ?");
    s.integer(1, member_id);
    s.text(2, fav_id);
    return sqlite3_step(s.stmt) == SQLITE_DONE;
}

} // namespace standin
