// "todo": a list of entries (text, done, optional HTML) kept in the record's `items`. Rows are
// added from the input line or the edit dialog, toggled, edited by a double-click and removed;
// the list is stored after every change.
#pragma once

#include "base_content_widget.h"
#include "rich_text_editor.h"

#include <QDialog>
#include <QJsonArray>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vexlo {

struct TodoEntry
{
    QString text;
    bool done = false;
    QString html;
};

// `items` as entries; a plain string element is an open entry with that text.
QList<TodoEntry> todo_entries_from_json(const QJsonArray &items);
QJsonArray todo_entries_to_json(const QList<TodoEntry> &entries);

// Edits one entry's content in the rich text editor.
class TodoEditDialog : public QDialog
{
    Q_OBJECT
public:
    TodoEditDialog(const QString &html, const QString &plain, const QString &message_title,
                   QWidget *parent = nullptr);
    RichTextEditor *editor() const { return m_editor; }
    QString result_html() const { return m_html; }
    QString result_text() const { return m_text; }
    QString last_warning() const { return m_last_warning; }
    void try_accept();

private:
    RichTextEditor *m_editor = nullptr;
    QString m_title;
    QString m_html;
    QString m_text;
    QString m_last_warning;
};

class TodoRow : public QWidget
{
    Q_OBJECT
public:
    TodoRow(const TodoEntry &entry, QWidget *parent = nullptr);
    TodoEntry entry() const;
    void set_content(const QString &html, const QString &text);
    QCheckBox *check_box() const { return m_check; }
    QLabel *label() const { return m_label; }
    QWidget *remove_button() const { return m_remove; }

Q_SIGNALS:
    void toggled();
    void remove_clicked(vexlo::TodoRow *row);
    void edit_requested(vexlo::TodoRow *row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();

    QCheckBox *m_check = nullptr;
    QLabel *m_label = nullptr;
    QWidget *m_remove = nullptr;
    QString m_text;
    QString m_html;
};

class TodoWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "todo";
    static constexpr const char *DISPLAY_NAME = "✅ 待办事项";
    static constexpr const char *ICON = "✅";

    using BaseContentWidget::BaseContentWidget;

    QLineEdit *input() const { return m_input; }
    QList<TodoRow *> rows() const { return m_rows; }
    // Adds an open row from the input line (trimmed, non-empty) and stores the list.
    void add_from_input();
    TodoRow *add_row(const TodoEntry &entry);
    void remove_row(TodoRow *row);
    // Opens the edit dialog for a row (null: for a new entry). Not modal to the program.
    TodoEditDialog *open_editor(TodoRow *row);
    void check_all();
    void clear_done();
    // Stores the rows as `items`.
    bool _persist();
    void add_card_menu_entries(QMenu *menu) override;

protected:
    void init_ui() override;

private:
    QLineEdit *m_input = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<TodoRow *> m_rows;
};

} // namespace vexlo
