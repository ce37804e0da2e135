// The add/edit dialog of a content page item: one form whose rows depend on the item type, with
// file pickers, the website icon fetch and the executable icon extraction (both off the GUI
// thread), and the name check against the other items of the tab.
#pragma once

#include "content_page_logic.h"
#include "core/nav_model.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace vexlo {

class ContentPageJobs;

class ContentItemDialog : public QDialog
{
    Q_OBJECT
public:
    // `type` is the requested content type when adding; when `edit` is given its type wins. `tab`
    // is the tab whose names must stay unique.
    ContentItemDialog(const QString &type, const TabPtr &tab, const ItemPtr &edit = nullptr,
                      QWidget *parent = nullptr);
    ~ContentItemDialog() override;

    QString content_type() const { return m_type; }
    ItemPtr edited_item() const { return m_edit; }
    QString tab_id() const;
    // The fields as they stand, ready for finish_item().
    ItemDraft draft() const;

    QString cover() const { return m_cover; }
    QString site_icon() const { return m_site_icon; }
    QString text_source() const { return m_text_source; }
    // The last warning shown by this dialog (empty when none).
    QString last_warning() const { return m_last_warning; }
    // True while an icon fetch or extraction runs.
    bool busy() const;

    // The form's fields and labels (null when the type has no such row).
    QLineEdit *url_edit() const { return m_url; }
    QLineEdit *name_edit() const { return m_name; }
    QLineEdit *memo_edit() const { return m_memo; }
    QLineEdit *path_edit() const { return m_path; }
    QLineEdit *text_edit() const { return m_text; }
    QLineEdit *images_edit() const { return m_images; }
    QCheckBox *copy_box() const { return m_copy; }
    QLineEdit *cover_marker() const { return m_cover_marker; }
    QLabel *cover_preview() const { return m_cover_preview; }
    QLabel *icon_preview() const { return m_icon_preview; }
    QLineEdit *icon_path_field() const { return m_icon_path; }

    // What the buttons do once their file dialog has given a choice.
    void load_text_file(const QString &file);
    void set_gallery_files(const QStringList &files);
    void add_gallery_folder(const QString &folder);
    void set_cover_file(const QString &file);
    void set_local_icon_file(const QString &file);
    // "拉取网站图标" and "提取图标".
    void fetch_site_icon();
    void extract_icon();
    // "确定": accepts unless the name is empty or taken in the tab.
    void try_accept();

Q_SIGNALS:
    // An icon fetch or extraction has finished (tests wait for it).
    void icon_job_finished();

private:
    void build_form();
    void browse_path();
    void browse_text_file();
    void browse_gallery_files();
    void browse_gallery_folder();
    void browse_cover();
    void browse_local_icon();
    void show_cover_preview();
    void show_icon_preview();
    void warn(const QString &text);
    bool has(std::initializer_list<const char *> types) const;

    QString m_type;
    TabPtr m_tab;
    ItemPtr m_edit;
    QString m_cover;
    QString m_site_icon;
    QString m_text_source;
    QString m_last_warning;
    ContentPageJobs *m_jobs = nullptr;

    QLineEdit *m_url = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_memo = nullptr;
    QLineEdit *m_path = nullptr;
    QLineEdit *m_text = nullptr;
    QLineEdit *m_images = nullptr;
    QCheckBox *m_copy = nullptr;
    QLineEdit *m_icon_path = nullptr;
    QLabel *m_icon_preview = nullptr;
    QLineEdit *m_cover_marker = nullptr;
    QLabel *m_cover_preview = nullptr;
    QPushButton *m_fetch_button = nullptr;
    QPushButton *m_extract_button = nullptr;
};

// Title of the program's message boxes: the product site's host name followed by "提示".
QString content_message_title();
// Shows a warning without blocking (the box deletes itself when closed).
QMessageBox *show_content_warning(QWidget *parent, const QString &text);

} // namespace vexlo
