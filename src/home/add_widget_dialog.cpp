// Add-widget dialog.
#include "add_widget_dialog.h"

#include "ui/theme.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace vexlo {

// Works in two passes. The first creates the buttons without placing them; the second measures
// them and puts them into the grid, once their number and the screen height have settled the
// column count. A click only emits kind_chosen: nothing here closes the dialog or adds the widget,
// so the receiver has to do both.
AddWidgetDialog::AddWidgetDialog(const QList<WidgetKind> &kinds, const QStringList &shown, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加组件"));
    setMinimumSize(280, 200);
    const Palette c = tc();

    auto *lay = new QVBoxLayout(this);
    auto *prompt = new QLabel(QStringLiteral("选择组件:"), this);
    lay->addWidget(prompt);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *grid = new QGridLayout(list);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    const QString style =
        QStringLiteral("QPushButton { text-align: left; padding: 4px 12px; border: 1px solid %1; "
                       "border-radius: 4px; font-size: 13px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(c.value(QStringLiteral("light_border")), c.value(QStringLiteral("card_bg")));
    for (const WidgetKind &k : kinds) {
        const bool on_page = shown.contains(k.type_name);
        QString text = QStringLiteral("  ") + (k.display_name.isEmpty() ? k.type_name : k.display_name);
        if (on_page)
            text += QStringLiteral("  (已添加)");
        auto *b = new QPushButton(text, list);
        b->setProperty("type_name", k.type_name);
        b->setFixedHeight(ENTRY_HEIGHT);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(style);
        b->setEnabled(!on_page);
        // A copy for the lambda, since k refers into the caller's list and is gone by the time a
        // button is clicked.
        const QString type = k.type_name;
        connect(b, &QPushButton::clicked, this, [this, type] { Q_EMIT kind_chosen(type); });
        m_buttons.append(b);
    }
    scroll->setWidget(list);
    lay->addWidget(scroll, 1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    lay->addWidget(cancel);

    // Every entry is shown at the dialog's first size: one column when the screen is tall enough
    // for it, else two (the list scrolls only on screens too small even for that).
    const QMargins m = lay->contentsMargins();
    // The height that is not list: the outer margins, the prompt, the cancel button and the two
    // gaps between the three stacked items.
    const int chrome = m.top() + m.bottom() + 2 * lay->spacing() + prompt->sizeHint().height() +
                       cancel->sizeHint().height();
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Room for the window frame and title, which the dialog's own size does not include.
    const int room = screen ? screen->availableGeometry().height() - 60 : 480;
    // The row count is rounded up: 7 entries in 2 columns give (7 + 1) / 2 = 4 rows, so 4 * 30 + 3
    // * 2 = 126 pixels. With no entries the max keeps the gap count from becoming -1.
    const auto list_height = [&](int columns) {
        const int rows = (static_cast<int>(m_buttons.size()) + columns - 1) / columns;
        return rows * ENTRY_HEIGHT + std::max(0, rows - 1) * grid->spacing();
    };
    m_columns = chrome + list_height(1) <= room ? 1 : 2;
    int widest = 0;
    for (int i = 0; i < m_buttons.size(); ++i) {
        grid->addWidget(m_buttons.at(i), i / m_columns, i % m_columns);
        m_buttons.at(i)->ensurePolished(); // its style sheet sets the font it is measured with
        widest = std::max(widest, m_buttons.at(i)->sizeHint().width());
    }
    // The empty row below the last entry takes the spare height, so the buttons stay together at
    // the top. 5 entries in 2 columns fill rows 0 to 2, and row 3 stretches.
    grid->setRowStretch((static_cast<int>(m_buttons.size()) + m_columns - 1) / m_columns, 1);
    const int width =
        std::max(300, m.left() + m.right() + m_columns * widest + (m_columns - 1) * grid->spacing());
    // The height is what the content needs, capped by the room on the screen but never under 200,
    // the minimum set above.
    resize(width, std::max(200, std::min(chrome + list_height(m_columns), std::max(room, 200))));
}

} // namespace vexlo
