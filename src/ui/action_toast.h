// A toast with one action button ("撤销" after a deletion): a short message near the bottom of a
// window that stays for a while and offers to take back what was just done. At most one is shown
// in the whole program; a new one replaces it (and its action is then gone).
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;

namespace vexlo {

class ActionToast : public QFrame
{
    Q_OBJECT
public:
    // How long an undo stays on offer.
    static constexpr int UNDO_MSEC = 10000;

    // Shows `text` with a button `action_text` over `anchor`'s window for `msec` ms. A click on the
    // button runs `action` once and closes the toast. The toast closes without running it when
    // `context` is destroyed first (the page that can undo is gone). Null when there is no window.
    static ActionToast *show_toast(QWidget *anchor, const QString &text, const QString &action_text,
                                   QObject *context, std::function<void()> action, int msec = UNDO_MSEC);
    // The toast now shown, or null.
    static ActionToast *current();

    QLabel *label() const { return m_label; }
    QPushButton *button() const { return m_button; }
    // Runs the action (as a click on the button does).
    void trigger();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ActionToast(QWidget *window, const QString &text, const QString &action_text);
    void place();
    void dismiss();

    QLabel *m_label = nullptr;
    QPushButton *m_button = nullptr;
    std::function<void()> m_action;
    bool m_done = false;
};

} // namespace vexlo
