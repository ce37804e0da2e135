// "countdown": days, hours, minutes and seconds to a chosen date and time, kept in the record's
// `target_date` (ISO 8601, to the second, without zone).
#pragma once

#include "base_content_widget.h"

#include <QDateTime>
#include <QJsonObject>

class QDateTimeEdit;
class QLabel;
class QTimer;

namespace vexlo {

// "已到期!" for s <= 0, else "<days>天 hh:mm:ss".
QString countdown_text(qint64 seconds);

class CountdownWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "countdown";
    static constexpr const char *DISPLAY_NAME = "⏳ 倒计时";
    static constexpr const char *ICON = "⏳";

    using BaseContentWidget::BaseContentWidget;

    // A widget the user adds counts down to a week from then: the default target is stored at once
    // instead of being recomputed at every build.
    static QJsonObject initial_settings();

    QDateTimeEdit *editor() const { return m_edit; }
    QLabel *display_label() const { return m_display; }
    QLabel *note_label() const { return m_note; }
    QDateTime target() const { return m_target; }
    void update_display();
    void add_card_menu_entries(QMenu *menu) override;
    // Focuses the date editor and opens its calendar.
    void open_calendar();

protected:
    void init_ui() override;

private:
    void target_changed(const QDateTime &value);

    QDateTimeEdit *m_edit = nullptr;
    QLabel *m_display = nullptr;
    QLabel *m_note = nullptr;
    QTimer *m_timer = nullptr;
    QDateTime m_target;
};

} // namespace vexlo
