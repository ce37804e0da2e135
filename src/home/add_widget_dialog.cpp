// Add-widget dialog.
#include "add_widget_dialog.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace vexlo {

AddWidgetDialog::AddWidgetDialog(const QList<WidgetKind> &kinds, const QStringList &shown, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("添加组件"));
    setMinimumSize(280, 200);
    resize(300, std::min(60 + 34 * static_cast<int>(kinds.size()), 480));
    const Palette c = tc();

    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("选择组件:"), this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *list = new QWidget(scroll);
    auto *list_lay = new QVBoxLayout(list);
    list_lay->setContentsMargins(0, 0, 0, 0);
    list_lay->setSpacing(2);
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
        b->setFixedHeight(30);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(style);
        b->setEnabled(!on_page);
        const QString type = k.type_name;
        connect(b, &QPushButton::clicked, this, [this, type] { Q_EMIT kind_chosen(type); });
        list_lay->addWidget(b);
        m_buttons.append(b);
    }
    list_lay->addStretch(1);
    scroll->setWidget(list);
    lay->addWidget(scroll, 1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    lay->addWidget(cancel);
}

} // namespace vexlo
