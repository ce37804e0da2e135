// The registry of widget kinds: type name, display name, icon and constructor of each kind. A kind
// registers itself once (register_widget) and the home page finds it by the `type` of a record.
#pragma once

#include "core/nav_model.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace vexlo {

class BaseContentWidget;

using WidgetFactory = std::function<BaseContentWidget *(const WidgetRecordPtr &record, QWidget *parent)>;

struct WidgetKind
{
    QString type_name;
    QString display_name;
    QString icon = QStringLiteral("📦");
    WidgetFactory factory;
};

// The 16 kinds of the program in the order the add dialog lists them. Kinds are registered by
// their own modules at start-up in whatever order those are initialised; the registry keeps this
// order for the known names and puts other kinds after them in registration order.
const QStringList &widget_kind_order();

class WidgetRegistry
{
public:
    // Stores the kind under its type name. A kind with a name already present replaces the earlier
    // one in its place. A kind without a type name or constructor is refused.
    bool add(const WidgetKind &kind);
    const WidgetKind *find(const QString &type_name) const;
    bool contains(const QString &type_name) const { return find(type_name) != nullptr; }
    QList<WidgetKind> kinds() const;
    QStringList type_names() const;
    int size() const { return static_cast<int>(m_kinds.size()); }
    void clear() { m_kinds.clear(); }

private:
    std::vector<WidgetKind> m_kinds;
};

// The process-wide registry (GUI thread; filled at start-up, never from static initialisers).
extern WidgetRegistry COMPONENT_REGISTRY;
extern WidgetRegistry &WIDGET_REGISTRY;

bool register_widget(const WidgetKind &kind);

// Registers a class derived from BaseContentWidget that declares static TYPE_NAME, DISPLAY_NAME and
// ICON (const char * in UTF-8) and a constructor (WidgetRecordPtr, QWidget *).
template <class T> bool register_widget()
{
    return register_widget(WidgetKind{
        QString::fromUtf8(T::TYPE_NAME), QString::fromUtf8(T::DISPLAY_NAME), QString::fromUtf8(T::ICON),
        [](const WidgetRecordPtr &record, QWidget *parent) -> BaseContentWidget * {
            return new T(record, parent);
        }});
}

// Display name of a kind, or the type itself when it is not registered.
QString get_type_name(const QString &type_name);

// A built widget for the record's type (init_ui done), or null for an unregistered type.
BaseContentWidget *create_widget(const WidgetRecordPtr &record, QWidget *parent = nullptr);

} // namespace vexlo
