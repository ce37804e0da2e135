// The add-tab dialog of the content page.
#include "content_page_tab_dialog.h"

#include "ui/dialog_buttons.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexlo {

// Asks for the name and the note of a new tab in two line edits above an OK and Cancel row. The
// constructor builds and wires the whole form. The input is read back through name() and memo(),
// which trim at each call, so the edits themselves keep the text as typed.
ContentTabDialog::ContentTabDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("新增子栏目"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(360, 180);
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("tab_name_edit"));
    m_memo = new QLineEdit(this);
    m_memo->setObjectName(QStringLiteral("tab_memo_edit"));
    m_memo->setPlaceholderText(QStringLiteral("选填"));
    form->addRow(QStringLiteral("子栏目名称:"), m_name);
    form->addRow(QStringLiteral("备注:"), m_memo);
    root->addLayout(form);
    const OkCancelRow buttons = make_ok_cancel_row(this);
    root->addLayout(buttons.layout);
    // OK accepts without looking at the fields, so name() can still be empty afterwards.
    connect(buttons.ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString ContentTabDialog::name() const
{
    return m_name->text().trimmed();
}

QString ContentTabDialog::memo() const
{
    return m_memo->text().trimmed();
}

} // namespace vexlo
