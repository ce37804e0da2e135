// libFuzzer entry for the article rewriters (offline article bodies and their display form). Run with
// inputs up to 1 MB and a per-input time limit, so that a pass slower than linear counts as a failure.
#include "fuzz_common.h"
#include "remote/content_display.h"
#include "remote/content_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = fuzz_text(data, size);
    const QString frame = QStringLiteral("/box/icons/frame.png");
    int asked = 0;
    const QString out = vexlo::rewrite_article(html, frame, [&](const QString &) {
        // A few pictures localised, like a sync with a handful of downloads.
        return ++asked <= 4 ? QStringLiteral("/box/cache/%1.png").arg(asked) : QString();
    });
    (void)out;
    vexlo::process_content_urls(html, QStringLiteral("/nonexistent-box"));
    vexlo::strip_html(html, 200);
    for (const QString &src : vexlo::find_img_sources(html))
        vexlo::image_cache_name(src, QByteArray());
    return 0;
}
