// libFuzzer entry for the message board's comment parser and message markup: any text, as the
// server's list HTML or a message.
#include "account/comment_parser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const auto roots = vexlo::account::parse_comments(text);
    // Depths follow the tree: each child is exactly one deeper than its parent.
    std::function<void(const vexlo::account::CommentNode &)> check =
        [&](const vexlo::account::CommentNode &n) {
            for (const auto &c : n.children) {
                if (c.depth != n.depth + 1)
                    __builtin_trap();
                check(c);
            }
        };
    for (const auto &r : roots) {
        if (r.depth != 1)
            __builtin_trap();
        check(r);
    }
    vexlo::account::decode_entities(text);
    return 0;
}
