// "/api.php": the CMS list endpoint. Lists the newest articles of one or more categories, paged
// by num/page. Bad parameters and unknown categories are answered with an object holding "error"
// (status 200, as the CMS does).
#include "server_context.h"
#include "state_db.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cctype>

namespace standin {

namespace {

const int DEFAULT_NUM = 20;
// A larger num is answered with an error, not cut down: num=100 passes, num=101 does not.
const int MAX_NUM = 100;

// Accepts plain digits worth 1 to 999999. The six-character limit also keeps std::stoi from
// throwing on a number too big for int. "007" gives 7; "", "+5" and "0" are refused, though "0"
// has by then been written to *out.
bool parse_positive(const std::string &text, int *out)
{
    if (text.empty() || text.size() > 6)
        return false;
    // The cast is needed because std::isdigit is undefined for negative values, which UTF-8 bytes
    // become where char is signed.
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    *out = std::stoi(text);
    return *out > 0;
}

std::string error_answer(const QString &text)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

QJsonObject item_json(const Article &a, sqlite3 *db, const Context &ctx)
{
    // The extra fields go in first, so an insert below replaces an extra field of the same key.
    // Text that is not a JSON object gives an empty object, and the article still gets its regular
    // fields.
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(with_base(a.extra_json, ctx))).object();
    o.insert(QStringLiteral("id"), static_cast<double>(a.id));
    o.insert(QStringLiteral("title"), q(a.title));
    o.insert(QStringLiteral("content"), q(with_base(a.content, ctx)));
    o.insert(QStringLiteral("date"), q(a.date));
    o.insert(QStringLiteral("ico"), q(with_base(a.ico, ctx)));
    o.insert(QStringLiteral("url"), q(with_base(a.url, ctx)));
    o.insert(QStringLiteral("pics"), q(with_base(a.pics, ctx)));
    o.insert(QStringLiteral("scode"), a.scode);
    o.insert(QStringLiteral("sort_name"), q(category_name(db, a.scode)));
    return o;
}

} // namespace

void register_cms_routes(Registrar &r)
{
    // The handler keeps this pointer, so the context must outlive the registered routes.
    Context *ctx = &r.context();
    r.get("/api.php", [ctx](const httplib::Request &req, httplib::Response &res) {
        std::vector<int> scodes;
        if (req.has_param("scode")) {
            const std::string text = req.get_param_value("scode");
            size_t start = 0;
            // For "3,12" the first round parses "3" and moves start to 2; the second finds no
            // comma, parses "12" and stops. An empty piece, as in "3," or "3,,12", is a parameter
            // error. Without a comma the length passed to substr is huge, and substr cuts it to
            // the rest of the text.
            for (;;) {
                const size_t comma = text.find(',', start);
                int code = 0;
                if (!parse_positive(text.substr(start, comma - start), &code)) {
                    send_json(res, error_answer(QStringLiteral("参数错误: scode")));
                    return;
                }
                scodes.push_back(code);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            // One unknown category refuses the whole request, even when the others exist.
            for (int code : scodes) {
                if (category_name(ctx->db, code).empty()) {
                    send_json(res, error_answer(QStringLiteral("栏目不存在: %1").arg(code)));
                    return;
                }
            }
        }
        int num = DEFAULT_NUM;
        if (req.has_param("num") && (!parse_positive(req.get_param_value("num"), &num) || num > MAX_NUM)) {
            send_json(res, error_answer(QStringLiteral("参数错误: num")));
            return;
        }
        int page = 1;
        if (req.has_param("page") && !parse_positive(req.get_param_value("page"), &page)) {
            send_json(res, error_answer(QStringLiteral("参数错误: page")));
            return;
        }

        QJsonArray items;
        for (const Article &a : list_articles(ctx->db, scodes, num, page))
            items.append(item_json(a, ctx->db, *ctx));
        QJsonObject column;
        // The number of codes sent decides, not the number of different ones: "3,3" gets the
        // merged heading below.
        if (scodes.size() == 1) {
            column.insert(QStringLiteral("scode"), scodes.front());
            column.insert(QStringLiteral("name"), q(category_name(ctx->db, scodes.front())));
        } else {
            // Several categories (or none named) are merged into one list, newest first.
            column.insert(QStringLiteral("scode"), scodes.empty() ? 0 : scodes.front());
            column.insert(QStringLiteral("name"), QStringLiteral("最新资讯"));
        }
        column.insert(QStringLiteral("page"), page);
        column.insert(QStringLiteral("num"), num);
        column.insert(QStringLiteral("items"), items);
        // The answer has one column whatever was asked for, still wrapped in the "columns" array.
        const QJsonObject answer{{QStringLiteral("columns"), QJsonArray{column}}};
        send_json(res, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
    });
}

} // namespace standin
