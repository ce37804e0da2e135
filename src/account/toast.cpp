// The toast label and its fades; the tray fallback for windows that are not on screen.
#include "toast.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace vexlo::account {

namespace {

QPointer<QLabel> g_toast;

QSystemTrayIcon *tray_of(QWidget *window)
{
    return window ? window->findChild<QSystemTrayIcon *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void fade(QLabel *label, qreal from, qreal to, int msec, bool delete_after)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(label->graphicsEffect());
    if (!effect)
        return;
    auto *anim = new QPropertyAnimation(effect, "opacity", label);
    anim->setDuration(msec);
    anim->setStartValue(from);
    anim->setEndValue(to);
    if (delete_after)
        QObject::connect(anim, &QPropertyAnimation::finished, label, &QObject::deleteLater);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

QLabel *current_toast()
{
    return g_toast.data();
}

void show_toast(QWidget *anchor, const QString &text, int msec)
{
    if (g_toast) {
        g_toast->hide();
        g_toast->deleteLater();
        g_toast.clear();
    }
    QWidget *target = anchor ? anchor->window() : nullptr;
    if (!target || !target->isVisible()) {
        target = nullptr;
        const auto windows = QApplication::topLevelWidgets();
        // The program hidden in the tray: its icon is the only place the user can see.
        for (QWidget *w : windows) {
            QSystemTrayIcon *tray = tray_of(w);
            if (tray && tray->isVisible()) {
                tray->showMessage(QStringLiteral("Vexlo"), text, QSystemTrayIcon::Information,
                                  std::max(2000, msec));
                return;
            }
        }
        // A balloon of a tray icon that is not shown would never be seen; the window that owns the
        // icon (the main window) is.
        for (QWidget *w : windows) {
            if (w->isVisible() && tray_of(w)) {
                target = w;
                break;
            }
        }
        if (!target)
            return;
    }

    auto *label = new QLabel(text, target);
    // Toasts carry servers' reasons and names: shown as the text they are.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("vexlo_toast"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setStyleSheet(QStringLiteral("QLabel#vexlo_toast { background: rgba(35,35,35,215); color: white; "
                                        "font-size: 14px; border-radius: 8px; padding: 10px 18px; }"));
    label->adjustSize();
    label->move((target->width() - label->width()) / 2, target->height() - 90 - label->height());
    auto *effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.0);
    label->setGraphicsEffect(effect);
    label->show();
    label->raise();
    g_toast = label;
    fade(label, 0.0, 1.0, 250, false);
    QTimer::singleShot(std::max(0, msec), label, [label] { fade(label, 1.0, 0.0, 350, true); });
}

} // namespace vexlo::account
