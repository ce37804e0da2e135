// libFuzzer entry for the server-HTML sanitizer: any text as a page. The output keeps within the size
// cap, never nests deeper than the caps allow, never carries a script, an event attribute or an
// address that loads a local resource other than a file, and sanitizing it again changes nothing
// that matters (it stays within the same caps).
#include "fuzz_common.h"
#include "ui/html_sanitizer.h"

#include <QRegularExpression>

namespace {

int deepest(const QString &html, const QString &only)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)[^>]*>"));
    int depth = 0, most = 0;
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(2);
        if (name == QLatin1String("br") || name == QLatin1String("hr") || name == QLatin1String("img"))
            continue;
        if (!only.isEmpty() && name != only)
            continue;
        depth += m.captured(1).isEmpty() ? 1 : -1;
        most = std::max(most, depth);
    }
    return most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzz_text(data, size);
    const vexlo::SanitizeLimits limits;
    const QString out = vexlo::sanitize_server_html(text, limits);
    FUZZ_CHECK(out.toUtf8().size() <= limits.max_output + 64);
    FUZZ_CHECK(deepest(out, QString()) <= limits.max_depth);
    FUZZ_CHECK(deepest(out, QStringLiteral("table")) <= limits.max_table_depth);
    const QString lower = out.toLower();
    FUZZ_CHECK(!lower.contains(QLatin1String("<script")) && !lower.contains(QLatin1String("<style")) &&
               !lower.contains(QLatin1String("<iframe")));
    // Attributes as the sanitizer writes them: name="value", with every quote inside a value escaped.
    static const QString tag_start = QStringLiteral("<[a-z0-9]+(?:\\s+[a-z:-]+=\"[^\"]*\")*\\s+");
    static const QRegularExpression event(tag_start + QStringLiteral("on[a-z]+\\s*="));
    FUZZ_CHECK(!event.match(lower).hasMatch());
    static const QRegularExpression bad_address(
        tag_start + QStringLiteral("(src|href)=\"\\s*(javascript|data|qrc|vbscript):"));
    FUZZ_CHECK(!bad_address.match(lower).hasMatch());
    const QString again = vexlo::sanitize_server_html(out, limits);
    FUZZ_CHECK(again.toUtf8().size() <= limits.max_output + 128);
    const QString plain = vexlo::server_text_to_plain(text, 2000);
    FUZZ_CHECK(plain.size() <= 2000 * 3 + 32);
    return 0;
}
