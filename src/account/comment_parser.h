// The comment list of the message board arrives as an HTML fragment; this turns it into a tree of
// comments. The tokenizer is our own and forgiving: malformed or cut-off markup ends nothing but the
// piece it spoils, and whatever was read before it is kept.
#pragma once

#include <QString>

#include <vector>

namespace vexlo::account {

struct CommentNode
{
    QString id;
    QString name;
    QString time;
    QString avatar;
    QString text; // plain text; line breaks as "\n"
    QString reply_url;
    int depth = 1; // 1 for a root comment
    std::vector<CommentNode> children;
};

// The root comments of `list_html` in document order, each with its replies.
std::vector<CommentNode> parse_comments(const QString &list_html);

// Decodes character references (named, decimal and hexadecimal); unknown ones stay as written.
QString decode_entities(const QString &text);

} // namespace vexlo::account
