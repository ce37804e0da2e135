// The article viewer: one game article (a slide record) with its title, favourite button and link to
// the web page, a media row (video player and download-code pictures) and the article body, in which
// embedded videos play inline as muted looping clips. Pictures that are not cached yet are fetched
// in the background and the body is rebuilt when they are there.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vexlo::games {

class InlineVideoPlayer;

// One piece of an article body: HTML, or the address of a video that plays inline.
struct ArticlePiece
{
    bool video = false;
    QString text;
};
// Cuts the body at every video frame link whose address (lower case, no query) is an inline video
// (is_inline_video); other frame links stay in the HTML. HTML pieces empty after removing tags, blanks and
// "&nbsp;" are dropped.
QList<ArticlePiece> split_article(const QString &html);
// Whether an address may become an inline player: only .mp4, .webm and .m3u8 addresses (http/https).
bool is_inline_video(const QString &address);

// The stored dialog size when the setting holds exactly two positive numbers, else 1200 × 1030.
QSize article_dialog_size(const QJsonValue &stored);

class ArticleDialog : public QDialog
{
    Q_OBJECT
public:
    ArticleDialog(const QJsonObject &record, QWidget *parent = nullptr);
    ~ArticleDialog() override;

    const QJsonObject &record() const { return m_record; }
    QPushButton *fav_button() const { return m_fav; }
    QPushButton *web_button() const { return m_web; }
    InlineVideoPlayer *media_player() const { return m_media; }
    QList<InlineVideoPlayer *> content_players() const;
    QList<QWidget *> content_widgets() const { return m_content_widgets; }
    bool media_row_shown() const { return m_media_row != nullptr; }
    bool fav_on() const { return m_fav_on; }
    // What the favourite button does.
    void toggle_favourite();

Q_SIGNALS:
    // The body of the record with this id now carries local pictures.
    void content_changed(const QString &id, const QString &html);
    void favourite_changed(bool on);

protected:
    void resizeEvent(QResizeEvent *e) override;
    void done(int result) override;

private:
    void build_content();
    void start_picture_fetch();
    void style_fav();
    void do_favourite();
    void ask_login_then_favourite();
    void shutdown_players();

    QJsonObject m_record;
    QString m_base;
    QString m_box;
    QPushButton *m_fav = nullptr;
    QPushButton *m_web = nullptr;
    QWidget *m_media_row = nullptr;
    InlineVideoPlayer *m_media = nullptr;
    QVBoxLayout *m_content_layout = nullptr;
    QList<QWidget *> m_content_widgets;
    QList<QPointer<InlineVideoPlayer>> m_content_players;
    bool m_fav_on = false;
    bool m_fav_touched = false;
    bool m_fav_busy = false;
    qint64 m_opened_ms = 0;
    QTimer *m_size_timer = nullptr;
};

// Shows the dialog (window-modal, deleted on close) and returns it.
ArticleDialog *open_article_dialog(QWidget *parent, const QJsonObject &record);

// The enlarged download-code picture (frameless, closes on Escape, Return, Enter or a click).
void zoom_dl_image(QWidget *parent, const QString &path);

} // namespace vexlo::games
