// Live date and time display.
#include "date_display_widget.h"

#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo {

// Shows the current date, time and Chinese weekday in three stacked labels. init_ui builds the
// labels and a one-second timer, and each timeout calls refresh_display, which reads the clock and
// fills them through the two text helpers. The helpers need no widget, so other code can call them
// on a date of its own.
QString chinese_date_text(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy年M月d日"));
}

QString chinese_weekday_text(const QDate &date)
{
    static const char *const NAMES[] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};
    // dayOfWeek gives 1 for Monday to 7 for Sunday and 0 for an invalid date, which ends as an
    // empty string; Wednesday is 3 and reads NAMES[2].
    const int d = date.dayOfWeek();
    if (d < 1 || d > 7)
        return QString();
    return QString::fromUtf8(NAMES[d - 1]);
}

namespace {
QLabel *make_label(QWidget *parent, int point_size, bool bold, const char *colour)
{
    auto *l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    QFont f(QStringLiteral("Microsoft YaHei"), point_size);
    f.setBold(bold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    return l;
}
} // namespace

void DateDisplayWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 12, 8, 12);
    lay->setSpacing(8);
    m_date = make_label(this, 20, true, "#1a1a1a");
    m_time = make_label(this, 33, true, "#333");
    m_weekday = make_label(this, 15, false, "#999");
    lay->addWidget(m_date);
    lay->addWidget(m_time);
    lay->addWidget(m_weekday);
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &DateDisplayWidget::refresh_display);
    m_timer->start();
    // The first timeout comes a second later, so the labels are filled once here.
    refresh_display();
}

void DateDisplayWidget::refresh_display()
{
    if (!m_date)
        return;
    // Date, time and weekday come from one reading, so they cannot disagree around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    m_date->setText(chinese_date_text(now.date()));
    m_time->setText(now.time().toString(QStringLiteral("hh:mm:ss")));
    m_weekday->setText(chinese_weekday_text(now.date()));
}

} // namespace vexlo
