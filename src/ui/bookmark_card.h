// The small card of a home-page bookmark: icon, name and address; a press opens the address, the
// context menu asks the page to edit, re-icon or remove the bookmark.
#pragma once

#include "core/nav_model.h"

#include <QFrame>
#include <QString>

class QLabel;
class QMenu;

namespace vexlo {

class BookmarkCard : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int card_width READ card_width CONSTANT)
    Q_PROPERTY(int card_height READ card_height CONSTANT)

public:
    static constexpr int CARD_W = 170;
    static constexpr int CARD_H = 64;

    explicit BookmarkCard(BookmarkPtr bookmark, QWidget *parent = nullptr);
    ~BookmarkCard() override;

    BookmarkPtr bookmark() const { return m_bookmark; }
    int card_width() const { return CARD_W; }
    int card_height() const { return CARD_H; }

    // Shows that image (relative paths from the box directory), scaled to 28 x 28; the globe when
    // the file is not a usable image. Loaded off the GUI thread.
    void set_icon(const QString &path);
    // True once an image is shown in place of the globe.
    bool icon_shown() const { return m_icon_shown; }

    // `name`, else `title`, else "书签".
    QString display_name() const;
    // `url`, else `link`.
    QString address() const;
    // Opens the address in the default browser (with the default scheme); false when there is none
    // or it is not a web address.
    bool open_address() const;

    QLabel *icon_label() const { return m_icon; }
    QLabel *name_label() const { return m_name; }
    QLabel *address_label() const { return m_address; }
    // The context menu, built fresh (tests read its entries).
    QMenu *build_menu();

signals:
    void remove_requested(vexlo::BookmarkCard *card);
    void icon_update_requested(vexlo::BookmarkCard *card);
    void edit_requested(vexlo::BookmarkCard *card);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    BookmarkPtr m_bookmark;
    QLabel *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_address = nullptr;
    bool m_icon_shown = false;
    unsigned m_icon_request = 0;
};

} // namespace vexlo
