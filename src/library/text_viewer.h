// The text viewer of text items: edits the item's text file (or its inline text) with find,
// replace-all, save and save-as. A file over big_file_bytes is shown read-only a page at a time,
// read and searched on worker threads, so that no size of file stalls the window or fills memory.
#pragma once

#include "core/nav_model.h"
#include "text_pages.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QThreadPool;

namespace vexlo {

class TextViewer : public QDialog
{
    Q_OBJECT

public:
    // A top-level dialog that deletes itself when closed; `item` is the live record.
    explicit TextViewer(ItemPtr item, QWidget *parent = nullptr);
    ~TextViewer() override;

    // Files larger than this are shown in pages, read-only.
    static constexpr qint64 big_file_bytes = 4 * 1024 * 1024;

    // The file the text came from, empty for inline or empty text.
    QString source_file() const { return m_file; }

    QLabel *header_label() const { return m_header; }
    QLabel *count_label() const { return m_count; }
    QLineEdit *search_edit() const { return m_search; }
    QPlainTextEdit *editor() const { return m_editor; }
    // Number of highlighted matches of the last find.
    int highlight_count() const;

    // The paged view of a big file: its notice, the page shown, the search's progress and cancel.
    bool is_paged() const { return m_paged; }
    QLabel *notice_label() const { return m_notice; }
    QProgressBar *search_progress() const { return m_progress; }
    QPushButton *cancel_button() const { return m_cancel; }
    // Pages of the file (0 until the first page has been read) and the page shown (-1 before).
    int page_count() const { return m_pages.is_valid() ? m_pages.count() : 0; }
    int current_page() const { return m_page; }
    TextEncoding encoding() const { return m_pages.encoding(); }
    bool search_running() const { return m_searching; }
    // Reads `page` on a worker and shows it; page_shown() follows.
    void show_page(int page);
    void cancel_search();

    // Highlights every case-insensitive occurrence of the search text and selects the first.
    // Returns the number found; tells the user when there is none. In the paged view the search
    // runs on a worker from the cursor on (wrapping round), shows the page of the first match with
    // the match selected and returns -1; search_finished() tells the outcome.
    int find();
    // Replaces every case-sensitive occurrence of `search` in the whole text. Returns the count.
    int replace_all(const QString &search, const QString &replacement);
    // Writes the text back to its source file and closes; without a usable source file, asks for
    // a file as save_as() does. False when writing failed (the dialog stays open).
    bool save();
    // Asks for a file (without blocking) and saves there.
    void save_as();
    // Writes the text to `path`, makes it the item's content, saves the configuration and closes.
    bool save_to(const QString &path);

signals:
    void page_shown(int page);
    // found: a match is shown; cancelled: the user stopped the search (nothing is said then).
    void search_finished(bool found, bool cancelled);

private:
    void build_paged(qint64 size);
    void start_paged_search();
    void request_page(int page, int select_from, int select_length);
    void page_arrived(quint64 ticket, int page, const QString &text, bool ok, int select_from,
                      int select_length);
    void search_done(quint64 ticket, TextHit hit, bool cancelled);
    void update_page_controls();
    void ask_replacement();
    void update_count();
    bool write_text(const QString &path);

    ItemPtr m_item;
    QString m_file;
    // False when the source file could not be read as UTF-8: writing back would destroy it.
    bool m_file_loaded = false;
    QLabel *m_header = nullptr;
    QLabel *m_count = nullptr;
    QLineEdit *m_search = nullptr;
    QPlainTextEdit *m_editor = nullptr;

    bool m_paged = false;
    TextPages m_pages;
    int m_page = -1;
    bool m_searching = false;
    // Tickets of the newest page request and search: older answers are dropped.
    quint64 m_page_ticket = 0;
    quint64 m_search_ticket = 0;
    // Shared with the workers, which outlive no viewer (the pool is waited for on close).
    std::shared_ptr<std::atomic_bool> m_cancel_search;
    std::shared_ptr<std::atomic_bool> m_closing;
    QThreadPool *m_pool = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_page_label = nullptr;
    QSlider *m_slider = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QWidget *m_progress_row = nullptr;
    QPushButton *m_replace_btn = nullptr;
    QPushButton *m_save_btn = nullptr;
    QPushButton *m_save_as_btn = nullptr;
};

} // namespace vexlo
