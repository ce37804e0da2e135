// The message board dialog: layout, paging, posting, replies, emoji, uploads and the picture cache.
#include "message_board_dialog.h"

#include "account_http.h"
#include "background_call.h"
#include "core/paths.h"
#include "emoji_picker.h"
#include "login_dialog.h"
#include "message_board_client.h"
#include "msg_browser.h"
#include "toast.h"
#include "user_store.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVariant>

namespace vexlo::account {

namespace {

// Shows the board page by page and lets a member post, reply, insert emoji and attach pictures.
// load_page() starts a request, list_done() parses its answer into m_roots, render() turns that
// tree into the view's document, and prefetch() downloads pictures into the cache, after which the
// page is rendered again. Actions that need a login get the token through with_user_token() and
// call ask_login() when it is empty; new messages and replies then share send_post(). Widgets are
// touched on the GUI thread, while network and file work runs in BackgroundCalls. m_have_page,
// m_post_running and m_upload_running tell which steps are allowed at the moment.
constexpr int MAX_PREFETCH = 24;
// The number of picture downloads that may run at the same time.
constexpr int PARALLEL_PICTURES = 4;
// Shorter replies are not stored as pictures, even with a matching signature.
constexpr int MIN_PICTURE_BYTES = 200;

// Creates the folder, with its parents, on each call, so callers can use the path without
// preparing it.
QString box_folder(const QString &name)
{
    const QString path = QDir(get_app_dir()).filePath(QStringLiteral("用户图标/") + name);
    QDir().mkpath(path);
    return path;
}

QString button_style(const QString &background)
{
    return QStringLiteral(
               "QPushButton { background: %1; color: white; font-weight: bold; border: none; "
               "border-radius: 4px; padding: 5px 14px; } QPushButton:disabled { background: #bbb; }")
        .arg(background);
}

// `html` is inserted as markup. Text from the server or from an error must be escaped by the
// caller, as list_done() does.
QString grey_centre(const QString &html)
{
    return QStringLiteral("<html><body><p align=\"center\" style=\"color:#999999; margin-top:40px;\">%1</p>"
                          "</body></html>")
        .arg(html);
}

// Downloads one picture through the proxy into the cache (worker thread). True when stored.
bool fetch_into_cache(const QString &base, const QString &address, const QString &cache_path)
{
    const QByteArray bytes = fetch_board_picture(base, address);
    if (bytes.size() < MIN_PICTURE_BYTES || picture_format(bytes).isEmpty())
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit(). Leaving early
    // discards it, so a partly written picture never appears under `cache_path`.
    QSaveFile f(cache_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

} // namespace

QString board_cache_dir()
{
    return box_folder(QStringLiteral("msg_cache"));
}

QString board_emoji_dir()
{
    return box_folder(QStringLiteral("emoji"));
}

QString bundled_emoji_dir()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("emoji"));
}

// Files already in `to_dir` are kept, never overwritten, and table entries without a source file
// are skipped. The return value counts new files only, so it is 0 when there was nothing left to
// copy.
int install_emoji(const QString &from_dir, const QString &to_dir)
{
    int copied = 0;
    for (const auto &e : emoji_table()) {
        const QString target = QDir(to_dir).filePath(e.second);
        const QString source = QDir(from_dir).filePath(e.second);
        if (QFileInfo::exists(target) || !QFileInfo::exists(source))
            continue;
        // Copied under a temporary name and renamed, so that a half-copied file is never shown.
        const QString part = target + QStringLiteral(".part");
        // QFile::copy() refuses an existing target, so a leftover ".part" from an interrupted run
        // would block this picture for good.
        QFile::remove(part);
        if (QFile::copy(source, part) && QFile::rename(part, target))
            ++copied;
        else
            QFile::remove(part);
    }
    return copied;
}

MessageBoardDialog::MessageBoardDialog(QWidget *parent) : QDialog(parent)
{
    m_base = content_base();
    m_cache_dir = board_cache_dir();
    m_emoji_dir = board_emoji_dir();
    // The widgets must exist before the timers, the login signal and the first load are set up,
    // because all of those end in code that uses them.
    build_ui();

    // Single shot: a start while the timer is pending begins the wait anew, so several requests
    // close together end in one render.
    m_render_timer.setSingleShot(true);
    m_render_timer.setInterval(150);
    connect(&m_render_timer, &QTimer::timeout, this, &MessageBoardDialog::render);
    m_upload_poll.setInterval(100);
    connect(&m_upload_poll, &QTimer::timeout, this, [this] {
        if (!m_upload_progress)
            return;
        // `total` begins at -1, so the bar stays in its busy state until the first real figures
        // arrive. After that 512000 of 1048576 bytes gives 488 of 1000. `total` is read before
        // `sent`, matching the order in which the worker stores them.
        const qint64 total = m_upload_progress->total.load();
        if (total > 0) {
            m_upload_bar->setRange(0, 1000);
            m_upload_bar->setValue(int(m_upload_progress->sent.load() * 1000 / total));
        }
    });
    // A login (here or in the account strip) changes what the board may show and do.
    connect(&UserEvents::instance(), &UserEvents::user_changed, this, [this] { load_page(1); });

    // The emoji are copied on a worker thread while the first page loads. If new files came in,
    // the page is rendered again, since it may have been built without them; render() does nothing
    // when no page is there yet.
    const QString from = bundled_emoji_dir();
    const QString to = m_emoji_dir;
    new BackgroundCall([from, to] { return QVariant(install_emoji(from, to)); },
                       [this](const QVariant &copied, const QString &) {
                           if (copied.toInt() > 0)
                               m_render_timer.start();
                       },
                       this);
    load_banner();
    load_page(1);
}

MessageBoardDialog::~MessageBoardDialog() = default;

void MessageBoardDialog::build_ui()
{
    setWindowTitle(QStringLiteral("📮 留言板"));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().height() : 1000;
    // The height is 92 % of the usable screen, held between 620 and 930: 800 gives 736, 1040 would
    // give 956 and is cut to 930, and 600 is raised to 620.
    resize(777, qMin(930, qMax(620, available * 92 / 100)));
    setMinimumSize(600, 560);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(8);

    m_banner = new QLabel(QStringLiteral("加载中…"), this);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setFixedHeight(280);
    // A label otherwise demands at least the width of its pixmap, and the dialog could not be made
    // narrower again once a wide banner was shown.
    m_banner->setMinimumWidth(1);
    m_banner->setStyleSheet(QStringLiteral("QLabel { color: #999; background: #f5f5f5; }"));
    root->addWidget(m_banner);

    auto *input_frame = new QFrame(this);
    input_frame->setObjectName(QStringLiteral("board_input"));
    input_frame->setStyleSheet(QStringLiteral("QFrame#board_input { border: 1px solid #e0e0e0; "
                                              "border-radius: 6px; background: white; }"));
    auto *input_layout = new QVBoxLayout(input_frame);
    input_layout->setContentsMargins(8, 8, 8, 8);
    input_layout->setSpacing(6);
    m_input = new QPlainTextEdit(input_frame);
    m_input->setFixedHeight(80);
    m_input->setPlaceholderText(QStringLiteral("有话想说？意见·建议·闲聊，请文明交流~"));
    input_layout->addWidget(m_input);
    auto *input_buttons = new QHBoxLayout;
    m_emoji_button = new QPushButton(QStringLiteral("😀 表情"), input_frame);
    m_picture_button = new QPushButton(QStringLiteral("📷 图片"), input_frame);
    m_upload_bar = new QProgressBar(input_frame);
    m_upload_bar->setFixedWidth(160);
    m_upload_bar->setTextVisible(false);
    m_upload_bar->hide();
    m_submit = new QPushButton(QStringLiteral("提交留言"), input_frame);
    m_submit->setStyleSheet(button_style(QStringLiteral("#2196F3")));
    m_length = new QLabel(input_frame);
    m_length->setTextFormat(Qt::PlainText);
    m_length->setToolTip(QStringLiteral("留言最长 %1 字节（一个汉字约占 3 字节）").arg(MAX_COMMENT_BYTES));
    input_buttons->addWidget(m_emoji_button);
    input_buttons->addWidget(m_picture_button);
    input_buttons->addWidget(m_upload_bar);
    input_buttons->addStretch(1);
    input_buttons->addWidget(m_length);
    input_buttons->addWidget(m_submit);
    input_layout->addLayout(input_buttons);
    root->addWidget(input_frame);

    m_reply_bar = new QWidget(this);
    auto *reply_layout = new QHBoxLayout(m_reply_bar);
    reply_layout->setContentsMargins(0, 0, 0, 0);
    m_reply_label = new QLabel(QStringLiteral("回复"), m_reply_bar);
    m_reply_label->setTextFormat(Qt::PlainText); // names the author, as the server gave it
    m_reply_input = new QPlainTextEdit(m_reply_bar);
    m_reply_input->setFixedHeight(56);
    m_reply_input->setPlaceholderText(QStringLiteral("回复留言…"));
    m_reply_submit = new QPushButton(QStringLiteral("提交回复"), m_reply_bar);
    m_reply_submit->setStyleSheet(button_style(QStringLiteral("#4CAF50")));
    m_reply_cancel = new QPushButton(QStringLiteral("取消"), m_reply_bar);
    reply_layout->addWidget(m_reply_label);
    reply_layout->addWidget(m_reply_input, 1);
    reply_layout->addWidget(m_reply_submit);
    reply_layout->addWidget(m_reply_cancel);
    m_reply_bar->hide();
    root->addWidget(m_reply_bar);

    m_view = new MsgBrowser(this);
    root->addWidget(m_view, 1);

    auto *pager = new QHBoxLayout;
    m_prev = new QPushButton(QStringLiteral("‹ 上一页"), this);
    m_next = new QPushButton(QStringLiteral("下一页 ›"), this);
    m_refresh = new QPushButton(QStringLiteral("🔄 刷新"), this);
    pager->addWidget(m_prev);
    pager->addWidget(m_next);
    pager->addStretch(1);
    pager->addWidget(m_refresh);
    root->addLayout(pager);

    connect(m_input, &QPlainTextEdit::textChanged, this, &MessageBoardDialog::show_length);
    // textChanged has not fired yet, so the counter needs this first call to show 0 bytes.
    show_length();
    connect(m_submit, &QPushButton::clicked, this, &MessageBoardDialog::submit_post);
    connect(m_emoji_button, &QPushButton::clicked, this, &MessageBoardDialog::open_emoji_picker);
    connect(m_picture_button, &QPushButton::clicked, this, &MessageBoardDialog::choose_picture);
    connect(m_reply_submit, &QPushButton::clicked, this, &MessageBoardDialog::submit_reply);
    connect(m_reply_cancel, &QPushButton::clicked, this, &MessageBoardDialog::cancel_reply);
    // Both pager buttons step from m_page, the last page that loaded successfully. load_page()
    // raises a number below 1 to 1.
    connect(m_prev, &QPushButton::clicked, this, [this] { load_page(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { load_page(m_page + 1); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { load_page(1); });
    connect(m_view, &MsgBrowser::reply_clicked, this, &MessageBoardDialog::start_reply);
    connect(m_view, &MsgBrowser::reload_requested, this, [this] { load_page(m_page); });
}

RenderContext MessageBoardDialog::render_context() const
{
    return RenderContext{m_base, m_cache_dir, m_emoji_dir};
}

void MessageBoardDialog::resizeEvent(QResizeEvent *event)
{
    // The banner and the comment pictures are both sized to the width available. The banner is
    // rescaled at once; the page goes through the timer, so that dragging the window edge does not
    // rebuild the document at every step.
    QDialog::resizeEvent(event);
    show_banner();
    if (m_have_page)
        m_render_timer.start();
}

// ---- banner ------------------------------------------------------------------------------------

void MessageBoardDialog::load_banner()
{
    const QString base = m_base;
    new BackgroundCall(
        [base] {
            // Decoding happens on the worker as well. It has to yield a QImage, because a QPixmap
            // belongs to the GUI thread; the callback converts it there.
            const QImage img = QImage::fromData(fetch_board_banner(base));
            if (img.isNull())
                throw AccountError(QStringLiteral("不是图片"));
            return QVariant(img);
        },
        [this](const QVariant &result, const QString &error) {
            if (!error.isEmpty()) {
                m_banner->setText(QStringLiteral("留言板"));
                return;
            }
            m_banner_picture = QPixmap::fromImage(result.value<QImage>());
            show_banner();
        },
        this);
}

void MessageBoardDialog::show_banner()
{
    if (m_banner_picture.isNull())
        return;
    // Scales from the original picture each time, so repeated resizing does not add up to blur. In
    // a label 600 wide and 280 high the box is 600 x 272, and a 1200 x 400 banner becomes 600 x
    // 200.
    const QSize box(qMax(m_banner->width(), 200), m_banner->height() - 8);
    m_banner->setPixmap(m_banner_picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// ---- pages -------------------------------------------------------------------------------------

void MessageBoardDialog::set_view_message(const QString &html)
{
    // m_roots may still hold the previous page. Clearing the flag keeps a pending render() from
    // replacing the message with it.
    m_have_page = false;
    m_view->setHtml(grey_centre(html));
}

// Replaces the view with a loading text and asks for the page; the result arrives later in
// list_done(). Calling it again while a request is out is allowed: each call takes a new number in
// m_list_seq, which makes the earlier ones stale.
void MessageBoardDialog::load_page(int page)
{
    page = qMax(1, page);
    m_submit->setEnabled(!m_post_running);
    m_prev->setEnabled(false);
    m_next->setEnabled(false);
    set_view_message(QStringLiteral("加载中…"));
    m_list_running = true;
    // Only the answer of the newest request is shown.
    const int seq = ++m_list_seq;
    // Right after start the token may still be on its way from the keyring: the list waits for it
    // rather than loading as a guest.
    with_user_token(this, [this, seq, page](const QString &token) {
        // Another load may have started while the token was awaited. The stale one stops here and
        // sends no request.
        if (seq != m_list_seq)
            return;
        run_board_list(
            page, token,
            [this, seq, page](const QVariant &result, const QString &error) {
                list_done(seq, page, result, error);
            },
            this);
    });
}

// Handles three outcomes: a failed request, an answer the server refused, and a page. In the first
// two m_page, m_post_url and m_roots keep their values from the last page that loaded. The number
// is compared before anything is changed, so a late answer cannot disturb the newer load.
void MessageBoardDialog::list_done(int seq, int page, const QVariant &result, const QString &error)
{
    if (seq != m_list_seq)
        return;
    m_list_running = false;
    // Both pager buttons come back after a network failure, so the user can try again from there;
    // the branches below narrow this down for a refusal or a loaded page.
    m_prev->setEnabled(true);
    m_next->setEnabled(true);
    if (!error.isEmpty()) {
        set_view_message(
            QStringLiteral("留言板加载失败，请检查网络<br><small>%1</small>").arg(error.toHtmlEscaped()));
        emit page_loaded(false);
        return;
    }
    const QJsonObject answer = result.toJsonObject();
    if (!json_truthy(answer.value(QStringLiteral("code")))) {
        m_prev->setEnabled(false);
        m_next->setEnabled(false);
        QString text = json_text(answer.value(QStringLiteral("data")));
        if (text.isEmpty())
            text = QStringLiteral("加载失败");
        // The server's text is escaped before the dialog's own markup is added; the other way
        // round, the <br> and <small> tags would show up as text.
        QString html = text.toHtmlEscaped();
        if (json_truthy(answer.value(QStringLiteral("need_login")))) {
            // A refused request despite a stored user points to an expired session, so a hint is
            // added to the server's text. Without a stored user, the request to log in replaces
            // that text.
            if (get_user())
                html += QStringLiteral("<br><small>登录会话可能已过期，请重新登录一次</small>");
            else
                html = QStringLiteral("🔒 留言板需要登录后查看<br><br>请先在左下角的账号栏登录");
        }
        set_view_message(html);
        emit page_loaded(false);
        return;
    }
    m_page = page;
    m_post_url = json_text(answer.value(QStringLiteral("post_url")));
    m_has_more = json_truthy(answer.value(QStringLiteral("has_more")));
    m_prev->setEnabled(m_page > 1);
    m_next->setEnabled(m_has_more);
    m_roots = parse_comments(json_text(answer.value(QStringLiteral("list_html"))));
    m_have_page = true;
    // render() restores the scroll position it finds, so a new page has to be set to the top
    // before it is drawn.
    m_view->verticalScrollBar()->setValue(0);
    // Drawing first shows the text, with the pictures already cached, without waiting for any
    // download.
    render();
    prefetch();
    emit page_loaded(true);
}

// Builds the document from m_roots and can be repeated at any time: it sends no request and
// returns at once while a message stands in the view.
void MessageBoardDialog::render()
{
    if (!m_have_page)
        return;
    const int width = picture_width_for(m_view->viewport()->width());
    // setHtml() jumps to the top. The position is put back so that pictures arriving later do not
    // throw the reader off their place.
    const int scroll = m_view->verticalScrollBar()->value();
    m_view->setHtml(build_doc(m_roots, width, render_context()));
    m_view->verticalScrollBar()->setValue(scroll);
}

// ---- pictures ----------------------------------------------------------------------------------

void MessageBoardDialog::prefetch()
{
    // Counts the addresses queued by this call. With 30 new pictures and nothing running, 24 are
    // queued, 4 start at once and 20 wait; the other 6 are not marked as seen, so a later page
    // load can still queue them.
    int queued = 0;
    const RenderContext ctx = render_context();
    for (const QString &address : picture_addresses(m_roots, m_base)) {
        if (queued >= MAX_PREFETCH)
            break;
        if (m_pictures_seen.contains(address) || !cached_picture(ctx, address).isEmpty())
            continue;
        // Marked before the download and not unmarked afterwards, so an address that failed is not
        // requested again by this dialog.
        m_pictures_seen.insert(address);
        m_picture_queue.append(address);
        ++queued;
    }
    while (m_pictures_running < PARALLEL_PICTURES && !m_picture_queue.isEmpty())
        fetch_next_picture();
}

// Needs a queue that is not empty, since takeFirst() has no answer for an empty one. Each finished
// download starts at most one successor, which keeps the number running within the limit set in
// prefetch().
void MessageBoardDialog::fetch_next_picture()
{
    const QString address = m_picture_queue.takeFirst();
    const QString base = m_base;
    const QString path = QDir(m_cache_dir).filePath(cache_file_name(address));
    ++m_pictures_running;
    new BackgroundCall([base, address, path] { return QVariant(fetch_into_cache(base, address, path)); },
                       [this](const QVariant &stored, const QString &) {
                           // Counted down on failure as well; otherwise each failed picture would
                           // occupy a slot for good and four of them would stop the queue.
                           --m_pictures_running;
                           if (stored.toBool())
                               m_render_timer.start(0);
                           if (!m_picture_queue.isEmpty())
                               fetch_next_picture();
                       },
                       this);
}

// ---- posting -----------------------------------------------------------------------------------

void MessageBoardDialog::show_length()
{
    // Uses the same count as comment_length_refusal(), so the label turns red exactly when posting
    // would be refused: 2001 Chinese characters show 6003/6000. Typing past the limit is not
    // prevented.
    const int bytes = comment_bytes(m_input->toPlainText());
    m_length->setText(QStringLiteral("%1/%2").arg(bytes).arg(MAX_COMMENT_BYTES));
    m_length->setStyleSheet(bytes > MAX_COMMENT_BYTES
                                ? QStringLiteral("QLabel { color: #d32f2f; font-weight: bold; }")
                                : QStringLiteral("QLabel { color: #999; }"));
}

// Opens the login dialog, or raises the one already open. The action that led here is not resumed
// after the login; the user has to start it again.
void MessageBoardDialog::ask_login()
{
    show_toast(this, QStringLiteral("请先登录"), 2000);
    // Nothing in this code resets m_login, so the pointer has to become null by itself when the
    // closed dialog is deleted.
    if (m_login) {
        m_login->raise();
        return;
    }
    m_login = new LoginDialog(this);
    m_login->setAttribute(Qt::WA_DeleteOnClose);
    m_login->open();
}

// The token may come later than the click, so two clicks can both be waiting for it.
// submit_post_with() therefore tests m_post_running again, and the second one ends there.
void MessageBoardDialog::submit_post()
{
    if (m_post_running)
        return;
    with_user_token(this, [this](const QString &token) { submit_post_with(token); });
}

void MessageBoardDialog::submit_post_with(const QString &token)
{
    if (m_post_running)
        return;
    if (token.isEmpty()) {
        ask_login();
        return;
    }
    // Read only once the token is there, so what is sent is the text as it stands at that moment.
    // Each refusal below leaves the input untouched.
    const QString text = m_input->toPlainText().trimmed();
    if (text.isEmpty()) {
        show_toast(this, QStringLiteral("请输入内容"), 2000);
        return;
    }
    // The server refuses an over-long message anyway; saying so here keeps the text and the user's
    // time.
    const QString too_long = comment_length_refusal(text);
    if (!too_long.isEmpty()) {
        show_toast(this, too_long, 3500);
        return;
    }
    // The address comes from a list answer, so nothing can be posted before a page has loaded.
    if (m_post_url.isEmpty()) {
        show_toast(this, QStringLiteral("无法获取提交地址，请刷新列表后重试"), 2500);
        return;
    }
    send_post(token, text, QString(), m_post_url, false);
}

void MessageBoardDialog::start_reply(const QString &id, const QString &reply_address, const QString &name)
{
    // The token serves only to decide whether the bar may open. It is not kept; submit_reply()
    // asks for it anew.
    with_user_token(this, [this, id, reply_address, name](const QString &token) {
        if (token.isEmpty())
            ask_login();
        else
            open_reply_bar(id, reply_address, name);
    });
}

void MessageBoardDialog::open_reply_bar(const QString &id, const QString &reply_address, const QString &name)
{
    // A comment without a reply address of its own is answered through the page's general one; the
    // id still ties the reply to its comment.
    const QString address = reply_address.isEmpty() ? m_post_url : reply_address;
    if (address.isEmpty()) {
        show_toast(this, QStringLiteral("无法获取提交地址，请刷新列表后重试"), 2500);
        return;
    }
    m_reply_id = id;
    m_reply_url = address;
    m_reply_label->setText(QStringLiteral("↩ 回复 ") + (name.isEmpty() ? QStringLiteral("留言") : name));
    m_reply_input->clear();
    m_reply_bar->show();
    m_reply_input->setFocus();
}

// The local checks come before the token is asked for, so an empty or over-long reply is reported
// without a login prompt. The draft stays in the bar after a refusal.
void MessageBoardDialog::submit_reply()
{
    if (m_post_running)
        return;
    const QString text = m_reply_input->toPlainText().trimmed();
    if (text.isEmpty()) {
        show_toast(this, QStringLiteral("内容不能为空"), 2000);
        return;
    }
    const QString too_long = comment_length_refusal(text);
    if (!too_long.isEmpty()) {
        show_toast(this, too_long, 3500);
        return;
    }
    if (m_reply_url.isEmpty()) {
        show_toast(this, QStringLiteral("无法获取提交地址，请刷新列表后重试"), 2500);
        return;
    }
    with_user_token(this, [this, text](const QString &token) {
        if (m_post_running)
            return;
        if (token.isEmpty()) {
            ask_login();
            return;
        }
        send_post(token, text, m_reply_id, m_reply_url, true);
    });
}

// Resets the whole reply state, not only the visible bar; send_post() uses it too, after a reply
// was accepted.
void MessageBoardDialog::cancel_reply()
{
    m_reply_bar->hide();
    m_reply_id.clear();
    m_reply_url.clear();
    m_reply_input->clear();
}

// The common end of posting and replying. One flag covers both, so a reply cannot go out while a
// new message is being sent, and the reverse. The callers have checked the token, the length and
// the address before this point.
void MessageBoardDialog::send_post(const QString &token, const QString &text, const QString &parent_id,
                                   const QString &url, bool is_reply)
{
    m_post_running = true;
    QPushButton *button = is_reply ? m_reply_submit : m_submit;
    button->setEnabled(false);
    run_board_post(
        token, text, parent_id, url,
        [this, button, is_reply](const QVariant &result, const QString &error) {
            // Cleared before anything else, since load_page() below enables the submit button
            // according to this flag.
            m_post_running = false;
            button->setEnabled(true);
            if (!error.isEmpty()) {
                show_toast(this, QStringLiteral("提交失败：") + error, 3500);
                emit post_finished(false);
                return;
            }
            const QJsonObject answer = result.toJsonObject();
            QString data = json_text(answer.value(QStringLiteral("data")));
            if (!json_truthy(answer.value(QStringLiteral("code")))) {
                // The reason is taken from "data", then from server_message(), and last from a
                // fixed text, so the toast never ends after the colon.
                if (data.isEmpty())
                    data = server_message(answer);
                show_toast(
                    this, QStringLiteral("提交失败：") + (data.isEmpty() ? QStringLiteral("未知原因") : data),
                    3000);
                emit post_finished(false);
                return;
            }
            show_toast(this, data.isEmpty() ? QStringLiteral("已提交，等待审核") : data, 2600);
            // The text is cleared only after the server accepted it; on a failure it stays for
            // another try.
            if (is_reply)
                cancel_reply();
            else
                m_input->clear();
            load_page(1);
            emit post_finished(true);
        },
        this);
}

// ---- emoji and pictures ------------------------------------------------------------------------

void MessageBoardDialog::open_emoji_picker()
{
    if (m_picker) {
        m_picker->raise();
        return;
    }
    m_picker = new EmojiPicker(m_emoji_dir, this);
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_picker.data(), &EmojiPicker::picked, this, &MessageBoardDialog::insert_emoji);
    m_picker->open();
}

// Writes the emoji as its name in brackets, such as "[name]", at the cursor of the main input,
// replacing a selection. The focus returns there so that typing can go on.
void MessageBoardDialog::insert_emoji(const QString &name)
{
    m_input->textCursor().insertText(QLatin1Char('[') + name + QLatin1Char(']'));
    m_input->setFocus();
}

void MessageBoardDialog::choose_picture()
{
    // Asks for the login before the file chooser opens, so that nobody picks a picture in vain.
    with_user_token(this, [this](const QString &token) {
        if (token.isEmpty())
            ask_login();
        else
            open_picture_chooser();
    });
}

void MessageBoardDialog::open_picture_chooser()
{
    if (m_upload_running)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("选择图片"), QString(),
                                   QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, &MessageBoardDialog::upload_picture);
    // open() returns at once; the chosen path arrives through fileSelected, and a cancelled
    // chooser sends none.
    dialog->open();
}

void MessageBoardDialog::upload_picture(const QString &path)
{
    // The token is fetched again because the chooser may have stayed open for a long time and the
    // login may have changed since.
    with_user_token(this, [this, path](const QString &token) { upload_picture_with(token, path); });
}

void MessageBoardDialog::upload_picture_with(const QString &token, const QString &path)
{
    if (token.isEmpty()) {
        ask_login();
        return;
    }
    if (m_upload_running || path.isEmpty())
        return;
    m_upload_running = true;
    m_picture_button->setEnabled(false);
    // A fresh object for each upload, shared with the worker, so figures from the previous one
    // cannot show up in the bar.
    m_upload_progress = std::make_shared<UploadProgress>();
    m_upload_bar->setRange(0, 0); // busy until the first bytes are out
    m_upload_bar->show();
    m_upload_poll.start();
    show_toast(this, QStringLiteral("图片上传中…"), 2500);
    run_board_upload(
        token, path, m_upload_progress,
        [this](const QVariant &result, const QString &error) {
            // This cleanup stands before the error checks so that each outcome hides the bar and
            // makes the next upload possible.
            m_upload_running = false;
            m_upload_poll.stop();
            m_upload_bar->hide();
            m_picture_button->setEnabled(true);
            m_upload_progress.reset();
            if (!error.isEmpty()) {
                show_toast(this, QStringLiteral("上传失败：") + error, 3500);
                emit upload_finished(false);
                return;
            }
            const QJsonObject answer = result.toJsonObject();
            if (!json_truthy(answer.value(QStringLiteral("success")))) {
                const QString message = json_text(answer.value(QStringLiteral("message")));
                show_toast(this,
                           QStringLiteral("上传失败：") +
                               (message.isEmpty() ? QStringLiteral("未知错误") : message),
                           3000);
                emit upload_finished(false);
                return;
            }
            const QString url =
                json_text(answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("url")));
            // A success without an address counts as a failure, because there would be nothing to
            // insert into the message.
            if (url.isEmpty()) {
                show_toast(this, QStringLiteral("上传失败：未返回地址"), 3000);
                emit upload_finished(false);
                return;
            }
            // The picture goes on a line of its own after the existing text: "你好" becomes "你好", a
            // line break and the picture mark with its address. setPlainText() puts the cursor at
            // the start, hence the move to the end.
            QString text = m_input->toPlainText();
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            m_input->setPlainText(text + QStringLiteral("![图片](") + url + QLatin1Char(')'));
            m_input->moveCursor(QTextCursor::End);
            show_toast(this, QStringLiteral("✅ 图片已上传，随留言一起提交"), 2600);
            emit upload_finished(true);
        },
        this);
}

// Returns while the board is still open. The dialog deletes itself when closed, so the caller must
// not delete it or use the pointer after that.
QWidget *open_message_board(QWidget *parent)
{
    auto *dialog = new MessageBoardDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

} // namespace vexlo::account
