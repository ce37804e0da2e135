// The dialog that adds a tab to a content page: a name and an optional note.
#pragma once

#include <QDialog>

class QLineEdit;

namespace vexlo {

class ContentTabDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ContentTabDialog(QWidget *parent = nullptr);

    QLineEdit *name_edit() const { return m_name; }
    QLineEdit *memo_edit() const { return m_memo; }
    QString name() const;
    QString memo() const;

private:
    QLineEdit *m_name = nullptr;
    QLineEdit *m_memo = nullptr;
};

} // namespace vexlo
