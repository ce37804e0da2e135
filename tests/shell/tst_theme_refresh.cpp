// A theme change reaches every page that paints with the palettes: the home page and each of its
// widgets, content pages, and the account strip at the foot of the sidebar.
#include "core/config_manager.h"
#include "core/resources.h"
#include "home/base_content_widget.h"
#include "home/home_page.h"
#include "home/widget_registry.h"
#include "platform/fake_platform.h"
#include "shell/main_window.h"
#include "shell/sidebar.h"
#include "test_box.h"

#include <QStackedWidget>
#include <QtTest>

using namespace vexlo;

namespace {

// The probes count their calls here because the test has no pointer to the widget that the home
// page creates.
int widget_refreshes = 0;
int strip_refreshes = 0;

class ThemeProbeWidget : public BaseContentWidget
{
public:
    // The type name must match the type of the record below, which is how the home page finds this
    // class.
    static constexpr const char *TYPE_NAME = "themeprobe";
    static constexpr const char *DISPLAY_NAME = "主题探针";
    static constexpr const char *ICON = "🎨";
    using BaseContentWidget::BaseContentWidget;
    void refresh_theme() override { ++widget_refreshes; }
};

class ProbeStrip : public QWidget
{
    Q_OBJECT
public:
    // QWidget has no such virtual method to override; Q_INVOKABLE makes this one callable by name
    // through the meta-object.
    Q_INVOKABLE void refresh_theme() { ++strip_refreshes; }
};

} // namespace

class TestThemeRefresh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reaches_home_widgets_and_sidebar()
    {
        init_resources();
        platform::FakePlatform fake;
        platform::set_current(&fake);
        TestBox box;
        register_widget<ThemeProbeWidget>();
        register_home_page();
        ConfigManager &cfg = ConfigManager::instance();
        auto record = std::make_shared<WidgetRecord>();
        record->id = "w-probe001";
        record->type = "themeprobe";
        record->order = 1;
        // The record has to be in place before MainWindow is built, so that the home page creates
        // the probe.
        cfg.get_home_nav()->widgets << record;
        cfg.save();

        MainWindow w(cfg);
        QVERIFY(qobject_cast<HomePage *>(w.content_area()->currentWidget()));
        w.sidebar()->set_footer_widget(new ProbeStrip);
        // Building the window may already have refreshed the probes, so counting starts here.
        widget_refreshes = strip_refreshes = 0;
        w.refresh_theme_everywhere();
        // Exactly one call: a widget reached twice fails just like one left out.
        QCOMPARE(widget_refreshes, 1);
        QCOMPARE(strip_refreshes, 1);
        // fake is a local object, so the global pointer must not outlive it.
        platform::set_current(nullptr);
    }
};

QTEST_MAIN(TestThemeRefresh)
#include "tst_theme_refresh.moc"
