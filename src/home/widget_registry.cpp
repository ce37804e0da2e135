// Registry of widget kinds, ordered by the program's list of kinds.
#include "widget_registry.h"

#include "base_content_widget.h"

#include <climits>

namespace vexlo {

// Keeps the widget kinds in one global list, sorted as they are added, and builds widgets from it.
// A record's type is looked up by name, and the factory found there makes the instance, which is
// then built. Kinds have to be added before a record of their type is shown, as an unknown type
// yields no widget.
WidgetRegistry COMPONENT_REGISTRY;
WidgetRegistry &WIDGET_REGISTRY = COMPONENT_REGISTRY;

const QStringList &widget_kind_order()
{
    static const QStringList order{
        QStringLiteral("notepad"),     QStringLiteral("musicbox"),      QStringLiteral("todo"),
        QStringLiteral("countdown"),   QStringLiteral("datedisplay"),   QStringLiteral("sysmonitor"),
        QStringLiteral("quicklaunch"), QStringLiteral("qrcode"),        QStringLiteral("quickbatch"),
        QStringLiteral("iconextract"), QStringLiteral("videoconvert"),  QStringLiteral("announcement"),
        QStringLiteral("autobackup"),  QStringLiteral("taskcountdown"), QStringLiteral("imagebatch"),
        QStringLiteral("autoextract"),
    };
    return order;
}

namespace {
// A name outside the list gets the largest rank and so sorts after the known ones.
int rank_of(const QString &type_name)
{
    const int i = widget_kind_order().indexOf(type_name);
    return i < 0 ? INT_MAX : i;
}
} // namespace

bool WidgetRegistry::add(const WidgetKind &kind)
{
    if (kind.type_name.isEmpty() || !kind.factory)
        return false;
    for (WidgetKind &k : m_kinds) {
        if (k.type_name == kind.type_name) {
            k = kind;
            return true;
        }
    }
    const int rank = rank_of(kind.type_name);
    auto pos = m_kinds.begin();
    while (pos != m_kinds.end() && rank_of(pos->type_name) <= rank)
        ++pos;
    m_kinds.insert(pos, kind);
    return true;
}

// The pointer leads into the vector, so it must not be kept across a later add() or clear().
const WidgetKind *WidgetRegistry::find(const QString &type_name) const
{
    for (const WidgetKind &k : m_kinds)
        if (k.type_name == type_name)
            return &k;
    return nullptr;
}

QList<WidgetKind> WidgetRegistry::kinds() const
{
    QList<WidgetKind> out;
    out.reserve(size());
    for (const WidgetKind &k : m_kinds)
        out.append(k);
    return out;
}

QStringList WidgetRegistry::type_names() const
{
    QStringList out;
    for (const WidgetKind &k : m_kinds)
        out.append(k.type_name);
    return out;
}

bool register_widget(const WidgetKind &kind)
{
    return COMPONENT_REGISTRY.add(kind);
}

QString get_type_name(const QString &type_name)
{
    const WidgetKind *k = COMPONENT_REGISTRY.find(type_name);
    return k && !k->display_name.isEmpty() ? k->display_name : type_name;
}

bool apply_initial_settings(WidgetRecord &record)
{
    const WidgetKind *k = COMPONENT_REGISTRY.find(record.type);
    if (!k || !k->initial_settings)
        return false;
    bool changed = false;
    const QJsonObject initial = k->initial_settings();
    for (auto it = initial.constBegin(); it != initial.constEnd(); ++it) {
        // A key held with a null value counts as missing and is filled in.
        const auto held = record.settings.constFind(it.key());
        if (held != record.settings.constEnd() && !held->isNull() && !held->isUndefined())
            continue;
        record.settings.insert(it.key(), it.value());
        changed = true;
    }
    return changed;
}

BaseContentWidget *create_widget(const WidgetRecordPtr &record, QWidget *parent)
{
    if (!record)
        return nullptr;
    const WidgetKind *k = COMPONENT_REGISTRY.find(record->type);
    if (!k)
        return nullptr;
    BaseContentWidget *w = k->factory(record, parent);
    // build() runs after the constructor has finished, so virtual calls made from it reach the
    // derived class.
    if (w)
        w->build();
    return w;
}

} // namespace vexlo
