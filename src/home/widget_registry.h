// The registry of widget kinds: type name, display name, icon and constructor of each kind. A kind
// registers itself once (register_widget) and the home page finds it by the `type` of a record.
#pragma once

#include "core/nav_model.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <type_traits>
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
    // Settings a record of this kind receives once, when the user adds the widget (keys the record
    // already holds are kept). Fixes defaults that would otherwise be recomputed at every build.
    std::function<QJsonObject()> initial_settings = nullptr;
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

template <class T, class = void> struct has_initial_settings : std::false_type
{
};
template <class T>
struct has_initial_settings<T, std::void_t<decltype(T::initial_settings())>> : std::true_type
{
};

// Registers a class derived from BaseContentWidget that declares static TYPE_NAME, DISPLAY_NAME and
// ICON (const char * in UTF-8) and a constructor (WidgetRecordPtr, QWidget *). A class may also
// declare `static QJsonObject initial_settings()` (see WidgetKind).
template <class T> bool register_widget()
{
    WidgetKind kind{QString::fromUtf8(T::TYPE_NAME), QString::fromUtf8(T::DISPLAY_NAME),
                    QString::fromUtf8(T::ICON),
                    [](const WidgetRecordPtr &record, QWidget *parent) -> BaseContentWidget * {
                        return new T(record, parent);
                    },
                    {}};
    if constexpr (has_initial_settings<T>::value)
        kind.initial_settings = &T::initial_settings;
    return register_widget(kind);
}

// Gives a record just added by the user its kind's initial settings (keys it holds are kept).
// True when the record changed.
bool apply_initial_settings(WidgetRecord &record);

// Display name of a kind, or the type itself when it is not registered.
QString get_type_name(const QString &type_name);

// A built widget for the record's type (init_ui done), or null for an unregistered type.
BaseContentWidget *create_widget(const WidgetRecordPtr &record, QWidget *parent = nullptr);

} // namespace vexlo
