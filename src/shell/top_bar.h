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
    // True while the module buttons show only their icons (the bar is too narrow for the names).
    bool compact_modules() const { return m_compact; }
    // Smallest width of the search box at which the bar still fits.
    static constexpr int SEARCH_MIN_WIDTH = 200;
    static constexpr int SEARCH_NARROW_WIDTH = 120;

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
    bool event(QEvent *event) override;

private:
    void toggle_maximized();
    // Chooses, for the bar's width, whether the module buttons show their names and how narrow the
    // search box may become, so that no two widgets overlap.
    void fit_to_width();

    QList<QPushButton *> m_module_buttons;
    QLineEdit *m_search = nullptr;
    QPushButton *m_max_button = nullptr;
    bool m_compact = false;
    bool m_pressed = false;  // left button down on the bar, not yet moved far enough to drag
    bool m_dragging = false; // moving the window by hand
    QPoint m_press_pos;
    QPoint m_drag_pos;
};

} // namespace vexlo
