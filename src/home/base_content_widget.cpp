// Record access and saving shared by all widget kinds.
#include "base_content_widget.h"

#include "core/config_manager.h"

#include <QDebug>

namespace vexlo {

namespace {
// Names the keys that get_config answers from the record's fields; the two lists must stay in
// step.
bool is_record_key(const QString &key)
{
    return key == QLatin1String("id") || key == QLatin1String("type") || key == QLatin1String("order") ||
           key == QLatin1String("visible");
}
} // namespace

BaseContentWidget::BaseContentWidget(WidgetRecordPtr record, QWidget *parent)
    : QWidget(parent), m_record(std::move(record))
{
}

BaseContentWidget::~BaseContentWidget() = default;

void BaseContentWidget::build()
{
    if (m_built)
        return;
    // Set before init_ui runs, so that a build() reached from inside it returns at once instead of
    // building twice.
    m_built = true;
    init_ui();
}

QString BaseContentWidget::widget_id() const
{
    return m_record ? m_record->id : QString();
}

QJsonValue BaseContentWidget::get_config(const QString &key, const QJsonValue &fallback) const
{
    if (!m_record)
        return fallback;
    // The fields are looked at before the settings, so an entry of the same name among the
    // settings is never returned.
    if (key == QLatin1String("id"))
        return m_record->id;
    if (key == QLatin1String("type"))
        return m_record->type;
    if (key == QLatin1String("order"))
        return m_record->order;
    if (key == QLatin1String("visible"))
        return m_record->visible;
    const auto it = m_record->settings.constFind(key);
    // Only a missing or undefined entry yields the fallback; a stored null is returned as null.
    if (it == m_record->settings.constEnd() || it->isUndefined())
        return fallback;
    return *it;
}

bool BaseContentWidget::set_config(const QString &key, const QJsonValue &value)
{
    if (!m_record || key.isEmpty())
        return false;
    if (is_record_key(key)) {
        qWarning().noquote() << "[Vexlo] 组件设置不能覆盖记录字段:" << key;
        return false;
    }
    m_record->settings.insert(key, value);
    return true;
}

bool BaseContentWidget::store_config(const QString &key, const QJsonValue &value)
{
    if (!set_config(key, value))
        return false;
    ConfigManager &config = ConfigManager::instance();
    // A record built outside the store (a copy) is mirrored into the stored one of the same id.
    for (const WidgetRecordPtr &stored : config.get_home_widgets()) {
        // The empty id is excluded because it would match every stored record that has none. The
        // loop does not stop at the first match, so records sharing the id are all updated.
        if (stored && stored != m_record && !m_record->id.isEmpty() && stored->id == m_record->id)
            stored->settings.insert(key, value);
    }
    // When saving fails, the new value still stays in the records in memory; nothing is rolled
    // back.
    return config.save();
}

bool BaseContentWidget::save_config()
{
    return ConfigManager::instance().save();
}

void BaseContentWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    Q_UNUSED(target)
    Q_UNUSED(fullscreen)
}

void BaseContentWidget::copy_state_from(BaseContentWidget *source)
{
    Q_UNUSED(source)
}

void BaseContentWidget::add_card_menu_entries(QMenu *menu)
{
    Q_UNUSED(menu)
}

} // namespace vexlo
