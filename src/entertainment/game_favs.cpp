// Game favourites: client, cache and dialog.
#include "game_favs.h"

#include "account/account_http.h"
#include "account/background_call.h"
#include "account/toast.h"
#include "account/user_store.h"
#include "article_dialog.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "game_cache.h"
#include "game_cards.h"
#include "platform/platform.h"
#include "ui/full_screen.h"
#include "ui/html_view.h"
#include "ui/open_address.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>

namespace vexlo::games {

using account::AccountError;
using account::BackgroundCall;

namespace {

// Talks to the favourites service of the logged-in account, keeps the last answer in the globals
// below and shows it as a paged grid of cards. Each request first obtains the token through
// with_user_token, posts in a BackgroundCall and applies the answer in its completion callback,
// where the cache is changed before on_done runs. The dialog works from its own copy, m_items,
// which a reload replaces, so paging sends no list request. Cards only emit signals; opening an
// article and confirming a deletion are the dialog's work.
QMap<QString, QJsonObject> g_cache;
// Set only by a successful list request. It separates "this account has no favourites" from "the
// list was not fetched yet", because is_fav answers false in both cases.
bool g_ready = false;
QString g_cache_user; // the account the cache was filled for

QString current_username()
{
    // The name is empty when nobody is logged in, which the user_changed handler below reads as a
    // logout.
    const auto user = account::get_user();
    return user ? account::json_text(user->value(QStringLiteral("username"))) : QString();
}

QString fav_id(const QJsonValue &v)
{
    return account::json_text(v);
}

SyncEnv current_env()
{
    return SyncEnv{ConfigManager::instance().content_base(), get_app_dir()};
}

} // namespace

// ---- client ----------------------------------------------------------------------------------------

void clear_fav_cache()
{
    // The three values are reset together: a ready flag or an account name left over from the old
    // list would describe entries that are gone.
    g_cache.clear();
    g_ready = false;
    g_cache_user.clear();
}

bool is_fav(const QString &id)
{
    return g_cache.contains(id);
}

bool favs_ready()
{
    return g_ready;
}

QJsonArray cached_favs()
{
    QList<QJsonObject> list = g_cache.values();
    // The map hands out its values in key order, and the stable sort keeps that order among
    // records with the same date. Dates are compared as plain text, so the result is chronological
    // only while they are written year first with padded numbers.
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("date")).toString() > b.value(QStringLiteral("date")).toString();
    });
    QJsonArray out;
    for (const QJsonObject &o : list)
        out.append(o);
    return out;
}

void watch_account_for_favs()
{
    // The static flag makes repeated calls harmless; a second connection would run the handler
    // twice for each change.
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    QObject::connect(&account::UserEvents::instance(), &account::UserEvents::user_changed, [] {
        const QString user = current_username();
        // An event for the account that filled the cache, such as a changed profile field, leaves
        // the favourites in place. Before the first list g_cache_user is empty, so any event
        // clears the cache, which costs nothing while nothing is loaded.
        if (user.isEmpty() || user != g_cache_user)
            clear_fav_cache();
    });
}

// Right after start the token may still be on its way from the keyring: each request below waits
// for it (with_user_token) instead of taking "not read yet" for "logged out".
static void fetch_cloud_favs_with(const QString &token, FavListDone on_done, QObject *parent)
{
    // Being logged out is reported as an empty list without an error. A caller that must tell it
    // from an account with no favourites has to look at the token itself, as reload_with does.
    if (token.isEmpty()) {
        clear_fav_cache();
        on_done(QJsonArray(), QString());
        return;
    }
    const QString base = account::content_base();
    // The name is read when the request starts and travels with it, so that the cache is labelled
    // with the account that asked, not with whichever one is current when the answer arrives.
    const QString user = current_username();
    new BackgroundCall(
        [base, token] {
            // This lambda runs off the GUI thread and therefore works only on its copies of the
            // address and the token; the cache is left to the completion callback.
            return QVariant(account::http_post(base, QStringLiteral("/auth.php?action=fav_list"),
                                               {{QStringLiteral("token"), token}}, 20));
        },
        [on_done, user](const QVariant &result, const QString &error) {
            const QJsonObject answer = result.toJsonObject();
            if (!error.isEmpty() || !answer.contains(QStringLiteral("code")) ||
                !account::json_truthy(answer.value(QStringLiteral("code")))) {
                QString text = error;
                if (text.isEmpty())
                    text = account::json_text(answer.value(QStringLiteral("data")));
                // A failed request leaves the cache as it was and passes its content along with
                // the error, so a caller may go on showing the older list. The text is taken from
                // the transport error, then the server's "data", then a fixed sentence; it must
                // not be empty, because callers read an empty error as success.
                on_done(cached_favs(), text.isEmpty() ? QStringLiteral("收藏列表获取失败") : text);
                return;
            }
            const QJsonArray items = answer.value(QStringLiteral("items")).toArray();
            // The old entries go first, otherwise a favourite removed on another device would stay
            // in the cache. If the answer repeats an id, the last record wins here, while on_done
            // still receives the array as the server sent it, in the server's order and with the
            // repetition.
            g_cache.clear();
            for (const QJsonValue &v : items) {
                const QJsonObject o = v.toObject();
                g_cache.insert(fav_id(o.value(QStringLiteral("id"))), o);
            }
            g_ready = true;
            g_cache_user = user;
            on_done(items, QString());
        },
        parent);
}

void fetch_cloud_favs(FavListDone on_done, QObject *parent)
{
    account::with_user_token(
        parent, [on_done, parent](const QString &token) { fetch_cloud_favs_with(token, on_done, parent); });
}

QJsonObject favourite_from_slide(const QJsonObject &slide)
{
    QString content = slide.value(QStringLiteral("content_orig")).toString();
    // The test is for the key, not for its text: a record whose content_orig is present but empty
    // is sent with empty content and does not fall back to the possibly rewritten "content".
    if (!slide.contains(QStringLiteral("content_orig"))) {
        // A record without its original HTML (an older cache): send it only when it names no local file.
        const QString c = slide.value(QStringLiteral("content")).toString();
        // The application folder is searched for in both spellings, since on Windows the HTML may
        // hold it with forward slashes or with backslashes. A single hit empties the content, as a
        // local path means nothing on another device.
        const QString box = QDir::fromNativeSeparators(get_app_dir());
        content = (c.contains(box) || c.contains(QDir::toNativeSeparators(box))) ? QString() : c;
    }
    // The cover address changes its key from "cover_url" to "ico" here; open_card maps it back
    // when a favourite becomes a slide again. The id is stored as text because fav_add_with reads
    // it with toString(), which yields an empty string for a JSON number.
    return QJsonObject{{QStringLiteral("id"), fav_id(slide.value(QStringLiteral("id")))},
                       {QStringLiteral("title"), slide.value(QStringLiteral("title")).toString()},
                       {QStringLiteral("ico"), slide.value(QStringLiteral("cover_url")).toString()},
                       {QStringLiteral("date"), slide.value(QStringLiteral("date")).toString()},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("url"), slide.value(QStringLiteral("url")).toString()}};
}

static void fav_add_with(const QString &token, const QJsonObject &fav, FavAddDone on_done, QObject *parent)
{
    if (token.isEmpty()) {
        on_done(QJsonObject(), QStringLiteral("请先登录"));
        return;
    }
    const QString base = account::content_base();
    account::FormFields fields{{QStringLiteral("token"), token}};
    // Only these keys are sent, and a key missing from fav goes out as an empty field. The cache
    // later receives fav as a whole, so further keys would survive locally until the next list
    // request.
    for (const char *key : {"id", "title", "ico", "date", "content", "url"})
        fields.append({QString::fromLatin1(key), fav.value(QString::fromLatin1(key)).toString()});
    new BackgroundCall(
        [base, fields] {
            return QVariant(account::http_post(base, QStringLiteral("/auth.php?action=fav_add"), fields, 30));
        },
        [on_done, fav](const QVariant &result, const QString &error) {
            const QJsonObject answer = result.toJsonObject();
            if (error.isEmpty() && account::json_truthy(answer.value(QStringLiteral("code")))) {
                // The entry is added before on_done runs, so a callback that asks is_fav already
                // gets true without a new list request. g_ready is left alone, because one added
                // record does not make the cache a complete list.
                g_cache.insert(fav.value(QStringLiteral("id")).toString(), fav);
                on_done(fav, QString());
                return;
            }
            QString text = error.isEmpty() ? account::json_text(answer.value(QStringLiteral("data"))) : error;
            // A failure hands back an empty object with a text that is never empty, so the caller
            // can decide by the error alone.
            on_done(QJsonObject(), text.isEmpty() ? QStringLiteral("收藏失败") : text);
        },
        parent);
}

void fav_add(const QJsonObject &fav, FavAddDone on_done, QObject *parent)
{
    account::with_user_token(
        parent, [fav, on_done, parent](const QString &token) { fav_add_with(token, fav, on_done, parent); });
}

// Works like fav_add_with, but success returns the id and removes it from the cache. The id must
// be the text form that fav_id gives, since the cache is keyed by it.
static void fav_del_with(const QString &token, const QString &id, FavDelDone on_done, QObject *parent)
{
    if (token.isEmpty()) {
        on_done(QString(), QStringLiteral("请先登录"));
        return;
    }
    const QString base = account::content_base();
    new BackgroundCall(
        [base, token, id] {
            return QVariant(account::http_post(base, QStringLiteral("/auth.php?action=fav_del"),
                                               {{QStringLiteral("token"), token}, {QStringLiteral("id"), id}},
                                               30));
        },
        [on_done, id](const QVariant &result, const QString &error) {
            const QJsonObject answer = result.toJsonObject();
            if (error.isEmpty() && account::json_truthy(answer.value(QStringLiteral("code")))) {
                // The cache changes only after the server has confirmed; a failed deletion leaves
                // is_fav answering true.
                g_cache.remove(id);
                on_done(id, QString());
                return;
            }
            QString text = error.isEmpty() ? account::json_text(answer.value(QStringLiteral("data"))) : error;
            on_done(QString(), text.isEmpty() ? QStringLiteral("取消失败") : text);
        },
        parent);
}

void fav_del(const QString &id, FavDelDone on_done, QObject *parent)
{
    account::with_user_token(
        parent, [id, on_done, parent](const QString &token) { fav_del_with(token, id, on_done, parent); });
}

int fav_page_count(int count)
{
    // Adding one less than the page size makes the integer division round up: 12 favourites give
    // 23 / 12 = 1 page, 13 give 24 / 12 = 2. With none the division gives 0, which qMax lifts to
    // 1, so that clamp_fav_page has a valid range.
    return qMax(1, (count + FAV_PAGE_SIZE - 1) / FAV_PAGE_SIZE);
}

int clamp_fav_page(int page, int count)
{
    // Callers may pass a page beyond either end: with 13 favourites, page 3 becomes 2 and page 0
    // becomes 1.
    return qBound(1, page, fav_page_count(count));
}

QString fav_page_label(int page, int count)
{
    return QStringLiteral("  第 %1 / %2 页 · 共 %3 个收藏").arg(page).arg(fav_page_count(count)).arg(count);
}

QString fav_intro(const QString &html)
{
    QString text = html;
    // Each tag turns into a blank, not into nothing, so that the words of neighbouring paragraphs
    // do not run together; simplified() below removes the surplus blanks.
    text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    // Escaping turns a stray "<" into text that the HTML parser cannot take for a tag, but it also
    // escapes the "&" of existing entities, which the replacement undoes. "A &amp; B" becomes "A
    // &amp;amp; B", then "A &amp; B" again, and is finally decoded to "A & B".
    text = QTextDocumentFragment::fromHtml(
               text.toHtmlEscaped().replace(QLatin1String("&amp;"), QLatin1String("&")))
               .toPlainText();
    text = text.simplified();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    return text;
}

// ---- FavCard ---------------------------------------------------------------------------------------------

FavCard::FavCard(const QJsonObject &record, QWidget *parent) : QWidget(parent), m_record(record)
{
    // The height is made of 144 pixels of cover and 80 of text. The fillers in show_page use the
    // same size, so both places must change together.
    setFixedSize(256, 224);
    setCursor(Qt::PointingHandCursor);
    // Worked out once, because stripping and parsing the HTML would be too much for every repaint.
    m_intro = fav_intro(record.value(QStringLiteral("content")).toString());
    const QString local = record.value(QStringLiteral("cover_local")).toString();
    if (!local.isEmpty())
        set_cover(local);
}

void FavCard::set_cover(const QString &path)
{
    // The path is also written into the record, so that a click after the download passes it on
    // through clicked() and open_card can hand the cover to the article dialog.
    m_record.insert(QStringLiteral("cover_local"), path);
    load_cover_async(this, path, QSize(256, 144), [this](const QImage &img) {
        // An unreadable image leaves a null pixmap, for which paintEvent draws the gradient
        // placeholder, just as it does while loading is still under way.
        m_cover = img.isNull() ? QPixmap() : QPixmap::fromImage(img);
        update();
    });
}

void FavCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    // Everything up to the border is clipped to the rounded shape, so neither the square cover nor
    // the background shows at the corners.
    p.setClipPath(clip);
    p.fillRect(rect(), QColor(0x23, 0x25, 0x2b));
    const QRect band(0, 0, width(), 144);
    if (!m_cover.isNull()) {
        // The pixmap is drawn unscaled at the origin, which fits because set_cover asked for 256
        // by 144, the size of the band.
        p.drawPixmap(0, 0, m_cover);
    } else {
        QLinearGradient g(band.topLeft(), band.bottomRight());
        g.setColorAt(0, QColor(0x26, 0x32, 0x38));
        g.setColorAt(1, QColor(0x1B, 0x5E, 0x20));
        p.fillRect(band, g);
        p.setFont(QFont(QStringLiteral("Microsoft YaHei"), 13, QFont::Bold));
        p.setPen(QColor(255, 255, 255, 90));
        p.drawText(band, Qt::AlignCenter, QStringLiteral("加载封面中…"));
    }
    const QString column = m_record.value(QStringLiteral("column")).toString();
    // The records built by show_page have an empty column, so the cards in this dialog show the
    // star badge.
    const QString badge = column.isEmpty() ? QStringLiteral("⭐ 收藏") : column;
    QFont bf(QStringLiteral("Microsoft YaHei"), 8, QFont::Bold);
    p.setFont(bf);
    // The pill follows the measured text with 8 pixels on either side: a badge 50 pixels wide gets
    // a pill of 66.
    const QRect pill(8, 8, QFontMetrics(bf).horizontalAdvance(badge) + 16, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 152, 0, 230));
    p.drawRoundedRect(pill, 10, 10);
    p.setPen(Qt::white);
    p.drawText(pill, Qt::AlignCenter, badge);
    QFont tf(QStringLiteral("Microsoft YaHei"), 10, QFont::Bold);
    p.setFont(tf);
    p.setPen(QColor(0xe8, 0xe8, 0xe8));
    p.drawText(10, 144 + 20,
               QFontMetrics(tf).elidedText(m_record.value(QStringLiteral("title")).toString(), Qt::ElideRight,
                                           width() - 20));
    QFont itf(QStringLiteral("Microsoft YaHei"), 9);
    p.setFont(itf);
    p.setPen(QColor(0x9a, 0xa3, 0xad));
    // The text is cut to the length of two lines, 2 * (256 - 20) = 472 pixels, before it is
    // wrapped into the rectangle below. Eliding to one width would leave the second line empty,
    // and without it long text would end without an ellipsis.
    const QString intro = QFontMetrics(itf).elidedText(m_intro, Qt::ElideRight, 2 * (width() - 20));
    p.drawText(QRect(10, 144 + 30, width() - 20, 34), Qt::TextWordWrap, intro);
    const QString date = m_record.value(QStringLiteral("date")).toString();
    if (!date.isEmpty()) {
        p.setFont(QFont(QStringLiteral("Microsoft YaHei"), 8));
        p.setPen(QColor(0x6a, 0x6f, 0x7c));
        p.drawText(10, 144 + 70, date);
    }
    // The clip is lifted before the border is drawn, since it would cut off the outer part of the
    // stroke. The half-pixel inset of the rectangle puts the centre of the one-pixel line on pixel
    // centres.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(m_hover ? QPen(QColor(0xFF, 0x98, 0x00), 2) : QPen(QColor(0x2c, 0x2e, 0x36), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void FavCard::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void FavCard::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void FavCard::mouseReleaseEvent(QMouseEvent *e)
{
    // The pointer must still be over the card at release, so a press can be called off by dragging
    // away. Other buttons are ignored, which keeps a right click for the context menu alone.
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()))
        emit clicked(m_record);
}

void FavCard::contextMenuEvent(QContextMenuEvent *e)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to live on the heap and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString url = m_record.value(QStringLiteral("url")).toString();
    QAction *open = menu->addAction(QStringLiteral("🌐 打开原文"));
    open->setEnabled(!url.isEmpty());
    connect(open, &QAction::triggered, this, [url] {
        // The address comes from the server's record, so it is opened only if is_openable_link
        // accepts it.
        if (is_openable_link(QUrl(url)))
            open_web_address(QUrl(url), nullptr);
    });
    connect(menu->addAction(QStringLiteral("🗑️ 取消收藏")), &QAction::triggered, this,
            [this] { emit delete_requested(m_record); });
    menu->popup(e->globalPos());
}

// ---- GameFavsDialog ----------------------------------------------------------------------------------

GameFavsDialog::GameFavsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("⭐ 我的收藏"));
    setMinimumSize(900, 600);
    resize_within_screen(this, QSize(1150, 800));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(10);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("⭐ 我的收藏"), this);
    title->setFont(QFont(QStringLiteral("Microsoft YaHei"), 17, QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    auto *refresh = new QPushButton(QStringLiteral("🔄 刷新"), this);
    connect(refresh, &QPushButton::clicked, this, &GameFavsDialog::reload);
    header->addWidget(refresh);
    v->addLayout(header);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *holder = new QWidget;
    m_grid = new QGridLayout(holder);
    m_grid->setSpacing(12);
    scroll->setWidget(holder);
    v->addWidget(scroll, 1);
    // The label belongs to the holder and is kept for the dialog's lifetime; clear_grid takes it
    // out of the layout and hides it, while cards and fillers are deleted.
    m_message = new QLabel(holder);
    m_message->setTextFormat(Qt::RichText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: #999; font-size: 14px; padding: 40px;"));
    m_message->hide();
    auto *pager = new QHBoxLayout;
    m_prev = new QPushButton(QStringLiteral("‹ 上一页"), this);
    m_page_label = new QLabel(this);
    m_next = new QPushButton(QStringLiteral("下一页 ›"), this);
    pager->addWidget(m_prev);
    pager->addWidget(m_page_label);
    pager->addWidget(m_next);
    pager->addStretch(1);
    v->addLayout(pager);
    connect(m_prev, &QPushButton::clicked, this, [this] { show_page(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { show_page(m_page + 1); });
    // This has to come last, because reload can lead straight to show_message, which uses the
    // grid, the label and the pager buttons.
    reload();
}

void GameFavsDialog::clear_grid()
{
    // Deletion is put off to the event loop, as a card may still be inside one of its own signal
    // handlers when the grid is rebuilt.
    for (FavCard *c : qAsConst(m_cards))
        c->deleteLater();
    m_cards.clear();
    for (QWidget *w : qAsConst(m_fillers))
        w->deleteLater();
    m_fillers.clear();
    m_grid->removeWidget(m_message);
    m_message->hide();
    // The grid remembers stretch factors after its widgets are gone. Without this reset the
    // stretch that show_page gives row 3 would remain and push a message to the top.
    for (int r = 0; r < m_grid->rowCount(); ++r)
        m_grid->setRowStretch(r, 0);
}

void GameFavsDialog::show_message(const QString &html)
{
    clear_grid();
    // The label renders rich text, so callers must escape whatever is not their own markup, as
    // reload_with does with the error.
    m_message->setText(html);
    m_grid->addWidget(m_message, 0, 0, 1, FAV_COLS);
    m_message->show();
    m_prev->setEnabled(false);
    m_next->setEnabled(false);
    m_page_label->clear();
}

void GameFavsDialog::reload()
{
    account::with_user_token(this, [this](const QString &token) { reload_with(token); });
}

void GameFavsDialog::reload_with(const QString &token)
{
    // The token is checked here although fetch_cloud_favs checks it again: that call reports a
    // missing login as an empty list without an error, which would show the "no favourites yet"
    // text instead of the request to log in.
    if (token.isEmpty()) {
        show_message(QStringLiteral("🔒 请先登录后查看游戏收藏<br><br>收藏与手机版互通（同一账号）"));
        return;
    }
    show_message(QStringLiteral("加载中…"));
    // The dialog can be closed and deleted while the request is running, so the callback holds a
    // guarded pointer and tests it before touching anything.
    QPointer<GameFavsDialog> self(this);
    fetch_cloud_favs(
        [self](const QJsonArray &items, const QString &error) {
            if (!self)
                return;
            // The cached list that comes with an error is not shown. m_items keeps its former
            // content, but the pager is disabled by show_message, so only the message is visible.
            if (!error.isEmpty()) {
                self->show_message(QStringLiteral("加载失败：") + error.toHtmlEscaped());
                return;
            }
            if (items.isEmpty()) {
                self->m_items = QJsonArray();
                self->show_message(
                    QStringLiteral("还没有收藏的游戏<br><br>在游戏中心打开游戏详情，点「☆ 收藏」即可加入"));
                return;
            }
            self->m_items = items;
            // Every successful reload starts at page 1, also the one that follows a deletion.
            self->show_page(1);
        },
        this);
}

void GameFavsDialog::show_page(int page)
{
    clear_grid();
    const int count = m_items.size();
    m_page = clamp_fav_page(page, count);
    const int pages = fav_page_count(count);
    const SyncEnv env = current_env();
    // With 30 favourites page 3 starts at index 24 and ends before min(30, 36) = 30. Its six cards
    // take cells 0 to 5, so the second row is left with two free cells.
    const int first = (m_page - 1) * FAV_PAGE_SIZE;
    const int last = qMin(count, first + FAV_PAGE_SIZE);
    int cell = 0;
    for (int i = first; i < last; ++i, ++cell) {
        const QJsonObject fav = m_items.at(i).toObject();
        // The record is rebuilt with every value as text, because the card, open_card and
        // ask_delete read it with toString(), which would turn a numeric id into an empty one.
        QJsonObject rec{{QStringLiteral("id"), fav_id(fav.value(QStringLiteral("id")))},
                        {QStringLiteral("title"), fav.value(QStringLiteral("title")).toString()},
                        {QStringLiteral("date"), fav.value(QStringLiteral("date")).toString()},
                        {QStringLiteral("content"), fav.value(QStringLiteral("content")).toString()},
                        {QStringLiteral("url"), fav.value(QStringLiteral("url")).toString()},
                        {QStringLiteral("ico"), fav.value(QStringLiteral("ico")).toString()},
                        {QStringLiteral("cover_local"), QString()},
                        {QStringLiteral("column"), QString()}};
        const QString ico = rec.value(QStringLiteral("ico")).toString();
        const QString cached = ico.isEmpty() ? QString() : cached_path(env.box_dir, ico);
        // The path derived from the address does not prove that the file exists, so the disk is
        // checked. A hit gives the card its cover without a download.
        const bool have = !cached.isEmpty() && QFileInfo(cached).isFile();
        if (have)
            rec.insert(QStringLiteral("cover_local"), cached);
        auto *card = new FavCard(rec, m_grid->parentWidget());
        m_grid->addWidget(card, cell / FAV_COLS, cell % FAV_COLS, Qt::AlignLeft | Qt::AlignTop);
        m_cards << card;
        connect(card, &FavCard::clicked, this, &GameFavsDialog::open_card);
        connect(card, &FavCard::delete_requested, this, &GameFavsDialog::ask_delete);
        if (!have && ico.startsWith(QLatin1String("http"))) {
            QPointer<FavCard> target(card);
            // The job gets copies of the address and the environment and touches no widget.
            // Turning the page can delete the card before the answer arrives, hence the guarded
            // pointer; an empty path means no cover was obtained, and the placeholder stays.
            new BackgroundCall([ico, env] { return QVariant(download_image(ico, env)); },
                               [target](const QVariant &r, const QString &) {
                                   if (target && !r.toString().isEmpty())
                                       target->set_cover(r.toString());
                               },
                               card);
        }
    }
    // Empty cells keep the columns' widths on the last page.
    for (; cell % FAV_COLS != 0 || cell == 0; ++cell) {
        auto *filler = new QWidget(m_grid->parentWidget());
        filler->setFixedSize(256, 224);
        m_grid->addWidget(filler, cell / FAV_COLS, cell % FAV_COLS, Qt::AlignLeft | Qt::AlignTop);
        m_fillers << filler;
    }
    // A full page fills rows 0 to 2 (12 cards in 4 columns), so row 3 is always free to absorb
    // spare height and keep the cards at the top.
    m_grid->setRowStretch(3, 1);
    m_prev->setEnabled(m_page > 1);
    m_next->setEnabled(m_page < pages);
    m_page_label->setText(fav_page_label(m_page, count));
}

void GameFavsDialog::open_card(const QJsonObject &rec)
{
    if (rec.value(QStringLiteral("id")).toString().isEmpty())
        return;
    // This reverses favourite_from_slide and adds the keys that a favourite does not carry as
    // empty values. content_orig gets the same HTML, so that adding the article again from this
    // slide sends the original text.
    const QJsonObject slide{{QStringLiteral("id"), rec.value(QStringLiteral("id"))},
                            {QStringLiteral("title"), rec.value(QStringLiteral("title"))},
                            {QStringLiteral("url"), rec.value(QStringLiteral("url"))},
                            {QStringLiteral("cover_url"), rec.value(QStringLiteral("ico"))},
                            {QStringLiteral("cover_local"), rec.value(QStringLiteral("cover_local"))},
                            {QStringLiteral("content"), rec.value(QStringLiteral("content"))},
                            {QStringLiteral("content_orig"), rec.value(QStringLiteral("content"))},
                            {QStringLiteral("video"), QString()},
                            {QStringLiteral("dl_imgs"), QJsonObject()},
                            {QStringLiteral("date"), rec.value(QStringLiteral("date"))},
                            {QStringLiteral("column"), QStringLiteral("我的收藏")}};
    open_article_dialog(this, slide);
}

void GameFavsDialog::ask_delete(const QJsonObject &rec)
{
    auto *box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("取消收藏"),
                        QStringLiteral("取消收藏「%1」？").arg(rec.value(QStringLiteral("title")).toString()),
                        QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText); // the title is the server's
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Only the id is kept for the answer, since the card that sent the record may be gone by the
    // time the question is closed.
    const QString id = rec.value(QStringLiteral("id")).toString();
    QPointer<GameFavsDialog> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, id](int) {
        // Closing the box in any other way than with Yes leaves the favourite alone. The box is
        // still valid here, because deletion on close is deferred to the event loop.
        if (!self || box->clickedButton() != box->button(QMessageBox::Yes))
            return;
        fav_del(
            id,
            [self](const QString &, const QString &error) {
                // The dialog is tested a second time, as it may have been closed between the
                // answer to the question and the reply of the server.
                if (!self)
                    return;
                if (!error.isEmpty()) {
                    account::show_toast(self, QStringLiteral("取消失败：") + error, 3000);
                    return;
                }
                account::show_toast(self, QStringLiteral("已取消收藏"), 2000);
                self->reload();
            },
            self);
    });
    box->open();
}

GameFavsDialog *open_game_favs(QWidget *parent)
{
    auto *d = new GameFavsDialog(parent);
    // The dialog deletes itself when closed, so a caller that keeps the returned pointer must
    // guard it, for example with a QPointer.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

} // namespace vexlo::games
