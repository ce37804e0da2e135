// Countdown widget.
#include "countdown_widget.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo {

// Splits the remaining seconds into days and a clock time. 93784 leaves 1 day and a rest of 7384,
// shown as "1天 02:03:04". The days are not padded, and zero or less counts as expired.
QString countdown_text(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("已到期!");
    const qint64 days = seconds / 86400;
    const qint64 rest = seconds % 86400;
    return QStringLiteral("%1天 %2:%3:%4")
        .arg(days)
        .arg(rest / 3600, 2, 10, QLatin1Char('0'))
        .arg((rest % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(rest % 60, 2, 10, QLatin1Char('0'));
}

namespace {
QDateTime default_target()
{
    // Whole seconds: the stored form has no fractions, so the editor and the record agree.
    const QDateTime now = QDateTime::currentDateTime().addDays(7);
    return QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
}
} // namespace

// Written in the same ISO form that init_ui parses, so a record starting with these settings has a
// running countdown at once.
QJsonObject CountdownWidget::initial_settings()
{
    return QJsonObject{{QStringLiteral("target_date"), default_target().toString(Qt::ISODate)}};
}

void CountdownWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    lay->setSpacing(8);
    m_edit = new QDateTimeEdit(default_target(), this);
    m_edit->setCalendarPopup(true);
    m_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lay->addWidget(m_edit);

    m_display = new QLabel(QStringLiteral("设置目标日期"), this);
    m_display->setProperty("class", QStringLiteral("CountdownLabel"));
    QFont f(QStringLiteral("Microsoft YaHei"), 22);
    f.setBold(true);
    m_display->setFont(f);
    m_display->setAlignment(Qt::AlignCenter);
    lay->addWidget(m_display);

    // Read once while building; a label changed later does not reach this line by itself.
    m_note = new QLabel(get_config(QStringLiteral("label"), QString()).toString(), this);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setStyleSheet(QStringLiteral("color: #999; font-size: 13px;"));
    lay->addWidget(m_note);
    lay->addStretch(1);

    const QDateTime stored =
        QDateTime::fromString(get_config(QStringLiteral("target_date"), QString()).toString(), Qt::ISODate);
    // Without a valid stored date, m_target is not assigned here. The editor then merely proposes
    // the default, which is neither saved nor counted down to until the user changes it.
    if (stored.isValid()) {
        m_target = stored;
        const QSignalBlocker block(m_edit);
        m_edit->setDateTime(stored);
    }
    // Connected after the stored date has been loaded, so that filling the editor does not pass
    // for an edit and save the configuration.
    connect(m_edit, &QDateTimeEdit::dateTimeChanged, this, &CountdownWidget::target_changed);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CountdownWidget::update_display);
    m_timer->start();
    update_display();
}

// Runs at each change of the editor's value and saves the configuration each time. The display is
// updated directly instead of waiting up to a second for the timer.
void CountdownWidget::target_changed(const QDateTime &value)
{
    m_target = value;
    store_config(QStringLiteral("target_date"), value.toString(Qt::ISODate));
    update_display();
}

void CountdownWidget::update_display()
{
    if (!m_display || !m_target.isValid())
        return;
    // Computed from the clock at every tick rather than counted down, so late or missed ticks
    // cause no drift.
    m_display->setText(countdown_text(QDateTime::currentDateTime().secsTo(m_target)));
}

void CountdownWidget::open_calendar()
{
    if (!m_edit)
        return;
    m_edit->setFocus();
    // The editor opens its calendar on a press on its arrow; there is no other public way.
    QStyleOptionSpinBox opt;
    opt.initFrom(m_edit);
    opt.subControls = QStyle::SC_All;
    const QRect arrow =
        m_edit->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, m_edit);
    // When the style reports no usable arrow rectangle, a point near the right edge at half height
    // is pressed instead: (114, 12) for an editor of 120 x 24.
    const QPoint pos = arrow.isValid() ? arrow.center() : QPoint(m_edit->width() - 6, m_edit->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, pos, m_edit->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Delivered before the call returns, so the event may live on the stack; a posted event would
    // have to be allocated.
    QApplication::sendEvent(m_edit, &press);
}

void CountdownWidget::add_card_menu_entries(QMenu *menu)
{
    QAction *set = menu->addAction(QStringLiteral("📅  设置目标日期"));
    // The action belongs to the menu, so the connection ends when the menu is deleted.
    connect(set, &QAction::triggered, this, &CountdownWidget::open_calendar);
}

} // namespace vexlo
