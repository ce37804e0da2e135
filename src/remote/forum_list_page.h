// The page of a "forum_list" column: its posts (stored in the column, or mirrored by the column
// sync) as expandable cards, newest first, with pop-up and full-screen reading views.
#pragma once

#include "core/nav_model.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QPushButton;

namespace vexlo {

class HtmlView;

// Posts sorted for display: by created_at compared as text, newest first (stable for equal dates).
QJsonArray sort_posts_newest_first(const QJsonArray &posts);

class PostCard : public QFrame
{
    Q_OBJECT
public:
    PostCard(const QJsonObject &post, const QString &box_dir, QWidget *parent = nullptr);

    const QJsonObject &post_data() const { return m_post; }
    bool is_expanded() const { return m_expanded; }
    void expand();
    void collapse();
    void set_highlighted(bool on);

    // The two large views; both are non-modal and delete themselves when closed.
    QWidget *open_popup_view();
    QWidget *open_fullscreen_view();

Q_SIGNALS:
    void clicked(const QJsonObject &post);
    void expand_requested(PostCard *card);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString rendered_content() const;
    void apply_style();

    QJsonObject m_post;
    QString m_box_dir;
    bool m_expanded = false;
    bool m_highlighted = false;
    QLabel *m_preview = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_expanded_area = nullptr;
    HtmlView *m_full_text = nullptr;
};

class ForumListPage : public QWidget
{
    Q_OBJECT
public:
    // `box_dir` is where the sync cache and pictures live (empty: the program's box directory).
    explicit ForumListPage(const NavItemPtr &nav, const QString &box_dir = QString(), QWidget *parent = nullptr);

    const QList<PostCard *> &cards() const { return m_cards; }
    NavItemPtr nav() const { return m_nav; }

    // Expands and briefly highlights the card of `post_id` (used by the search).
    Q_INVOKABLE void expand_post(const QString &post_id);
    // Shows only cards whose title contains `text` (any case); empty text shows all.
    Q_INVOKABLE void filter_by_text(const QString &text);

private:
    void rebuild();
    void on_expand_requested(PostCard *card);

    NavItemPtr m_nav;
    QString m_box_dir;
    QVBoxLayout *m_list = nullptr;
    QList<PostCard *> m_cards;
    QPointer<PostCard> m_expanded;
};

} // namespace vexlo
