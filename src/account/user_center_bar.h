// UserCenterBar: the account strip (login state, check-in, message board, favourites). The sidebar
// shows it vertically at its foot; other pages may show it horizontally.
#pragma once

#include "login_dialog.h"

#include <QPixmap>
#include <QPointer>
#include <QJsonObject>
#include <QWidget>

#include <optional>

#include <functional>

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace vexlo::account {


// Opens a community dialog (message board, favourites) for `parent` and returns it; throws
// std::exception with a message when it cannot. The dialogs are provided by their own units.
using DialogOpener = std::function<QWidget *(QWidget *parent)>;
void set_message_board_opener(DialogOpener opener);
void set_favourites_opener(DialogOpener opener);

class UserCenterBar : public QWidget
{
    Q_OBJECT
public:
    explicit UserCenterBar(QWidget *parent = nullptr, bool vertical = false);

    // Rebuilds the buttons from the stored record; when logged in, refreshes the record afterwards.
    void rebuild();
    // The buttons take the theme's colours; the window calls this after a theme change.
    Q_INVOKABLE void refresh_theme() { rebuild(); }

    // Actions of the strip.
    void open_login();
    void start_checkin();
    void refresh_user();
    void ask_logout();
    void open_message_board();
    void open_favourites();

    // The parts as now built (tests).
    QPushButton *status_button() const { return m_status; }
    QPushButton *checkin_button() const { return m_checkin; }
    QPushButton *board_button() const { return m_board; }
    QPushButton *favourites_button() const { return m_favs; }
    QMenu *account_menu() const { return m_menu; }
    LoginDialog *login_dialog() const { return m_login.data(); }
    // The note shown while the login is kept for this run only (null otherwise).
    QLabel *session_note() const { return m_session_note; }
    // The avatar shown on the status button once fetched (null before).
    QPixmap avatar() const { return m_avatar; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *make_button(const QString &text, bool accent);
    void login_accepted();
    void apply_me(const QString &token, const QVariant &result, const QString &error);
    void show_avatar(const QString &address);
    // The stored record when it names a login (its token is checked in the background).
    std::optional<QJsonObject> login_record() const;
    void verify_login();
    void checkin_with(const QString &token);
    void refresh_with(const QString &token);

    bool m_vertical = false;
    QBoxLayout *m_layout = nullptr;
    QPushButton *m_status = nullptr;
    QPushButton *m_checkin = nullptr;
    QPushButton *m_board = nullptr;
    QPushButton *m_favs = nullptr;
    QMenu *m_menu = nullptr;
    QPointer<LoginDialog> m_login;
    bool m_checkin_running = false;
    bool m_refresh_running = false;
    QLabel *m_session_note = nullptr;
    QString m_avatar_url; // the address m_avatar was fetched from, or is being fetched from
    QPixmap m_avatar;
    // The record is stored but its token is not (the secret store could not keep it).
    bool m_token_missing = false;
};

// The strip for the sidebar's footer (Sidebar::set_footer_widget takes ownership).
UserCenterBar *create_account_bar(QWidget *parent = nullptr);

} // namespace vexlo::account
