// The base of every home-page widget kind. A widget is built with its widget record, the live
// record inside the configuration store, so that its settings are edited where they are saved.
#pragma once

#include "core/nav_model.h"

#include <QJsonValue>
#include <QString>
#include <QWidget>

class QMenu;

namespace vexlo {

class BaseContentWidget : public QWidget
{
    Q_OBJECT
public:
    explicit BaseContentWidget(WidgetRecordPtr record, QWidget *parent = nullptr);
    ~BaseContentWidget() override;

    // Builds the interface once (init_ui). A virtual call from the constructor would not reach the
    // derived class, so whoever constructs a widget calls this; create_widget() does.
    void build();
    bool is_built() const { return m_built; }

    const WidgetRecordPtr &record() const { return m_record; }
    // The record's `id`, or "".
    QString widget_id() const;

    // The record's value for `key` (its own settings; "id", "type", "order" and "visible" read the
    // record's fields), or `fallback` when absent.
    QJsonValue get_config(const QString &key, const QJsonValue &fallback = QJsonValue()) const;
    // Writes a setting into the record without saving. The four record keys are refused (they
    // would be overwritten by the record's fields when it is written), as is a widget without a
    // record.
    bool set_config(const QString &key, const QJsonValue &value);
    // Writes a setting and saves: into this record and into the store's home widget record with
    // the same id (normally the same object), then the whole configuration. False when the save
    // failed.
    bool store_config(const QString &key, const QJsonValue &value);
    // Saves the configuration as it is in memory.
    bool save_config();

    // Optional operations the frame uses when a kind offers them.
    virtual void refresh_theme() {}
    // Hands running state to another instance of the same kind; `fullscreen` true when `target` is
    // the enlarged view, false when the state goes back to the card.
    virtual void copy_state_to(BaseContentWidget *target, bool fullscreen);
    virtual void copy_state_from(BaseContentWidget *source);
    // Kind-specific entries of the card's context menu (inserted after "设置").
    virtual void add_card_menu_entries(QMenu *menu);
    // Stores edits still waiting for a deferred save. Called before another instance takes over
    // the record and when the widget goes away, so that no typed text is lost.
    virtual void flush_pending() {}
    // Work under way that rebuilding the widget would cut off (a backup, an extraction, a
    // conversion, playback). The home page reports itself busy while any of its widgets is.
    virtual bool is_busy() const { return false; }

protected:
    // Builds the widget's interface; the base builds nothing.
    virtual void init_ui() {}

private:
    WidgetRecordPtr m_record;
    bool m_built = false;
};

} // namespace vexlo
