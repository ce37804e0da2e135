// Task countdown widget: the shared scheduler, the reminder, the task editor and the two views.
#include "task_countdown_widget.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "home/rich_text_editor.h"
#include "home/widget_card.h"
#include "ui/html_view.h"

#include <QApplication>
#include <QColorDialog>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>

namespace vexlo {

namespace {

// Runs deadline tasks on a home card and in an enlarged view. A TaskScheduler holds the list of
// one widget record; views get it from for_record or take it over in copy_state_to, so they share
// one list and one timer. Each tick updates the countdowns and, when nothing is being edited and
// no reminder is open, raises an ExpiryDialog for the first due task. Dialogs and editor only
// collect input. Changes go through the scheduler, which stores them in the record, saves the
// configuration and signals the views to rebuild.
TaskClock &clock_ref()
{
    static TaskClock clock;
    return clock;
}

// Maps a record's address to its scheduler. The pointers are weak, so the views alone keep a
// scheduler alive; its destructor removes the entry.
QHash<WidgetRecord *, std::weak_ptr<TaskScheduler>> &registry()
{
    static QHash<WidgetRecord *, std::weak_ptr<TaskScheduler>> r;
    return r;
}

// Number of schedulers in existence, raised in the constructor and lowered in the destructor.
int g_live = 0;

const QString ID = QStringLiteral("id");
const QString NAME = QStringLiteral("name");
const QString STATUS = QStringLiteral("status");
const QString DEADLINE = QStringLiteral("deadline");

// Reads a missing status as active, as the list logic does. The two must agree, or a task would be
// sorted by one rule and shown by another.
QString status_of(const QJsonObject &t)
{
    return t.value(STATUS).toString(QStringLiteral("active"));
}

QString name_colour(const QJsonObject &t)
{
    return t.value(QStringLiteral("name_color")).toString(QStringLiteral("#333"));
}

// Without a hover colour the button keeps its normal background under the pointer.
QPushButton *coloured_button(const QString &text, const QString &bg, QWidget *parent,
                             const QString &hover = QString())
{
    auto *b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 4px; "
                       "padding: 6px 12px; font-size: 12px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(bg, hover.isEmpty() ? bg : hover));
    return b;
}

// Returns the box unopened, so the caller can add buttons or connections before open(). It deletes
// itself on closing.
QMessageBox *message_box(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *parent,
                         QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    auto *box = new QMessageBox(icon, title, text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

const QString FOOTER_STYLE = QStringLiteral("color: #ccc; font-size: 9px;");

QString footer_text()
{
    return QStringLiteral("Vexlo同行 · ") + ConfigManager::instance().product_base();
}

} // namespace

// Replaces the time source behind task_now. An empty clock brings the system time back.
void set_task_clock(TaskClock clock)
{
    clock_ref() = std::move(clock);
}

// Unix time in seconds with a millisecond fraction, the unit of the deadlines and other times
// stored in a task.
double task_now()
{
    if (clock_ref())
        return clock_ref()();
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

QString task_brand()
{
    return ConfigManager::instance().product_host();
}

// ---------------------------------------------------------------------------------------------
// Reminder

ExpiryDialog::ExpiryDialog(const QJsonObject &task, QWidget *parent)
    : QDialog(parent), m_task_id(task.value(ID).toString())
{
    // Only the task's id is kept. The texts below are a snapshot, and the scheduler looks the task
    // up again by id when it applies the choice.
    setWindowTitle(QStringLiteral("⏰ ") + task_brand() + QStringLiteral("提醒：任务时间到！"));
    setMinimumSize(650, 650);
    resize(750, 750);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    QApplication::beep();

    auto *lay = new QVBoxLayout(this);
    lay->setSpacing(10);
    auto *head = new QLabel(QStringLiteral("⏰ 任务时间到！"), this);
    QFont hf(QStringLiteral("Microsoft YaHei"), 16);
    hf.setBold(true);
    head->setFont(hf);
    head->setStyleSheet(QStringLiteral("color: #f44336;"));
    lay->addWidget(head);
    auto *name = new QLabel(task.value(NAME).toString(), this);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 14px; color: %1;").arg(name_colour(task)));
    name->setWordWrap(true);
    lay->addWidget(name);
    auto *due =
        new QLabel(QStringLiteral("截止时间：") + task_time_text(task.value(DEADLINE).toDouble()), this);
    due->setStyleSheet(QStringLiteral("font-size: 14px;"));
    lay->addWidget(due);
    const QString desc = task.value(QStringLiteral("description")).toString();
    auto *view = new QTextBrowser(this);
    // A click on a link in the description must not make the browser load it in place of the text.
    view->setOpenLinks(false);
    // Descriptions name their pictures by relative path, such as
    // user_ico/task_images/1a2b3c4d.png, and need a base to be resolved against.
    view->document()->setBaseUrl(rich_text::box_base_url());
    view->document()->setMetaInformation(QTextDocument::DocumentUrl, rich_text::box_base_url().toString());
    view->setHtml(desc);
    // A blank description hides the view; the stretch added below then takes its space and keeps
    // the buttons at the bottom.
    view->setVisible(!desc.trimmed().isEmpty());
    lay->addWidget(view, 1);
    if (desc.trimmed().isEmpty())
        lay->addStretch(1);

    lay->addWidget(new QLabel(QStringLiteral("请选择操作："), this));
    auto *row1 = new QHBoxLayout();
    QPushButton *done = coloured_button(QStringLiteral("✅ 已完成"), QStringLiteral("#4CAF50"), this);
    QPushButton *abandon = coloured_button(QStringLiteral("❌ 放弃任务"), QStringLiteral("#f44336"), this);
    row1->addWidget(done);
    row1->addWidget(abandon);
    lay->addLayout(row1);
    lay->addWidget(new QLabel(QStringLiteral("⏰ 延期提醒："), this));
    auto *row2 = new QHBoxLayout();
    auto *row3 = new QHBoxLayout();
    const struct
    {
        const char *text;
        ReminderAction action;
        QHBoxLayout *row;
        const char *bg;
        const char *hover;
    } snoozes[] = {{"5分钟后", ReminderAction::Snooze5m, row2, "#FF9800", "#FFA726"},
                   {"15分钟后", ReminderAction::Snooze15m, row2, "#FF9800", "#FFA726"},
                   {"30分钟后", ReminderAction::Snooze30m, row2, "#FF9800", "#FFA726"},
                   {"1小时后", ReminderAction::Snooze1h, row3, "#9C27B0", "#BA68C8"},
                   {"1天后", ReminderAction::Snooze1d, row3, "#9C27B0", "#BA68C8"}};
    for (const auto &s : snoozes) {
        QPushButton *b = coloured_button(QString::fromUtf8(s.text), QString::fromLatin1(s.bg), this,
                                         QString::fromLatin1(s.hover));
        s.row->addWidget(b);
        // Copied because `s` refers into a local table that no longer exists when the button is
        // clicked.
        const ReminderAction a = s.action;
        connect(b, &QPushButton::clicked, this, [this, a] { choose(a); });
    }
    lay->addLayout(row2);
    lay->addLayout(row3);
    connect(done, &QPushButton::clicked, this, [this] { choose(ReminderAction::Done); });
    connect(abandon, &QPushButton::clicked, this, [this] { ask_abandon_reason(); });
}

// Matches the whole caption, symbols included, and returns null when no button carries it.
QPushButton *ExpiryDialog::button(const QString &text) const
{
    for (QPushButton *b : findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void ExpiryDialog::choose(ReminderAction action)
{
    if (action == ReminderAction::Abandon)
        return; // needs a reason: abandon_with_reason
    // Set before accept(), which emits finished at once: the scheduler's handler reads the action
    // from there.
    m_action = action;
    accept();
}

// Both ways out of the prompt end in abandon_with_reason. Cancelling passes no value and gets the
// same warning as a blank reason.
QInputDialog *ExpiryDialog::ask_abandon_reason()
{
    auto *d = new QInputDialog(this);
    d->setWindowTitle(QStringLiteral("放弃任务"));
    d->setLabelText(QStringLiteral("请输入放弃理由（必填）："));
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QInputDialog::textValueSelected, this,
            [this](const QString &text) { abandon_with_reason(text); });
    connect(d, &QDialog::rejected, this, [this] { abandon_with_reason(std::nullopt); });
    d->open();
    return d;
}

bool ExpiryDialog::abandon_with_reason(const std::optional<QString> &reason)
{
    // A refusal sets no action and leaves the reminder open, so the user can try again or choose
    // something else.
    if (!reason || reason->trimmed().isEmpty()) {
        m_last_warning = QStringLiteral("放弃任务必须填写理由");
        message_box(QMessageBox::Warning, task_brand(), m_last_warning, this)->open();
        return false;
    }
    // Reason and action must both be in place before accept() lets the scheduler read them.
    m_reason = reason->trimmed();
    m_action = ReminderAction::Abandon;
    accept();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

std::shared_ptr<TaskScheduler> TaskScheduler::for_record(const WidgetRecordPtr &record)
{
    // Without a record there is no key to share by, so each caller gets a scheduler of its own,
    // whose store() saves nothing.
    if (!record)
        return std::make_shared<TaskScheduler>(record);
    // An entry whose scheduler is gone gives null here, and the insert below overwrites it.
    if (auto existing = registry().value(record.get()).lock())
        return existing;
    auto s = std::make_shared<TaskScheduler>(record);
    registry().insert(record.get(), s);
    return s;
}

int TaskScheduler::live_count()
{
    return g_live;
}

// Takes a working copy of the record's list; a missing setting gives an empty one. From then on
// m_tasks is the list in use, and store() writes it back.
TaskScheduler::TaskScheduler(WidgetRecordPtr record) : m_record(std::move(record))
{
    ++g_live;
    if (m_record)
        m_tasks = m_record->settings.value(QStringLiteral("tasks")).toArray();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TaskScheduler::tick);
    m_timer->start();
    // Tasks that fell due while the program was closed are reminded right after start, once the
    // views exist to host the reminder.
    QTimer::singleShot(0, this, &TaskScheduler::tick);
}

TaskScheduler::~TaskScheduler()
{
    --g_live;
    if (m_record) {
        const auto it = registry().find(m_record.get());
        // While this destructor runs the last shared pointer is already gone, so its own entry
        // reads as expired. An entry that is still alive belongs to another scheduler of the same
        // record and must stay.
        if (it != registry().end() && it->expired())
            registry().erase(it);
    }
    // An open reminder would otherwise remain on screen with nobody left to apply its choice.
    if (m_reminder)
        delete m_reminder.data();
}

// Tasks are addressed by id because an index shifts whenever an earlier task is removed. Returns
// -1 for an unknown id.
int TaskScheduler::index_of(const QString &id) const
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks.at(i).toObject().value(ID).toString() == id)
            return i;
    }
    return -1;
}

// An unknown id gives an empty object, which show_details uses to detect a task that has been
// deleted.
QJsonObject TaskScheduler::task(const QString &id) const
{
    const int i = index_of(id);
    return i >= 0 ? m_tasks.at(i).toObject() : QJsonObject();
}

// Removing first avoids duplicates and moves a known view to the end, where host() looks first.
void TaskScheduler::add_host(QWidget *view)
{
    remove_host(view);
    m_hosts.append(view);
}

void TaskScheduler::remove_host(QWidget *view)
{
    // Runs backwards so that a removal does not shift entries still to be visited. Views that were
    // destroyed in the meantime are dropped as well.
    for (int i = m_hosts.size() - 1; i >= 0; --i) {
        if (!m_hosts.at(i) || m_hosts.at(i) == view)
            m_hosts.removeAt(i);
    }
}

// Picks the window a dialog should belong to: the latest visible view, otherwise the latest hidden
// one that still exists, otherwise null.
QWidget *TaskScheduler::host() const
{
    QWidget *fallback = nullptr;
    for (int i = m_hosts.size() - 1; i >= 0; --i) {
        QWidget *w = m_hosts.at(i);
        if (!w)
            continue;
        if (w->isVisible())
            return w;
        if (!fallback)
            fallback = w;
    }
    return fallback;
}

void TaskScheduler::tick()
{
    // Emitted before the check below, so countdowns keep running while reminders are held back.
    Q_EMIT ticked();
    // The outcome of a reminder makes the views rebuild, and a rebuild loads the editor afresh
    // from the stored task. Waiting until editing ends keeps text that is being typed. Further due
    // tasks wait in the same way while a reminder is open.
    if (!m_editing.isEmpty() || m_reminder)
        return;
    const int due = next_due_task(m_tasks, task_now());
    if (due >= 0)
        show_reminder(due);
}

void TaskScheduler::show_reminder(int index)
{
    QWidget *parent = host();
    auto *dlg = new ExpiryDialog(m_tasks.at(index).toObject(), parent ? parent->window() : nullptr);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // With a view at hand only its window is blocked. Without one there is no window to attach to,
    // so the whole application is.
    dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_reminder = dlg;
    // The dialog is deleted later by the event loop, so `dlg` can still be read in this handler.
    connect(dlg, &QDialog::finished, this, [this, dlg] {
        // Cleared first: as long as it is set, tick() raises no further reminder.
        m_reminder = nullptr;
        if (!dlg->action())
            return; // closed without a choice: the reminder comes back on the next tick
        QString message;
        // Fails when the task was removed or resolved while the reminder was open; then there is
        // nothing to praise and no message follows.
        if (!apply(dlg->task_id(), *dlg->action(), dlg->reason(), &message))
            return;
        m_last_message = message;
        // Asked again, because views may have come or gone while the reminder was open.
        QWidget *parent = host();
        auto *box = new QMessageBox(QMessageBox::Information, task_brand() + QStringLiteral("提醒"), message,
                                    QMessageBox::Ok, parent ? parent->window() : nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        Q_EMIT encouragement(message);
    });
    dlg->open();
}

void TaskScheduler::set_editing(const QString &id)
{
    // Setting the same id again sends no signal. Pressing edit on the task already in the editor
    // thus causes no rebuild and keeps what was typed.
    if (m_editing == id)
        return;
    m_editing = id;
    Q_EMIT editing_changed();
}

// Appends, so stored order stays the order of adding. The id is returned for the caller to open
// the editor on.
QString TaskScheduler::add_task()
{
    const QJsonObject t = new_task(task_now());
    m_tasks.append(t);
    store();
    Q_EMIT tasks_changed();
    return t.value(ID).toString();
}

// Replaces the whole object, and fields absent from `task` are lost. Start from a copy obtained
// through task(id) and change only what is needed.
bool TaskScheduler::update_task(const QString &id, const QJsonObject &task)
{
    const int i = index_of(id);
    if (i < 0)
        return false;
    m_tasks[i] = task;
    store();
    Q_EMIT tasks_changed();
    return true;
}

bool TaskScheduler::remove_task(const QString &id)
{
    const int i = index_of(id);
    if (i < 0)
        return false;
    // Taken out of the list before editing ends, because editing_changed makes an open full view
    // rebuild at once, and it should no longer find the task.
    m_tasks.removeAt(i);
    if (m_editing == id)
        set_editing(QString());
    store();
    Q_EMIT tasks_changed();
    return true;
}

// Goes by stored order: with two open tasks the one added first is removed, even if the other is
// due sooner.
bool TaskScheduler::remove_first_open()
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (status_of(m_tasks.at(i).toObject()) == QLatin1String("active"))
            return remove_task(m_tasks.at(i).toObject().value(ID).toString());
    }
    return false;
}

bool TaskScheduler::apply(const QString &id, ReminderAction action, const QString &reason, QString *message)
{
    const int i = index_of(id);
    if (i < 0)
        return false;
    // Works on a copy and writes it back only when the action was accepted, so a refusal causes no
    // save and no signal.
    QJsonObject t = m_tasks.at(i).toObject();
    if (!apply_task_action(t, action, task_now(), reason, message))
        return false;
    m_tasks[i] = t;
    store();
    Q_EMIT tasks_changed();
    return true;
}

bool TaskScheduler::store()
{
    // Without a record the list lives in memory only.
    if (!m_record)
        return false;
    m_record->settings.insert(QStringLiteral("tasks"), m_tasks);
    ConfigManager &config = ConfigManager::instance();
    // The configuration may hold a different object for the same widget id. It gets the list too,
    // otherwise save() would write out that object's old tasks.
    for (const WidgetRecordPtr &stored : config.get_home_widgets()) {
        if (stored && stored != m_record && !m_record->id.isEmpty() && stored->id == m_record->id)
            stored->settings.insert(QStringLiteral("tasks"), m_tasks);
    }
    // A failed save leaves the list in memory as it is; the next change tries again.
    return config.save();
}

// ---------------------------------------------------------------------------------------------
// Task editor

TaskEditor::TaskEditor(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);

    auto *name_row = new QHBoxLayout();
    name_row->addWidget(new QLabel(QStringLiteral("任务名称："), this));
    m_name = new QLineEdit(this);
    m_name->setPlaceholderText(QStringLiteral("输入任务名称…"));
    name_row->addWidget(m_name, 1);
    auto *colour = new QToolButton(this);
    colour->setText(QStringLiteral("🎨"));
    colour->setToolTip(QStringLiteral("标题颜色"));
    name_row->addWidget(colour);
    lay->addLayout(name_row);
    connect(colour, &QToolButton::clicked, this, [this] {
        auto *d = new QColorDialog(QColor(m_colour), this);
        d->setWindowTitle(QStringLiteral("选择标题颜色"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QColorDialog::colorSelected, this, &TaskEditor::set_name_colour);
        d->open();
    });

    auto *due_row = new QHBoxLayout();
    due_row->addWidget(new QLabel(QStringLiteral("截止时间："), this));
    // Starts at one hour from now, as new_task does; load_task replaces it with the task's own
    // deadline.
    const QDateTime in_an_hour = QDateTime::fromMSecsSinceEpoch(qint64((task_now() + 3600) * 1000));
    m_date = new QDateEdit(in_an_hour.date(), this);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_time = new QTimeEdit(in_an_hour.time(), this);
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    due_row->addWidget(m_date);
    due_row->addWidget(m_time);
    due_row->addStretch(1);
    lay->addLayout(due_row);

    auto *tools = new QHBoxLayout();
    tools->setSpacing(2);
    m_desc = new RichTextEdit(this);
    m_desc->setPlaceholderText(QStringLiteral("任务描述…（支持图片、颜色）"));
    m_desc->setMinimumHeight(120);
    // Adds one tool button to the row and connects it. `slot` is a generic parameter because every
    // lambda has its own type.
    const auto tool = [this, tools](const QString &text, auto slot) {
        auto *b = new QToolButton(this);
        b->setText(text);
        tools->addWidget(b);
        connect(b, &QToolButton::clicked, this, slot);
    };
    // Each button passes a format with just the property it changes, so merging leaves the others
    // alone: making text bold keeps its colour and size. Focus goes back to the text so that
    // typing can continue.
    const auto merge = [this](const QTextCharFormat &f) {
        m_desc->textCursor().mergeCharFormat(f);
        m_desc->mergeCurrentCharFormat(f);
        m_desc->setFocus();
    };
    tool(QStringLiteral("B"), [this, merge] {
        QTextCharFormat f;
        // Anything at bold weight or heavier goes back to normal, everything lighter becomes bold.
        f.setFontWeight(m_desc->currentCharFormat().fontWeight() >= QFont::Bold ? QFont::Normal
                                                                                : QFont::Bold);
        merge(f);
    });
    tool(QStringLiteral("I"), [this, merge] {
        QTextCharFormat f;
        f.setFontItalic(!m_desc->currentCharFormat().fontItalic());
        merge(f);
    });
    tool(QStringLiteral("U"), [this, merge] {
        QTextCharFormat f;
        f.setFontUnderline(!m_desc->currentCharFormat().fontUnderline());
        merge(f);
    });
    tool(QStringLiteral("颜色"), [this, merge] {
        auto *d = new QColorDialog(m_desc->textColor(), this);
        d->setWindowTitle(QStringLiteral("选择文字颜色"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        // Runs long after the constructor has returned, so `merge` is captured by value. The
        // colour is applied only when the dialog is confirmed.
        connect(d, &QColorDialog::colorSelected, this, [merge](const QColor &c) {
            QTextCharFormat f;
            f.setForeground(c);
            merge(f);
        });
        d->open();
    });
    const auto resize_by = [this, merge](int delta) {
        qreal pt = m_desc->currentCharFormat().fontPointSize();
        // Text without a size of its own reports 0, so the editor's font size stands in. A font
        // set in pixels has no point size either, and then 10 is used.
        if (pt <= 0)
            pt = m_desc->font().pointSizeF() > 0 ? m_desc->font().pointSizeF() : 10;
        QTextCharFormat f;
        // Six points is the lower limit: 11 - 2 gives 9, but 7 - 2 gives 6.
        f.setFontPointSize(qMax<qreal>(6, pt + delta));
        merge(f);
    };
    tool(QStringLiteral("大"), [resize_by] { resize_by(2); });
    tool(QStringLiteral("小"), [resize_by] { resize_by(-2); });
    tool(QStringLiteral("🖼 图片"), [this] {
        auto *d = new QFileDialog(this, QStringLiteral("选择图片"), QString(),
                                  QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.bmp)"));
        d->setFileMode(QFileDialog::ExistingFile);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QFileDialog::fileSelected, this, [this](const QString &f) { insert_picture(f); });
        d->open();
    });
    tools->addStretch(1);
    lay->addLayout(tools);
    lay->addWidget(m_desc, 1);
    connect(m_name, &QLineEdit::textChanged, this, &TaskEditor::style_name);
    style_name();
}

// An invalid colour is ignored, which keeps m_colour usable in style sheets and in the saved task.
void TaskEditor::set_name_colour(const QColor &c)
{
    if (!c.isValid())
        return;
    m_colour = c.name();
    style_name();
}

void TaskEditor::style_name()
{
    m_name->setStyleSheet(QStringLiteral("QLineEdit { font-weight: bold; color: %1; }").arg(m_colour));
}

void TaskEditor::load_task(const QJsonObject &task)
{
    m_name->setText(task.value(NAME).toString());
    m_colour = name_colour(task);
    style_name();
    // A task without a deadline is offered one an hour from now; nothing is stored until it is
    // saved.
    const double deadline = task.value(DEADLINE).toDouble(task_now() + 3600);
    // Shown in local time, which save_to_task must match when it converts back.
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(deadline * 1000));
    m_date->setDate(dt.date());
    m_time->setTime(dt.time());
    const QString desc = task.value(QStringLiteral("description")).toString();
    if (desc.isEmpty())
        m_desc->setHtml(QStringLiteral("<p></p>"));
    else
        m_desc->setHtml(desc);
    m_desc->document()->setBaseUrl(rich_text::box_base_url());
    m_desc->document()->setMetaInformation(QTextDocument::DocumentUrl, rich_text::box_base_url().toString());
}

// Writes only name, colour, deadline and description. Id, status, snooze count and the rest stay
// as they are in `task`, so the caller passes the stored task, not an empty object.
void TaskEditor::save_to_task(QJsonObject &task) const
{
    task.insert(NAME, m_name->text().trimmed());
    task.insert(QStringLiteral("name_color"), m_colour);
    const QDateTime dt(m_date->date(), m_time->time(), Qt::LocalTime);
    // Stored in whole seconds: a deadline with a fraction loses it when the task is saved.
    task.insert(DEADLINE, double(dt.toSecsSinceEpoch()));
    task.insert(QStringLiteral("description"), m_desc->toHtml());
}

bool TaskEditor::insert_picture(const QString &file)
{
    // Pictures go into the box and are referenced relative to it, like every other user file.
    const QString rel_folder = QStringLiteral("user_ico/task_images");
    const QString folder = get_app_dir() + QLatin1Char('/') + rel_folder;
    QString ext = QFileInfo(file).suffix().toLower();
    // A random name lets two pictures that were both called photo.png exist side by side. The
    // extension is kept in lower case.
    const QString name = QUuid::createUuid().toString(QUuid::Id128).left(8) +
                         (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    const QString target = folder + QLatin1Char('/') + name;
    // The checks run from left to right, so a file that is no readable picture creates no folder
    // and no copy. QFile::copy does not overwrite, so a name already taken counts as a failure
    // too.
    if (!QImageReader(file).canRead() || !QDir().mkpath(folder) || !QFile::copy(file, target)) {
        message_box(QMessageBox::Warning, task_brand(),
                    QStringLiteral("图片插入失败：无法复制 %1").arg(QDir::toNativeSeparators(file)), this)
            ->open();
        return false;
    }
    QTextImageFormat fmt;
    fmt.setName(rel_folder + QLatin1Char('/') + name);
    const QSize size = QImageReader(target).size();
    // Limits the displayed size, not the file: a picture of 1400 x 1000 is shown at 700 x 500.
    // Smaller ones keep their own size.
    if (size.isValid() && size.width() > 700) {
        fmt.setWidth(700);
        fmt.setHeight(size.height() * 700.0 / size.width());
    }
    QTextCursor c = m_desc->textCursor();
    // The blocks before and after give the picture a paragraph of its own.
    c.insertBlock();
    c.insertImage(fmt);
    c.insertBlock();
    // textCursor() returned a copy, so it has to be set back for the caret to end up below the
    // picture.
    m_desc->setTextCursor(c);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Widget

TaskCountdownWidget::~TaskCountdownWidget()
{
    // Another view may keep the scheduler alive after this one is gone, so it must forget this
    // host.
    if (m_scheduler) {
        m_scheduler->remove_host(this);
        // If the enlarged view goes away in the middle of an edit, the edit ends with it.
        // Otherwise the editing id would stay set and tick() would hold back reminders for the
        // remaining card.
        if (m_full && m_scheduler->editing_id().size())
            m_scheduler->set_editing(QString());
    }
}

void TaskCountdownWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    lay->addWidget(m_stack);
    // Must come before attach(), whose refresh fills the labels made here. The full page is built
    // only when it is first shown.
    build_compact();
    attach(TaskScheduler::for_record(record()));
}

void TaskCountdownWidget::attach(std::shared_ptr<TaskScheduler> scheduler)
{
    if (m_scheduler == scheduler)
        return;
    // Drops the links to the old scheduler. If another view kept that one alive, its ticks and
    // changes would still reach this view.
    for (const QMetaObject::Connection &c : qAsConst(m_links))
        disconnect(c);
    m_links.clear();
    if (m_scheduler)
        m_scheduler->remove_host(this);
    // Releases the previous scheduler, which is destroyed here if no other view holds it.
    m_scheduler = std::move(scheduler);
    m_scheduler->add_host(this);
    m_links << connect(m_scheduler.get(), &TaskScheduler::ticked, this,
                       &TaskCountdownWidget::update_countdowns);
    m_links << connect(m_scheduler.get(), &TaskScheduler::tasks_changed, this, &TaskCountdownWidget::refresh);
    // The compact page shows nothing about editing, so only the full one needs a rebuild.
    m_links << connect(m_scheduler.get(), &TaskScheduler::editing_changed, this, [this] {
        if (m_full)
            refresh_full();
    });
    refresh();
}

void TaskCountdownWidget::set_full_view(bool full)
{
    if (full && !m_full_page)
        build_full();
    // Set before refresh(), which looks at it to decide whether the full page is rebuilt.
    m_full = full;
    m_stack->setCurrentWidget(full ? m_full_page : m_compact);
    if (full) {
        // Applies when the widget sits in a dialog of its own; a main window is not resized.
        if (auto *dlg = qobject_cast<QDialog *>(window()))
            dlg->resize(750, 750);
        // Moves this view to the end of the host list, so reminders open over the enlarged window
        // while it is visible.
        m_scheduler->add_host(this);
    }
    refresh();
}

// No tasks are copied: the target joins this widget's scheduler, so a change made in one view
// appears in the other. Targets of another widget type are ignored.
void TaskCountdownWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    auto *t = qobject_cast<TaskCountdownWidget *>(target);
    if (!t || !m_scheduler)
        return;
    // The same list and timer serve both views: the target gives up any scheduler of its own.
    t->attach(m_scheduler);
    // Ending the edit discards whatever was typed but not saved.
    if (!fullscreen && m_scheduler->editing_id().size())
        m_scheduler->set_editing(QString()); // the card has no editor to show it in
    t->set_full_view(fullscreen);
}

// The same handover with the roles swapped; this widget keeps the view it is currently in.
void TaskCountdownWidget::copy_state_from(BaseContentWidget *source)
{
    if (auto *s = qobject_cast<TaskCountdownWidget *>(source))
        s->copy_state_to(this, m_full);
}

void TaskCountdownWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_full && event->button() == Qt::LeftButton) {
        // Climbs the parents to the card that holds this widget and enlarges it. Outside a card
        // the loop ends without effect.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            if (auto *card = qobject_cast<WidgetCard *>(w)) {
                card->open_enlarged();
                break;
            }
        }
    }
    BaseContentWidget::mousePressEvent(event);
}

void TaskCountdownWidget::tell(const QString &text)
{
    m_last_message = text;
    message_box(QMessageBox::Information, task_brand() + QStringLiteral("提醒"), text, this)->open();
}

// Makes three fixed rows that refresh_compact only fills or hides. As the page is refreshed every
// second, reusing the labels avoids creating widgets each time.
void TaskCountdownWidget::build_compact()
{
    m_compact = new QWidget(m_stack);
    auto *lay = new QVBoxLayout(m_compact);
    lay->setContentsMargins(6, 4, 6, 4);
    lay->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout();
        auto *name = new QLabel(m_compact);
        // Names are typed by the user; as plain text, a name such as "<b>x</b>" is shown literally
        // instead of being formatted.
        name->setTextFormat(Qt::PlainText);
        auto *count = new QLabel(m_compact);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(name, 1);
        row->addWidget(count);
        lay->addLayout(row);
        m_preview << qMakePair(name, count);
    }
    m_empty = new QLabel(QStringLiteral("暂无任务"), m_compact);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #999; font-size: 12px;"));
    lay->addWidget(m_empty);
    lay->addStretch(1);
    auto *hint = new QLabel(QStringLiteral("点击展开管理"), m_compact);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #999; font-size: 10px;"));
    lay->addWidget(hint);
    auto *footer = new QLabel(footer_text(), m_compact);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(FOOTER_STYLE);
    lay->addWidget(footer);
    m_compact->setCursor(Qt::PointingHandCursor);
    m_stack->addWidget(m_compact);
}

void TaskCountdownWidget::build_full()
{
    m_full_page = new QWidget(m_stack);
    auto *lay = new QVBoxLayout(m_full_page);
    lay->setContentsMargins(8, 8, 8, 8);
    auto *header = new QHBoxLayout();
    auto *title = new QLabel(QStringLiteral("⏰ 任务倒计时"), m_full_page);
    QFont tf = title->font();
    tf.setPointSize(15);
    tf.setBold(true);
    title->setFont(tf);
    header->addWidget(title);
    header->addStretch(1);
    QPushButton *add = coloured_button(QStringLiteral("➕ 添加任务"), QStringLiteral("#4CAF50"), m_full_page);
    QPushButton *del =
        coloured_button(QStringLiteral("🗑 删除选中"), QStringLiteral("#9E9E9E"), m_full_page);
    header->addWidget(add);
    header->addWidget(del);
    lay->addLayout(header);
    connect(add, &QPushButton::clicked, this, &TaskCountdownWidget::add_task);
    connect(del, &QPushButton::clicked, this, &TaskCountdownWidget::confirm_delete_first);

    auto *split = new QSplitter(Qt::Horizontal, m_full_page);
    // Builds a scrolling column, returns the scroll area and hands out its layout through `out`.
    const auto scroll_list = [](QWidget *parent, QVBoxLayout **out) {
        auto *scroll = new QScrollArea(parent);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *host = new QWidget(scroll);
        auto *v = new QVBoxLayout(host);
        v->setContentsMargins(2, 2, 2, 2);
        v->setSpacing(6);
        // This stretch stays the last item for good: it pushes the cards up, new ones are inserted
        // at count() - 1, just before it, and clear_list leaves it in place.
        v->addStretch(1);
        scroll->setWidget(host);
        *out = v;
        return scroll;
    };
    split->addWidget(scroll_list(split, &m_task_list));
    auto *right = new QWidget(split);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(4, 0, 0, 0);
    auto *rate_title = new QLabel(QStringLiteral("📊 完成率"), right);
    rate_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
    rl->addWidget(rate_title);
    m_rate_bar = new QProgressBar(right);
    m_rate_bar->setFixedHeight(22);
    m_rate_bar->setRange(0, 100);
    m_rate_bar->setAlignment(Qt::AlignCenter);
    rl->addWidget(m_rate_bar);
    m_motto = new QLabel(right);
    m_motto->setStyleSheet(QStringLiteral("color: #4CAF50; font-weight: bold; font-size: 11px;"));
    m_motto->setWordWrap(true);
    rl->addWidget(m_motto);
    auto *all = new QPushButton(QStringLiteral("📋 查看全部记录"), right);
    connect(all, &QPushButton::clicked, this, &TaskCountdownWidget::show_all_records);
    rl->addWidget(all);
    auto *done_title = new QLabel(QStringLiteral("✅ 已完成"), right);
    done_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
    rl->addWidget(done_title);
    rl->addWidget(scroll_list(right, &m_done_list), 1);
    auto *ab_title = new QLabel(QStringLiteral("❌ 已放弃"), right);
    ab_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
    rl->addWidget(ab_title);
    rl->addWidget(scroll_list(right, &m_abandoned_list), 1);
    split->addWidget(right);
    split->setSizes({450, 430});
    lay->addWidget(split, 1);
    auto *footer = new QLabel(footer_text(), m_full_page);
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(FOOTER_STYLE);
    lay->addWidget(footer);
    m_stack->addWidget(m_full_page);
}

void TaskCountdownWidget::refresh()
{
    if (!m_scheduler)
        return;
    // Refreshed even while the full page is showing, so the compact one is up to date when the
    // view switches back.
    refresh_compact();
    if (m_full)
        refresh_full();
}

void TaskCountdownWidget::refresh_compact()
{
    const QJsonArray &tasks = m_scheduler->tasks();
    // Sorted by deadline, so the rows show the open tasks that are due soonest.
    const QList<int> order = open_task_order(tasks);
    const double now = task_now();
    for (int i = 0; i < m_preview.size(); ++i) {
        QLabel *name = m_preview.at(i).first;
        QLabel *count = m_preview.at(i).second;
        // Fewer open tasks than rows: with one task, rows 1 and 2 are hidden. A hidden row is
        // shown again once a task fills it.
        if (i >= order.size()) {
            name->hide();
            count->hide();
            continue;
        }
        const QJsonObject t = tasks.at(order.at(i)).toObject();
        const double deadline = t.value(DEADLINE).toDouble();
        name->setText(elide_task_name(t.value(NAME).toString(), 12));
        name->setStyleSheet(
            QStringLiteral("color: %1; font-weight: bold; font-size: 12px;").arg(name_colour(t)));
        count->setText(task_countdown_text(deadline, now));
        count->setStyleSheet(
            QStringLiteral("font-size: 11px; color: %1;")
                .arg(deadline < now ? QStringLiteral("#E65100") : QStringLiteral("#4CAF50")));
        name->show();
        count->show();
    }
    m_empty->setVisible(order.isEmpty());
}

QList<QLabel *> TaskCountdownWidget::countdown_labels() const
{
    QList<QLabel *> out;
    for (const auto &p : m_countdowns)
        out << p.first;
    return out;
}

void TaskCountdownWidget::update_countdowns()
{
    // The compact page is refreshed as a whole, which also covers a change in its three rows.
    if (!m_full) {
        refresh_compact();
        return;
    }
    const double now = task_now();
    // Only text and colour of the existing labels change here. Rebuilding the cards on each tick
    // would also replace the editor while the user types.
    for (const auto &p : qAsConst(m_countdowns)) {
        // The task is looked up by id, so the label follows its task and not a position in the
        // list.
        const double deadline = m_scheduler->task(p.second).value(DEADLINE).toDouble();
        p.first->setText(task_countdown_text(deadline, now));
        p.first->setStyleSheet(
            QStringLiteral("font-weight: bold; font-size: 13px; color: %1;")
                .arg(deadline < now ? QStringLiteral("#f44336") : QStringLiteral("#4CAF50")));
    }
}

namespace {
void clear_list(QVBoxLayout *list)
{
    // Stops at one item, the trailing stretch that the insert positions depend on.
    while (list->count() > 1) {
        QLayoutItem *item = list->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            // A rebuild often starts from a click on a button inside one of these cards. Deleting
            // it directly would destroy the button while its signal is still being handled, so
            // deletion is left to the event loop and hide() removes it from view now.
            w->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller. The item does not own the
        // widget, which is handled above.
        delete item;
    }
}
} // namespace

void TaskCountdownWidget::refresh_full()
{
    if (!m_full_page)
        return;
    clear_list(m_task_list);
    clear_list(m_done_list);
    clear_list(m_abandoned_list);
    // These refer to widgets of the cards just cleared and must be emptied with them, or the next
    // tick would write to deleted labels.
    m_countdowns.clear();
    m_open_ids.clear();
    m_editor = nullptr;
    const QJsonArray &tasks = m_scheduler->tasks();

    const QString editing = m_scheduler->editing_id();
    // The id may name a task that no longer exists; then no panel is built.
    if (!editing.isEmpty() && m_scheduler->index_of(editing) >= 0) {
        auto *panel = new QFrame(m_task_list->parentWidget());
        panel->setObjectName(QStringLiteral("TaskEditPanel"));
        panel->setStyleSheet(
            QStringLiteral("#TaskEditPanel { background: #E8F5E9; border: 1px solid #A5D6A7; "
                           "border-radius: 6px; }"));
        auto *pl = new QVBoxLayout(panel);
        auto *head = new QLabel(QStringLiteral("📝 编辑任务"), panel);
        head->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
        pl->addWidget(head);
        m_editor = new TaskEditor(panel);
        // Fills the editor from the stored task, so every rebuild of this page starts again from
        // the last saved values.
        m_editor->load_task(m_scheduler->task(editing));
        pl->addWidget(m_editor);
        auto *row = new QHBoxLayout();
        row->addStretch(1);
        QPushButton *save = coloured_button(QStringLiteral("💾 保存"), QStringLiteral("#4CAF50"), panel);
        QPushButton *cancel = coloured_button(QStringLiteral("取消"), QStringLiteral("#9E9E9E"), panel);
        row->addWidget(save);
        row->addWidget(cancel);
        pl->addLayout(row);
        connect(save, &QPushButton::clicked, this, &TaskCountdownWidget::save_edit);
        connect(cancel, &QPushButton::clicked, this, &TaskCountdownWidget::cancel_edit);
        // The list holds only the stretch at this point, so the panel lands at the top, above the
        // cards.
        m_task_list->insertWidget(m_task_list->count() - 1, panel);
    }
    for (int i : open_task_order(tasks)) {
        const QJsonObject t = tasks.at(i).toObject();
        // Ids are recorded in the order of the cards.
        m_open_ids << t.value(ID).toString();
        m_task_list->insertWidget(m_task_list->count() - 1, make_task_card(t));
    }
    for (int i : completed_task_order(tasks))
        m_done_list->insertWidget(m_done_list->count() - 1,
                                  make_history_card(tasks.at(i).toObject(), m_done_list->parentWidget()));
    for (int i : abandoned_task_order(tasks))
        m_abandoned_list->insertWidget(
            m_abandoned_list->count() - 1,
            make_history_card(tasks.at(i).toObject(), m_abandoned_list->parentWidget()));

    const CompletionRate rate = completion_rate(tasks);
    m_rate_bar->setValue(rate.percent);
    m_rate_bar->setFormat(rate.text);
    m_motto->setText(rate.motto);
    // make_task_card leaves the countdown labels empty; this fills them at once instead of on the
    // next tick.
    update_countdowns();
}

// Also registers its countdown label in m_countdowns, so it must be called only during a rebuild,
// after that list has been cleared.
QWidget *TaskCountdownWidget::make_task_card(const QJsonObject &task)
{
    const QString id = task.value(ID).toString();
    auto *card = new QFrame(m_task_list->parentWidget());
    card->setObjectName(QStringLiteral("TaskCard"));
    card->setStyleSheet(QStringLiteral("#TaskCard { background: white; border: 1px solid #e0e0e0; "
                                       "border-radius: 6px; }"));
    auto *cl = new QVBoxLayout(card);
    auto *top = new QHBoxLayout();
    const QString full_name = task.value(NAME).toString();
    auto *name = new QLabel(elide_task_name(full_name, 25), card);
    name->setTextFormat(Qt::PlainText);
    // The visible name is cut at 25 characters, and the tooltip still gives the whole of it.
    name->setToolTip(full_name);
    QFont nf(QStringLiteral("Microsoft YaHei"), 12);
    nf.setBold(true);
    name->setFont(nf);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(name_colour(task)));
    top->addWidget(name, 1);
    const int snoozed = task.value(QStringLiteral("snooze_count")).toInt(0);
    // A task that was never postponed carries no tag.
    if (snoozed > 0) {
        auto *tag = new QLabel(QStringLiteral(" 已延迟×%1 ").arg(snoozed), card);
        tag->setObjectName(QStringLiteral("SnoozeTag"));
        tag->setStyleSheet(QStringLiteral("background: #FFC107; font-weight: bold; font-size: 10px; "
                                          "border-radius: 3px;"));
        top->addWidget(tag);
    }
    cl->addLayout(top);
    auto *count = new QLabel(card);
    cl->addWidget(count);
    m_countdowns << qMakePair(count, id);
    auto *due = new QLabel(QStringLiteral("截止：") + task_time_text(task.value(DEADLINE).toDouble()), card);
    due->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    cl->addWidget(due);
    auto *buttons = new QHBoxLayout();
    auto *edit = new QPushButton(QStringLiteral("✏ 编辑"), card);
    QPushButton *done = coloured_button(QStringLiteral("✅ 完成"), QStringLiteral("#4CAF50"), card);
    auto *del = new QPushButton(QStringLiteral("🗑"), card);
    buttons->addWidget(edit);
    buttons->addWidget(done);
    buttons->addWidget(del);
    buttons->addStretch(1);
    cl->addLayout(buttons);
    // The handlers hold the id, not the index, since positions may have changed by the time of a
    // click.
    connect(edit, &QPushButton::clicked, this, [this, id] { edit_task(id); });
    connect(done, &QPushButton::clicked, this, [this, id] { complete_task(id); });
    connect(del, &QPushButton::clicked, this, [this, id] { confirm_delete(id); });
    return card;
}

namespace {
// A history card opens the details on a click anywhere on it.
class HistoryCard : public QFrame
{
public:
    // May be left empty; the release handler tests it before calling.
    std::function<void()> on_click;
    using QFrame::QFrame;

protected:
    // The card's own buttons consume their clicks, so pressing the delete button does not open the
    // details as well.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && on_click)
            on_click();
        QFrame::mouseReleaseEvent(event);
    }
};
} // namespace

// Serves both the full page and the window with all records, which is why the parent is passed in.
QWidget *TaskCountdownWidget::make_history_card(const QJsonObject &task, QWidget *parent)
{
    const QString id = task.value(ID).toString();
    const bool completed = status_of(task) == QLatin1String("completed");
    auto *card = new HistoryCard(parent);
    card->setObjectName(QStringLiteral("HistoryCard"));
    card->setStyleSheet(QStringLiteral("#HistoryCard { background: #fafafa; border: 1px solid #eee; "
                                       "border-radius: 4px; }"));
    card->setCursor(Qt::PointingHandCursor);
    auto *cl = new QVBoxLayout(card);
    auto *top = new QHBoxLayout();
    auto *name = new QLabel(
        (completed ? QStringLiteral("✅ ") : QStringLiteral("❌ ")) + task.value(NAME).toString(), card);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("color: #666; font-weight: bold; font-size: 12px;"));
    top->addWidget(name, 1);
    auto *eye = new QPushButton(QStringLiteral("👁"), card);
    auto *del = new QPushButton(QStringLiteral("🗑"), card);
    eye->setFixedWidth(30);
    del->setFixedWidth(30);
    top->addWidget(eye);
    top->addWidget(del);
    cl->addLayout(top);
    const QString reason = task.value(QStringLiteral("abandon_reason")).toString();
    // An abandoned task shows its reason and a completed one its time. An abandoned task without a
    // reason gets neither line.
    if (!completed && !reason.isEmpty()) {
        auto *r = new QLabel(QStringLiteral("理由：") + reason, card);
        r->setTextFormat(Qt::PlainText);
        r->setWordWrap(true);
        r->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
        cl->addWidget(r);
    } else if (completed) {
        auto *r = new QLabel(QStringLiteral("完成于 ") +
                                 task_time_text(task.value(QStringLiteral("completed_at")).toDouble()),
                             card);
        r->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
        cl->addWidget(r);
    }
    // on_click is a plain function that Qt does not disconnect when the widget dies, so it needs a
    // pointer that turns null. The buttons below use `this` as context and are disconnected
    // automatically.
    QPointer<TaskCountdownWidget> self(this);
    card->on_click = [self, id] {
        if (self)
            self->show_details(id);
    };
    connect(eye, &QPushButton::clicked, this, [this, id] { show_details(id); });
    connect(del, &QPushButton::clicked, this, [this, id] { confirm_delete(id); });
    return card;
}

void TaskCountdownWidget::add_task()
{
    const QString id = m_scheduler->add_task();
    // Comes after adding, because the full page opens the editor only for an id it finds in the
    // list. The new task is already saved by then and stays in the list if the edit is cancelled.
    m_scheduler->set_editing(id);
}

void TaskCountdownWidget::edit_task(const QString &id)
{
    m_scheduler->set_editing(id);
}

void TaskCountdownWidget::save_edit()
{
    const QString id = m_scheduler->editing_id();
    if (m_editor && !id.isEmpty()) {
        // Starts from the stored task so that the fields the editor does not handle survive.
        QJsonObject t = m_scheduler->task(id);
        // Must be read before editing ends: set_editing makes the page rebuild, which clears
        // m_editor and discards its text.
        m_editor->save_to_task(t);
        // Ended before update_task, whose signal rebuilds the page again; with the id still set,
        // that rebuild would open the editor once more.
        m_scheduler->set_editing(QString());
        m_scheduler->update_task(id, t);
        return;
    }
    m_scheduler->set_editing(QString());
}

// The editor writes nothing until it is saved, so leaving edit mode is all that is needed to drop
// the input.
void TaskCountdownWidget::cancel_edit()
{
    m_scheduler->set_editing(QString());
}

void TaskCountdownWidget::complete_task(const QString &id)
{
    QString message;
    // The message appears only if the task was still open; otherwise apply() refuses and nothing
    // is shown.
    if (m_scheduler->apply(id, ReminderAction::Done, QString(), &message))
        tell(message);
}

QDialog *TaskCountdownWidget::confirm_delete(const QString &id)
{
    QMessageBox *box =
        message_box(QMessageBox::Question, task_brand() + QStringLiteral("提醒"),
                    QStringLiteral("确定删除此任务？"), this, QMessageBox::Yes | QMessageBox::No);
    // Pressing Enter without looking chooses "No" and deletes nothing.
    box->setDefaultButton(QMessageBox::No);
    // The box is not waited for, so the task may be gone by the time of the answer. remove_task
    // then finds no such id and does nothing.
    connect(box, &QMessageBox::finished, this, [this, id](int result) {
        if (result == QMessageBox::Yes)
            m_scheduler->remove_task(id);
    });
    box->open();
    return box;
}

QDialog *TaskCountdownWidget::confirm_delete_first()
{
    // With no open task there is nothing to ask, and the caller gets null.
    if (open_task_order(m_scheduler->tasks()).isEmpty())
        return nullptr;
    QMessageBox *box =
        message_box(QMessageBox::Question, task_brand() + QStringLiteral("提醒"),
                    QStringLiteral("删除第一个活跃任务？"), this, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    // The task is chosen when "Yes" is pressed, not when the question appears, so it is the first
    // open one at that moment.
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result == QMessageBox::Yes)
            m_scheduler->remove_first_open();
    });
    box->open();
    return box;
}

// Returns null when the task no longer exists, which can happen from the window with all records,
// as its cards stay after a deletion.
QDialog *TaskCountdownWidget::show_details(const QString &id)
{
    const QJsonObject t = m_scheduler->task(id);
    if (t.isEmpty())
        return nullptr;
    // Everything that is not completed is labelled as abandoned, so this is meant for resolved
    // tasks; the history cards are what call it here.
    const bool completed = status_of(t) == QLatin1String("completed");
    auto *d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(task_brand() + QStringLiteral(" - 任务详情 - ") + t.value(NAME).toString());
    d->resize(450, 400);
    auto *lay = new QVBoxLayout(d);
    auto *state = new QLabel(completed ? QStringLiteral("✅ 已完成") : QStringLiteral("❌ 已放弃"), d);
    QFont sf = state->font();
    sf.setPointSize(12);
    sf.setBold(true);
    state->setFont(sf);
    state->setStyleSheet(
        QStringLiteral("color: %1;").arg(completed ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")));
    lay->addWidget(state);
    auto *name = new QLabel(t.value(NAME).toString(), d);
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px;"));
    lay->addWidget(name);
    // Adds one wrapped line as plain text, so a reason typed by the user is shown exactly as
    // written.
    const auto line = [d, lay](const QString &text) {
        auto *l = new QLabel(text, d);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        lay->addWidget(l);
    };
    // Each line appears only if the task has the value: an abandoned task has no completion time,
    // a completed one normally no reason.
    if (t.contains(DEADLINE))
        line(QStringLiteral("截止时间：") + task_time_text(t.value(DEADLINE).toDouble()));
    if (t.contains(QStringLiteral("completed_at")))
        line(QStringLiteral("完成时间：") +
             task_time_text(t.value(QStringLiteral("completed_at")).toDouble()));
    if (!t.value(QStringLiteral("abandon_reason")).toString().isEmpty())
        line(QStringLiteral("放弃理由：") + t.value(QStringLiteral("abandon_reason")).toString());
    auto *view = new HtmlView(d);
    view->document()->setBaseUrl(rich_text::box_base_url());
    view->document()->setMetaInformation(QTextDocument::DocumentUrl, rich_text::box_base_url().toString());
    view->setHtml(t.value(QStringLiteral("description")).toString());
    lay->addWidget(view, 1);
    auto *close = new QPushButton(QStringLiteral("关闭"), d);
    connect(close, &QPushButton::clicked, d, &QDialog::accept);
    lay->addWidget(close, 0, Qt::AlignRight);
    d->open();
    return d;
}

// Lists the resolved tasks as they are when the window opens and is not rebuilt on later changes.
// Its cards find their task by id, so the details they open are current.
QDialog *TaskCountdownWidget::show_all_records()
{
    auto *d = new QDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(task_brand() + QStringLiteral(" - 📋 全部记录"));
    d->resize(550, 600);
    auto *lay = new QVBoxLayout(d);
    auto *scroll = new QScrollArea(d);
    scroll->setWidgetResizable(true);
    auto *host = new QWidget(scroll);
    auto *hl = new QVBoxLayout(host);
    const QJsonArray &tasks = m_scheduler->tasks();
    const QList<int> done = completed_task_order(tasks);
    const QList<int> abandoned = abandoned_task_order(tasks);
    // A group without tasks gets no heading; if both are empty, a single line says that there are
    // no records.
    if (!done.isEmpty()) {
        hl->addWidget(new QLabel(QStringLiteral("✅ 已完成（%1）").arg(done.size()), host));
        for (int i : done)
            hl->addWidget(make_history_card(tasks.at(i).toObject(), host));
    }
    if (!abandoned.isEmpty()) {
        hl->addWidget(new QLabel(QStringLiteral("❌ 已放弃（%1）").arg(abandoned.size()), host));
        for (int i : abandoned)
            hl->addWidget(make_history_card(tasks.at(i).toObject(), host));
    }
    if (done.isEmpty() && abandoned.isEmpty())
        hl->addWidget(new QLabel(QStringLiteral("暂无记录"), host));
    // Takes the spare height, so a few cards stay together at the top instead of spreading out.
    hl->addStretch(1);
    scroll->setWidget(host);
    lay->addWidget(scroll, 1);
    auto *close = new QPushButton(QStringLiteral("关闭"), d);
    connect(close, &QPushButton::clicked, d, &QDialog::accept);
    lay->addWidget(close, 0, Qt::AlignRight);
    d->open();
    return d;
}

} // namespace vexlo
