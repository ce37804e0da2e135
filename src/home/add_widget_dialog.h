// The dialog that lists every registered widget kind; kinds already on the page are disabled.
#pragma once

#include "widget_registry.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QPushButton;

namespace vexlo {

class AddWidgetDialog : public QDialog
{
    Q_OBJECT
public:
    // `shown`: type names with a visible record.
    AddWidgetDialog(const QList<WidgetKind> &kinds, const QStringList &shown, QWidget *parent = nullptr);

    // One button per kind, in registry order; the type name is the button's "type_name" property.
    const QList<QPushButton *> &kind_buttons() const { return m_buttons; }
    // 1, or 2 when one column of entries would not fit the screen's height.
    int columns() const { return m_columns; }
    static constexpr int ENTRY_HEIGHT = 30;

Q_SIGNALS:
    void kind_chosen(const QString &type_name);

private:
    QList<QPushButton *> m_buttons;
    int m_columns = 1;
};

} // namespace vexlo
