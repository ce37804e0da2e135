// "quicklaunch": two columns of buttons that open common system tools (task manager, settings,
// calculator, …) through the platform layer. Tools this desktop does not have are shown disabled.
#pragma once

#include "base_content_widget.h"
#include "platform/desktop_apps.h"

#include <QList>

class QLabel;
class QPushButton;

namespace vexlo {

struct QuickLaunchItem
{
    QString name;
    QString symbol;
    QString colour;
    platform::DesktopTool tool;
};

// The 21 entries in their order on the widget.
const QList<QuickLaunchItem> &quick_launch_items();

class QuickLaunchWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "quicklaunch";
    static constexpr const char *DISPLAY_NAME = "🚀 快速打开";
    static constexpr const char *ICON = "🚀";

    using BaseContentWidget::BaseContentWidget;

    QList<QPushButton *> buttons() const { return m_buttons; }
    // True once the desktop has been asked which tools it has.
    bool availability_known() const { return m_availability_known; }
    // Opens entry `index`; false when the tool could not be started (the user is told).
    bool launch(int index);
    void refresh_theme() override;

protected:
    void init_ui() override;

private:
    void apply_availability(const QList<bool> &available);
    void style_button(int index);

    QLabel *m_title = nullptr;
    QList<QPushButton *> m_buttons;
    QList<QLabel *> m_symbols;
    QList<bool> m_available;
    bool m_availability_known = false;
};

} // namespace vexlo
