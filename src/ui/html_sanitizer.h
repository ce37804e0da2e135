// The one filter that server HTML passes before any view shows it. The text is parsed by an HTML5
// parser (gumbo) and written out again with a whitelist of what Qt's rich text can show: text
// formatting, paragraphs, headings, lists, links, images and simple tables. Scripts, style sheets,
// forms, frames, embedded objects and comments go with their content; unknown elements give up
// their tags and keep their text; event attributes, styles that load anything and links other than
// http, https and mailto are dropped. Nesting and size are capped, so that no page can make the
// rich-text layout take seconds or gigabytes: deeper content is flattened to text, and a page past
// the size limit ends with "…（内容过长，已截断）".
#pragma once

#include <QString>

namespace vexlo {

struct SanitizeLimits
{
    int max_depth = 32;          // elements inside each other
    int max_table_depth = 4;     // tables inside each other
    int max_output = 512 * 1024; // bytes written (UTF-8); the rest is cut with a notice
    int max_input = 1024 * 1024; // characters read; the rest is cut before parsing
    int max_parse_depth = 256;   // elements left open before parsing (see cap_nesting)
    bool text_only = false;      // plain text out: no tags, blocks end with a line break
};

// The truncation notice appended when a page is cut.
extern const char16_t *const SANITIZE_TRUNCATED_NOTICE;

// Whether a page is large enough that it should be sanitized off the GUI thread.
bool sanitize_needs_worker(const QString &html);

// The safe form of `html` (a fragment or a whole document: the body's content is returned). Pure
// function, safe on any thread.
QString sanitize_server_html(const QString &html, const SanitizeLimits &limits = {});

// The text of server text that may hold HTML, for places that show plain text (labels, titles): tags
// go, blocks become lines, entities are decoded; at most `max_chars` (then the notice).
QString server_text_to_plain(const QString &text, int max_chars = 4000);

} // namespace vexlo
