// Cost of the global search per keystroke and of the live filter of the visible page, for a large
// navigation: 10,000 items in 200 columns and 500 bookmarks. The reference, measured in the same
// run, is a bare case-insensitive substring scan over the same names (no pinyin, no records).
// Each keystroke should stay well under 10 ms on the GUI thread.
#include "core/config_manager.h"
#include "library/content_page.h"
#include "shell/search.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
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

const QStringList WORDS{"网址", "收藏",   "考勤", "工具", "下载",  "视频",   "音乐", "图片",
                        "编辑", "管理",   "系统", "清理", "备份",  "同步",   "文档", "翻译",
                        "截图", "录屏",   "游戏", "助手", "Photo", "Studio", "Code", "Player",
                        "Git",  "Office", "Zip",  "Note", "Pad",   "Shell"};

QString name_for(int i)
{
    // Two or three words, different for neighbouring items.
    QString s = WORDS.at(i % WORDS.size()) + WORDS.at((i / 7 + 3) % WORDS.size());
    if (i % 3 == 0)
        s += WORDS.at((i / 13 + 11) % WORDS.size());
    return s + QString::number(i % 97);
}

QList<NavItemPtr> make_navigation()
{
    QList<NavItemPtr> nav;
    int counter = 0;
    for (int c = 0; c < 200; ++c) {
        auto n = std::make_shared<NavItem>();
        n->id = QStringLiteral("nav-%1").arg(c);
        n->name = QStringLiteral("栏目") + name_for(c * 31);
        n->module = c % 2 ? QStringLiteral("软件工具") : QStringLiteral("首页");
        n->has_l3_tabs = true;
        for (int t = 0; t < 2; ++t) {
            auto tab = std::make_shared<Tab>();
            tab->id = QStringLiteral("l3-%1-%2").arg(c).arg(t);
            for (int k = 0; k < 25; ++k) {
                auto item = std::make_shared<Item>();
                item->id = QStringLiteral("it-%1").arg(counter);
                item->name = name_for(counter++);
                item->path = QStringLiteral("C:/apps/tool.exe");
                tab->tools << item;
            }
            n->l3_tabs << tab;
        }
        nav << n;
    }
    nav.first()->has_bookmarks = true;
    for (int b = 0; b < 500; ++b) {
        auto bm = std::make_shared<Bookmark>();
        bm->id = QStringLiteral("bm-%1").arg(b);
        bm->name = name_for(b * 17 + 5);
        bm->url = QStringLiteral("https://example.org/%1").arg(b);
        nav.first()->bookmarks << bm;
    }
    return nav;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir box;
    qputenv("VEXLO_BOX_DIR", box.path().toUtf8());
    QApplication app(argc, argv);

    const QList<NavItemPtr> nav = make_navigation();
    QStringList all_names;
    for (const NavItemPtr &n : nav) {
        all_names << n->name;
        for (const TabPtr &t : n->l3_tabs)
            for (const ItemPtr &i : t->tools)
                all_names << i->name;
        for (const BookmarkPtr &b : n->bookmarks)
            all_names << b->name;
    }
    NavSearchSource source([&nav] { return nav; });

    // What a user types, one keystroke at a time: pinyin initials, full pinyin, Chinese, Latin,
    // and a query that matches nothing (the whole navigation is scanned).
    const QStringList typed{"wzsc", "kaoqin", "网址收藏", "photo", "zzzzq"};
    QStringList keystrokes;
    for (const QString &q : typed)
        for (int i = 1; i <= q.size(); ++i)
            keystrokes << q.left(i);

    int hits = 0;
    double worst = 0;
    double total = 0;
    for (const QString &k : keystrokes) {
        const double ms = best_ms(5, [&] { hits += collect_search_results(k, {&source}).size(); });
        worst = std::max(worst, ms);
        total += ms;
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("  %-10s %.3f ms\n", qPrintable(k), ms);
    }
    double ref_total = 0;
    for (const QString &k : keystrokes) {
        ref_total += best_ms(5, [&] {
            int n = 0;
            for (const QString &name : qAsConst(all_names))
                n += name.contains(k, Qt::CaseInsensitive);
            hits += n;
        });
    }
    const double per_key = total / keystrokes.size();
    const double ref_per_key = ref_total / keystrokes.size();
    std::printf("names searched: %d (200 columns, 10,000 items, 500 bookmarks), keystrokes: %d\n",
                int(all_names.size()), int(keystrokes.size()));
    std::printf("collect per keystroke: mean %.3f ms, worst %.3f ms\n", per_key, worst);
    std::printf("reference (bare substring scan) per keystroke: %.3f ms\n", ref_per_key);
    std::printf("ratio collect/reference: %.2f\n", per_key / ref_per_key);

    // The live filter of the visible page: one column's content page with its 25 cards per tab,
    // and a crowded column of 500 cards.
    for (int cards : {25, 500}) {
        auto col = std::make_shared<NavItem>();
        col->id = QStringLiteral("nav-page");
        col->name = QStringLiteral("页面");
        col->has_l3_tabs = true;
        auto tab = std::make_shared<Tab>();
        tab->id = QStringLiteral("l3-page");
        for (int i = 0; i < cards; ++i) {
            auto item = std::make_shared<Item>();
            item->id = QStringLiteral("it-p%1").arg(i);
            item->name = name_for(i);
            tab->tools << item;
        }
        col->l3_tabs << tab;
        ContentPage page(col);
        page.resize(1100, 700);
        page.show();
        QCoreApplication::processEvents();
        // Typing each query key by key, then clearing the box.
        double filter_total = 0, filter_worst = 0, clear_worst = 0;
        int steps = 0;
        for (const QString &q : typed) {
            for (int i = 1; i <= q.size(); ++i) {
                QElapsedTimer t;
                t.start();
                page.filter_by_text(q.left(i));
                QCoreApplication::processEvents();
                const double ms = t.nsecsElapsed() / 1e6;
                filter_total += ms;
                filter_worst = std::max(filter_worst, ms);
                ++steps;
            }
            QElapsedTimer t;
            t.start();
            page.filter_by_text(QString());
            QCoreApplication::processEvents();
            clear_worst = std::max(clear_worst, t.nsecsElapsed() / 1e6);
        }
        std::printf(
            "page filter (%d cards) per keystroke: mean %.3f ms, worst %.3f ms; clearing: worst %.3f ms\n",
            cards, filter_total / steps, filter_worst, clear_worst);
    }
    return hits < 0;
}
