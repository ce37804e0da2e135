// Last-step rewriting of server HTML for display: bare picture and video addresses become pictures,
// links and video frame links; and a plain-text preview of an HTML body.
#pragma once

#include <QString>

namespace vexlo {

// The folder where display looks for local copies of bare picture addresses: "<box>/用户图标/cache".
QString display_picture_dir(const QString &box_dir);
// The file name a bare picture address is looked up under: MD5 prefix plus the first picture
// extension that occurs in the lower-cased address without its query (".png" when none).
QString display_picture_name(const QString &url);

// Three passes: bare picture addresses (local copy → img, else a "📷 图片: " link), bare video
// addresses and anchors naming videos (→ a link around the frame picture). Addresses directly after
// a quote (attribute values) are left alone. An empty input is returned unchanged.
QString process_content_urls(const QString &html, const QString &box_dir);

// Plain text of an HTML body: tags removed, a few entities decoded, cut to `max_length` with "…".
QString strip_html(const QString &html, int max_length = 120);

} // namespace vexlo
