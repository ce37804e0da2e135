// The action toast: a frame with a label and a button, kept at the bottom centre of its window.
#include "action_toast.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace vexlo {

namespace {

// Becomes null by itself when the toast is destroyed along with its window, so current() does not
// return a dangling pointer.
QPointer<ActionToast> g_current;

} // namespace

ActionToast::ActionToast(QWidget *window, const QString &text, const QString &action_text) : QFrame(window)
{
    // Must match the name in the style sheet below, or the frame loses its background and rounded
    // corners.
    setObjectName(QStringLiteral("vexlo_action_toast"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("QFrame#vexlo_action_toast { background: rgba(35,35,35,225); border-radius: 8px; }"
                       "QLabel { color: white; font-size: 14px; background: transparent; }"
                       "QPushButton { color: #8fd694; background: transparent; border: 1px solid #8fd694;"
                       " border-radius: 4px; font-size: 14px; font-weight: bold; padding: 3px 12px; }"
                       "QPushButton:hover { background: rgba(143,214,148,40); }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 8, 10, 8);
    row->setSpacing(16);
    m_label = new QLabel(text, this);
    // Names in the message are the user's own text, shown as they are.
    m_label->setTextFormat(Qt::PlainText);
    m_button = new QPushButton(action_text, this);
    m_button->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_label);
    row->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ActionToast::trigger);
    // The toast follows the window when it is resized.
    window->installEventFilter(this);
}

ActionToast *ActionToast::show_toast(QWidget *anchor, const QString &text, const QString &action_text,
                                     QObject *context, std::function<void()> action, int msec)
{
    // Done before the window check, so a call without an anchor still removes the toast on show
    // and then returns null.
    if (g_current)
        g_current->dismiss();
    QWidget *window = anchor ? anchor->window() : nullptr;
    if (!window)
        return nullptr;
    auto *toast = new ActionToast(window, text, action_text);
    toast->m_action = std::move(action);
    if (context)
        connect(context, &QObject::destroyed, toast, &ActionToast::dismiss);
    // Sized first, because place() works from the toast's own width and height.
    toast->adjustSize();
    toast->place();
    toast->show();
    toast->raise();
    g_current = toast;
    // A negative time counts as 0 and closes the toast on the next pass of the event loop.
    QTimer::singleShot(std::max(0, msec), toast, &ActionToast::dismiss);
    return toast;
}

ActionToast *ActionToast::current()
{
    return g_current.data();
}

void ActionToast::trigger()
{
    // Ignores a second click that arrives before the deferred deletion.
    if (m_done)
        return;
    m_done = true;
    // Taken out first: the action may show a toast of its own.
    const std::function<void()> action = std::move(m_action);
    m_action = nullptr;
    // Closed before the action runs, so a toast shown by the action is not the one being
    // dismissed.
    dismiss();
    if (action)
        action();
}

// Safe to repeat, as timer, context and click may each get here. Deletion is deferred because the
// call can come from inside the button's own clicked signal.
void ActionToast::dismiss()
{
    m_done = true;
    m_action = nullptr;
    if (g_current == this)
        g_current.clear();
    hide();
    deleteLater();
}

void ActionToast::place()
{
    const QWidget *window = parentWidget();
    if (!window)
        return;
    // Centred, with the lower edge 90 pixels above the window's: a 300x50 toast in an 800x600
    // window goes to (250, 460).
    move((window->width() - width()) / 2, window->height() - 90 - height());
}

bool ActionToast::eventFilter(QObject *watched, QEvent *event)
{
    // The window already has its new size when this event arrives. The event is passed on, not
    // consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace vexlo
