// Game news demo content: an HLS trailer (playlist and segments made by ffmpeg) and game articles
// whose video is that trailer, added once to the marquee and category lists.
#pragma once

#include <string>

struct sqlite3;

namespace standin {

// "<data>/media/hls".
std::string hls_dir(const std::string &data_dir);
// Makes whatever is missing; failures are reported on standard error and leave that piece out.
void ensure_game_demo(const std::string &data_dir, sqlite3 *db);

} // namespace standin
