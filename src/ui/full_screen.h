// Showing a window over its whole screen.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vexlo {

// Shows `window` (a dialog of the main window, say) full screen on the screen of its parent. The
// geometry is the screen's and the frame goes too, so the window covers the screen even where the
// window manager does not make a dialog full screen (some keep dialogs to their own size and place
// them over their parent).
inline void show_full_screen(QWidget *window)
{
    const QWidget *parent = window->parentWidget();
    QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    if (screen)
        window->setGeometry(screen->geometry());
    window->showFullScreen();
}

} // namespace vexlo
