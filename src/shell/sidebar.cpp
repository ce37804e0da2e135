#include "sidebar.h"

#include "core/config_manager.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vexlo {

Sidebar::Sidebar(ConfigManager &config, QWidget *parent) : QWidget(parent), m_config(config)
{
    setObjectName(QStringLiteral("Sidebar"));
    setFixedWidth(220);
    m_list = new QVBoxLayout(this);
    m_list->addStretch(1);
}

void Sidebar::show_module(const QString &module)
{
    m_module = module;
    qDeleteAll(m_buttons);
    m_buttons.clear();
    QList<NavItemPtr> cols;
    for (const NavItemPtr &n : m_config.nav_items())
        if (n->module == module)
            cols << n;
    std::stable_sort(cols.begin(), cols.end(), [](const NavItemPtr &a, const NavItemPtr &b) {
        return a->order < b->order;
    });
    int row = 0;
    for (const NavItemPtr &n : cols) {
        auto *b = new QPushButton(n->icon + QLatin1Char(' ') + n->name, this);
        b->setCheckable(true);
        b->setProperty("nav_id", n->id);
        const QString id = n->id;
        connect(b, &QPushButton::clicked, this, [this, id] { Q_EMIT nav_clicked(id); });
        m_list->insertWidget(row++, b);
        m_buttons << b;
    }
}

void Sidebar::set_active_nav(const QString &id)
{
    for (QPushButton *b : m_buttons)
        b->setChecked(b->property("nav_id").toString() == id);
}

} // namespace vexlo
