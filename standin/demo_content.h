// The stand-in's demo content, made on first start in its data folder: pictures, short videos,
// music with lyrics, ZIP packages and the CMS articles in the state database. Missing pieces are
// made again on a later start; nothing here is kept in the source tree.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace standin {

// Folders under the data folder.
std::string media_dir(const std::string &data_dir, const std::string &kind); // pic, video, music
std::string downloads_dir(const std::string &data_dir);

// Makes whatever is missing. Media that cannot be made (e.g. no ffmpeg) is reported on standard
// error and left out; only a database failure returns false.
bool ensure_demo_content(const std::string &data_dir, sqlite3 *db, std::string *error);

// Writes a ZIP archive (stored entries, UTF-8 names) of name → bytes pairs. Entries named in
// `executables` get the Unix mode 0755, all others 0644.
bool write_zip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries,
               const std::set<std::string> &executables = {});

} // namespace standin
