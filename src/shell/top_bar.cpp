#include "top_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vexlo {

QStringList TopBar::module_names()
{
    return {QStringLiteral("首页"), QStringLiteral("软件工具"), QStringLiteral("娱乐中心"),
            QStringLiteral("游戏工作台"), QStringLiteral("支持者们")};
}

TopBar::TopBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TopBar"));
    setFixedHeight(60);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 0, 2, 0);
    lay->setSpacing(4);
    auto *logo = new QLabel(QStringLiteral(" Vexlo"), this);
    logo->setObjectName(QStringLiteral("LogoLabel"));
    lay->addWidget(logo);
    for (const QString &name : module_names()) {
        auto *b = new QPushButton(name, this);
        b->setObjectName(QStringLiteral("TopModuleBtn"));
        b->setCheckable(true);
        connect(b, &QPushButton::clicked, this, [this, name] {
            set_active_module(name);
            Q_EMIT module_clicked(name);
        });
        m_module_buttons << b;
        lay->addWidget(b);
    }
    m_module_buttons.first()->setChecked(true);
    lay->addStretch(1);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("SearchBox"));
    m_search->setPlaceholderText(QStringLiteral("搜索..."));
    connect(m_search, &QLineEdit::textEdited, this, &TopBar::search_changed);
    connect(m_search, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT search_submitted(m_search->text().trimmed()); });
    lay->addWidget(m_search);
    auto *settings = new QPushButton(QStringLiteral("⚙"), this);
    connect(settings, &QPushButton::clicked, this, &TopBar::settings_clicked);
    lay->addWidget(settings);
    auto *close = new QPushButton(QStringLiteral("✕"), this);
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
    lay->addWidget(close);
}

void TopBar::set_active_module(const QString &name)
{
    const QStringList names = module_names();
    for (int i = 0; i < m_module_buttons.size(); ++i)
        m_module_buttons[i]->setChecked(names.at(i) == name);
}

} // namespace vexlo
