// The bar that replaces the window's title bar: logo, module buttons, search box, window buttons.
// A press on the bar itself (not on its buttons or the search box) drags the window; a double-click
// toggles maximised.
#pragma once

#include <QPoint>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vexlo {

class TopBar : public QWidget
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);

    // Checks the button of `name` and unchecks the others, without emitting anything. An unknown
    // name leaves every button unchecked.
    void set_active_module(const QString &name);
    QLineEdit *search_box() const { return m_search; }
    // Module names of the bar, in order, and the icon shown before each.
    static QStringList module_names();
    static QStringList module_icons();
    // The button of a module (null for an unknown name).
    QPushButton *module_button(const QString &name) const;

Q_SIGNALS:
    void module_clicked(const QString &name);
    // Emitted on every edit the user makes in the search box, with the box's text.
    void search_changed(const QString &text);
    void search_submitted(const QString &text);
    void settings_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void toggle_maximized();

    QList<QPushButton *> m_module_buttons;
    QLineEdit *m_search = nullptr;
    QPushButton *m_max_button = nullptr;
    bool m_dragging = false;
    QPoint m_drag_pos;
};

} // namespace vexlo
