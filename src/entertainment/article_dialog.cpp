// The article viewer.
#include "article_dialog.h"

#include "account/account_http.h"
#include "account/background_call.h"
#include "account/login_dialog.h"
#include "account/toast.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "game_cache.h"
#include "game_favs.h"
#include "inline_video_player.h"
#include "platform/platform.h"
#include "remote/content_display.h"
#include "remote/content_rewrite.h"
#include "ui/full_screen.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// Matches a linked picture whose img tag holds the video-frame marker text, together with the 6px
// margin div if there is one. Group 1 is the href, still escaped as an attribute. The static keeps
// one compiled expression for all calls.
const QRegularExpression &frame_pattern()
{
    static const QRegularExpression rx(
        QStringLiteral("(?:<div style=\"margin:6px;\">)?<a "
                       "href=\"([^\"]+)\"><img[^>]*视频播放器框架图[^>]*></a>(?:</div>)?"));
    return rx;
}

QString fav_style(bool on)
{
    if (on)
        return QStringLiteral(
            "QPushButton { background: #FF9800; color: white; border: 1px solid #FF9800; border-radius: 4px;"
            " padding: 6px 14px; font-size: 12px; } QPushButton:hover { background: #FB8C00; }");
    return QStringLiteral(
        "QPushButton { background: transparent; color: #FF9800; border: 1px solid #FF9800; border-radius: "
        "4px;"
        " padding: 6px 14px; font-size: 12px; } QPushButton:hover { background: #fff3e0; }");
}

// Turns an href attribute back into a plain address, so x?a=1&amp;b=2 becomes x?a=1&b=2 before it
// is tested and handed to a player.
QString unescape_attr(QString s)
{
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    return s;
}

// A picture box of the download codes: the label above, the picture (or "{name}\n加载中…") below.
class DlImageBox : public QLabel
{
public:
    DlImageBox(const QString &name, const QString &url, const SyncEnv &env, QWidget *parent)
        : QLabel(parent), m_url(url), m_env(env)
    {
        setFixedSize(200, 200);
        setAlignment(Qt::AlignCenter);
        setCursor(Qt::PointingHandCursor);
        const Palette pal = tc();
        setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; background: %2; color: %3; }"
                           "QLabel:hover { border-color: %4; }")
                .arg(pal.value(QStringLiteral("border"), QStringLiteral("#ddd")),
                     pal.value(QStringLiteral("input_bg"), QStringLiteral("#fafafa")),
                     pal.value(QStringLiteral("text"), QStringLiteral("#333")),
                     pal.value(QStringLiteral("accent"), QStringLiteral("#4CAF50"))));
        setText(name + QStringLiteral("\n加载中…"));
        // A cached picture shows at once, an http address is downloaded in the background, and for
        // anything else the placeholder text stays.
        const QString cached = cached_path(env.box_dir, url);
        if (QFileInfo(cached).isFile()) {
            show_picture(cached);
        } else if (url.startsWith(QLatin1String("http"))) {
            // The guarded pointer tells the result handler whether the box was destroyed while the
            // download ran. An empty result keeps the placeholder.
            QPointer<DlImageBox> self(this);
            new account::BackgroundCall([url, env] { return QVariant(download_image(url, env)); },
                                        [self](const QVariant &r, const QString &) {
                                            if (self && !r.toString().isEmpty())
                                                self->show_picture(r.toString());
                                        },
                                        this);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // m_path is empty until a picture file is at hand, so a click on the placeholder does
        // nothing.
        if (e->button() == Qt::LeftButton && !m_path.isEmpty())
            zoom_dl_image(window(), m_path);
    }

private:
    void show_picture(const QString &path)
    {
        m_path = path;
        // The box is fixed at 200 by 200, so the picture is fitted into 192 by 192 and stays clear
        // of the border.
        const int side = qMin(width(), height()) - 8;
        const QImage img(path); // a code picture is small
        if (img.isNull())
            return;
        setPixmap(QPixmap::fromImage(img.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    QString m_url;
    SyncEnv m_env;
    QString m_path;
};

// Holds the enlarged picture until a mouse press or Escape, Return or Enter closes it; other keys
// keep their normal QDialog handling.
class ZoomDialog : public QDialog
{
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            close();
        else
            QDialog::keyPressEvent(e);
    }
    void mousePressEvent(QMouseEvent *) override { close(); }
};

} // namespace

// Decides which frame links split_article turns into players. The scheme check turns away local
// files and other schemes before the ending is looked at.
bool is_inline_video(const QString &address)
{
    const QUrl u(address);
    if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https"))
        return false;
    const QString p = lower_path(address);
    return p.endsWith(QLatin1String(".mp4")) || p.endsWith(QLatin1String(".webm")) ||
           p.endsWith(QLatin1String(".m3u8"));
}

// Cuts the article into HTML pieces and video pieces in reading order: text, a playable frame and
// more text give HTML, video address, HTML. `last` marks the end of the part already dealt with.
QList<ArticlePiece> split_article(const QString &html)
{
    QList<ArticlePiece> out;
    auto add_html = [&out](const QString &piece) {
        // A piece of pictures only (a frame link to a page, a screenshot) is kept.
        if (piece.contains(QLatin1String("<img"), Qt::CaseInsensitive)) {
            out << ArticlePiece{false, piece};
            return;
        }
        // Text left after removing tags and &nbsp; decides whether the piece counts. An empty
        // paragraph between two videos would otherwise become a view of its own, at least 40
        // pixels high.
        QString bare = piece;
        bare.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        bare.remove(QStringLiteral("&nbsp;"));
        if (!bare.trimmed().isEmpty())
            out << ArticlePiece{false, piece};
    };
    int last = 0;
    auto it = frame_pattern().globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString address = unescape_attr(m.captured(1));
        if (!is_inline_video(address))
            continue; // stays a clickable frame picture inside the HTML
        // `last` still points behind the previous playable video, so frames skipped above are part
        // of this piece.
        add_html(html.mid(last, m.capturedStart() - last));
        out << ArticlePiece{true, address};
        last = m.capturedEnd();
    }
    // The tail after the last video. Without any playable video `last` is still 0, and this is the
    // whole article.
    add_html(html.mid(last));
    return out;
}

// Accepts an array of two positive whole numbers, such as [900, 700]. A missing value, another
// length, a text entry or a zero gives 1200 by 1030, and so does a fraction, for which toInt
// returns 0.
QSize article_dialog_size(const QJsonValue &stored)
{
    const QJsonArray a = stored.toArray();
    if (a.size() == 2 && a.at(0).isDouble() && a.at(1).isDouble() && a.at(0).toInt() > 0 &&
        a.at(1).toInt() > 0)
        return QSize(a.at(0).toInt(), a.at(1).toInt());
    return QSize(1200, 1030);
}

// Builds the dialog from its own copy of the record, from top to bottom: header, optional media
// row, article body, close button. The body is filled last, because build_content needs both
// m_content_layout and the rewritten HTML in m_record.
ArticleDialog::ArticleDialog(const QJsonObject &record, QWidget *parent) : QDialog(parent), m_record(record)
{
    ConfigManager &config = ConfigManager::instance();
    m_base = config.content_base();
    m_box = get_app_dir();
    const Palette pal = tc();
    resize_within_screen(this, article_dialog_size(config.value(QStringLiteral("article_dialog_size"))));
    const QString title = record.value(QStringLiteral("title")).toString();
    setWindowTitle(title.isEmpty() ? QStringLiteral("游戏详情") : title);
    setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                      .arg(pal.value(QStringLiteral("dialog_bg"), QStringLiteral("#ffffff")),
                           pal.value(QStringLiteral("text"), QStringLiteral("#333333"))));
    // resizeEvent measures from this moment, so that size changes caused by showing the dialog are
    // not stored as the user's choice.
    m_opened_ms = QDateTime::currentMSecsSinceEpoch();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("ArticleBody"));
    body->setStyleSheet(QStringLiteral("#ArticleBody { background: transparent; }"));
    scroll->setWidget(body);
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title_label = plain_label(title, body);
    title_label->setFont(QFont(QStringLiteral("Microsoft YaHei"), 16, QFont::Bold));
    title_label->setWordWrap(true);
    header->addWidget(title_label, 1);
    m_fav = new QPushButton(QStringLiteral("☆ 收藏"), body);
    m_fav->setCursor(Qt::PointingHandCursor);
    // style_fav writes to m_fav, so the button has to exist by now.
    style_fav();
    connect(m_fav, &QPushButton::clicked, this, &ArticleDialog::toggle_favourite);
    header->addWidget(m_fav);
    const QString url = record.value(QStringLiteral("url")).toString();
    if (!url.isEmpty()) {
        m_web = new QPushButton(QStringLiteral("🌐 原文"), body);
        m_web->setToolTip(plain_tooltip(url));
        m_web->setCursor(Qt::PointingHandCursor);
        m_web->setStyleSheet(QStringLiteral(
            "QPushButton { background: transparent; color: #2196F3; border: 1px solid #2196F3; "
            "border-radius: 4px;"
            " padding: 6px 14px; font-size: 12px; } QPushButton:hover { background: #e3f2fd; }"));
        // The address is captured by value because the constructor's locals are gone by the time
        // of a click. A click on an address that fails the link check has no effect.
        connect(m_web, &QPushButton::clicked, this, [url] {
            if (is_openable_link(QUrl(url)))
                open_web_address(QUrl(url), nullptr);
        });
        header->addWidget(m_web);
    }
    v->addLayout(header);

    // The favourite state, from the cloud when someone is logged in.
    QTimer::singleShot(0, this, [this] {
        // Waits for the stored token where it is still being read.
        account::with_user_token(this, [this](const QString &token) {
            if (token.isEmpty())
                return;
            QPointer<ArticleDialog> self(this);
            fetch_cloud_favs(
                [self](const QJsonArray &, const QString &error) {
                    // The reply is dropped if the dialog is gone, the request failed or the user
                    // has acted meanwhile. Without the m_fav_touched test, a slow cloud reply
                    // could overwrite a newer choice.
                    if (!self || !error.isEmpty() || self->m_fav_touched)
                        return;
                    self->m_fav_on = is_fav(account::json_text(self->m_record.value(QStringLiteral("id"))));
                    self->style_fav();
                },
                this);
        });
    });

    // Media row.
    const QString video = record.value(QStringLiteral("video")).toString().trimmed();
    const QJsonObject dl = record.value(QStringLiteral("dl_imgs")).toObject();
    // The row is made for a video, for download pictures or for both, with the video on the left
    // and the pictures stacked beside it.
    if (!video.isEmpty() || !dl.isEmpty()) {
        m_media_row = new QWidget(body);
        auto *row = new QHBoxLayout(m_media_row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        if (!video.isEmpty()) {
            InlineVideoPlayer::Options o;
            QString cover = record.value(QStringLiteral("cover_local")).toString();
            // The record's own cover file comes first, then the cached copy of cover_url. If
            // neither file exists, the player gets an empty cover path instead of a dead one.
            if (cover.isEmpty() || !QFileInfo(cover).isFile()) {
                const QString c = record.value(QStringLiteral("cover_url")).toString();
                cover = c.isEmpty() ? QString() : cached_path(m_box, c);
                if (!QFileInfo(cover).isFile())
                    cover.clear();
            }
            o.cover_path = cover;
            o.column = record.value(QStringLiteral("column")).toString();
            m_media = new InlineVideoPlayer(video, o, m_media_row);
            row->addWidget(m_media, 0, Qt::AlignTop);
        }
        if (!dl.isEmpty()) {
            auto *col = new QVBoxLayout;
            col->setSpacing(8);
            // Names in dl_order come first, and the rest follow in the sorted key order of
            // QJsonObject. With dl_order [b] and pictures a, b and c, the result is b, a, c.
            QStringList order;
            for (const QJsonValue &l : record.value(QStringLiteral("dl_order")).toArray())
                order << l.toString();
            for (const QString &k : dl.keys()) {
                if (!order.contains(k))
                    order << k;
            }
            const SyncEnv env{m_base, m_box};
            for (const QString &name : order) {
                // dl_order may name a picture that dl_imgs lacks; such a name gets neither label
                // nor box.
                if (!dl.contains(name))
                    continue;
                auto *label = plain_label(name, m_media_row);
                label->setAlignment(Qt::AlignCenter);
                label->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold;"));
                col->addWidget(label);
                col->addWidget(new DlImageBox(name, dl.value(name).toString(), env, m_media_row));
            }
            col->addStretch(1);
            row->addLayout(col);
        }
        row->addStretch(1);
        v->addWidget(m_media_row);
    }

    auto *line = new QFrame(body);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #eee; border: none;"));
    v->addWidget(line);
    auto *content = new QWidget(body);
    m_content_layout = new QVBoxLayout(content);
    m_content_layout->setContentsMargins(0, 0, 0, 0);
    m_content_layout->setSpacing(8);
    v->addWidget(content);
    v->addStretch(1);
    auto *close_row = new QHBoxLayout;
    close_row->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("关闭"), body);
    close->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; border: none; border-radius: 4px;"
                       " padding: 8px 24px; } QPushButton:hover { background: #66BB6A; }"));
    // reject ends in done, which stops the players before the dialog closes.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    close_row->addWidget(close);
    v->addLayout(close_row);

    // Content: normalised and video-replaced, cached pictures made local.
    QString html = prepare_article_html(record.value(QStringLiteral("content")).toString(), m_base, m_box);
    // Pictures already in the cache are swapped in before the first display. One missing file is
    // enough to start the background fetch.
    bool missing = false;
    for (const QString &pic : remote_picture_addresses(html)) {
        const QString p = cached_path(m_box, pic);
        if (QFileInfo(p).isFile())
            html = replace_address(html, pic, p);
        else
            missing = true;
    }
    // The rewritten HTML goes back into the record because build_content and start_picture_fetch
    // both read it from there.
    m_record.insert(QStringLiteral("content"), html);
    build_content();
    if (missing)
        start_picture_fetch();
}

// Covers a dialog deleted without passing through done, for instance along with its parent. After
// a normal close the players are shut down a second time here, so InlineVideoPlayer::shutdown has
// to tolerate repeated calls.
ArticleDialog::~ArticleDialog()
{
    shutdown_players();
}

// Lists the players inside the article text that still exist; the one in the media row is not
// among them.
QList<InlineVideoPlayer *> ArticleDialog::content_players() const
{
    QList<InlineVideoPlayer *> out;
    for (const auto &p : m_content_players) {
        if (p)
            out << p.data();
    }
    return out;
}

// Fills the article body from the record's content. It runs in the constructor and again when the
// picture fetch delivers new HTML, so it first clears away what an earlier run made.
void ArticleDialog::build_content()
{
    // Players are stopped explicitly because deleteLater frees them only when control is back in
    // the event loop, and until then they could go on playing.
    for (const auto &p : qAsConst(m_content_players)) {
        if (p)
            p->shutdown();
    }
    m_content_players.clear();
    for (QWidget *w : qAsConst(m_content_widgets))
        w->deleteLater();
    // With both lists emptied at once, shutdown_players and the next rebuild do not touch widgets
    // already due for deletion.
    m_content_widgets.clear();

    // The processed text serves this display alone. m_record keeps its own form, so a rebuild does
    // not process the same text twice.
    const QString html = process_content_urls(m_record.value(QStringLiteral("content")).toString(), m_box);
    QWidget *holder = m_content_layout->parentWidget();
    for (const ArticlePiece &piece : split_article(html)) {
        if (piece.video) {
            InlineVideoPlayer::Options o;
            // Videos inside the text start by themselves, silent and looping, whereas the media
            // row's player is given just a cover and a column.
            o.muted = true;
            o.autoplay = true;
            o.loop = true;
            o.borderless = true;
            auto *p = new InlineVideoPlayer(piece.text, o, holder);
            p->setContentsMargins(0, 4, 0, 4);
            m_content_layout->addWidget(p, 0, Qt::AlignLeft);
            // A player goes into both lists: this one for shutting it down, the other for removing
            // it along with the HTML views.
            m_content_players << p;
            m_content_widgets << p;
            continue;
        }
        auto *view = new HtmlView(holder);
        view->setFrameShape(QFrame::NoFrame);
        // The view does not scroll by itself: fit makes it as tall as its text, and the outer
        // scroll area moves the whole article.
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setStyleSheet(QStringLiteral(
            "QTextBrowser { background: transparent; border: none; color: #333; font-size: 18px; }"));
        view->set_server_html(piece.text);
        QPointer<HtmlView> vp(view);
        // Wraps the text at the viewport width less 4 pixels, then fixes the height at the
        // document's height plus 20, but at least 40: 300 gives 320, and 10 gives 40. The width
        // must be set first, because the line breaks decide the height.
        auto fit = [vp] {
            if (!vp)
                return;
            vp->document()->setTextWidth(qMax(1, vp->viewport()->width() - 4));
            vp->setFixedHeight(qMax(40, int(vp->document()->size().height()) + 20));
        };
        // The viewport has no final width until the layout has run, so the first fit waits for the
        // event loop and a second one follows after 300 ms.
        QTimer::singleShot(0, view, fit);
        QTimer::singleShot(300, view, fit);
        // New HTML in the view can change its height, so it is measured again. The queued
        // connection lets the code that emits the signal finish first.
        connect(view, &HtmlView::server_html_shown, view, fit, Qt::QueuedConnection);
        m_content_layout->addWidget(view);
        m_content_widgets << view;
    }
}

// Fetches the remaining remote pictures in one background call and rebuilds the body once at the
// end, not after each picture. The worker has copies of the HTML and the environment and does not
// touch the dialog.
void ArticleDialog::start_picture_fetch()
{
    const QString html = m_record.value(QStringLiteral("content")).toString();
    const SyncEnv env{m_base, m_box};
    QPointer<ArticleDialog> self(this);
    new account::BackgroundCall(
        [html, env] {
            QString out = html;
            bool any = false;
            for (const QString &pic : remote_picture_addresses(html)) {
                // A picture that fails keeps its remote address, while the others are still
                // replaced.
                const QString path = download_image(pic, env, account::BackgroundCall::current_cancel_flag());
                if (!path.isEmpty()) {
                    out = replace_address(out, pic, path);
                    any = true;
                }
            }
            // A null result means that no picture arrived; the handler then leaves the shown
            // content and its running players alone.
            return any ? QVariant(out) : QVariant();
        },
        [self](const QVariant &result, const QString &) {
            if (!self || result.isNull())
                return;
            // The record is updated before the rebuild, which reads from it, and before the
            // signal, so that listeners find the dialog in its new state.
            self->m_record.insert(QStringLiteral("content"), result.toString());
            self->build_content();
            emit self->content_changed(account::json_text(self->m_record.value(QStringLiteral("id"))),
                                       result.toString());
        },
        this);
}

// Text and colours both follow m_fav_on, so this has to be called after that field changes.
void ArticleDialog::style_fav()
{
    m_fav->setText(m_fav_on ? QStringLiteral("★ 已收藏") : QStringLiteral("☆ 收藏"));
    m_fav->setStyleSheet(fav_style(m_fav_on));
}

void ArticleDialog::toggle_favourite()
{
    // While a request is under way its handler still has to settle the state, so a second click is
    // ignored instead of acting on the old one.
    if (m_fav_busy)
        return;
    account::with_user_token(this, [this](const QString &token) {
        if (token.isEmpty())
            ask_login_then_favourite();
        else
            do_favourite();
    });
}

// Opens the login without blocking. Acceptance carries on with do_favourite, so the user need not
// press the button again; a cancelled login sends no favourite request.
void ArticleDialog::ask_login_then_favourite()
{
    account::show_toast(this, QStringLiteral("请先登录再收藏"), 2200);
    auto *login = new account::LoginDialog(this);
    login->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ArticleDialog> self(this);
    connect(login, &QDialog::accepted, this, [self] {
        if (!self)
            return;
        account::show_toast(self, QStringLiteral("✅ 登录成功，正在收藏…"), 2200);
        self->do_favourite();
    });
    login->open();
}

// Sends one change: a removal if m_fav_on is set, otherwise an addition. The field, the button and
// the favourite_changed signal wait for success, so a failure leaves the old state showing with
// nothing to undo.
void ArticleDialog::do_favourite()
{
    // Both are set before the request goes out. m_fav_touched stays set, which keeps the
    // constructor's cloud query from changing the star later; m_fav_busy is cleared when the reply
    // arrives.
    m_fav_touched = true;
    m_fav_busy = true;
    QPointer<ArticleDialog> self(this);
    const QString id = account::json_text(m_record.value(QStringLiteral("id")));
    if (m_fav_on) {
        fav_del(
            id,
            [self](const QString &, const QString &error) {
                if (!self)
                    return;
                // Cleared before the error test, since a failed request would otherwise block the
                // button for as long as the dialog is open.
                self->m_fav_busy = false;
                if (!error.isEmpty()) {
                    account::show_toast(self, QStringLiteral("收藏操作失败：") + error, 3000);
                    return;
                }
                self->m_fav_on = false;
                self->style_fav();
                emit self->favourite_changed(false);
                account::show_toast(self, QStringLiteral("已取消收藏"), 2000);
            },
            this);
        return;
    }
    const QJsonObject fav = favourite_from_slide(m_record);
    const SyncEnv env{m_base, m_box};
    fav_add(
        fav,
        [self, fav, env](const QJsonObject &, const QString &error) {
            if (!self)
                return;
            self->m_fav_busy = false;
            if (!error.isEmpty()) {
                account::show_toast(self, QStringLiteral("收藏操作失败：") + error, 3000);
                return;
            }
            self->m_fav_on = true;
            self->style_fav();
            emit self->favourite_changed(true);
            account::show_toast(self, QStringLiteral("✅ 已收藏 ⭐（封面已下载到本地）"), 2600);
            // The download's result is ignored because nothing in the dialog shows this picture.
            // An ico that does not start with http is left alone.
            const QString ico = fav.value(QStringLiteral("ico")).toString();
            if (ico.startsWith(QLatin1String("http")))
                new account::BackgroundCall([ico, env] { return QVariant(download_image(ico, env)); },
                                            [](const QVariant &, const QString &) {}, self);
        },
        this);
}

void ArticleDialog::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    // For a dialog opened at 1000 ms, a resize at 1500 is ignored and one at 1501 is stored.
    if (QDateTime::currentMSecsSinceEpoch() - m_opened_ms <= 500)
        return;
    ConfigManager::instance().set_value(QStringLiteral("article_dialog_size"), QJsonArray{width(), height()});
    // A drag resizes many times; the file is written once it has settled.
    if (!m_size_timer) {
        m_size_timer = new QTimer(this);
        m_size_timer->setSingleShot(true);
        m_size_timer->setInterval(400);
        connect(m_size_timer, &QTimer::timeout, this, [] { ConfigManager::instance().save(); });
    }
    // Starting a running timer restarts its 400 ms: resizes at 0, 100 and 200 ms lead to one save,
    // at about 600 ms.
    m_size_timer->start();
}

void ArticleDialog::shutdown_players()
{
    // m_media is created only for a record with a video, so it needs the test.
    if (m_media)
        m_media->shutdown();
    for (const auto &p : qAsConst(m_content_players)) {
        if (p)
            p->shutdown();
    }
}

// Accepting, rejecting and closing the window all come through here, so the players stop before
// the dialog hides, even if the object lives on for a while.
void ArticleDialog::done(int result)
{
    shutdown_players();
    QDialog::done(result);
}

// Shows the dialog modally without blocking and returns at once. The dialog deletes itself when
// closed, so a caller that keeps the pointer has to guard it, for instance with a QPointer.
ArticleDialog *open_article_dialog(QWidget *parent, const QJsonObject &record)
{
    auto *d = new ArticleDialog(record, parent);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

void zoom_dl_image(QWidget *parent, const QString &path)
{
    const QImage img(path);
    // A missing or unreadable file opens no window.
    if (img.isNull())
        return;
    QImage big = img.scaled(img.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QRect avail = QGuiApplication::primaryScreen()
                            ? QGuiApplication::primaryScreen()->availableGeometry()
                            : QRect(0, 0, 1600, 1000);
    // The doubled picture may fill at most 85 percent of the screen in either direction. On 1600
    // by 1000 the limit is 1360 by 850: a 200 by 200 code shows at 400 by 400, while one of 1000
    // by 1000 is doubled and then reduced to 850 by 850.
    const QSize box(int(avail.width() * 0.85), int(avail.height() * 0.85));
    if (big.width() > box.width() || big.height() > box.height())
        big = big.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto *d = new ZoomDialog(parent, Qt::FramelessWindowHint | Qt::Dialog);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setStyleSheet(QStringLiteral("QDialog { background: rgba(0,0,0,180); }"));
    auto *l = new QVBoxLayout(d);
    l->setContentsMargins(0, 0, 0, 0);
    auto *pic = new QLabel(d);
    pic->setPixmap(QPixmap::fromImage(big));
    l->addWidget(pic);
    d->resize(big.size());
    // Moving the corner back from the screen's centre by half the picture's size centres the
    // window, which has just been given that size.
    d->move(avail.center() - QPoint(big.width() / 2, big.height() / 2));
    d->open();
}

} // namespace vexlo::games
