// The bar that replaces the window's title bar: module buttons, search box, window buttons.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vexlo {

class TopBar : public QWidget
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);

    // Checks the button of `name` and unchecks the others, without emitting anything.
    void set_active_module(const QString &name);
    QLineEdit *search_box() const { return m_search; }
    // Module names of the bar, in order.
    static QStringList module_names();

Q_SIGNALS:
    void module_clicked(const QString &name);
    void search_changed(const QString &text);
    void search_submitted(const QString &text);
    void settings_clicked();

private:
    QList<QPushButton *> m_module_buttons;
    QLineEdit *m_search = nullptr;
};

} // namespace vexlo
