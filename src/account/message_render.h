// How the message board shows its comments: the emoji table, the picture cache names, reply links,
// the markup of a message (render_text) and the HTML document of a page (build_doc). Pure functions;
// the folders they look into are passed in.
#pragma once

#include "comment_parser.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vexlo::account {

// The 40 emoji in picker order: name → file (t_0001.gif … t_0040.gif).
const QList<QPair<QString, QString>> &emoji_table();
// The file of an emoji name, empty when the name is not in the table.
QString emoji_file(const QString &name);

// Where rendered pages look for pictures, and the server for what is not there yet.
struct RenderContext
{
    QString content_base; // content server base address, no trailing slash
    QString cache_dir;    // "<box>/用户图标/msg_cache"
    QString emoji_dir;    // "<box>/用户图标/emoji"
};

// An address from server content made absolute: "//host/…" gets "https:", a path is taken relative to
// the content server. Empty stays empty.
QString absolute_address(const QString &address, const QString &content_base);

// The cache file name of a picture address: the first 12 hex digits of the MD5 of the address's
// UTF-8 bytes plus the extension of its path when it is one of .png .jpg .jpeg .gif .bmp .webp,
// else ".jpg". Server text never chooses more of a file name than that.
QString cache_file_name(const QString &address);
// The cached file of an address when it exists, else empty.
QString cached_picture(const RenderContext &ctx, const QString &address);
// What a picture element shows: the cached file as a file:/// address, or else the picture proxy.
QString picture_source(const RenderContext &ctx, const QString &address);

// "vxloreply://" + URL-safe Base64 (with padding) of "id\nreply_url\nname".
QString make_reply_link(const QString &id, const QString &reply_url, const QString &name);
struct ReplyTarget
{
    QString id;
    QString reply_url;
    QString name;
};
// Reads a reply link ("%3D" is taken as "="); nothing when it is not one or does not decode.
std::optional<ReplyTarget> read_reply_link(const QString &link);

// HTML of one message.
QString render_text(const QString &text, int picture_width, const RenderContext &ctx);
// The HTML document of a page of comments.
QString build_doc(const std::vector<CommentNode> &roots, int picture_width, const RenderContext &ctx);
// max(240, min(600, viewport_width - 60)).
int picture_width_for(int viewport_width);

// Every avatar and `![…](address)` address of the tree, depth first, without repeats (absolute).
QStringList picture_addresses(const std::vector<CommentNode> &roots, const QString &content_base);

} // namespace vexlo::account
