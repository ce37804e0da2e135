// Game favourites: the cloud favourites of the logged-in account ("/auth.php" fav_list, fav_add,
// fav_del), a process-wide cache that answers is_fav without a request (cleared on logout or a
// change of account), and the dialog "⭐ 我的收藏" with its cover cards, 12 per page.
//
// Requests run through account::BackgroundCall; the cache and the widgets change only in the
// callbacks on the GUI thread. Every failure ends in a callback with an error text.
#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QString>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace vexlo::games {

using FavListDone = std::function<void(const QJsonArray &items, const QString &error)>;
using FavAddDone = std::function<void(const QJsonObject &fav, const QString &error)>;
using FavDelDone = std::function<void(const QString &id, const QString &error)>;

// Without a login: clears the cache and calls back at once with no items and no error. These calls
// wait for the stored token where it is still being read.
void fetch_cloud_favs(FavListDone on_done, QObject *parent);
bool is_fav(const QString &id);
bool favs_ready();
// Cached favourites, newest first (by `date`, text order).
QJsonArray cached_favs();
void clear_fav_cache();
// Clears the cache whenever the stored user changes to another account or logs out (GUI thread;
// called once at start-up).
void watch_account_for_favs();

// The favourite sent for a slide record: id as text, title, cover address, date, the article's
// original HTML (never a locally rewritten copy) and its page address.
QJsonObject favourite_from_slide(const QJsonObject &slide);
void fav_add(const QJsonObject &fav, FavAddDone on_done, QObject *parent);
void fav_del(const QString &id, FavDelDone on_done, QObject *parent);

// Pager arithmetic: pages = max(1, ceil(count / 12)); `page` clamped into 1..pages.
constexpr int FAV_PAGE_SIZE = 12;
constexpr int FAV_COLS = 4;
int fav_page_count(int count);
int clamp_fav_page(int page, int count);
QString fav_page_label(int page, int count);
// The card's introduction: tags replaced by blanks, entities decoded, white space collapsed, cut
// to 40 characters with "…".
QString fav_intro(const QString &html);

class FavCard : public QWidget
{
    Q_OBJECT
public:
    explicit FavCard(const QJsonObject &record, QWidget *parent = nullptr);
    void set_cover(const QString &path);
    const QJsonObject &record() const { return m_record; }

Q_SIGNALS:
    void clicked(const QJsonObject &record);
    void delete_requested(const QJsonObject &record);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    QJsonObject m_record;
    QPixmap m_cover;
    QString m_intro;
    bool m_hover = false;
};

class GameFavsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit GameFavsDialog(QWidget *parent = nullptr);
    void reload();
    int page() const { return m_page; }
    const QJsonArray &items() const { return m_items; }
    QLabel *page_label() const { return m_page_label; }
    QLabel *message_label() const { return m_message; }
    QList<FavCard *> cards() const { return m_cards; }
    void show_page(int page);
    void open_card(const QJsonObject &record);
    void ask_delete(const QJsonObject &record);

private:
    void reload_with(const QString &token);
    void show_message(const QString &html);
    void clear_grid();

    QJsonArray m_items;
    int m_page = 1;
    QGridLayout *m_grid = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_page_label = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
    QList<FavCard *> m_cards;
    QList<QWidget *> m_fillers;
};

// Opens the dialog (non-blocking, deleted on close) and returns it.
GameFavsDialog *open_game_favs(QWidget *parent);

} // namespace vexlo::games
