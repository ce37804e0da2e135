// Cost of the configuration store's whole-file writes and of loading, against plain
// QJsonDocument serialisation plus a raw file write of the same data (the reference).
// Every edit saves both files on the GUI thread, so a save must stay in the low milliseconds
// even for a large navigation.
#include "core/config_manager.h"
#include "core/ids.h"
#include "core/json_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>

using namespace vexlo;

namespace {

template <typename F> double best_ms(int rounds, F f)
{
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    ConfigManager cfg(dir.path(), {});
    // A heavy user: 60 columns with 5 tabs of 40 items each (12,000 items).
    QList<NavItemPtr> nav = cfg.nav_items();
    for (int c = 0; c < 60; ++c) {
        auto n = std::make_shared<NavItem>();
        n->id = new_id("nav-");
        n->name = QStringLiteral("栏目%1").arg(c);
        n->module = QStringLiteral("首页");
        n->has_l3_tabs = true;
        for (int t = 0; t < 5; ++t) {
            auto tab = std::make_shared<Tab>();
            tab->id = new_id("l3-");
            tab->name = QStringLiteral("标签%1").arg(t);
            for (int i = 0; i < 40; ++i) {
                auto it = std::make_shared<Item>();
                it->id = new_id("it-");
                it->name = QStringLiteral("工具 %1").arg(i);
                it->path = QStringLiteral("C:/Program Files/工具/tool%1.exe").arg(i);
                it->memo = QStringLiteral("备注文字");
                tab->tools << it;
            }
            n->l3_tabs << tab;
        }
        nav << n;
    }
    cfg.set_nav_items(nav);

    const double save = best_ms(15, [&] { cfg.save(); });
    const QString ref_path = dir.path() + "/ref.json";
    const double reference = best_ms(15, [&] {
        const QByteArray bytes = QJsonDocument(nav_items_to_json(cfg.nav_items())).toJson(QJsonDocument::Indented);
        QFile f(ref_path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    });
    const double load = best_ms(5, [&] { ConfigManager again(dir.path(), {}); });

    std::printf("config save (12k items): %.2f ms\n", save);
    std::printf("reference (QJsonDocument + plain write): %.2f ms\n", reference);
    std::printf("ratio save/reference: %.2f\n", save / reference);
    std::printf("config load (12k items): %.2f ms, ratio load/reference: %.2f\n", load, load / reference);
    return 0;
}
