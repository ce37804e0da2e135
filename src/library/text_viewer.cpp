// Text viewer dialog: small files are edited whole; big ones are paged and searched on workers.
#include "text_viewer.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "platform/thread_priority.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QTextCodec>
#include <QTextDocument>
#include <QThreadPool>
#include <QVBoxLayout>

namespace vexlo {

namespace {

// Reads a UTF-8 text file. False when it cannot be read or is not valid UTF-8.
bool read_utf8(const QString &path, QString *text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    // readAll() has no way to report a failed read, so a file cut short by an error is told from a
    // complete one only by the error state.
    if (f.error() != QFile::NoError)
        return false;
    // The converter replaces bytes it cannot decode and carries on; only the count in `state`
    // reveals that the text no longer matches the file.
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0;
}

// The box lives on the heap and deletes itself because open() returns at once, without a nested
// event loop. Callers go on running while the message is still on screen.
void show_box(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, ConfigManager::instance().product_host() + QStringLiteral("提示"), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

// A null `item` is replaced by an empty record, so the rest of the class uses m_item without
// checking it. The widgets of the plain editor are built first in either mode; build_paged() then
// adds to them and disables what a big file cannot offer.
TextViewer::TextViewer(ItemPtr item, QWidget *parent)
    : QDialog(parent), m_item(item ? std::move(item) : std::make_shared<Item>())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(m_item->name.isEmpty() ? QStringLiteral("文本") : m_item->name);
    resize(650, 550);

    QString text;
    QString where;
    qint64 big_size = 0;
    const QString &content = m_item->content;
    // Content with a line break is taken as inline text and never tried as a path. A single line
    // counts as a file only if it resolves to an existing one; otherwise it is shown as text
    // itself.
    const QString candidate = content.contains(QLatin1Char('\n')) ? QString() : resolve_box_path(content);
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
        const QFileInfo info(candidate);
        m_file = info.absoluteFilePath();
        // A file of exactly 4194304 bytes is still edited whole; one byte more and it is paged. In
        // the paged case `text` stays empty and m_file_loaded stays false.
        if (info.size() > big_file_bytes) {
            // Reading or laying out the whole of it would hold the window for seconds.
            m_paged = true;
            big_size = info.size();
        } else {
            m_file_loaded = read_utf8(m_file, &text);
            // Drops the partly decoded text, so the editor starts empty. With m_file_loaded false,
            // save() goes to save_as() instead of overwriting a file whose contents were never
            // shown.
            if (!m_file_loaded)
                text.clear();
        }
        where = m_file;
    } else if (!content.isEmpty()) {
        text = content;
        where = QStringLiteral("直接输入");
    } else {
        where = QStringLiteral("空白文档");
    }

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    m_header = new QLabel(QStringLiteral("路径: ") + where, this);
    m_header->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    m_count = new QLabel(this);
    m_count->setStyleSheet(QStringLiteral("color: #aaa; font-size: 12px;"));
    top->addWidget(m_header, 1);
    top->addWidget(m_count);
    layout->addLayout(top);

    auto *search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("查找:"), this));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("搜索..."));
    search_row->addWidget(m_search, 1);
    auto *find_btn = new QPushButton(QStringLiteral("查找"), this);
    auto *replace_btn = m_replace_btn = new QPushButton(QStringLiteral("替换"), this);
    // Enter in the search field must find, not press a default button of the dialog.
    find_btn->setAutoDefault(false);
    replace_btn->setAutoDefault(false);
    search_row->addWidget(find_btn);
    search_row->addWidget(replace_btn);
    layout->addLayout(search_row);

    m_editor = new QPlainTextEdit(this);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(13);
    m_editor->setFont(font);
    // Set before textChanged is connected, so the count is not updated by this call; the
    // update_count() at the end of the constructor fills it in.
    m_editor->setPlainText(text);
    layout->addWidget(m_editor, 1);

    auto *buttons = new QHBoxLayout;
    auto *save_btn = m_save_btn = new QPushButton(QStringLiteral("保存"), this);
    auto *save_as_btn = m_save_as_btn = new QPushButton(QStringLiteral("另存为..."), this);
    save_btn->setAutoDefault(false);
    save_as_btn->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    buttons->addWidget(save_as_btn);
    layout->addLayout(buttons);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &TextViewer::update_count);
    connect(find_btn, &QPushButton::clicked, this, [this] { find(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { find(); });
    connect(replace_btn, &QPushButton::clicked, this, &TextViewer::ask_replacement);
    connect(save_btn, &QPushButton::clicked, this, [this] { save(); });
    connect(save_as_btn, &QPushButton::clicked, this, &TextViewer::save_as);
    // Has to come after the layout is complete: build_paged() inserts its rows by index and
    // disables buttons created above.
    if (m_paged)
        build_paged(big_size);
    update_count();
}

// The jobs hold a bare `this` and post their answers to it, so none may still be running once the
// destructor returns. Answers already queued are discarded by Qt together with the object.
TextViewer::~TextViewer()
{
    if (!m_pool)
        return;
    // The workers read at most one page after this, and nothing of the file outlives the dialog.
    m_closing->store(true);
    if (m_cancel_search)
        m_cancel_search->store(true);
    // Jobs that have not started are removed; those running see their flag, or finish their page,
    // and are waited for. Without the wait the pool, a child object, would go only after the
    // members the jobs lead back to.
    m_pool->clear();
    m_pool->waitForDone();
}

// Turns the finished plain layout into the paged one and starts the first read. The dialog appears
// at once with an empty, read-only editor; navigation and search do nothing until that read has
// set m_pages.
void TextViewer::build_paged(qint64 size)
{
    m_closing = std::make_shared<std::atomic_bool>(false);
    m_pool = new QThreadPool(this);
    // Two threads let a page be read while a long search occupies the other.
    m_pool->setMaxThreadCount(2);

    auto *layout = qobject_cast<QVBoxLayout *>(this->layout());
    m_notice = new QLabel(QStringLiteral("文件较大（%1 MB），以只读方式分段显示")
                              .arg(QString::number(double(size) / (1024.0 * 1024.0), 'f', 1)),
                          this);
    m_notice->setStyleSheet(QStringLiteral("color: #c77700; font-size: 12px;"));
    m_notice->setWordWrap(true);
    // The insert positions depend on their order. The layout starts as header, search, editor,
    // buttons; the notice goes in at 1, the progress row at 3 (below the search row) and the
    // navigation at 5, between editor and buttons.
    layout->insertWidget(1, m_notice);

    m_progress_row = new QWidget(this);
    auto *progress_layout = new QHBoxLayout(m_progress_row);
    progress_layout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_progress_row);
    m_progress->setRange(0, 100);
    m_progress->setFormat(QStringLiteral("正在查找… %p%"));
    m_cancel = new QPushButton(QStringLiteral("取消"), m_progress_row);
    m_cancel->setAutoDefault(false);
    progress_layout->addWidget(m_progress, 1);
    progress_layout->addWidget(m_cancel);
    m_progress_row->hide();
    layout->insertWidget(3, m_progress_row);

    auto *nav = new QHBoxLayout;
    m_prev = new QPushButton(QStringLiteral("上一段"), this);
    m_next = new QPushButton(QStringLiteral("下一段"), this);
    m_prev->setAutoDefault(false);
    m_next->setAutoDefault(false);
    m_slider = new QSlider(Qt::Horizontal, this);
    // Only a released handle reads a page: dragging across thousands of pages reads none of them.
    m_slider->setTracking(false);
    m_page_label = new QLabel(this);
    nav->addWidget(m_prev);
    nav->addWidget(m_slider, 1);
    nav->addWidget(m_next);
    nav->addWidget(m_page_label);
    layout->insertLayout(5, nav);

    m_editor->setReadOnly(true);
    m_editor->setUndoRedoEnabled(false);
    m_editor->setPlaceholderText(QStringLiteral("正在读取…"));
    m_replace_btn->setEnabled(false);
    m_save_btn->setEnabled(false);
    m_save_as_btn->setEnabled(false);

    connect(m_cancel, &QPushButton::clicked, this, &TextViewer::cancel_search);
    connect(m_prev, &QPushButton::clicked, this, [this] { show_page(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { show_page(m_page + 1); });
    // The page already shown is not read again when the handle returns to it.
    connect(m_slider, &QSlider::valueChanged, this, [this](int page) {
        if (page != m_page)
            show_page(page);
    });
    // With no pages known yet this disables the slider and both buttons and leaves the label
    // empty.
    update_page_controls();

    // The encoding and the first page come from a worker like every later page.
    const quint64 ticket = ++m_page_ticket;
    const QString path = m_file;
    auto closing = m_closing;
    // The job works on copies of the path and the flag and touches no member. m_pages is assigned
    // in the queued call, on the dialog's own thread, and before page_arrived(), which needs it
    // for the page count.
    m_pool->start([this, ticket, path, closing] {
        platform::lower_current_thread_priority();
        const TextPages pages(path, detect_file_encoding(path));
        bool ok = false;
        const QString text = closing->load() ? QString() : pages.read(0, &ok);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, pages, text, ok] {
                m_pages = pages;
                page_arrived(ticket, 0, text, ok, -1, 0);
            },
            Qt::QueuedConnection);
    });
}

void TextViewer::show_page(int page)
{
    if (!m_paged || !m_pages.is_valid())
        return;
    // Clamping lets the buttons pass m_page - 1 or m_page + 1 unchecked: -1 becomes 0, and with 5
    // pages a 5 becomes 4.
    request_page(qBound(0, page, m_pages.count() - 1), -1, 0);
}

// Queues the read of one page. `select_from` is -1 for plain navigation; a value of 0 or more
// marks the page as the result of a search, and page_arrived() then selects the match and reports
// the search as finished.
void TextViewer::request_page(int page, int select_from, int select_length)
{
    // Raising the ticket makes every earlier request stale, so of several quick requests only the
    // last one is shown, in whatever order the reads end.
    const quint64 ticket = ++m_page_ticket;
    const TextPages pages = m_pages;
    auto closing = m_closing;
    m_pool->start([this, ticket, pages, page, select_from, select_length, closing] {
        platform::lower_current_thread_priority();
        bool ok = false;
        const QString text = closing->load() ? QString() : pages.read(page, &ok);
        QMetaObject::invokeMethod(
            this, [=] { page_arrived(ticket, page, text, ok, select_from, select_length); },
            Qt::QueuedConnection);
    });
}

// Runs on the dialog's thread with the answer of a read. m_page changes only here, once the text
// is really there, so until then it names the page still on display.
void TextViewer::page_arrived(quint64 ticket, int page, const QString &text, bool ok, int select_from,
                              int select_length)
{
    if (ticket != m_page_ticket)
        return;
    if (!ok) {
        m_editor->clear();
        show_box(this, QMessageBox::Warning, QStringLiteral("无法读取: ") + m_file);
        // m_page was not changed, so this moves the slider back from the page that failed to the
        // last one that was read.
        update_page_controls();
        return;
    }
    m_page = page;
    m_editor->setPlainText(text);
    if (select_from >= 0) {
        QTextCursor cursor(m_editor->document());
        // A match may run on into the next page, so both ends are clamped to this page's text.
        // With 1000 characters, a match at 995 of length 10 selects 995 to 1000.
        const int end = std::min<int>(select_from + select_length, text.size());
        cursor.setPosition(std::min<int>(select_from, text.size()));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        m_editor->setTextCursor(cursor);
        m_editor->centerCursor();
    }
    update_page_controls();
    emit page_shown(page);
    // For a successful search the signal waits until here, when the match is visible, and not
    // until search_done().
    if (select_from >= 0)
        emit search_finished(true, false);
}

void TextViewer::update_page_controls()
{
    const int count = page_count();
    // Changing the range or value would emit valueChanged and could request a page: before the
    // first page m_page is -1 while the slider stands at 0, and the two would count as different.
    m_slider->blockSignals(true);
    m_slider->setRange(0, std::max(0, count - 1));
    m_slider->setValue(std::max(0, m_page));
    m_slider->blockSignals(false);
    m_slider->setEnabled(count > 1);
    m_prev->setEnabled(m_page > 0);
    // The test for m_page >= 0 matters when the first read failed: m_page is then still -1, and -1
    // + 1 < count alone would enable the button.
    m_next->setEnabled(m_page >= 0 && m_page + 1 < count);
    m_page_label->setText(count ? QStringLiteral("第 %1 / %2 段").arg(m_page + 1).arg(count) : QString());
}

void TextViewer::start_paged_search()
{
    const QString needle = m_search->text();
    if (m_cancel_search)
        m_cancel_search->store(true);
    // Each search gets a flag of its own. Resetting the old one would let the replaced search,
    // which may still be on its current page, carry on.
    m_cancel_search = std::make_shared<std::atomic_bool>(false);
    const quint64 ticket = ++m_search_ticket;
    m_searching = true;
    m_progress->setValue(0);
    m_progress_row->show();
    // From the end of the selection, so that the next find goes on to the next match.
    const int page = std::max(0, m_page);
    const int from = m_page >= 0 ? m_editor->textCursor().selectionEnd() : 0;
    const TextPages pages = m_pages;
    auto cancel = m_cancel_search;
    m_pool->start([this, ticket, pages, needle, page, from, cancel] {
        platform::lower_current_thread_priority();
        int shown = -1;
        // Called on the worker thread after each page. Only a changed percentage is posted, so a
        // file of thousands of pages does not flood the event queue, and the ticket keeps a
        // replaced search from moving the new one's bar.
        const TextHit hit = pages.find(needle, page, from, *cancel, [&](int percent) {
            if (percent == shown)
                return;
            shown = percent;
            QMetaObject::invokeMethod(
                this,
                [this, ticket, percent] {
                    if (ticket == m_search_ticket)
                        m_progress->setValue(percent);
                },
                Qt::QueuedConnection);
        });
        const bool cancelled = cancel->load();
        QMetaObject::invokeMethod(
            this, [this, ticket, hit, cancelled] { search_done(ticket, hit, cancelled); },
            Qt::QueuedConnection);
    });
}

void TextViewer::search_done(quint64 ticket, TextHit hit, bool cancelled)
{
    if (ticket != m_search_ticket)
        return;
    m_searching = false;
    m_progress_row->hide();
    if (cancelled) {
        emit search_finished(false, true);
    } else if (hit.found()) {
        // The search itself is over, but its page still has to be read; page_arrived() announces
        // the outcome.
        request_page(hit.page, hit.offset, hit.length);
    } else {
        show_box(this, QMessageBox::Information,
                 QStringLiteral("未找到: \"") + m_search->text() + QLatin1Char('"'));
        emit search_finished(false, false);
    }
}

void TextViewer::cancel_search()
{
    if (!m_searching)
        return;
    m_cancel_search->store(true);
    // The worker may need a while to notice the flag. With the ticket raised its late answer is
    // dropped, so the dialog is free at once and the cancellation is reported once, below.
    ++m_search_ticket;
    m_searching = false;
    m_progress_row->hide();
    emit search_finished(false, true);
}

void TextViewer::update_count()
{
    // The editor holds a single page here, so its length would say nothing about the file.
    if (m_paged) {
        m_count->clear();
        return;
    }
    // The size is in UTF-16 units: a character outside the basic plane, such as most emoji, counts
    // as two.
    m_count->setText(QStringLiteral("字数: ") + QString::number(m_editor->toPlainText().size()));
}

int TextViewer::highlight_count() const
{
    return m_editor->extraSelections().size();
}

int TextViewer::find()
{
    // Cleared before the empty check, so that a find with an empty field removes the old
    // highlights.
    m_editor->setExtraSelections({});
    const QString needle = m_search->text();
    if (needle.isEmpty())
        return 0;
    if (m_paged) {
        if (!m_pages.is_valid())
            return 0;
        start_paged_search();
        return -1;
    }
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat format;
    format.setBackground(QColor(255, 255, 0));
    format.setForeground(Qt::black);
    QTextCursor cursor(m_editor->document());
    // Starts at the top of the document whatever the user's cursor position. Each round continues
    // from the end of the previous match, so matches never overlap: "aa" in "aaaa" is found twice.
    while (true) {
        // Without FindCaseSensitively the document search ignores case.
        cursor = m_editor->document()->find(needle, cursor);
        if (cursor.isNull())
            break;
        QTextEdit::ExtraSelection mark;
        mark.cursor = cursor;
        mark.format = format;
        marks << mark;
    }
    if (marks.isEmpty()) {
        show_box(this, QMessageBox::Information, QStringLiteral("未找到: \"") + needle + QLatin1Char('"'));
        return 0;
    }
    // Extra selections are only painted over the text; they neither change the document nor add an
    // undo step.
    m_editor->setExtraSelections(marks);
    m_editor->setTextCursor(marks.first().cursor);
    return marks.size();
}

void TextViewer::ask_replacement()
{
    if (m_paged)
        return;
    m_editor->setExtraSelections({});
    const QString needle = m_search->text();
    if (needle.isEmpty())
        return;
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("替换"));
    // Only the label is shortened to 30 characters; the replacement uses the whole search text as
    // it was when the dialog opened.
    ask->setLabelText(QStringLiteral("将 \"") + needle.left(30) + QStringLiteral("\" 替换为:"));
    connect(ask, &QInputDialog::textValueSelected, this,
            [this, needle](const QString &replacement) { replace_all(needle, replacement); });
    ask->open();
}

int TextViewer::replace_all(const QString &search, const QString &replacement)
{
    m_editor->setExtraSelections({});
    if (search.isEmpty() || m_paged)
        return 0;
    QString text = m_editor->toPlainText();
    const int count = text.count(search, Qt::CaseSensitive);
    // Leaves before the document is touched, so a search without a match adds no undo step.
    if (count == 0)
        return 0;
    // A single pass that does not look at inserted text again, so replacing "a" with "aa" ends.
    text.replace(search, replacement, Qt::CaseSensitive);
    // One edit through a cursor, so that a single undo brings the old text back.
    QTextCursor cursor(m_editor->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    return count;
}

bool TextViewer::write_text(const QString &path)
{
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit(). If
    // anything fails before that, the old file keeps its contents.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        show_box(this, QMessageBox::Warning, out.errorString());
        return false;
    }
    // The result needs no check here: QSaveFile remembers a failed write and commit() then returns
    // false.
    out.write(m_editor->toPlainText().toUtf8());
    if (!out.commit()) {
        show_box(this, QMessageBox::Warning, out.errorString());
        return false;
    }
    return true;
}

bool TextViewer::save()
{
    // The paged view is read-only: nothing of the file is held to write back.
    if (m_paged)
        return false;
    // Inline text and files that could not be decoded have no file to write back to. False then
    // means only that nothing has been written yet; the file dialog just opened may still lead to
    // save_to().
    if (m_file.isEmpty() || !m_file_loaded) {
        save_as();
        return false;
    }
    if (!write_text(m_file))
        return false;
    ConfigManager::instance().save();
    // Deletion on close is deferred to the event loop, so returning from this method afterwards is
    // still valid.
    close();
    return true;
}

void TextViewer::save_as()
{
    if (m_paged)
        return;
    QString name = m_item->name.isEmpty() ? QStringLiteral("text") : m_item->name;
    // A slash in the item's name would be read as a directory in the suggested file name: "a/b"
    // becomes "a_b.txt".
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    auto *dialog = new QFileDialog(this, QStringLiteral("另存为"), name + QStringLiteral(".txt"),
                                   QStringLiteral("Text (*.txt);;All (*.*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setObjectName(QStringLiteral("TextSaveAsDialog"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            save_to(path);
    });
    dialog->open();
}

bool TextViewer::save_to(const QString &path)
{
    if (m_paged)
        return false;
    if (!write_text(path))
        return false;
    // The item is pointed at the new file only once it has been written; after a failure it keeps
    // its old content and the dialog stays open with the text.
    m_item->content = path;
    ConfigManager::instance().save();
    close();
    return true;
}

} // namespace vexlo
