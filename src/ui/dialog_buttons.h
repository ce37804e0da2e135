// The "确定 / 取消" row at the foot of the program's dialogs, right-aligned.
#pragma once

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace vexlo {

struct OkCancelRow
{
    QHBoxLayout *layout = nullptr;
    QPushButton *ok = nullptr;     // object name "ok_button", the default button
    QPushButton *cancel = nullptr; // object name "cancel_button"
};

// Builds the row with buttons owned by `owner`; the caller adds `layout` and connects the buttons.
OkCancelRow make_ok_cancel_row(QWidget *owner);

} // namespace vexlo
