// Game news media: HLS playlists and segments under "/media/hls/<name>/", with Range support like
// the other media. Names are limited by the route pattern, so a request cannot leave its folder.
// Registering the routes also makes the game demo content when it is missing.
#include "demo_games.h"
#include "server_context.h"

#include <fstream>
#include <iterator>

namespace standin {

void register_games_routes(Registrar &r)
{
    Context &ctx = r.context();
    const std::string data = ctx.data_dir.toStdString();
    ensure_game_demo(data, ctx.db);
    const std::string dir = hls_dir(data);
    r.get(R"(/media/hls/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+\.(m3u8|ts)))",
          [dir](const httplib::Request &req, httplib::Response &res) {
              std::ifstream f(dir + "/" + std::string(req.matches[1]) + "/" + std::string(req.matches[2]),
                              std::ios::binary);
              if (!f) {
                  send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
                  return;
              }
              std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
              res.set_header("Accept-Ranges", "bytes");
              res.set_content(std::move(body),
                              req.matches[3] == "m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t");
          });
}

} // namespace standin
