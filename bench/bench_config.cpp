// Cost of the configuration store's whole-file writes and of loading, against plain
// QJsonDocument serialisation plus a raw file write of the same data (the reference: building the
// JSON tree from the records, QJsonDocument::toJson, QFile::write). Every edit saves both files on
// the GUI thread, so a save must stay in the low milliseconds even for a large navigation.
//
//   bench_config [items,items,...] [rounds]     (default 1000,2500,10000,40000 and 15 rounds)
//
// Each size prints one line, then a row "ROW<TAB>item<TAB>ours<TAB>reference<TAB>ratio<TAB>target"
// for bench/ratio/config_save.sh. The two sides alternate within a round, each save follows an edit
// of one item; medians of the thread's processor time (user and system) go into the row, the wall
// times are printed beside them.
#include "core/config_manager.h"
#include "core/ids.h"
#include "core/json_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vexlo;

namespace {

struct Cost
{
    double wall = 0;
    double cpu = 0; // this thread's processor time, user and system
};

double thread_cpu_ms()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#else
    return 0;
#endif
}

double median(const std::vector<Cost> &costs, double Cost::*field)
{
    std::vector<double> v;
    for (const Cost &c : costs)
        v.push_back(c.*field);
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

template <typename F> Cost time_ms(F f)
{
    QElapsedTimer t;
    const double c0 = thread_cpu_ms();
    t.start();
    f();
    return Cost{t.nsecsElapsed() / 1e6, thread_cpu_ms() - c0};
}

// A heavy user's navigation: columns of 5 tabs with 40 items each, `items` items in all.
QList<NavItemPtr> make_nav(QList<NavItemPtr> nav, int items)
{
    int made = 0;
    for (int c = 0; made < items; ++c) {
        auto n = std::make_shared<NavItem>();
        n->id = new_id("nav-");
        n->name = QStringLiteral("栏目%1").arg(c);
        n->module = QStringLiteral("首页");
        n->has_l3_tabs = true;
        for (int t = 0; t < 5 && made < items; ++t) {
            auto tab = std::make_shared<Tab>();
            tab->id = new_id("l3-");
            tab->name = QStringLiteral("标签%1").arg(t);
            for (int i = 0; i < 40 && made < items; ++i, ++made) {
                auto it = std::make_shared<Item>();
                it->id = new_id("it-");
                it->name = QStringLiteral("工具 %1").arg(i);
                it->path = QStringLiteral("C:/Program Files/工具/tool%1.exe").arg(i);
                it->memo = QStringLiteral("备注文字");
                it->icon_path = QStringLiteral("用户图标/20260810/工具%1.png").arg(i);
                it->url = QStringLiteral("https://example.org/tools/%1?from=nav").arg(i);
                tab->tools << it;
            }
            n->l3_tabs << tab;
        }
        nav << n;
    }
    return nav;
}

} // namespace

int main(int argc, char **argv)
{
    QList<int> sizes{1000, 2500, 10000, 40000};
    if (argc > 1) {
        sizes.clear();
        for (const QByteArray &s : QByteArray(argv[1]).split(','))
            if (s.toInt() > 0)
                sizes << s.toInt();
    }
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 15;

    for (const int items : sizes) {
        QTemporaryDir dir;
        ConfigManager cfg(dir.path(), {});
        cfg.set_nav_items(make_nav(cfg.nav_items(), items));
        const QString ref_path = dir.path() + "/ref.json";
        std::vector<Cost> save, reference;
        QList<ItemPtr> all;
        for (const NavItemPtr &n : cfg.nav_items())
            for (const TabPtr &t : n->l3_tabs)
                all += t->tools;
        for (int r = 0; r < rounds; ++r) {
            // Every save follows an edit, as in the program.
            all[r % all.size()]->memo = QStringLiteral("备注 %1").arg(r);
            auto ours = [&] { save.push_back(time_ms([&] { cfg.save(); })); };
            auto ref = [&] {
                reference.push_back(time_ms([&] {
                    const QByteArray bytes =
                        QJsonDocument(nav_items_to_json(cfg.nav_items())).toJson(QJsonDocument::Indented);
                    QFile f(ref_path);
                    f.open(QIODevice::WriteOnly);
                    f.write(bytes);
                }));
            };
            if (r % 2 == 0) {
                ours();
                ref();
            } else {
                ref();
                ours();
            }
        }
        const double s = median(save, &Cost::cpu), ref = median(reference, &Cost::cpu);
        const double sw = median(save, &Cost::wall), refw = median(reference, &Cost::wall);
        const double mb = QFileInfo(cfg.nav_items_path()).size() / 1e6;
        std::vector<Cost> load;
        for (int r = 0; r < std::max(1, rounds / 3); ++r)
            load.push_back(time_ms([&] { ConfigManager again(dir.path(), {}); }));
        std::printf("%6d items (%.2f MB): processor time save %.2f ms, reference %.2f ms, ratio %.2f; "
                    "wall %.2f / %.2f ms, ratio %.2f; load %.2f ms\n",
                    items, mb, s, ref, s / ref, sw, refw, sw / refw, median(load, &Cost::wall));
        // The row gives processor time: on a shared machine the wall time mostly measures the others.
        std::printf(
            "ROW\tconfiguration save, %d items (%.2f MB)\t%.1f ms\t%.1f ms (QJsonDocument)\t%.2f\t≤ 0.6\n",
            items, mb, s, ref, s / ref);
        std::fflush(stdout);
    }
    return 0;
}
