// The stand-in server's state in SQLite: categories and articles of the CMS (demo content), a
// key/value table, and the member system (members, sessions, check-ins, favourites). Endpoints that keep state add their tables to the schema in state_db.cpp.
// One connection in serialized mode is shared by all server threads.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace standin {

struct Article
{
    long long id = 0;
    int scode = 0;
    std::string title;
    std::string content; // may hold "{{BASE}}" for the server's base address
    std::string date;    // "yyyy-MM-dd HH:mm:ss"
    std::string ico;
    std::string url;
    std::string pics;
    std::string extra_json; // object of further answer fields (ext_gamevideo, ...), "{}" when none
};

// Opens (creating when needed) "<dir>/state.sqlite3" and applies the schema. Returns nullptr and
// fills `error` on failure.
sqlite3 *open_state_db(const std::string &dir, std::string *error);

bool has_articles(sqlite3 *db);
bool insert_category(sqlite3 *db, int scode, const std::string &name);
bool insert_article(sqlite3 *db, const Article &a);

// Name of a category; empty when it does not exist.
std::string category_name(sqlite3 *db, int scode);
// The newest articles of the given categories (all categories when empty), newest first, paged.
std::vector<Article> list_articles(sqlite3 *db, const std::vector<int> &scodes, int num, int page);

// A member of the account system. Passwords are kept only as salted PBKDF2 hashes.
struct Member
{
    long long id = 0;
    std::string username;
    std::string email;
    std::string phone;
    std::string avatar; // may hold "{{BASE}}"
    long long points = 0;
};

struct PasswordHash
{
    std::string salt; // raw bytes
    std::string hash; // raw bytes
    int iterations = 0;
};

bool find_member_by_name(sqlite3 *db, const std::string &username, Member *member);
// The member whose name, e-mail address or phone number is `account`, with its password hash.
bool find_member_for_login(sqlite3 *db, const std::string &account, Member *member, PasswordHash *hash);
bool insert_member(sqlite3 *db, const Member &m, const PasswordHash &hash);
bool set_member_password(sqlite3 *db, long long member_id, const PasswordHash &hash);

// Sessions are stored by a hash of their token; `expires` and `now` are seconds since the epoch.
bool insert_session(sqlite3 *db, const std::string &token_hash, long long member_id, long long expires);
bool member_for_session(sqlite3 *db, const std::string &token_hash, long long now, Member *member);
bool expire_sessions(sqlite3 *db);

// Streak recorded with the member's check-in on `day` ("yyyy-MM-dd"), 0 when there is none.
int checkin_streak(sqlite3 *db, long long member_id, const std::string &day);
// Records the check-in of `day`; false when the member has already checked in that day.
bool insert_checkin(sqlite3 *db, long long member_id, const std::string &day, int streak, int points);
// Adds to the balance and returns the new one (-1 on failure).
long long add_member_points(sqlite3 *db, long long member_id, long long points);

// The key/value table.
std::string meta_value(sqlite3 *db, const std::string &key);
bool set_meta_value(sqlite3 *db, const std::string &key, const std::string &value);

// Favourites as JSON object texts, newest first.
std::vector<std::string> list_favourites(sqlite3 *db, long long member_id);
bool put_favourite(sqlite3 *db, long long member_id, const std::string &fav_id, const std::string &record_json,
                   long long created);
bool delete_favourite(sqlite3 *db, long long member_id, const std::string &fav_id);

} // namespace standin
