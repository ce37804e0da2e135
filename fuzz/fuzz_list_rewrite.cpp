// libFuzzer entry for content list responses: the posts read from a list answer and each post body
// in its display form.
#include "fuzz_common.h"
#include "remote/content_display.h"
#include "remote/content_rewrite.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonArray posts = vexlo::posts_from_response(fuzz_json_object(data, size));
    for (const QJsonValue &p : posts) {
        const QJsonObject post = p.toObject();
        FUZZ_CHECK(post.value(QStringLiteral("id")).toString().startsWith(QLatin1String("sync-")));
        vexlo::process_content_urls(post.value(QStringLiteral("content")).toString(),
                                    QStringLiteral("/nonexistent-box"));
    }
    return 0;
}
