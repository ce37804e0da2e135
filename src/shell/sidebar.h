// The list of the active module's columns, with column management.
#pragma once

#include <QWidget>

class QVBoxLayout;
class QPushButton;

namespace vexlo {

class ConfigManager;

class Sidebar : public QWidget
{
    Q_OBJECT
public:
    explicit Sidebar(ConfigManager &config, QWidget *parent = nullptr);

    // Rebuilds the buttons for the columns of `module`.
    void show_module(const QString &module);
    // Marks the column `id` as the current one.
    void set_active_nav(const QString &id);
    QString current_module() const { return m_module; }

Q_SIGNALS:
    void nav_clicked(const QString &id);
    void nav_renamed(const QString &id, const QString &name);
    void nav_added(const QString &name);

private:
    ConfigManager &m_config;
    QString m_module;
    QVBoxLayout *m_list = nullptr;
    QList<QPushButton *> m_buttons;
};

} // namespace vexlo
