// Pictures, videos, music with lyrics and ZIP packages, served from the data folder with Range
// support (206 and Content-Range are applied by the HTTP library to the body set here). Names are
// restricted by the route patterns, so a request cannot leave its folder.
#include "demo_content.h"
#include "server_context.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace standin {

namespace {

// Files larger than this are streamed from disk.
constexpr std::streamoff STREAMED_FROM = 16 * 1024 * 1024;

const char *content_type_for(const std::string &name)
{
    auto ends = [&](const char *ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".jpg") || ends(".jpeg"))
        return "image/jpeg";
    if (ends(".png"))
        return "image/png";
    if (ends(".mp4"))
        return "video/mp4";
    if (ends(".mp3"))
        return "audio/mpeg";
    if (ends(".lrc"))
        return "text/plain; charset=utf-8";
    if (ends(".zip"))
        return "application/zip";
    return "application/octet-stream";
}

void serve_file(const std::string &dir, const std::string &name, httplib::Response &res)
{
    // The pattern already limits names to [A-Za-z0-9_.-]; a leading dot (".", "..", hidden files)
    // is refused as well.
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos) {
        send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
        return;
    }
    auto f = std::make_shared<std::ifstream>(dir + "/" + name, std::ios::binary | std::ios::ate);
    if (!*f) {
        send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
        return;
    }
    const std::streamoff size = f->tellg();
    res.set_header("Accept-Ranges", "bytes");
    // The status stays unset so that the library answers 200, or 206 for a satisfiable Range.
    if (size > STREAMED_FROM) {
        // Large files are read as they are sent instead of being held whole in memory (the
        // truncating fault, which cuts a body held in memory, does not apply to them).
        res.set_content_provider(static_cast<size_t>(size), content_type_for(name),
                                 [f](size_t offset, size_t length, httplib::DataSink &sink) {
                                     std::vector<char> piece(std::min<size_t>(length, 256 * 1024));
                                     f->clear();
                                     f->seekg(static_cast<std::streamoff>(offset));
                                     f->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                     const std::streamsize got = f->gcount();
                                     return got > 0 && sink.write(piece.data(), static_cast<size_t>(got));
                                 });
        return;
    }
    f->seekg(0);
    std::string body((std::istreambuf_iterator<char>(*f)), std::istreambuf_iterator<char>());
    res.set_content(std::move(body), content_type_for(name));
}

} // namespace

void register_media_routes(Registrar &r)
{
    const std::string data = r.context().data_dir.toStdString();
    r.get(R"(/media/(pic|video|music)/([A-Za-z0-9_.-]+))",
          [data](const httplib::Request &req, httplib::Response &res) {
              serve_file(media_dir(data, req.matches[1]), req.matches[2], res);
          });
    r.get(R"(/downloads/([A-Za-z0-9_.-]+\.zip))",
          [data](const httplib::Request &req, httplib::Response &res) {
              serve_file(downloads_dir(data), req.matches[1], res);
          });
    r.get("/favicon.png", [data](const httplib::Request &, httplib::Response &res) {
        serve_file(media_dir(data, "pic"), "favicon.png", res);
    });
}

} // namespace standin
