// The account strip: its two forms, its buttons and what they do.
#include "user_center_bar.h"

#include "account_http.h"
#include "background_call.h"
#include "checkin.h"
#include "login_dialog.h"
#include "message_board_dialog.h"
#include "message_render.h"
#include "toast.h"
#include "ui/plain_label.h"
#include "ui/theme.h"
#include "user_store.h"

#include <QBoxLayout>
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

#include <exception>

namespace vexlo::account {

namespace {

// Builds the account strip from the stored login and runs its actions. rebuild() is the centre:
// construction, showing, user_changed and a missing token all lead to it, and it replaces the old
// buttons with new ones. For a logged-in record it then starts verify_login(), whose token goes on
// to refresh_with() and apply_me(); a changed record is saved, which announces the change and
// rebuilds again. Answers may arrive after a rebuild, so callbacks reach the buttons through the
// members instead of captured pointers, and the running flags outlive the buttons. The dialog
// openers are shared by all strips.
DialogOpener &board_opener()
{
    static DialogOpener o = [](QWidget *parent) { return open_message_board(parent); };
    return o;
}

DialogOpener &favourites_opener()
{
    static DialogOpener o;
    return o;
}

QString or_dash(const QJsonValue &v)
{
    const QString s = json_text(v);
    return s.isEmpty() ? QStringLiteral("—") : s;
}

// Success returns from inside the try, so the toast is reached only with an error text set. With
// no board opener, for instance, the user reads 留言板打开失败：留言板暂不可用. Exceptions stop here and do not
// escape into Qt's signal delivery.
void open_community(QWidget *bar, const DialogOpener &opener, const QString &failure_prefix,
                    const QString &missing)
{
    QString error;
    if (!opener) {
        error = missing;
    } else {
        try {
            opener(bar->window());
            return;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
    }
    show_toast(bar, failure_prefix + error, 3000);
}

} // namespace

// Takes effect at the next click, because the opener is looked up then; no strip has to be
// rebuilt.
void set_message_board_opener(DialogOpener opener)
{
    board_opener() = std::move(opener);
}

// An empty opener is accepted and brings back the notice in open_favourites().
void set_favourites_opener(DialogOpener opener)
{
    favourites_opener() = std::move(opener);
}

UserCenterBar::UserCenterBar(QWidget *parent, bool vertical) : QWidget(parent), m_vertical(vertical)
{
    setObjectName(QStringLiteral("user_center_bar"));
    // A QWidget subclass needs this attribute to paint a style sheet background. The
    // #user_center_bar selector below keeps that background and border off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    m_layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    if (vertical) {
        setStyleSheet(QStringLiteral("QWidget#user_center_bar { background: transparent; }"));
        m_layout->setContentsMargins(8, 6, 8, 4);
        m_layout->setSpacing(4);
    } else {
        setStyleSheet(QStringLiteral("QWidget#user_center_bar { background: rgba(255,255,255,0.92); "
                                     "border: 1px solid #e0e0e0; border-radius: 8px; }"));
        m_layout->setContentsMargins(10, 6, 10, 6);
        m_layout->setSpacing(8);
    }
    connect(&UserEvents::instance(), &UserEvents::user_changed, this, [this] {
        // Cleared before the rebuild, because login_record() hides the stored record while the
        // flag is set and a fresh login would still show as 未登录.
        m_token_missing = false;
        rebuild();
    });
    rebuild();
}

void UserCenterBar::showEvent(QShowEvent *event)
{
    // A strip coming back into view also rechecks the token and refreshes the record, since
    // rebuild() ends with that when there is a login.
    QWidget::showEvent(event);
    rebuild();
}

// Appends the button to the layout, so the order of calls in rebuild() is the order on screen. The
// colours are fixed at creation, hence the full rebuild on a theme change.
QPushButton *UserCenterBar::make_button(const QString &text, bool accent)
{
    auto *b = new QPushButton(text, this);
    const QString size = m_vertical ? QStringLiteral("12px") : QStringLiteral("13px");
    // Colours of the current theme (the strip is rebuilt when the theme changes).
    const Palette c = tc();
    if (accent)
        b->setStyleSheet(QStringLiteral("QPushButton { background: %2; color: %3; font-weight: bold; "
                                        "border: none; border-radius: 4px; padding: 2px 8px; font-size: %1; }"
                                        "QPushButton:hover { background: %4; }")
                             .arg(size, c.value(QStringLiteral("accent")),
                                  c.value(QStringLiteral("accent_text")),
                                  c.value(QStringLiteral("accent_hover"))));
    else
        b->setStyleSheet(QStringLiteral("QPushButton { background: %2; color: %3; border: 1px solid %4; "
                                        "border-radius: 4px; padding: 2px 8px; font-size: %1; }"
                                        "QPushButton:hover { background: %5; }")
                             .arg(size, c.value(QStringLiteral("card_bg")), c.value(QStringLiteral("text")),
                                  c.value(QStringLiteral("border")), c.value(QStringLiteral("btn_hover"))));
    if (m_vertical)
        b->setFixedHeight(30);
    m_layout->addWidget(b);
    return b;
}

void UserCenterBar::rebuild()
{
    // takeAt() gives up the layout item but does not delete its widget, so both are disposed of
    // here. The widget goes through deleteLater() because a rebuild may run while one of its
    // signals is still being delivered.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide(); // gone from the strip now, whenever the deletion itself runs
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets live on until the event loop deletes them; null members keep late callbacks
    // from writing to them.
    m_status = m_checkin = m_board = m_favs = nullptr;
    m_menu = nullptr;
    m_session_note = nullptr;

    // The secret store is not read here (it may take seconds); the token is checked afterwards
    // and a login that could not be kept shows as 未登录.
    const auto user = login_record();
    if (!user) {
        m_status = make_button(QStringLiteral("🔐 未登录"), true);
        m_status->setToolTip(QStringLiteral("点击登录\n登录后可用留言板 · 每日签到得积分"));
        connect(m_status, &QPushButton::clicked, this, &UserCenterBar::open_login);
    } else {
        m_status = make_button(QStringLiteral("✅ 已登录"), false);
        // Nickname, points and level are the server's text.
        m_status->setToolTip(
            plain_tooltip(QStringLiteral("账号: ") + or_dash(user->value(QStringLiteral("username"))) +
                          QStringLiteral("\n积分: ") + or_dash(user->value(QStringLiteral("points"))) +
                          QStringLiteral("\n等级: ") + or_dash(user->value(QStringLiteral("level"))) +
                          QStringLiteral("\n（点击可刷新积分 / 重新登录 / 退出）")));
        // The menu belongs to the button, so it goes with it at the next rebuild.
        m_menu = new QMenu(m_status);
        m_menu->addAction(QStringLiteral("🔄 刷新积分"), this, &UserCenterBar::refresh_user);
        m_menu->addAction(QStringLiteral("🔐 重新登录"), this, &UserCenterBar::open_login);
        m_menu->addSeparator();
        m_menu->addAction(QStringLiteral("🚪 退出登录"), this, &UserCenterBar::ask_logout);
        // popup() rather than QPushButton::setMenu, whose menu runs a nested event loop.
        connect(m_status, &QPushButton::pressed, m_menu, [this] {
            if (m_menu && m_status)
                m_menu->popup(m_status->mapToGlobal(QPoint(0, m_status->height())));
        });
        show_avatar(json_text(user->value(QStringLiteral("avatar"))));
        // Added here so that the note sits between the status button and the check-in button.
        if (!token_persisted()) {
            // Said where the user looks, not only on standard error.
            m_session_note = new QLabel(QStringLiteral("⚠ 登录仅本次有效"), this);
            m_session_note->setToolTip(
                QStringLiteral("系统密钥环不可用，登录状态没有保存，下次启动需要重新登录"));
            m_session_note->setStyleSheet(QStringLiteral("QLabel { color: #E65100; font-size: 12px; }"));
            m_session_note->setWordWrap(true);
            m_layout->addWidget(m_session_note);
        }
    }
    // A check-in begun before this rebuild may still be under way, so the new button takes over
    // the busy text and the disabled state from the flag.
    m_checkin = make_button(m_checkin_running ? QStringLiteral("签到中…") : QStringLiteral("📅 签到"), false);
    m_checkin->setEnabled(!m_checkin_running);
    connect(m_checkin, &QPushButton::clicked, this, &UserCenterBar::start_checkin);
    m_board = make_button(QStringLiteral("📮 留言板"), false);
    connect(m_board, &QPushButton::clicked, this, &UserCenterBar::open_message_board);
    m_favs = make_button(QStringLiteral("⭐ 我的收藏"), false);
    connect(m_favs, &QPushButton::clicked, this, &UserCenterBar::open_favourites);

    // Runs only with a usable record. Once m_token_missing is set, user is empty here, so the
    // rebuild made by verify_login() does not start another check.
    if (user)
        verify_login();
}

std::optional<QJsonObject> UserCenterBar::login_record() const
{
    auto user = m_token_missing ? std::nullopt : stored_user_record();
    // A record without a token reference has no login to use.
    if (user && user->value(QStringLiteral("token_ref")).toString().isEmpty())
        user.reset();
    return user;
}

// An empty token with a record still stored means the login cannot be used: the flag is set and
// one rebuild shows the logged-out form. A token that is there is used at once to refresh the
// record.
void UserCenterBar::verify_login()
{
    load_token_async(this, [this](const QString &token) {
        if (token.isEmpty()) {
            if (!m_token_missing && stored_user_record()) {
                m_token_missing = true;
                rebuild();
            }
            return;
        }
        refresh_with(token);
    });
}

void UserCenterBar::open_login()
{
    // m_login is a QPointer and turns null when the closed dialog deletes itself; until then a
    // second request brings the open dialog forward instead of stacking another.
    if (m_login) {
        m_login->raise();
        m_login->activateWindow();
        return;
    }
    m_login = new LoginDialog(window());
    m_login->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_login.data(), &QDialog::accepted, this, &UserCenterBar::login_accepted);
    m_login->open();
}

// The rebuild comes first, so that start_checkin() marks the new button as busy and not one about
// to be deleted.
void UserCenterBar::login_accepted()
{
    rebuild();
    show_toast(this, QStringLiteral("✅ 登录成功，欢迎回来！"), 2600);
    start_checkin();
}

void UserCenterBar::start_checkin()
{
    if (m_checkin_running)
        return;
    if (!login_record()) {
        open_login();
        return;
    }
    // Set before the token is loaded, so a second click in the meantime is dropped. Every later
    // path in checkin_with() must clear it again, or the button stays disabled across rebuilds.
    m_checkin_running = true;
    if (m_checkin) {
        m_checkin->setEnabled(false);
        m_checkin->setText(QStringLiteral("签到中…"));
    }
    load_token_async(this, [this](const QString &token) { checkin_with(token); });
}

void UserCenterBar::checkin_with(const QString &token)
{
    // The record named a login but no token came back: the button is released first, then the user
    // is asked to log in.
    if (token.isEmpty()) {
        m_checkin_running = false;
        if (m_checkin) {
            m_checkin->setEnabled(true);
            m_checkin->setText(QStringLiteral("📅 签到"));
        }
        open_login();
        return;
    }
    run_checkin(
        token,
        [this, token](const QVariant &result, const QString &error) {
            // Cleared before the result is applied, so that a rebuild caused by handling it draws
            // the button ready again and not as 签到中….
            m_checkin_running = false;
            if (m_checkin) {
                m_checkin->setEnabled(true);
                m_checkin->setText(QStringLiteral("📅 签到"));
            }
            apply_checkin_result(this, token, result, error, CheckinSource::Strip);
        },
        this);
}

void UserCenterBar::refresh_user()
{
    load_token_async(this, [this](const QString &token) { refresh_with(token); });
}

void UserCenterBar::refresh_with(const QString &token)
{
    // One refresh at a time: a request made while another runs is dropped, not queued. This also
    // covers several rebuilds in quick succession, each of which asks for a refresh.
    if (m_refresh_running || token.isEmpty())
        return;
    m_refresh_running = true;
    run_me(
        token,
        [this, token](const QVariant &result, const QString &error) {
            // Cleared before apply_me(), whose save can rebuild the strip and ask for the next
            // refresh.
            m_refresh_running = false;
            apply_me(token, result, error);
        },
        this);
}

void UserCenterBar::apply_me(const QString &token, const QVariant &result, const QString &error)
{
    if (!error.isEmpty())
        return; // refresh failures are silent
    const QJsonObject answer = result.toJsonObject();
    if (!json_truthy(answer.value(QStringLiteral("code"))))
        return;
    auto user = get_user();
    // The answer belongs to the login it was asked for; a logout or another login since wins.
    if (!user || user->value(QStringLiteral("token")).toString() != token)
        return;
    // Saving only when the merge reports true matters: a save leads to a rebuild, which refreshes
    // again, so an unconditional save would keep the strip asking the server without end.
    if (merge_user_fields(*user, answer.value(QStringLiteral("data")).toObject()))
        save_user(*user); // announces the change, which rebuilds every strip
}

void UserCenterBar::ask_logout()
{
    // open() returns at once and the answer arrives through finished; the login is cleared only on
    // Yes, so closing the box any other way keeps it.
    auto *box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("退出登录"),
                        QStringLiteral("确定退出当前账号吗？"), QMessageBox::Yes | QMessageBox::No, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UserCenterBar> self(this);
    connect(box, &QMessageBox::finished, this, [self](int result) {
        if (!self || result != QMessageBox::Yes)
            return;
        clear_user();
        self->rebuild();
        show_toast(self, QStringLiteral("已退出登录"), 2000);
    });
    box->open();
}

void UserCenterBar::open_message_board()
{
    open_community(this, board_opener(), QStringLiteral("留言板打开失败："),
                   QStringLiteral("留言板暂不可用"));
}

void UserCenterBar::open_favourites()
{
    // Checked ahead of open_community(), which would word a missing opener as a failure.
    if (!favourites_opener()) {
        // Not a failure: the favourites dialog is not part of this build yet.
        show_toast(this, QStringLiteral("⭐ 我的收藏即将推出，敬请期待"), 2600);
        return;
    }
    open_community(this, favourites_opener(), QStringLiteral("我的收藏打开失败："),
                   QStringLiteral("收藏暂不可用"));
}

void UserCenterBar::show_avatar(const QString &address)
{
    if (address.isEmpty() || !m_status)
        return;
    // The same address is not fetched twice. After a rebuild the kept picture goes onto the new
    // button; a null m_avatar here means the fetch is still running, and its callback will set the
    // icon.
    if (address == m_avatar_url) {
        if (!m_avatar.isNull())
            m_status->setIcon(QIcon(m_avatar));
        return; // shown, or on its way
    }
    m_avatar_url = address;
    m_avatar = QPixmap();
    const QString base = content_base();
    // The work step uses only copied strings and a QImage; the QPixmap, which Qt ties to the GUI
    // thread, is made in the result step. Scaling by expanding fills 48×48 and lets the longer
    // side run over: a 100×50 picture becomes 96×48.
    new BackgroundCall(
        [base, address] {
            // Through the picture proxy, like every picture named by the server.
            const QString abs = absolute_address(address, base);
            const QImage img = QImage::fromData(http_get_bytes(base, imgproxy(base, abs), 20));
            if (img.isNull())
                throw AccountError(QStringLiteral("不是图片"));
            return QVariant(img.scaled(48, 48, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
        },
        [this, address](const QVariant &result, const QString &error) {
            // Compared with the latest request, so a slow answer for an earlier address cannot
            // replace the newer picture or clear its address.
            if (address != m_avatar_url)
                return; // another user's picture was asked for since
            if (!error.isEmpty()) {
                m_avatar_url.clear(); // silent; tried again at the next rebuild
                return;
            }
            m_avatar = QPixmap::fromImage(result.value<QImage>());
            // Only on the logged-in button: a login found unusable meanwhile shows 未登录 without it.
            if (m_status && login_record())
                m_status->setIcon(QIcon(m_avatar));
        },
        this);
}

// Gives the vertical form; the constructor's own default is the horizontal one.
UserCenterBar *create_account_bar(QWidget *parent)
{
    return new UserCenterBar(parent, true);
}

} // namespace vexlo::account
