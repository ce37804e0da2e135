// EmojiPicker: the dialog "兔斯基表情" with the 40 emoji of the message board, 10 per row. Each cell
// shows the picture (animated when its file is in the emoji folder) with the name as text and
// tooltip; a click picks the name and closes the dialog.
#pragma once

#include <QDialog>
#include <QList>

class QToolButton;

namespace vexlo::account {

class EmojiPicker : public QDialog
{
    Q_OBJECT
public:
    EmojiPicker(const QString &emoji_dir, QWidget *parent = nullptr);

    // The cells in table order (tests).
    const QList<QToolButton *> &cells() const { return m_cells; }

Q_SIGNALS:
    void picked(const QString &name);

private:
    QList<QToolButton *> m_cells;
};

} // namespace vexlo::account
