// Rewriting of CMS article bodies for offline viewing: pictures pointed at local copies, and every
// embedded or linked video replaced by a video frame link (a clickable frame picture). Pure
// functions; the image downloads are supplied by the caller.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo {

// "<box>/icons/视频播放器框架图.png" with forward slashes.
QString video_frame_picture(const QString &box_dir);

// The fixed fragment that stands for one video: a div holding a link to the video around the frame
// picture. The address is escaped for the attribute it lands in.
QString video_shell(const QString &video_url, const QString &frame_picture);

// The src values of every img tag (double- or single-quoted), in order of appearance, as written.
QStringList find_img_sources(const QString &html);

// Every iframe element ("<iframe" up to the next "</iframe>", any case, across lines) with a source
// becomes a video frame link for it; the first quoted src value wins, else an unquoted one.
// A protocol-relative source ("//host/...") gets "https:" in front. Elements without a source stay.
QString replace_iframes(const QString &html, const QString &frame_picture);
// The same for video elements (the source may sit on a nested source tag).
QString replace_video_tags(const QString &html, const QString &frame_picture);
// The link around the frame picture alone, without the enclosing div (used for display).
QString video_link(const QString &video_url, const QString &frame_picture);

// Builds the HTML that stands for one video address.
using VideoLinkMaker = std::function<QString(const QString &url)>;

// Bare video addresses (not directly after a quote, so attribute values stay): YouTube watch, embed
// and short links, Bilibili video pages, and any address whose path ends in .mp4, .webm or .mov.
QString process_video_urls(const QString &html, const QString &frame_picture);
QString process_video_urls(const QString &html, const VideoLinkMaker &make);
// Bare picture addresses (not directly after a quote): a path ending in .png, .jpg, .jpeg, .gif, .webp,
// .bmp, .svg or .ico, optionally followed by a query; each is replaced by `make(address)`.
QString replace_picture_addresses(const QString &html, const VideoLinkMaker &make);
// Anchor elements whose quoted href names a video site or video file become video frame links,
// unless the anchor already holds the frame picture. Only the tag name "a" itself matches
// ("<abbr>", "<audio>" and "<article>" do not).
QString replace_video_anchors(const QString &html, const QString &frame_picture);
QString replace_video_anchors(const QString &html, const VideoLinkMaker &make);

// Escapes a value for a double-quoted HTML attribute.
QString escape_attribute(QString value);

// Maps a picture address found in an article to the absolute path of its local copy, or returns an
// empty string to keep the remote address.
using ImageLocaliser = std::function<QString(const QString &url)>;

// The whole rewrite of one article body: pictures whose address begins with "http" are localised
// (every occurrence of the address is replaced), then iframes, video elements, bare addresses and
// video links, in that order.
QString rewrite_article(const QString &html, const QString &frame_picture, const ImageLocaliser &localise);

// The cache file name of a picture: the first 12 hex digits of the MD5 of the address, plus an
// extension. The address's own extension (query cut off) is used when it is an allowed picture
// extension; otherwise the extension matching the bytes' signature. Empty when `bytes` is given and
// is not a picture, or when neither gives an allowed extension.
QString image_cache_base(const QString &url);
QString image_extension_from_url(const QString &url);        // ".png" or empty when not allowed
QString image_extension_from_bytes(const QByteArray &bytes); // ".png" or empty when not a picture
QString image_cache_name(const QString &url, const QByteArray &bytes);
// The picture extensions a cache file may carry.
QStringList allowed_image_extensions();

// The flat post records of one list response: items of all its columns in order.
QJsonObject post_from_item(const QJsonObject &item);
QJsonArray posts_from_response(const QJsonObject &response);

} // namespace vexlo
