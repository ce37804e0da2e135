// Notepad widget.
#include "notepad_widget.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo {

// The body runs before the QWidget base destroys its children, so the editor and the timer still
// exist and the text can still be read here.
NotepadWidget::~NotepadWidget()
{
    // Closing the program right after typing must not lose the last edit.
    if (save_pending())
        store_now();
}

void NotepadWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    m_editor = new QPlainTextEdit(this);
    m_editor->setProperty("class", QStringLiteral("NotepadContent"));
    m_editor->setPlaceholderText(QStringLiteral("写点笔记..."));
    // Loaded before textChanged is connected below, so filling the box from the record does not
    // itself start a save.
    m_editor->setPlainText(get_config(QStringLiteral("content"), QString()).toString());
    lay->addWidget(m_editor);
    m_save_timer = new QTimer(this);
    m_save_timer->setSingleShot(true);
    m_save_timer->setInterval(SAVE_DELAY_MS);
    connect(m_save_timer, &QTimer::timeout, this, &NotepadWidget::store_now);
    // start() on a running timer restarts it, so each edit pushes the save back by a full delay:
    // edits at 0, 300 and 600 ms give one save at about 1100 ms.
    connect(m_editor, &QPlainTextEdit::textChanged, m_save_timer, qOverload<>(&QTimer::start));
}

bool NotepadWidget::save_pending() const
{
    // The timer is null until init_ui has run; nothing can be pending then.
    return m_save_timer && m_save_timer->isActive();
}

void NotepadWidget::flush_pending()
{
    if (save_pending())
        store_now();
}

void NotepadWidget::store_now()
{
    // Stopping the timer first ends the pending state, so a save made by flush_pending is not
    // repeated by a later timeout.
    if (m_save_timer)
        m_save_timer->stop();
    if (m_editor)
        store_config(QStringLiteral("content"), m_editor->toPlainText());
}

bool NotepadWidget::export_text(const QString &path) const
{
    if (!m_editor || path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), which also
    // fails after a failed write. That is why the result of write() is not looked at, and why a
    // failed export leaves an existing file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(m_editor->toPlainText().toUtf8());
    return f.commit();
}

void NotepadWidget::add_card_menu_entries(QMenu *menu)
{
    QAction *clear = menu->addAction(QStringLiteral("📋  清空内容"));
    // Clearing emits textChanged, so the empty note is stored through the same delayed save as
    // typing.
    connect(clear, &QAction::triggered, this, [this] {
        if (m_editor)
            m_editor->clear();
    });
    QAction *exp = menu->addAction(QStringLiteral("💾  导出文本"));
    connect(exp, &QAction::triggered, this, [this] {
        auto *dlg = new QFileDialog(this, QStringLiteral("导出文本"), QStringLiteral("note.txt"),
                                    QStringLiteral("Text (*.txt)"));
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &path) {
            if (export_text(path))
                return;
            // A failed export is said, not swallowed: the user would otherwise look for a file
            // that was never written.
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("导出文本"),
                                        QStringLiteral("导出失败，无法写入文件：\n%1")
                                            .arg(QDir::toNativeSeparators(path)),
                                        QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("NotepadExportFailed"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
        dlg->open();
    });
}

} // namespace vexlo
