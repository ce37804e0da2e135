// To-do list widget and its entry editor.
#include "todo_widget.h"

#include "core/config_manager.h"
#include "platform/platform.h"
#include "rich_text_editor.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "ui/readable_text.h"
#include "ui/dialog_buttons.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vexlo {

// Accepts two shapes of item: a bare string becomes an unfinished entry without HTML, an object
// supplies all three fields. Other values are skipped without an error, so ["milk", {"text":
// "tea", "done": true}, 3] gives two entries, and the 3 disappears from the settings at the next
// save.
QList<TodoEntry> todo_entries_from_json(const QJsonArray &items)
{
    QList<TodoEntry> out;
    for (const QJsonValue &v : items) {
        if (v.isString()) {
            out.append(TodoEntry{v.toString(), false, QString()});
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            out.append(TodoEntry{json_string(o.value(QStringLiteral("text"))),
                                 json_bool(o.value(QStringLiteral("done"))),
                                 json_string(o.value(QStringLiteral("html")))});
        }
    }
    return out;
}

// Writes the object shape even for entries read from bare strings, so an old list is converted the
// first time it is saved. Array order is row order.
QJsonArray todo_entries_to_json(const QList<TodoEntry> &entries)
{
    QJsonArray a;
    for (const TodoEntry &e : entries)
        a.append(QJsonObject{{QStringLiteral("text"), e.text},
                             {QStringLiteral("done"), e.done},
                             {QStringLiteral("html"), e.html}});
    return a;
}

TodoEditDialog::TodoEditDialog(const QString &html, const QString &plain, const QString &message_title,
                               QWidget *parent)
    : QDialog(parent), m_title(message_title)
{
    setWindowTitle(QStringLiteral("编辑待办事项"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(500, 320);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *form = new QFormLayout(this);
    form->setContentsMargins(12, 10, 12, 10);
    form->setSpacing(6);
    m_editor = new RichTextEditor(this);
    // The HTML wins when there is any; plain text is the fallback for entries typed into the
    // one-line box. It goes through setPlainText so that a typed "<b>" stays literal text.
    if (!html.isEmpty())
        m_editor->setHtml(html);
    else
        m_editor->setPlainText(plain);
    form->addRow(QStringLiteral("内容:"), m_editor);
    const OkCancelRow buttons = make_ok_cancel_row(this);
    QPushButton *ok = buttons.ok;
    ok->setObjectName(QStringLiteral("TodoEditOk"));
    ok->setStyleSheet(QStringLiteral("QPushButton { background: #4CAF50; color: white; border-radius: 4px; "
                                     "font-size: 13px; padding: 4px 16px; }"
                                     "QPushButton:hover { background: #66BB6A; }"));
    form->addRow(buttons.layout);
    // OK leads to the check instead of straight to accept(), so a blank entry leaves the dialog
    // open.
    connect(ok, &QPushButton::clicked, this, &TodoEditDialog::try_accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Emptiness is judged on the plain text, because the HTML of an empty document still contains
// markup.
void TodoEditDialog::try_accept()
{
    const QString plain = m_editor->toPlainText();
    if (plain.trimmed().isEmpty()) {
        m_last_warning = QStringLiteral("请输入内容。");
        // Opened without blocking; the box deletes itself when closed, so nothing here keeps a
        // pointer to it.
        auto *box = new QMessageBox(QMessageBox::Warning, m_title, m_last_warning, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // Both results must be set before accept(), which emits accepted() at once, and the handler
    // connected in open_editor reads them there.
    m_html = m_editor->toHtml();
    // The text is only a short form of the entry: 60 characters are cut to the first 50, while the
    // HTML keeps them all.
    m_text = plain.trimmed().left(50);
    accept();
}

TodoRow::TodoRow(const TodoEntry &entry, QWidget *parent)
    : QWidget(parent), m_text(entry.text), m_html(entry.html)
{
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(4);
    m_check = new QCheckBox(this);
    // Set before toggled is connected below, so that restoring a finished entry does not trigger a
    // save.
    m_check->setChecked(entry.done);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setMaximumWidth(180);
    // Double clicks land on the label, not on the row, so the row has to watch the label to see
    // them.
    m_label->installEventFilter(this);
    // With this off the label emits linkActivated instead of opening the address itself, which
    // leaves the choice to the handler below.
    m_label->setOpenExternalLinks(false);
    connect(m_label, &QLabel::linkActivated, this, [this](const QString &link) {
        // Video cards and links of an entry open in the browser; nothing but web addresses.
        const QUrl url(link);
        if (is_openable_link(url))
            open_web_address(url, m_label);
    });
    auto *remove = new QPushButton(QStringLiteral("×"), this);
    remove->setFixedSize(18, 18);
    m_remove = remove;
    lay->addWidget(m_check);
    lay->addWidget(m_label, 1);
    lay->addWidget(remove);
    render();
    connect(m_check, &QCheckBox::toggled, this, [this] {
        render();
        Q_EMIT toggled();
    });
    connect(remove, &QPushButton::clicked, this, [this] { Q_EMIT remove_clicked(this); });
}

// The done state is read from the check box at the moment of the call; the row keeps no second
// copy that could go stale.
TodoEntry TodoRow::entry() const
{
    QString text = m_text;
    if (text.isEmpty())
        text = m_label->text();
    return TodoEntry{text, m_check->isChecked(), m_html};
}

// Leaves the check box alone and emits nothing, so the caller has to save afterwards.
void TodoRow::set_content(const QString &html, const QString &text)
{
    m_html = html;
    m_text = text;
    render();
}

void TodoRow::render()
{
    if (!m_html.isEmpty()) {
        m_label->setTextFormat(Qt::RichText);
        // Pictures are stored relative to the box directory; a label has no base address.
        // Entries written with older sizes below 9 pt are shown at 9 pt; the stored HTML keeps them.
        m_label->setText(readable_html(rich_text::resolve_box_pictures(m_html), m_label->font(),
                                       m_label->logicalDpiY()));
    } else {
        // Plain format is set explicitly, since the label would otherwise guess and could show
        // typed tags as markup.
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(m_text);
    }
    // 9 pt (12 px on a 96 dpi screen): a readable size on every screen.
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;")
                               .arg(m_check->isChecked() ? QStringLiteral("#bbb") : QStringLiteral("#333")));
}

bool TodoRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label && event->type() == QEvent::MouseButtonDblClick) {
        Q_EMIT edit_requested(this);
        // The double click is consumed here; other events continue to the base class.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TodoWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 0, 4, 4);
    lay->setSpacing(4);
    auto *row = new QHBoxLayout();
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("TodoInput"));
    m_input->setPlaceholderText(QStringLiteral("添加待办..."));
    auto *add = new QPushButton(QStringLiteral("+"), this);
    add->setFixedWidth(28);
    auto *rich = new QPushButton(QStringLiteral("✎"), this);
    rich->setFixedWidth(28);
    rich->setToolTip(QStringLiteral("富文本添加"));
    row->addWidget(m_input, 1);
    row->addWidget(add);
    row->addWidget(rich);
    lay->addLayout(row);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("TodoList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *host = new QWidget(scroll);
    m_list = new QVBoxLayout(host);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(2);
    // The stretch must stay the last item: it pushes the rows to the top, and add_row inserts just
    // before it.
    m_list->addStretch(1);
    scroll->setWidget(host);
    lay->addWidget(scroll, 1);

    // Loading uses add_row, which does not save, so building the widget never rewrites the
    // settings.
    for (const TodoEntry &e : todo_entries_from_json(get_config(QStringLiteral("items")).toArray()))
        add_row(e);

    connect(m_input, &QLineEdit::returnPressed, this, &TodoWidget::add_from_input);
    connect(add, &QPushButton::clicked, this, &TodoWidget::add_from_input);
    connect(rich, &QPushButton::clicked, this, [this] { open_editor(nullptr); });
}

// Shared by loading, the input line and the editor. Saving is left to the caller.
TodoRow *TodoWidget::add_row(const TodoEntry &entry)
{
    auto *row = new TodoRow(entry, m_list->parentWidget());
    // Inserts ahead of the stretch: with two rows the layout counts 3 items, so the new row goes
    // to index 2. Appending to m_rows keeps both orders equal.
    m_list->insertWidget(m_list->count() - 1, row);
    m_rows.append(row);
    connect(row, &TodoRow::toggled, this, [this] { _persist(); });
    connect(row, &TodoRow::remove_clicked, this, &TodoWidget::remove_row);
    connect(row, &TodoRow::edit_requested, this, [this](TodoRow *r) { open_editor(r); });
    return row;
}

void TodoWidget::add_from_input()
{
    const QString text = m_input->text().trimmed();
    // Blank input is ignored and stays in the box.
    if (text.isEmpty())
        return;
    add_row(TodoEntry{text, false, QString()});
    m_input->clear();
    _persist();
}

void TodoWidget::remove_row(TodoRow *row)
{
    // Also the guard against a second removal of the same row, which would otherwise be deleted
    // and saved twice.
    if (!m_rows.removeOne(row))
        return;
    m_list->removeWidget(row);
    // Hidden immediately, because the deletion waits for the event loop. It has to wait: this slot
    // runs inside a signal of the row's own button.
    row->hide();
    row->deleteLater();
    _persist();
}

// A null row means a new entry. The dialog does not block, so the list can change while it is
// open; the returned pointer is good only until the dialog closes.
TodoEditDialog *TodoWidget::open_editor(TodoRow *row)
{
    const TodoEntry current = row ? row->entry() : TodoEntry{};
    const QString title = ConfigManager::instance().product_host() + QStringLiteral("提示");
    auto *dlg = new TodoEditDialog(current.html, current.text, title, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TodoRow> target(row);
    // Remembered separately, because a guarded pointer is null both for a new entry and for a row
    // deleted meanwhile.
    const bool is_new = row == nullptr;
    connect(dlg, &QDialog::accepted, this, [this, dlg, target, is_new] {
        if (is_new) {
            add_row(TodoEntry{dlg->result_text(), false, dlg->result_html()});
        } else if (target) {
            target->set_content(dlg->result_html(), dlg->result_text());
        } else {
            return; // the row was removed while the dialog was open
        }
        _persist();
    });
    dlg->open();
    return dlg;
}

void TodoWidget::check_all()
{
    for (TodoRow *r : qAsConst(m_rows)) {
        // Blocks toggled so that ten rows cause one save at the end, not ten. The row's own
        // repaint hangs on the same signal, so set_content is called to redraw it in grey.
        const QSignalBlocker block(r->check_box());
        r->check_box()->setChecked(true);
        r->set_content(r->entry().html, r->entry().text);
    }
    _persist();
}

void TodoWidget::clear_done()
{
    // Iterates over a copy, since the loop removes rows from m_rows.
    const QList<TodoRow *> rows = m_rows;
    for (TodoRow *r : rows) {
        if (!r->check_box()->isChecked())
            continue;
        m_rows.removeOne(r);
        m_list->removeWidget(r);
        r->hide();
        r->deleteLater();
    }
    _persist();
}

// Rewrites the whole list from the rows on screen, so each change to a row must be finished before
// this is called.
bool TodoWidget::_persist()
{
    QList<TodoEntry> entries;
    for (TodoRow *r : qAsConst(m_rows))
        entries.append(r->entry());
    return store_config(QStringLiteral("items"), todo_entries_to_json(entries));
}

// The actions belong to the menu, so these connections end when it is destroyed.
void TodoWidget::add_card_menu_entries(QMenu *menu)
{
    connect(menu->addAction(QStringLiteral("✅  全部完成")), &QAction::triggered, this,
            &TodoWidget::check_all);
    connect(menu->addAction(QStringLiteral("🗑  清空已完成")), &QAction::triggered, this,
            &TodoWidget::clear_done);
}

} // namespace vexlo
