// Windows and their screen: showing one over the whole screen, or at a size the screen can hold.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vexlo {

// The screen a window opened over `parent` appears on: the parent's, else the primary screen.
inline QScreen *screen_for(const QWidget *parent)
{
    return parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
}

// Shows `window` (a dialog of the main window, say) full screen on the screen of its parent. The
// geometry is the screen's and the frame goes too, so the window covers the screen even where the
// window manager does not make a dialog full screen (some keep dialogs to their own size and place
// them over their parent).
inline void show_full_screen(QWidget *window)
{
    QScreen *screen = screen_for(window->parentWidget());
    window->setWindowFlag(Qt::FramelessWindowHint, true);
    if (screen)
        window->setGeometry(screen->geometry());
    window->showFullScreen();
}

// Resizes `window` to `wanted`, but no larger than the free area of its parent's screen (the
// primary screen for a window without parent) less room for the window manager's frame, so that its
// edges and buttons stay on a small screen. Never below the window's minimum size.
inline void resize_within_screen(QWidget *window, const QSize &wanted)
{
    QScreen *screen = screen_for(window->parentWidget());
    QSize size = wanted;
    if (screen) {
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        size = size.boundedTo(room).expandedTo(window->minimumSize());
    }
    window->resize(size);
}

} // namespace vexlo
