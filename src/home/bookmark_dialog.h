// The add and edit dialogs of a home-page bookmark: address, name, note and an icon fetched from
// the site (on a worker thread) or copied from a local image. The page decides whether the entered
// fields are accepted; the dialog stays open with a warning when they are not.
#pragma once

#include "core/nav_model.h"
#include "home_model.h"

#include <QDialog>
#include <QFutureWatcher>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexlo {

class BookmarkDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Add, Edit };
    // Applies the fields; BookmarkError::None closes the dialog, anything else is shown as a warning.
    using Apply = std::function<BookmarkError(const BookmarkFields &)>;
    // Whether a name is already used (checked before fetching an icon when adding).
    using NameTaken = std::function<bool(const QString &)>;

    BookmarkDialog(Mode mode, const QString &message_title, Apply apply, NameTaken name_taken,
                   QWidget *parent = nullptr);
    ~BookmarkDialog() override;

    // Fills the form from a bookmark (edit mode).
    void prefill(const Bookmark &bookmark);

    Mode mode() const { return m_mode; }
    QLineEdit *url_edit() const { return m_url; }
    QLineEdit *name_edit() const { return m_name; }
    QLineEdit *memo_edit() const { return m_memo; }
    QLineEdit *icon_path_edit() const { return m_icon_path; }
    QLabel *preview() const { return m_preview; }
    QPushButton *fetch_button() const { return m_fetch; }
    QPushButton *browse_button() const { return m_browse; }
    QPushButton *ok_button() const { return m_ok; }
    BookmarkFields fields() const;
    // The text of the last warning shown (tests read it).
    QString last_warning() const { return m_last_warning; }

    // Checks name and address (and, when adding, that the name is free), then fetches the site's
    // icon off the GUI thread. False when a check failed and nothing was started.
    bool start_fetch();
    bool fetch_running() const;
    // Copies a local image into today's icon folder under the bookmark's name and uses the copy.
    bool use_local_icon(const QString &source);
    // The same with the copy off the GUI thread (what "浏览" uses); ends with local_icon_copied.
    void use_local_icon_async(const QString &source);
    // "确定": applies the fields through the page, closes on success.
    void try_accept();

Q_SIGNALS:
    void fetch_finished(bool found);
    void local_icon_copied(const QString &path);

private:
    void warn(const QString &text, QLineEdit *focus, bool select_all = false);
    void show_icon(const QString &path);
    void fetch_done();

    Mode m_mode;
    QString m_title;
    Apply m_apply;
    NameTaken m_name_taken;
    QLineEdit *m_url = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_memo = nullptr;
    QLineEdit *m_icon_path = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_fetch = nullptr;
    QPushButton *m_browse = nullptr;
    QPushButton *m_ok = nullptr;
    QString m_last_warning;
    QFutureWatcher<QString> *m_watcher = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace vexlo
