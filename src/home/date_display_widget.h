// "datedisplay": today's date, the time to the second and the weekday, refreshed every second.
#pragma once

#include "base_content_widget.h"

#include <QDate>

class QLabel;
class QTimer;

namespace vexlo {

// "2024年3月5日".
QString chinese_date_text(const QDate &date);
// "星期一" … "星期日" by the ISO day of the week.
QString chinese_weekday_text(const QDate &date);

class DateDisplayWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "datedisplay";
    static constexpr const char *DISPLAY_NAME = "🕐 日期时间";
    static constexpr const char *ICON = "🕐";

    using BaseContentWidget::BaseContentWidget;

    QLabel *date_label() const { return m_date; }
    QLabel *time_label() const { return m_time; }
    QLabel *weekday_label() const { return m_weekday; }
    void refresh_display();

protected:
    void init_ui() override;

private:
    QLabel *m_date = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_weekday = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace vexlo
