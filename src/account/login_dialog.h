// LoginDialog: account and password for the content server's member system. Accepted once the
// login succeeded and the record is stored. Open it with open() (window-modal, no nested loop).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexlo::account {

class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);

    QLineEdit *account_edit() const { return m_account; }
    QLineEdit *password_edit() const { return m_password; }
    QPushButton *login_button() const { return m_login; }
    QLabel *register_link() const { return m_register; }

    // What "登 录" does; ignored while a login runs.
    void submit();

private:
    void finish(const QVariant &result, const QString &error);

    QLineEdit *m_account = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_login = nullptr;
    QLabel *m_register = nullptr;
    bool m_busy = false;
};

} // namespace vexlo::account
