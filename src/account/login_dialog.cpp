// The login dialog: layout, the login request and storing its answer.
#include "login_dialog.h"

#include "account_http.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "toast.h"
#include "ui/open_address.h"
#include "user_store.h"

#include <QFont>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

namespace vexlo::account {

// Asks for an account and a password, sends them in one login request and stores the returned
// member record. The constructor lays out the form and leads the button and the Enter key to
// submit(), which checks the input, locks the form and starts run_login(). The answer comes back
// in finish(), which unlocks the form first and then either saves the record and accepts, or shows
// the reason and leaves the dialog open for another try. m_busy spans the time between the two, so
// one request runs at a time.
LoginDialog::LoginDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("登录Vexlo会员"));
    setModal(true);
    setFixedSize(380, 250);
    const QString base = content_base();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);

    auto *heading =
        new QLabel(QStringLiteral("🔐 登录原站会员（") + QUrl(base).host() + QStringLiteral("）"), this);
    QFont font(QStringLiteral("Microsoft YaHei"), 13);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);

    auto *hint = new QLabel(QStringLiteral("登录后可使用留言板、每日签到得积分（与手机版互通）"), this);
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_account = new QLineEdit(this);
    m_account->setPlaceholderText(QStringLiteral("邮箱 / 用户名 / 手机号"));
    layout->addWidget(m_account);

    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("密码"));
    layout->addWidget(m_password);

    auto *row = new QHBoxLayout;
    m_register =
        new QLabel(QStringLiteral("<a href=\"register\" style=\"color:#2196F3; text-decoration:none;\">"
                                  "没有账号？去网页注册 ›</a>"),
                   this);
    m_register->setTextFormat(Qt::RichText);
    m_register->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The href is only a marker: the handler ignores it and opens the register page under the same
    // base whose host the heading shows.
    connect(m_register, &QLabel::linkActivated, this,
            [this, base] { open_web_address(QUrl(base + QStringLiteral("/?member/register")), this); });
    row->addWidget(m_register);
    row->addStretch(1);
    m_login = new QPushButton(QStringLiteral("登 录"), this);
    m_login->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取 消"), this);
    row->addWidget(m_login);
    row->addWidget(cancel);
    layout->addLayout(row);

    connect(m_login, &QPushButton::clicked, this, &LoginDialog::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginDialog::submit);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginDialog::submit()
{
    if (m_busy)
        return;
    // Spaces around the account are dropped, but the password goes out exactly as typed, since a
    // space may belong to it.
    const QString account = m_account->text().trimmed();
    const QString password = m_password->text();
    if (account.isEmpty() || password.isEmpty()) {
        show_toast(this, QStringLiteral("请输入账号和密码"), 2000);
        return;
    }
    m_busy = true;
    m_login->setEnabled(false);
    m_login->setText(QStringLiteral("登录中…"));
    run_login(
        account, password, [this](const QVariant &result, const QString &error) { finish(result, error); },
        this);
}

void LoginDialog::finish(const QVariant &result, const QString &error)
{
    m_busy = false;
    m_login->setEnabled(true);
    m_login->setText(QStringLiteral("登 录"));
    if (!error.isEmpty()) {
        // The reason names the network failure, or says why the server refused.
        show_toast(this, QStringLiteral("登录失败：") + error, 3000);
        return;
    }
    const QJsonObject answer = result.toJsonObject();
    if (json_truthy(answer.value(QStringLiteral("code")))) {
        // The token stands beside "data" in the answer, not inside it, so it is copied into the
        // record before saving; insert() replaces a "token" that "data" may already hold.
        QJsonObject record = answer.value(QStringLiteral("data")).toObject();
        record.insert(QStringLiteral("token"), json_text(answer.value(QStringLiteral("token"))));
        save_user(record);
        m_password->clear();
        accept();
        return;
    }
    // "data" takes precedence as the reason for a refusal; server_message() and then the fixed
    // text are used only when the answer has no such key.
    QString reason = answer.contains(QStringLiteral("data")) ? json_text(answer.value(QStringLiteral("data")))
                                                             : server_message(answer);
    if (reason.isEmpty() && !answer.contains(QStringLiteral("data")))
        reason = QStringLiteral("未知原因");
    show_toast(this, QStringLiteral("登录失败：") + reason, 3000);
}

} // namespace vexlo::account
