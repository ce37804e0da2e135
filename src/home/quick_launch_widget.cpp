// Quick launch widget.
#include "quick_launch_widget.h"

#include "platform/platform.h"

#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vexlo {

using platform::DesktopTool;

// The position in this list is the key that ties everything together: button, symbol, availability
// flag and the index given to launch all use it. Reordering the entries moves them together,
// because the widget builds its lists from this one.
const QList<QuickLaunchItem> &quick_launch_items()
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. This matters because the GUI thread and the availability worker both read the
    // list.
    static const QList<QuickLaunchItem> items = {
        {QStringLiteral("任务管理器"), QStringLiteral("⚙️"), QStringLiteral("#4CAF50"),
         DesktopTool::TaskManager},
        {QStringLiteral("控制面板"), QStringLiteral("📋"), QStringLiteral("#2196F3"),
         DesktopTool::ControlPanel},
        {QStringLiteral("安全中心"), QStringLiteral("🛡️"), QStringLiteral("#f44336"),
         DesktopTool::SecurityCenter},
        {QStringLiteral("设备管理器"), QStringLiteral("🔌"), QStringLiteral("#FF9800"),
         DesktopTool::DeviceManager},
        {QStringLiteral("磁盘管理"), QStringLiteral("💾"), QStringLiteral("#9C27B0"),
         DesktopTool::DiskManagement},
        {QStringLiteral("服务"), QStringLiteral("🔧"), QStringLiteral("#607D8B"), DesktopTool::Services},
        {QStringLiteral("系统信息"), QStringLiteral("📊"), QStringLiteral("#00BCD4"), DesktopTool::SystemInfo},
        {QStringLiteral("系统配置"), QStringLiteral("⚡"), QStringLiteral("#795548"),
         DesktopTool::SystemConfig},
        {QStringLiteral("组策略"), QStringLiteral("📜"), QStringLiteral("#3F51B5"), DesktopTool::GroupPolicy},
        {QStringLiteral("PowerShell"), QStringLiteral("🔵"), QStringLiteral("#1565C0"),
         DesktopTool::PowerShell},
        {QStringLiteral("截图工具"), QStringLiteral("✂️"), QStringLiteral("#FF5722"),
         DesktopTool::Screenshot},
        {QStringLiteral("临时文件"), QStringLiteral("🗑️"), QStringLiteral("#888"),
         DesktopTool::TempFolder},
        {QStringLiteral("放大镜"), QStringLiteral("🔍"), QStringLiteral("#8BC34A"), DesktopTool::Magnifier},
        {QStringLiteral("计算机管理"), QStringLiteral("💻"), QStringLiteral("#1565C0"),
         DesktopTool::ComputerManagement},
        {QStringLiteral("资源监视器"), QStringLiteral("📈"), QStringLiteral("#4CAF50"),
         DesktopTool::ResourceMonitor},
        {QStringLiteral("磁盘清理"), QStringLiteral("🧹"), QStringLiteral("#FF9800"),
         DesktopTool::DiskCleanup},
        {QStringLiteral("字符映射表"), QStringLiteral("🔤"), QStringLiteral("#9C27B0"),
         DesktopTool::CharacterMap},
        {QStringLiteral("计算器"), QStringLiteral("🔢"), QStringLiteral("#607D8B"), DesktopTool::Calculator},
        {QStringLiteral("画图"), QStringLiteral("🎨"), QStringLiteral("#E91E63"), DesktopTool::Paint},
        {QStringLiteral("程序卸载"), QStringLiteral("🗑"), QStringLiteral("#f44336"),
         DesktopTool::UninstallPrograms},
        {QStringLiteral("网络信息"), QStringLiteral("📡"), QStringLiteral("#00BCD4"),
         DesktopTool::NetworkInfo},
    };
    return items;
}

void QuickLaunchWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 4, 6, 4);
    lay->setSpacing(2);
    m_title = new QLabel(QStringLiteral("快速打开"), this);
    QFont f(QStringLiteral("Microsoft YaHei"), 13);
    f.setBold(true);
    m_title->setFont(f);
    lay->addWidget(m_title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *host = new QWidget(scroll);
    host->setAttribute(Qt::WA_TranslucentBackground);
    host->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const QList<QuickLaunchItem> &items = quick_launch_items();
    for (int i = 0; i < items.size(); ++i) {
        auto *cell = new QHBoxLayout();
        cell->setSpacing(0);
        auto *sym = new QLabel(items.at(i).symbol, host);
        sym->setFixedWidth(22);
        auto *btn = new QPushButton(items.at(i).name, host);
        btn->setFixedHeight(28);
        btn->setCursor(Qt::PointingHandCursor);
        cell->addWidget(sym);
        cell->addWidget(btn, 1);
        // Fills the two columns row by row: entry 5 goes to row 2, column 1.
        grid->addLayout(cell, i / 2, i % 2);
        m_symbols << sym;
        m_buttons << btn;
        // Counted as available until the answer arrives, so that launch accepts clicks in the
        // meantime.
        m_available << true;
        connect(btn, &QPushButton::clicked, this, [this, i] { launch(i); });
    }
    // Gives the spare height to the first row below the entries, so the buttons stay packed at the
    // top. With 21 entries they fill rows 0 to 10, and (21 + 1) / 2 = 11 is the stretched row.
    grid->setRowStretch(int(items.size() + 1) / 2, 1);
    scroll->setWidget(host);
    lay->addWidget(scroll, 1);
    // Comes after the loop because it styles what is already in m_symbols and m_buttons.
    refresh_theme();

    // Asking the desktop which tools it has reads its desktop entries: off the GUI thread. The
    // buttons stay usable meanwhile; a result for a widget already gone is dropped.
    auto *watcher = new QFutureWatcher<QList<bool>>(this);
    // Connected before setFuture, so a query that finishes at once still reaches the handler. The
    // handler runs on the GUI thread, where the buttons may be changed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        apply_availability(watcher->result());
        watcher->deleteLater();
    });
    // The worker captures nothing and leaves the widget's members alone; it returns one flag for
    // each entry, in list order, which is what apply_availability relies on.
    watcher->setFuture(QtConcurrent::run([] {
        QList<bool> out;
        for (const QuickLaunchItem &item : quick_launch_items())
            out << platform::current().desktop_tool_available(item.tool);
        return out;
    }));
}

// Applies the worker's answer by position, stopping at the shorter of the two lists. Enabled
// state, tooltip and style are set together so that a button never looks usable while it is
// disabled.
void QuickLaunchWidget::apply_availability(const QList<bool> &available)
{
    for (int i = 0; i < m_buttons.size() && i < available.size(); ++i) {
        m_available[i] = available.at(i);
        m_buttons.at(i)->setEnabled(available.at(i));
        // Stays empty for an available tool, which leaves its button without a tooltip.
        QString tip;
        if (!available.at(i)) {
            // A tool this kind of system does not have needs Windows; one it has but this machine
            // lacks needs that program installed.
            tip = platform::desktop_tool_has_equivalent(quick_launch_items().at(i).tool)
                      ? QStringLiteral("本机未找到对应的程序")
                      : QStringLiteral("需要 Windows");
        }
        m_buttons.at(i)->setToolTip(tip);
        style_button(i);
    }
    m_availability_known = true;
}

// An index out of range or a tool marked unavailable returns false without a message; the warning
// box appears only when the platform layer tried and failed. Before init_ui the availability list
// is empty, so the false default refuses every index.
bool QuickLaunchWidget::launch(int index)
{
    if (index < 0 || index >= quick_launch_items().size() || !m_available.value(index, false))
        return false;
    const QuickLaunchItem &item = quick_launch_items().at(index);
    if (platform::current().launch_desktop_tool(item.tool))
        return true;
    // open() does not block, so false is returned while the box is still on screen; the box
    // deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("快速打开"),
                                QStringLiteral("无法打开“%1”。").arg(item.name), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void QuickLaunchWidget::style_button(int index)
{
    const QString colour = quick_launch_items().at(index).colour;
    // Disabled tools get a grey style without a hover rule, so they do not light up under the
    // mouse.
    if (!m_available.value(index, true)) {
        m_buttons.at(index)->setStyleSheet(
            QStringLiteral("QPushButton { background: #f4f4f4; color: #aaa; border: 1px solid #e8e8e8; "
                           "border-left: 2px solid #ccc; border-radius: 3px; text-align: left; "
                           "padding: 2px 8px; font-size: 13px; }"));
        return;
    }
    // arg() replaces both %1 markers, so the entry's colour is used for the left bar and for the
    // hover background.
    m_buttons.at(index)->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: #333; border: 1px solid #e8e8e8; "
                       "border-left: 2px solid %1; border-radius: 3px; text-align: left; padding: 2px 8px; "
                       "font-size: 13px; }"
                       "QPushButton:hover { background: %1; color: white; }")
            .arg(colour));
}

// Usable before init_ui too: the title is null and the lists are empty then, so nothing happens.
// Buttons are restyled through style_button, which keeps unavailable ones grey.
void QuickLaunchWidget::refresh_theme()
{
    if (m_title)
        m_title->setStyleSheet(QStringLiteral("color: #D5D090;"));
    for (QLabel *sym : qAsConst(m_symbols))
        sym->setStyleSheet(QStringLiteral("font-size: 16px; background: transparent;"));
    for (int i = 0; i < m_buttons.size(); ++i)
        style_button(i);
}

} // namespace vexlo
