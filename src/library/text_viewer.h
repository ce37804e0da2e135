// The text viewer of text items: edits the item's text file (or its inline text) with find,
// replace-all, save and save-as.
#pragma once

#include "core/nav_model.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vexlo {

class TextViewer : public QDialog
{
    Q_OBJECT

public:
    // A top-level dialog that deletes itself when closed; `item` is the live record.
    explicit TextViewer(ItemPtr item, QWidget *parent = nullptr);

    // The file the text came from, empty for inline or empty text.
    QString source_file() const { return m_file; }

    QLabel *header_label() const { return m_header; }
    QLabel *count_label() const { return m_count; }
    QLineEdit *search_edit() const { return m_search; }
    QPlainTextEdit *editor() const { return m_editor; }
    // Number of highlighted matches of the last find.
    int highlight_count() const;

    // Highlights every case-insensitive occurrence of the search text and selects the first.
    // Returns the number found; tells the user when there is none.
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

private:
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
};

} // namespace vexlo
