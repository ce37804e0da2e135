// Scripted tour of the window for the latency bench.
#include "tour.h"

#include "latency_probe.h"

#include "core/config_manager.h"
#include "shell/main_window.h"
#include "shell/top_bar.h"
#include "software/software_card.h"
#include "software/software_zone_page.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

namespace vexlo {

namespace {

// Cache key shared by the two install steps: the first stores its page under it and the second
// looks the page up again.
const QString SOFTWARE_KEY = QStringLiteral("__tour_software__");

// A step gets the function that starts the next one; it calls it when it is done.
using Step = std::function<void(std::function<void()>)>;

// State of one run, held by shared_ptr. The queued steps and timers capture that pointer, which
// keeps the state alive after start_tour_if_asked() has returned.
struct Tour
{
    // Becomes null when the window is destroyed, which run_next() and shoot() check before using
    // it.
    QPointer<MainWindow> window;
    // Steps still to run, front first. A running step may add more at the front.
    std::deque<Step> steps;
    QElapsedTimer clock;
};

void say(const Tour &tour, const QString &what)
{
    std::fprintf(stderr, "[tour] %lld ms %s\n", static_cast<long long>(tour.clock.elapsed()),
                 what.toUtf8().constData());
    // Flushed at once so that each line appears when its step happens, even if standard error is
    // redirected.
    std::fflush(stderr);
}

// With VEXLO_TOUR_SHOTS=<folder>, each visited page is also saved there as a picture of the
// window ("NN <what>.png"), for a look at every page after the tour.
void shoot(const Tour &tour, const QString &what)
{
    // Counts over the whole run and goes up only when a picture is taken, so the files sort in
    // visiting order: "01 ...", "02 ...".
    static int count = 0;
    const QString folder = qEnvironmentVariable("VEXLO_TOUR_SHOTS");
    if (folder.isEmpty() || !tour.window)
        return;
    QDir().mkpath(folder);
    // A slash in a page name would otherwise be read as a subfolder of the picture folder.
    QString name = what;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    tour.window->grab().save(
        QStringLiteral("%1/%2 %3.png").arg(folder).arg(++count, 2, 10, QLatin1Char('0')).arg(name));
}

// Drives the tour: takes one step off the queue and gives it a callback that leads back here. A
// step that does not call its callback ends the chain.
void run_next(const std::shared_ptr<Tour> &tour)
{
    if (!tour->window || tour->steps.empty())
        return;
    // The step leaves the queue before it runs, so whatever it inserts at the front comes directly
    // after it.
    Step step = std::move(tour->steps.front());
    tour->steps.pop_front();
    // Each step starts on a fresh turn of the event loop.
    QTimer::singleShot(0, tour->window, [tour, step] { step([tour] { run_next(tour); }); });
}

Step wait_ms(int ms)
{
    return [ms](std::function<void()> next) { QTimer::singleShot(ms, next); };
}

// Reads the configuration anew on each call and returns one module's columns sorted by their order
// value.
QList<NavItemPtr> columns_of(const MainWindow *w, const QString &module)
{
    QList<NavItemPtr> list;
    for (const NavItemPtr &n : w->config().nav_items())
        if (n->module == module)
            list.append(n);
    std::sort(list.begin(), list.end(),
              [](const NavItemPtr &a, const NavItemPtr &b) { return a->order < b->order; });
    return list;
}

// Waits for `signal` of `sender` (or `timeout_ms`), then goes on.
template <typename Sender, typename Signal>
void wait_for(Sender *sender, Signal signal, int timeout_ms, const std::function<void()> &next)
{
    // Shared by both copies of the lambda below, so next runs once, whether the signal or the
    // timeout comes first. Later emissions of the still connected signal are ignored too.
    auto done = std::make_shared<bool>(false);
    auto go = [done, next] {
        if (*done)
            return;
        *done = true;
        next();
    };
    // Queued, so the tour goes on from the event loop and not from inside the sender's emit. With
    // sender as the context object, go is not called after the sender is gone.
    QObject::connect(sender, signal, sender, go, Qt::QueuedConnection);
    QTimer::singleShot(timeout_ms, sender, go);
}

// Queues two steps per module: one switches to it and waits, the other takes the picture and works
// out the column visits. The split matters because the columns are read only after the wait.
void add_module_steps(const std::shared_ptr<Tour> &tour, const QString &module)
{
    tour->steps.push_back([tour, module](std::function<void()> next) {
        say(*tour, QStringLiteral("module ") + module);
        tour->window->switch_module(module);
        // The software module's column sync runs now; its result rebuilds that module's pages.
        QTimer::singleShot(module == QStringLiteral("软件工具") ? 6000 : 1500, next);
    });
    tour->steps.push_back([tour, module](std::function<void()> next) {
        shoot(*tour, module);
        // The columns as they are now (a column sync may have changed them); the first one is shown.
        const QList<NavItemPtr> columns = columns_of(tour->window, module);
        std::deque<Step> visits;
        // Starts at 1 because index 0 is already on screen and was pictured above. With columns A,
        // B and C, visits are made for B and C.
        for (int i = 1; i < columns.size(); ++i) {
            // Plain copies of id and name, so a visit does not depend on the list or its items
            // later on.
            const QString id = columns.at(i)->id;
            const QString name = columns.at(i)->name;
            visits.push_back([tour, id, name](std::function<void()> go_on) {
                say(*tour, QStringLiteral("column ") + name);
                tour->window->show_page(id);
                QTimer::singleShot(800, tour->window, [tour, name, go_on] {
                    shoot(*tour, name);
                    go_on();
                });
            });
        }
        // Put at the front in their own order, so all columns of this module come before the next
        // module's steps.
        tour->steps.insert(tour->steps.begin(), visits.begin(), visits.end());
        next();
    });
}

void add_theme_steps(const std::shared_ptr<Tour> &tour)
{
    tour->steps.push_back([tour](std::function<void()> next) {
        const QString original = current_theme_value();
        // Picks a theme that differs from the current one, so that a real switch takes place: red
        // goes to teal, anything else goes to red.
        const QString other = theme_name_from_value(original) == QStringLiteral("red")
                                  ? QStringLiteral("teal")
                                  : QStringLiteral("red");
        say(*tour, QStringLiteral("theme ") + other);
        tour->window->release_hidden_pages();
        apply_theme(tour->window, other);
        tour->window->refresh_theme_everywhere();
        // The original value travels along in the lambda, and the way back repeats the same three
        // calls in the same order.
        QTimer::singleShot(1500, tour->window, [tour, original, next] {
            say(*tour, QStringLiteral("theme ") + original);
            tour->window->release_hidden_pages();
            apply_theme(tour->window, original);
            tour->window->refresh_theme_everywhere();
            QTimer::singleShot(1500, next);
        });
    });
}

void add_install_steps(const std::shared_ptr<Tour> &tour)
{
    tour->steps.push_back([tour](std::function<void()> next) {
        say(*tour, QStringLiteral("software catalog"));
        // A navigation item made just for the tour; it is not added to the configuration's list.
        auto nav = std::make_shared<NavItem>();
        nav->id = SOFTWARE_KEY;
        nav->name = QStringLiteral("软件下载");
        auto *page = new SoftwareZonePage(nav);
        tour->window->cache_page(SOFTWARE_KEY, page);
        // After 20 seconds the tour goes on without the signal, and the next step works with
        // whatever cards the page has by then.
        wait_for(page, &SoftwareZonePage::catalog_loaded, 20000, next);
    });
    tour->steps.push_back([tour](std::function<void()> next) {
        // Fetched by key instead of keeping a pointer from the previous step. If the lookup gives
        // null, the cast does too, no card is found and the download is skipped.
        auto *page = qobject_cast<SoftwareZonePage *>(tour->window->cached_page(SOFTWARE_KEY));
        SoftwareCard *card = nullptr;
        if (page)
            for (SoftwareCard *c : page->cards())
                if (!c->is_ready() && !c->item().url.trimmed().isEmpty()) {
                    card = c;
                    break;
                }
        if (!card) {
            say(*tour, QStringLiteral("download skipped: no program to install in the catalog"));
            // Still has to call next, or the final step that quits the program would not be
            // reached.
            next();
            return;
        }
        say(*tour, QStringLiteral("download and install ") + card->item().name);
        // Connected before the double click, so a result reported during that call is announced as
        // well.
        QObject::connect(page, &SoftwareZonePage::install_finished, page, [tour](bool ok) {
            say(*tour, ok ? QStringLiteral("installed") : QStringLiteral("install failed"));
        });
        page->on_card_double(card);
        wait_for(page, &SoftwareZonePage::install_finished, 120000,
                 [next] { QTimer::singleShot(1500, next); });
    });
}

} // namespace

void start_tour_if_asked(MainWindow *window)
{
    // Only the variable's presence counts, so an empty value starts the tour too.
    if (!qEnvironmentVariableIsSet("VEXLO_TOUR"))
        return;
    auto tour = std::make_shared<Tour>();
    tour->window = window;
    tour->clock.start();
    // The start-up jobs settle first (update check, game center sync).
    tour->steps.push_back(wait_ms(3000));
    for (const QString &module : TopBar::module_names())
        add_module_steps(tour, module);
    // Returns to this module so that the theme steps start from the same place whichever module
    // was listed last.
    tour->steps.push_back([tour](std::function<void()> next) {
        tour->window->switch_module(QStringLiteral("软件工具"));
        QTimer::singleShot(1000, next);
    });
    add_theme_steps(tour);
    add_install_steps(tour);
    // The last step ignores its callback, so nothing is started after quit().
    tour->steps.push_back([tour](std::function<void()>) {
        say(*tour, QStringLiteral("done"));
        report_latency_now();
        QApplication::quit();
    });
    run_next(tour);
}

} // namespace vexlo
