// Quick batch commands widget: the button grid, the questions, the tool dialogs and the runs.
#include "quick_commands_widget.h"

#include "file_tools.h"
#include "platform/platform.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vexlo {

namespace ft = file_tools;
using platform::CommandLine;
using platform::SystemCommand;

namespace {

// Shows the command table as a two-column button grid and carries a click through to its result. A
// click goes to confirm_and_run, then run_entry, which sends system commands to run_system and the
// rest to run_tool; tools may first ask for a folder or options. Slow work goes through worker
// threads that receive plain values, while widgets are read and results shown on the GUI thread.
// Dialogs are opened without blocking and delete themselves on closing, so the code after open()
// runs before the user answers. The desktop folder, replaceable through a shared override, is the
// default place for output.
QString &desktop_override()
{
    static QString dir;
    return dir;
}

// One minute for each command line, not for a whole list: three lines that hang can hold a worker
// for three minutes.
const int COMMAND_TIMEOUT_MS = 60000;

// Tries the Windows variable first, then the Unix one, and ends with a fixed word, so the {user}
// variable never becomes empty.
QString user_name()
{
    QString u = qEnvironmentVariable("USERNAME");
    if (u.isEmpty())
        u = qEnvironmentVariable("USER");
    return u.isEmpty() ? QStringLiteral("user") : u;
}

// Local time to the second. Two saves within one second get the same stamp, so callers pass the
// name through ft::free_file_name instead of using it directly.
QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Appended to a result text; empty when nothing was skipped, so callers can add it
// unconditionally. With 23 skipped items the heading says 23, the first 20 are listed and the last
// line reads "… 还有 3 项".
QString skipped_tail(const QStringList &skipped)
{
    if (skipped.isEmpty())
        return QString();
    QStringList shown = skipped.mid(0, 20);
    if (skipped.size() > 20)
        shown << QStringLiteral("… 还有 %1 项").arg(skipped.size() - 20);
    return QStringLiteral("\n\n已跳过 %1 项：\n").arg(skipped.size()) + shown.join(QLatin1Char('\n'));
}

// The parent is the top-level window rather than the card, so the dialog does not vanish when the
// card alone is destroyed. Callers hold a plain pointer that is valid only until the dialog
// closes.
QDialog *make_dialog(const QString &title, QWidget *near)
{
    auto *dlg = new QDialog(near ? near->window() : nullptr);
    dlg->setWindowTitle(title);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    const Palette p = tc();
    dlg->setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                           .arg(p.value(QStringLiteral("dialog_bg"), QStringLiteral("white")),
                                p.value(QStringLiteral("text"), QStringLiteral("#333"))));
    return dlg;
}

// Accepting closes the dialog, and WA_DeleteOnClose then deletes it through the event loop.
// Handlers of accepted() run before that, which is why they can still read the dialog's input
// fields.
QDialogButtonBox *ok_cancel(QDialog *dlg, const QString &ok_text)
{
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    box->button(QDialogButtonBox::Ok)->setText(ok_text);
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return box;
}

// The reminders outlive the widget that set them (the card may be rebuilt); they live with the
// application and show their note in our own window, so no text of the user reaches a command.
void schedule_reminder(int minutes, const QString &note)
{
    // The interval is computed in int: the form's maximum of 480 minutes gives 28,800,000 ms, far
    // below the limit of about 2.1 billion. The timer is held in memory, so a pending reminder
    // ends with the application.
    QTimer::singleShot(minutes * 60 * 1000, qApp, [note] {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("⏱ 定时提醒"), note);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Set before show(), because changing window flags hides a window that is already visible.
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        box->show();
        QApplication::beep();
    });
}

// Opens a file or folder with the desktop's handler once the work on the worker thread is done.
void open_later(const QString &path)
{
    // The queued call moves the lambda to the thread of qApp, the GUI thread; the path is captured
    // by value because the worker's own copy may be gone by then.
    QMetaObject::invokeMethod(
        qApp, [path] { platform::current().open_url(QUrl::fromLocalFile(path)); }, Qt::QueuedConnection);
}

} // namespace

QString QuickCommandsWidget::desktop_folder()
{
    if (!desktop_override().isEmpty())
        return desktop_override();
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The condition covers both tests: an unknown desktop location and one that does not exist
    // each lead to the home folder.
    return d.isEmpty() || !QDir(d).exists() ? QDir::homePath() : d;
}

// The override is shared by all instances of the widget. An empty string removes it and brings the
// system's desktop back.
void QuickCommandsWidget::set_desktop_folder(const QString &dir)
{
    desktop_override() = dir;
}

QuickCommandsWidget::QuickCommandsWidget(WidgetRecordPtr record, QWidget *parent)
    : BaseContentWidget(std::move(record), parent)
{
}

// Builds the grid once from the table. Availability is worked out here for the running system, so
// a button's state and text stay fixed for the life of the widget.
void QuickCommandsWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    m_grid = new QGridLayout(inner);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(4);
    const platform::TargetOs os = platform::native_os();
    const QList<QuickCommand> &table = quick_commands();
    for (int i = 0; i < table.size(); ++i) {
        const QuickCommand &c = table.at(i);
        auto *b = new QPushButton(c.label, inner);
        b->setMinimumHeight(32);
        // Two columns share the card's width whatever the labels' length.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        const bool ok = c.available(os);
        b->setEnabled(ok);
        b->setToolTip(ok ? c.description : c.description + QStringLiteral("\n") + needs_windows_text());
        if (!ok)
            b->setText(c.label + QStringLiteral("（") + needs_windows_text() + QStringLiteral("）"));
        // The lambda keeps the index, not the loop's reference; confirm_and_run and run_entry look
        // the entry up again in the same static table.
        connect(b, &QPushButton::clicked, this, [this, i] { confirm_and_run(i); });
        // Fills row by row: entry 5 goes to row 2, column 1.
        m_grid->addWidget(b, i / 2, i % 2);
        m_buttons << b;
    }
    // Gives the spare height to the empty row below the last button. With 28 entries the buttons
    // use rows 0 to 13 and row 14 stretches, which keeps the buttons together at the top.
    m_grid->setRowStretch(int(table.size() + 1) / 2, 1);
    scroll->setWidget(inner);
    lay->addWidget(scroll);
    // Must come after the loop, as it styles the buttons collected in m_buttons.
    refresh_theme();
}

// Colours missing from the palette fall back to fixed light ones, so the style sheet stays
// complete with a partial theme.
void QuickCommandsWidget::refresh_theme()
{
    const Palette p = tc();
    const QString style =
        QStringLiteral(
            "QPushButton { text-align: left; font-size: 11px; padding: 4px 8px; border-radius: 4px; "
            "border: 1px solid %1; background: %2; color: %3; }"
            "QPushButton:hover { background: %4; border-color: %5; }"
            "QPushButton:disabled { color: #aaa; }")
            .arg(p.value(QStringLiteral("light_border"), QStringLiteral("#e0e0e0")),
                 p.value(QStringLiteral("input_bg"), QStringLiteral("white")),
                 p.value(QStringLiteral("text"), QStringLiteral("#333")),
                 p.value(QStringLiteral("card_bg"), QStringLiteral("#f5f5f5")),
                 p.value(QStringLiteral("accent"), QStringLiteral("#4CAF50")));
    for (QPushButton *b : m_buttons)
        b->setStyleSheet(style);
}

// Hands on the full-screen flag alone; a target of another widget type makes the cast null and
// nothing happens.
void QuickCommandsWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    // Nothing runs in the widget itself: a command started from one view keeps running on its own.
    if (auto *other = qobject_cast<QuickCommandsWidget *>(target))
        other->m_full = fullscreen;
}

// Remembers the newest dialog without owning or closing the one before it. Code that opens a
// dialog here calls this just before showing it.
void QuickCommandsWidget::track(QDialog *dialog)
{
    m_dialog = dialog;
}

// Asks first and runs the entry from the answer's handler; the function itself returns while the
// question is still open.
void QuickCommandsWidget::confirm_and_run(int index)
{
    const QuickCommand &c = quick_commands().at(index);
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("确认操作"),
                                c.description + QStringLiteral("\n\n确认执行此操作？"),
                                QMessageBox::Yes | QMessageBox::No, window());
    // Pressing Enter by habit must not start a command such as the shutdown, so No is preselected.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished() also arrives when the box is closed with Escape, so the clicked button is
    // compared with Yes. With this as context, the handler is dropped if the widget is destroyed
    // before the answer.
    connect(box, &QMessageBox::finished, this, [this, box, index](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            run_entry(index);
    });
    track(box);
    box->open();
}

// Checks availability again, because this can be reached without going through an enabled button.
// Entries without a tool need no further input and run with default CommandParams.
void QuickCommandsWidget::run_entry(int index)
{
    const QuickCommand &c = quick_commands().at(index);
    if (!c.available(platform::native_os())) {
        show_result(QStringLiteral("执行失败"), needs_windows_text(), true);
        return;
    }
    if (c.tool == QuickTool::None) {
        run_system(
            platform::system_command_lines(c.command, platform::CommandParams(), platform::native_os()),
            c.label);
        return;
    }
    run_tool(c.tool);
}

// Runs work on a pool thread and shows the returned text on the GUI thread. The function must not
// touch widgets and should capture its data by value, since it can outlive the dialog that started
// it. The watcher is a child of this widget: if the widget is destroyed, the work still runs to
// its end but no result is shown.
void QuickCommandsWidget::run_in_background(const QString &title, const std::function<QString()> &work)
{
    auto *watch = new QFutureWatcher<QString>(this);
    // Connected before setFuture so that even work that ends immediately is reported.
    connect(watch, &QFutureWatcher<QString>::finished, this, [this, watch, title] {
        show_result(title, watch->result());
        watch->deleteLater();
    });
    watch->setFuture(QtConcurrent::run(work));
}

// The lines are copied into the lambda because the caller's list is usually a temporary. No cancel
// flag is passed, so a started list runs until it ends or its lines time out.
void QuickCommandsWidget::run_system(const QList<CommandLine> &lines, const QString &title)
{
    run_in_background(
        title, [lines] { return run_command_lines(lines, platform::command_runner(), COMMAND_TIMEOUT_MS); });
}

void QuickCommandsWidget::show_result(const QString &title, const QString &text, bool failure)
{
    // Listeners get the caller's title even for a failure; only the dialog replaces it with 执行失败.
    Q_EMIT finished(title, text);
    auto *dlg = make_dialog(failure ? QStringLiteral("执行失败") : title, this);
    auto *v = new QVBoxLayout(dlg);
    auto *view = new QPlainTextEdit(dlg);
    view->setReadOnly(true);
    view->setPlainText(text);
    v->addWidget(view);
    auto *close = new QDialogButtonBox(QDialogButtonBox::Close, dlg);
    close->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // A Close button has the reject role, so rejected() is the signal it sends and accepted()
    // would not fire.
    connect(close, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    v->addWidget(close);
    dlg->resize(520, 320);
    track(dlg);
    // Shown without being modal, so a result that arrives late does not block what the user is
    // doing.
    dlg->show();
}

// Continues in then once a folder has been chosen; cancelling drops the request silently. The
// callback is tied to this widget and is not called after its destruction.
void QuickCommandsWidget::choose_folder(const QString &title,
                                        const std::function<void(const QString &)> &then)
{
    auto *dlg = new QFileDialog(window(), title, desktop_folder());
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this, [then](const QString &dir) { then(dir); });
    track(dlg);
    dlg->open();
}

// Each case either starts work directly or opens a dialog whose handler starts it later, so a
// return here does not mean the tool is done. Worker lambdas capture what they need by value,
// including the desktop folder read once below.
void QuickCommandsWidget::run_tool(QuickTool tool)
{
    const QString desktop = desktop_folder();
    switch (tool) {
    case QuickTool::None:
        return;
    case QuickTool::ShutdownTimer: {
        auto *dlg = make_dialog(QStringLiteral("定时关机"), this);
        auto *v = new QVBoxLayout(dlg);
        v->addWidget(new QLabel(QStringLiteral("选择关机倒计时："), dlg));
        auto *combo = new QComboBox(dlg);
        const QList<QPair<QString, int>> choices = {{QStringLiteral("30 分钟"), 1800},
                                                    {QStringLiteral("1 小时"), 3600},
                                                    {QStringLiteral("2 小时"), 7200},
                                                    {QStringLiteral("4 小时"), 14400},
                                                    {QStringLiteral("8 小时"), 28800}};
        // The seconds travel as item data, so the accept handler reads a number and never parses
        // the label.
        for (const auto &c : choices)
            combo->addItem(c.first, c.second);
        // Index 1 is the second choice, one hour, which becomes p.seconds = 3600.
        combo->setCurrentIndex(1);
        v->addWidget(combo);
        v->addWidget(ok_cancel(dlg, QStringLiteral("确定")));
        connect(dlg, &QDialog::accepted, this, [this, combo] {
            platform::CommandParams p;
            p.seconds = combo->currentData().toInt();
            run_system(platform::system_command_lines(SystemCommand::ShutdownTimer, p, platform::native_os()),
                       QStringLiteral("⏰ 定时关机"));
        });
        track(dlg);
        dlg->open();
        return;
    }
    case QuickTool::Reminder: {
        auto *dlg = make_dialog(QStringLiteral("定时提醒"), this);
        auto *form = new QFormLayout(dlg);
        form->addRow(new QLabel(QStringLiteral("设置提醒："), dlg));
        auto *minutes = new QSpinBox(dlg);
        // Between one minute and eight hours; the lower bound rules out a reminder that fires at
        // once.
        minutes->setRange(1, 480);
        minutes->setValue(25);
        auto *note = new QLineEdit(QStringLiteral("该休息了！"), dlg);
        form->addRow(QStringLiteral("时间（分钟）："), minutes);
        form->addRow(QStringLiteral("备注："), note);
        form->addRow(ok_cancel(dlg, QStringLiteral("确定")));
        // The reminder is scheduled before the confirmation is shown, and both use the values as
        // they stand when the dialog is accepted.
        connect(dlg, &QDialog::accepted, this, [this, minutes, note] {
            schedule_reminder(minutes->value(), note->text());
            show_result(QStringLiteral("⏱ 定时提醒"),
                        QStringLiteral("将在 %1 分钟后提醒：%2").arg(minutes->value()).arg(note->text()));
        });
        track(dlg);
        dlg->open();
        return;
    }
    case QuickTool::BatchRename:
        choose_folder(QStringLiteral("选择要重命名的文件夹"), [this](const QString &folder) {
            // The folder is listed once, and both the preview and the final plan use this list.
            // Files added while the dialog is open are therefore not part of the renaming.
            const QList<ft::RenameEntry> entries = ft::folder_entries(folder);
            if (entries.isEmpty()) {
                show_result(QStringLiteral("提示"), QStringLiteral("文件夹为空。"));
                return;
            }
            auto *dlg = make_dialog(QStringLiteral("批量重命名"), this);
            dlg->resize(580, 580);
            auto *v = new QVBoxLayout(dlg);
            auto *filter = new QComboBox(dlg);
            filter->addItems(ft::rename_filter_labels());
            auto *preview = new QPlainTextEdit(dlg);
            preview->setReadOnly(true);
            preview->setMaximumHeight(200);
            auto *pattern = new QLineEdit(QStringLiteral("{orig}"), dlg);
            auto *vars = new QHBoxLayout();
            const QList<QPair<QString, QString>> var_buttons = {
                {QStringLiteral("序号"), QStringLiteral("{n}")},
                {QStringLiteral("日期"), QStringLiteral("{date}")},
                {QStringLiteral("时间"), QStringLiteral("{time}")},
                {QStringLiteral("原名"), QStringLiteral("{orig}")},
                {QStringLiteral("扩展名"), QStringLiteral("{ext}")},
                {QStringLiteral("年"), QStringLiteral("{year}")},
                {QStringLiteral("月"), QStringLiteral("{month}")},
                {QStringLiteral("日"), QStringLiteral("{day}")}};
            for (const auto &vb : var_buttons) {
                auto *b = new QPushButton(vb.first, dlg);
                // The variable goes in at the cursor and replaces selected text. Each button needs
                // its own copy of the token, as the loop variable is gone when it is clicked.
                connect(b, &QPushButton::clicked, pattern, [pattern, t = vb.second] { pattern->insert(t); });
                vars->addWidget(b);
            }
            auto *ext = new QLineEdit(dlg);
            ext->setPlaceholderText(QStringLiteral("如 .txt 留空则保留原扩展名"));
            ext->setMaximumWidth(120);
            auto *find = new QLineEdit(dlg);
            find->setPlaceholderText(QStringLiteral("查找文字"));
            auto *repl = new QLineEdit(dlg);
            repl->setPlaceholderText(QStringLiteral("替换为"));
            auto *pad = new QSpinBox(dlg);
            pad->setRange(0, 6);
            auto *letter = new QComboBox(dlg);
            // The position in this list is cast to ft::RenameCase below, so the order here must
            // match the order of that enumeration.
            letter->addItems({QStringLiteral("不变"), QStringLiteral("全小写"), QStringLiteral("全大写"),
                              QStringLiteral("首字母大写")});
            v->addWidget(new QLabel(QStringLiteral("筛选类型："), dlg));
            v->addWidget(filter);
            v->addWidget(preview);
            v->addWidget(new QLabel(QStringLiteral("命名规则（变量按钮点击插入）："), dlg));
            v->addWidget(pattern);
            v->addLayout(vars);
            v->addWidget(new QLabel(QStringLiteral("新扩展名（含点，留空=不改）："), dlg));
            v->addWidget(ext);
            v->addWidget(new QLabel(QStringLiteral("查找替换（在原文件名基础上）："), dlg));
            auto *fr = new QHBoxLayout();
            fr->addWidget(new QLabel(QStringLiteral("查找："), dlg));
            fr->addWidget(find);
            fr->addWidget(new QLabel(QStringLiteral("替换："), dlg));
            fr->addWidget(repl);
            v->addLayout(fr);
            v->addWidget(new QLabel(QStringLiteral("序号补零（如 01 02…）："), dlg));
            auto *pr = new QHBoxLayout();
            pr->addWidget(new QLabel(QStringLiteral("补零位数："), dlg));
            pr->addWidget(pad);
            pr->addWidget(new QLabel(QStringLiteral("大小写："), dlg));
            pr->addWidget(letter);
            v->addLayout(pr);
            v->addWidget(ok_cancel(dlg, QStringLiteral("执行重命名")));
            // One fixed moment serves every preview and the final plan; otherwise time variables
            // could give other names on acceptance than those the user saw.
            const QDateTime now = QDateTime::currentDateTime();
            // Copies the widget pointers, not their contents, so each call returns the current
            // input. It must be called on the GUI thread while the dialog exists.
            auto options = [=] {
                ft::RenameOptions o;
                o.pattern = pattern->text();
                o.new_ext = ext->text();
                o.find = find->text();
                o.replace = repl->text();
                o.padding = pad->value();
                o.letter_case = ft::RenameCase(letter->currentIndex());
                o.filter = ft::RenameFilter(filter->currentIndex());
                return o;
            };
            auto update = [=] {
                preview->setPlainText(ft::rename_preview(ft::plan_renames(entries, options(), now)));
            };
            // Shared, because the handler outlives this function and has to remember the flag
            // between calls. It belongs to this dialog, so the next renaming warns again.
            auto warned = std::make_shared<bool>(false);
            connect(ext, &QLineEdit::textChanged, dlg, [dlg, warned](const QString &t) {
                // A blank extension means "keep it" and does not use up the single warning.
                if (*warned || t.trimmed().isEmpty())
                    return;
                *warned = true;
                auto *w = new QMessageBox(
                    QMessageBox::Warning, QStringLiteral("⚠ 警告"),
                    QStringLiteral("修改文件扩展名可能导致文件无法打开！\n\n请确保你知道自己在做什么。\n例如"
                                   "：将 .txt 改为 .exe 会使文件无法正常使用。\n\n此提示仅显示一次。"),
                    QMessageBox::Ok, dlg);
                w->setAttribute(Qt::WA_DeleteOnClose);
                w->open();
            });
            for (QLineEdit *e : {pattern, ext, find, repl})
                connect(e, &QLineEdit::textChanged, dlg, update);
            connect(pad, QOverload<int>::of(&QSpinBox::valueChanged), dlg, update);
            connect(letter, QOverload<int>::of(&QComboBox::currentIndexChanged), dlg, update);
            connect(filter, QOverload<int>::of(&QComboBox::currentIndexChanged), dlg, update);
            // Fills the preview once by hand, since no change signal has been sent yet.
            update();
            connect(dlg, &QDialog::accepted, this, [this, folder, entries, options, now] {
                // The plan is made here, on the GUI thread, because options() reads widgets; the
                // worker receives the finished plan and the folder name.
                const auto plan = ft::plan_renames(entries, options(), now);
                run_in_background(QStringLiteral("完成"), [folder, plan] {
                    const ft::ApplyOutcome o = ft::apply_renames(folder, plan);
                    open_later(folder);
                    return QStringLiteral("已重命名 %1 项。").arg(o.done) + skipped_tail(o.skipped);
                });
            });
            track(dlg);
            dlg->open();
        });
        return;
    case QuickTool::FindReplace:
        choose_folder(QStringLiteral("选择文件夹"), [this](const QString &folder) {
            auto *dlg = make_dialog(QStringLiteral("批量文本替换"), this);
            dlg->resize(560, 560);
            auto *v = new QVBoxLayout(dlg);
            v->addWidget(new QLabel(QStringLiteral("目录：") + QDir::toNativeSeparators(folder), dlg));
            auto *recursive = new QCheckBox(QStringLiteral("包含子文件夹"), dlg);
            auto *types = new QComboBox(dlg);
            // Editable, so a pattern that is not in the list can be typed; the text goes to
            // ft::text_file_patterns either way.
            types->setEditable(true);
            types->addItems({QStringLiteral("所有文本文件"), "*.txt", "*.md", "*.csv", "*.html", "*.py",
                             "*.json", "*.xml", "*.log", "*.ini", "*.cfg"});
            auto *find = new QLineEdit(dlg);
            auto *repl = new QLineEdit(dlg);
            auto *cs = new QCheckBox(QStringLiteral("区分大小写"), dlg);
            auto *word = new QCheckBox(QStringLiteral("全字匹配"), dlg);
            auto *regex = new QCheckBox(QStringLiteral("正则表达式"), dlg);
            auto *preview = new QPlainTextEdit(dlg);
            preview->setReadOnly(true);
            v->addWidget(recursive);
            auto *tr = new QHBoxLayout();
            tr->addWidget(new QLabel(QStringLiteral("文件类型："), dlg));
            tr->addWidget(types, 1);
            v->addLayout(tr);
            v->addWidget(new QLabel(QStringLiteral("查找内容："), dlg));
            v->addWidget(find);
            v->addWidget(new QLabel(QStringLiteral("替换为（留空=删除）："), dlg));
            v->addWidget(repl);
            auto *opts = new QHBoxLayout();
            opts->addWidget(cs);
            opts->addWidget(word);
            opts->addWidget(regex);
            v->addLayout(opts);
            v->addWidget(new QLabel(QStringLiteral("预览："), dlg));
            v->addWidget(preview, 1);
            v->addWidget(ok_cancel(dlg, QStringLiteral("执行替换")));
            auto options = [=] {
                ft::ReplaceOptions o;
                o.find = find->text();
                o.replace = repl->text();
                o.case_sensitive = cs->isChecked();
                o.whole_word = word->isChecked();
                o.regex = regex->isChecked();
                return o;
            };
            // The preview reads files: it runs on a worker, and only the latest answer is shown.
            auto generation = std::make_shared<int>(0);
            auto update = [=] {
                const ft::ReplaceOptions o = options();
                if (o.find.isEmpty()) {
                    preview->setPlainText(QStringLiteral("请输入查找内容"));
                    return;
                }
                // Numbers the requests. If a second change arrives while request 1 is still
                // reading, the counter becomes 2, and answer 1 no longer matches and is dropped. A
                // plain int is enough, because it is changed and compared on the GUI thread only.
                const int mine = ++*generation;
                const QStringList endings = ft::text_file_patterns(types->currentText());
                const bool rec = recursive->isChecked();
                // As a child of the preview, the watcher goes away with the dialog, so a late
                // answer never reaches a deleted text field.
                auto *watch = new QFutureWatcher<QString>(preview);
                connect(watch, &QFutureWatcher<QString>::finished, preview, [=] {
                    if (mine == *generation)
                        preview->setPlainText(watch->result());
                    watch->deleteLater();
                });
                // The options, endings and recursion flag were read from the widgets beforehand,
                // so the worker uses copies alone.
                watch->setFuture(QtConcurrent::run([=] {
                    QStringList lines;
                    int files = 0, total = 0;
                    for (const QString &f : ft::matching_files(folder, endings, rec)) {
                        ft::TextFile t;
                        if (!ft::read_text_file(f, &t))
                            continue;
                        int n = 0;
                        QString error;
                        // Called for the number of matches and the error; the replaced text is
                        // discarded, so the preview changes no file. A bad pattern ends the search
                        // at the first readable file.
                        ft::replace_in_text(t.text, o, &n, &error);
                        if (!error.isEmpty())
                            return QStringLiteral("正则表达式错误：") + error;
                        if (n > 0) {
                            ++files;
                            total += n;
                            // Names stop at 30, while files and total keep counting. With 34
                            // matching files, 30 names are listed, followed by "… 还有 4 个文件", and
                            // the heading still says 34.
                            if (lines.size() < 30)
                                lines << QDir(folder).relativeFilePath(f) + QStringLiteral(" (%1处)").arg(n);
                        }
                    }
                    if (files == 0)
                        return QStringLiteral("未找到匹配内容");
                    if (files > 30)
                        lines << QStringLiteral("… 还有 %1 个文件").arg(files - 30);
                    return QStringLiteral("共 %1 个文件，%2 处匹配：\n").arg(files).arg(total) +
                           lines.join(QLatin1Char('\n'));
                }));
            };
            for (QLineEdit *e : {find, repl})
                connect(e, &QLineEdit::textChanged, dlg, update);
            for (QCheckBox *c : {recursive, cs, word, regex})
                connect(c, &QCheckBox::toggled, dlg, update);
            connect(types, &QComboBox::currentTextChanged, dlg, update);
            update();
            connect(dlg, &QDialog::accepted, this, [this, folder, options, types, recursive] {
                const ft::ReplaceOptions o = options();
                // An empty search text makes acceptance do nothing, without a message.
                if (o.find.isEmpty())
                    return;
                const QStringList endings = ft::text_file_patterns(types->currentText());
                const bool rec = recursive->isChecked();
                run_in_background(QStringLiteral("完成"), [folder, o, endings, rec] {
                    // The files are looked up again rather than taken from the preview, so the
                    // replacement covers what the folder holds at this moment, including files
                    // beyond the 30 names shown.
                    const ft::ReplaceFileOutcome r =
                        ft::replace_in_files(ft::matching_files(folder, endings, rec), o);
                    open_later(folder);
                    return QStringLiteral("已在 %1 个文件中替换。").arg(r.files_changed) +
                           skipped_tail(r.skipped);
                });
            });
            track(dlg);
            dlg->open();
        });
        return;
    case QuickTool::BackupDesktop:
        choose_folder(QStringLiteral("选择备份保存位置"), [this, desktop](const QString &target) {
            // The folder name holds the day without a time, so a second backup on the same day has
            // the same destination.
            const QString dest = QDir(target).filePath(
                QStringLiteral("桌面备份/") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
            // A destination within the desktop would make the copy part of its own source. The
            // added slash limits the match to real sub-folders: with the desktop at
            // /home/u/Desktop, /home/u/Desktop/a is refused but /home/u/Desktop2 is not. cleanPath
            // first removes ".." and doubled slashes, which would upset the comparison.
            if (QDir::cleanPath(dest).startsWith(QDir::cleanPath(desktop) + QLatin1Char('/'))) {
                show_result(QStringLiteral("执行失败"), QStringLiteral("备份位置不能在桌面文件夹之内。"),
                            true);
                return;
            }
            run_in_background(QStringLiteral("完成"), [desktop, dest] {
                const ft::ApplyOutcome o = ft::copy_tree(desktop, dest);
                return QStringLiteral("已复制 %1 个文件到 %2")
                           .arg(o.done)
                           .arg(QDir::toNativeSeparators(dest)) +
                       skipped_tail(o.skipped);
            });
        });
        return;
    case QuickTool::FolderGenerator: {
        auto *dlg = make_dialog(QStringLiteral("批量生成文件夹"), this);
        auto *form = new QFormLayout(dlg);
        auto *name = new QLineEdit(QStringLiteral("项目_{n}"), dlg);
        auto *kind = new QComboBox(dlg);
        // The list position is cast to ft::GenerateKind on acceptance, so the entries must keep
        // the order of that enumeration.
        kind->addItems(
            {QStringLiteral("文件夹"), QStringLiteral("空白txt文件"), QStringLiteral("空白docx占位文件")});
        auto *count = new QSpinBox(dlg);
        count->setRange(1, 999);
        count->setValue(5);
        form->addRow(new QLabel(QStringLiteral("文件夹命名（支持变量，如 {name}_{n} {date}）："), dlg));
        form->addRow(name);
        auto *vars = new QHBoxLayout();
        for (const QString &t : {QStringLiteral("{n}"), QStringLiteral("{date}"), QStringLiteral("{time}"),
                                 QStringLiteral("{year}"), QStringLiteral("{month}"), QStringLiteral("{day}"),
                                 QStringLiteral("{user}")}) {
            auto *b = new QPushButton(t, dlg);
            connect(b, &QPushButton::clicked, name, [name, t] { name->insert(t); });
            vars->addWidget(b);
        }
        form->addRow(QStringLiteral("插入变量："), vars);
        form->addRow(QStringLiteral("生成类型："), kind);
        form->addRow(QStringLiteral("生成数量："), count);
        form->addRow(ok_cancel(dlg, QStringLiteral("确定")));
        connect(dlg, &QDialog::accepted, this, [this, desktop, name, kind, count] {
            // A pattern of blanks alone counts as empty, and nothing is created.
            const QString pattern = name->text().trimmed();
            if (pattern.isEmpty())
                return;
            const auto k = ft::GenerateKind(kind->currentIndex());
            const int n = count->value();
            // The form is read before this point and the worker gets plain values. The time for
            // the date variables is taken once inside the worker and serves the whole batch.
            run_in_background(QStringLiteral("完成"), [desktop, pattern, k, n] {
                const ft::GenerateOutcome o =
                    ft::generate_items(desktop, pattern, k, n, QDateTime::currentDateTime(), user_name());
                open_later(desktop);
                return QStringLiteral("已在 %1 生成 %2 项。")
                           .arg(QDir::toNativeSeparators(desktop))
                           .arg(o.created) +
                       skipped_tail(o.skipped);
            });
        });
        track(dlg);
        dlg->open();
        return;
    }
    case QuickTool::Passwords: {
        auto *dlg = make_dialog(QStringLiteral("生成随机密码"), this);
        dlg->resize(450, 480);
        auto *form = new QFormLayout(dlg);
        auto *length = new QSpinBox(dlg);
        length->setRange(4, 128);
        length->setValue(16);
        auto *count = new QSpinBox(dlg);
        count->setRange(1, 999);
        count->setValue(5);
        auto *upper = new QCheckBox(QStringLiteral("大写字母 A-Z"), dlg);
        auto *lower = new QCheckBox(QStringLiteral("小写字母 a-z"), dlg);
        auto *digits = new QCheckBox(QStringLiteral("数字 0-9"), dlg);
        auto *symbols = new QCheckBox(QStringLiteral("符号 !@#$%^&*"), dlg);
        for (QCheckBox *c : {upper, lower, digits, symbols})
            c->setChecked(true);
        auto *exclude = new QLineEdit(dlg);
        exclude->setPlaceholderText(QStringLiteral("如 il1Lo0O 排除易混淆字符"));
        auto *must = new QLineEdit(dlg);
        must->setPlaceholderText(QStringLiteral("密码中一定包含的文本"));
        auto *preview = new QPlainTextEdit(dlg);
        preview->setReadOnly(true);
        // Fixed colours instead of theme ones, with a monospaced font so that passwords of equal
        // length line up.
        preview->setStyleSheet(
            QStringLiteral("font-family: monospace; color: #d5d0c7; background: #2b2b2b;"));
        form->addRow(QStringLiteral("密码长度："), length);
        form->addRow(QStringLiteral("生成数量："), count);
        form->addRow(QStringLiteral("包含字符类型："), upper);
        form->addRow(QString(), lower);
        form->addRow(QString(), digits);
        form->addRow(QString(), symbols);
        form->addRow(QStringLiteral("排除字符："), exclude);
        form->addRow(QStringLiteral("必须包含："), must);
        form->addRow(QStringLiteral("预览："), preview);
        form->addRow(ok_cancel(dlg, QStringLiteral("生成并保存")));
        // Reads the form at each call, so the preview and the accept handler share one translation
        // from widgets to ft::PasswordOptions.
        auto options = [=] {
            ft::PasswordOptions o;
            o.length = length->value();
            o.upper = upper->isChecked();
            o.lower = lower->isChecked();
            o.digits = digits->isChecked();
            o.symbols = symbols->isChecked();
            o.exclude = exclude->text();
            o.must_include = must->text();
            return o;
        };
        auto update = [=] {
            const ft::PasswordOptions o = options();
            // Without any character to draw from there is nothing to generate; the accept handler
            // makes the same test and then saves nothing.
            if (ft::password_alphabet(o).isEmpty()) {
                preview->setPlainText(QStringLiteral("请至少选择一种字符类型"));
                return;
            }
            QStringList lines;
            // These are samples: the worker makes its own passwords when saving, so the file will
            // not contain the ones shown here. At most 20 are made on the GUI thread; a count of
            // 25 adds "… 还有 5 个".
            for (int i = 0; i < qMin(20, count->value()); ++i)
                lines << ft::make_password(o);
            if (count->value() > 20)
                lines << QStringLiteral("… 还有 %1 个").arg(count->value() - 20);
            preview->setPlainText(lines.join(QLatin1Char('\n')));
        };
        for (QSpinBox *s : {length, count})
            connect(s, QOverload<int>::of(&QSpinBox::valueChanged), dlg, update);
        for (QCheckBox *c : {upper, lower, digits, symbols})
            connect(c, &QCheckBox::toggled, dlg, update);
        for (QLineEdit *e : {exclude, must})
            connect(e, &QLineEdit::textChanged, dlg, update);
        update();
        connect(dlg, &QDialog::accepted, this, [this, desktop, options, count] {
            const ft::PasswordOptions o = options();
            if (ft::password_alphabet(o).isEmpty())
                return;
            const int n = count->value();
            // Up to 999 long passwords and a synced write: done on a worker.
            struct Saved
            {
                bool ok = false;
                QString path;
                QString text;
            };
            // Uses its own watcher instead of run_in_background, because the GUI side needs the
            // path and the success flag as well as the text, to choose between the failure dialog
            // and opening the file.
            auto *watch = new QFutureWatcher<Saved>(this);
            connect(watch, &QFutureWatcher<Saved>::finished, this, [this, watch] {
                // The result is copied out first, as the watcher is then scheduled for deletion.
                const Saved r = watch->result();
                watch->deleteLater();
                if (!r.ok) {
                    show_result(QStringLiteral("执行失败"), r.text, true);
                    return;
                }
                platform::current().open_url(QUrl::fromLocalFile(r.path));
                show_result(QStringLiteral("完成"), r.text);
            });
            watch->setFuture(QtConcurrent::run([desktop, o, n] {
                QStringList lines;
                for (int i = 0; i < n; ++i)
                    lines << ft::make_password(o);
                Saved r;
                r.path =
                    ft::free_file_name(desktop, QStringLiteral("密码_") + stamp(), QStringLiteral(".txt"));
                QString error;
                // Passwords are for the user alone: owner-only from the first instant.
                r.ok = ft::write_new_secret_file(r.path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'),
                                                 &error);
                r.text = r.ok ? QStringLiteral("已保存 %1 个密码到 %2")
                                    .arg(lines.size())
                                    .arg(QDir::toNativeSeparators(r.path))
                              : error;
                return r;
            }));
        });
        track(dlg);
        dlg->open();
        return;
    }
    case QuickTool::FileList:
    case QuickTool::FolderStats:
    case QuickTool::FolderTree:
        // The three reports differ in the text and the file-name prefix alone, so one worker
        // handles them. It reads the chosen folder but writes to the desktop, which keeps the
        // report out of the folder it describes unless the desktop itself was chosen.
        choose_folder(QStringLiteral("选择文件夹"), [this, tool, desktop](const QString &folder) {
            run_in_background(QStringLiteral("完成"), [tool, desktop, folder] {
                // A drive or file-system root such as C:/ has no last path component, so
                // fileName() is empty and a fixed word takes its place.
                const QString name = QFileInfo(folder).fileName().isEmpty() ? QStringLiteral("根目录")
                                                                            : QFileInfo(folder).fileName();
                QString text, base;
                if (tool == QuickTool::FileList) {
                    text = ft::file_list_report(folder);
                    base = QStringLiteral("文件列表_") + name;
                } else if (tool == QuickTool::FolderStats) {
                    text = ft::folder_statistics_report(folder);
                    base = QStringLiteral("目录统计_") + name;
                } else {
                    text = ft::folder_tree_report(folder);
                    base = QStringLiteral("目录树_") + name;
                }
                const QString path = ft::free_file_name(desktop, base, QStringLiteral(".txt"));
                QString error;
                if (!ft::write_new_text_file(path, text, &error))
                    return QStringLiteral("执行失败：") + error;
                // Opening the report is queued to the GUI thread and happens only after the write
                // has succeeded.
                QMetaObject::invokeMethod(
                    qApp, [path] { platform::current().open_url(QUrl::fromLocalFile(path)); },
                    Qt::QueuedConnection);
                return QStringLiteral("已保存到 ") + QDir::toNativeSeparators(path);
            });
        });
        return;
    case QuickTool::SortIntoFolders:
        choose_folder(QStringLiteral("选择文件夹"), [this](const QString &folder) {
            // An instance rather than QInputDialog::getText, which would block in a nested event
            // loop.
            auto *dlg = new QInputDialog(window());
            dlg->setAttribute(Qt::WA_DeleteOnClose);
            dlg->setWindowTitle(QStringLiteral("分类整理"));
            dlg->setLabelText(QStringLiteral("分类方式（ext=扩展名 / date=日期）："));
            dlg->setTextValue(QStringLiteral("ext"));
            // Sent when the dialog is accepted, so cancelling moves no files. The answer is parsed
            // before the worker starts.
            connect(dlg, &QInputDialog::textValueSelected, this, [this, folder](const QString &answer) {
                const ft::SortBy by = ft::parse_sort_answer(answer);
                run_in_background(QStringLiteral("完成"), [folder, by] {
                    const ft::ApplyOutcome o = ft::sort_into_folders(folder, by);
                    QMetaObject::invokeMethod(
                        qApp, [folder] { platform::current().open_url(QUrl::fromLocalFile(folder)); },
                        Qt::QueuedConnection);
                    return QStringLiteral("已归类 %1 个文件。").arg(o.done) + skipped_tail(o.skipped);
                });
            });
            track(dlg);
            dlg->open();
        });
        return;
    case QuickTool::RenamePhotos:
        choose_folder(QStringLiteral("选择照片文件夹"), [this](const QString &folder) {
            run_in_background(QStringLiteral("完成"), [folder] {
                const ft::ApplyOutcome o = ft::rename_photos(folder);
                return QStringLiteral("已重命名 %1 张照片。").arg(o.done) + skipped_tail(o.skipped);
            });
        });
        return;
    case QuickTool::ExportClipboard: {
        // Read here and not on a worker, because the clipboard belongs to the GUI thread. The
        // whole case runs directly, without a background step; content without text, such as an
        // image, ends in the hint below.
        const QString text = QGuiApplication::clipboard()->text();
        if (text.isEmpty()) {
            show_result(QStringLiteral("提示"), QStringLiteral("剪贴板中没有文字。"));
            return;
        }
        const QString path =
            ft::free_file_name(desktop, QStringLiteral("剪贴板_") + stamp(), QStringLiteral(".txt"));
        QString error;
        if (!ft::write_new_text_file(path, text, &error))
            show_result(QStringLiteral("执行失败"), error, true);
        else
            show_result(QStringLiteral("完成"), QStringLiteral("已保存到 ") + QDir::toNativeSeparators(path));
        return;
    }
    case QuickTool::ToggleHidden:
        // The query and the change run in one worker, in this order, because the change depends on
        // the current state. That state is asked for at every click, so a switch made elsewhere in
        // the meantime is taken into account.
        run_in_background(QStringLiteral("👁 显示隐藏"), [] {
            platform::CommandRunner &runner = platform::command_runner();
            const platform::CommandRun q =
                runner.run(platform::hidden_files_query(), COMMAND_TIMEOUT_MS, nullptr);
            platform::CommandParams p;
            p.hidden_shown = platform::hidden_files_shown(q.output);
            return run_command_lines(
                platform::system_command_lines(SystemCommand::ToggleHidden, p, platform::native_os()), runner,
                COMMAND_TIMEOUT_MS);
        });
        return;
    case QuickTool::CleanCaches:
        run_in_background(QStringLiteral("🧹 清理缓存"), [] {
            int removed = 0;
            // A folder that does not exist adds 0, so the fixed Windows paths need no check here.
            // The sum counts files that were really removed; those in use stay and are left out.
            for (const QString &dir :
                 {QDir::tempPath(), QStringLiteral("C:/Windows/Temp"), QStringLiteral("C:/Windows/Prefetch")})
                removed += empty_folder(dir);
            return QStringLiteral("已删除 %1 个临时文件。\n").arg(removed) +
                   run_command_lines(
                       platform::system_command_lines(SystemCommand::CleanCaches, {}, platform::native_os()),
                       platform::command_runner(), COMMAND_TIMEOUT_MS);
        });
        return;
    case QuickTool::RebuildIconCache:
        run_in_background(QStringLiteral("🩹 修复图标"), [] {
            const QList<CommandLine> lines =
                platform::system_command_lines(SystemCommand::RebuildIconCache, {}, platform::native_os());
            // The command list is split around the deletion: its first line runs before the cache
            // files are removed and the rest after. Whoever changes the order in
            // system_command_lines for this command must keep that first step in front.
            QString out = run_command_lines(lines.mid(0, 1), platform::command_runner(), COMMAND_TIMEOUT_MS);
            const QString local = qEnvironmentVariable("LOCALAPPDATA");
            int removed = 0;
            // With the variable unset, the paths below would start at the root of the drive, so
            // the deletion is skipped and 0 is reported.
            if (!local.isEmpty()) {
                // Counts successful removals only: IconCache.db and three removed iconcache_*.db
                // files give 4, while a file that is locked or missing adds nothing.
                removed += QFile::remove(local + QStringLiteral("/IconCache.db")) ? 1 : 0;
                const QDir ex(local + QStringLiteral("/Microsoft/Windows/Explorer"));
                for (const QString &f : ex.entryList({QStringLiteral("iconcache_*.db")}, QDir::Files))
                    removed += QFile::remove(ex.filePath(f)) ? 1 : 0;
            }
            out += QStringLiteral("\n已删除 %1 个图标缓存文件。\n").arg(removed);
            // Runs even when no file was deleted, so the steps that follow the first command are
            // not left out.
            return out + run_command_lines(lines.mid(1), platform::command_runner(), COMMAND_TIMEOUT_MS);
        });
        return;
    }
}

} // namespace vexlo
