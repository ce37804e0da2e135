// The stand-in server's state in SQLite: categories and articles of the CMS (demo content) and a
// key/value table. Endpoints that keep state add their tables to the schema in state_db.cpp.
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

} // namespace standin
