// The emoji picker's grid of animated cells.
#include "emoji_picker.h"

#include "message_render.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QMovie>
#include <QToolButton>

namespace vexlo::account {

// Builds one tool button per entry of emoji_table() and keeps the buttons in table order. A click
// emits picked() with the entry's name and then accepts the dialog. An entry whose picture file
// does not exist stays a button with text alone and can still be picked.
EmojiPicker::EmojiPicker(const QString &emoji_dir, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("兔斯基表情"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(4);
    const auto &table = emoji_table();
    for (int i = 0; i < table.size(); ++i) {
        const QString name = table.at(i).first;
        auto *cell = new QToolButton(this);
        cell->setText(name);
        cell->setToolTip(name);
        cell->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        cell->setIconSize(QSize(48, 48));
        cell->setFixedSize(72, 76);
        cell->setAutoRaise(true);
        const QString file = QDir(emoji_dir).filePath(table.at(i).second);
        if (!emoji_dir.isEmpty() && QFileInfo::exists(file)) {
            auto *movie = new QMovie(file, QByteArray(), cell);
            movie->setScaledSize(QSize(48, 48));
            // The button has no movie support of its own, so each new frame is set as its icon.
            connect(movie, &QMovie::frameChanged, cell,
                    [cell, movie] { cell->setIcon(QIcon(movie->currentPixmap())); });
            movie->start();
        }
        connect(cell, &QToolButton::clicked, this, [this, name] {
            emit picked(name);
            accept();
        });
        // Entry 23 lands in row 2, column 3.
        grid->addWidget(cell, i / 10, i % 10);
        m_cells.append(cell);
    }
}

} // namespace vexlo::account
