/*
 * Creates a confirm and a cancel button and lines them up behind a stretch that takes the spare
 * width, then hands the pointers back for the caller to wire up.
 */
#include "dialog_buttons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace vexlo {

OkCancelRow make_ok_cancel_row(QWidget *owner)
{
    OkCancelRow row;
    row.layout = new QHBoxLayout();
    row.layout->addStretch(1);
    row.ok = new QPushButton(QStringLiteral("确定"), owner);
    row.ok->setObjectName(QStringLiteral("ok_button"));
    row.ok->setDefault(true);
    row.cancel = new QPushButton(QStringLiteral("取消"), owner);
    row.cancel->setObjectName(QStringLiteral("cancel_button"));
    row.layout->addWidget(row.ok);
    row.layout->addWidget(row.cancel);
    return row;
}

} // namespace vexlo
