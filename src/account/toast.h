// show_toast: one transient message over a window (at most one in the whole application).
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vexlo::account {

// Shows `text` centred near the bottom of `anchor`'s window for `msec` ms, fading in and out, and
// replaces the toast shown before. When that window is gone or hidden, the message goes to a tray
// icon that is currently shown (the program hidden in the tray) as a balloon of at least 2 s, or
// else over a visible window that owns a tray icon (the main window); with neither it is dropped.
void show_toast(QWidget *anchor, const QString &text, int msec = 2600);

// The toast label now shown, or null (tests).
QLabel *current_toast();

} // namespace vexlo::account
