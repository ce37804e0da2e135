// The automatic extraction widget ("autoextract"): drop an archive, it is extracted without
// questions. The card's view and the enlarged view of one record share one ExtractController, which
// holds the one running extraction, its progress and its log; views only show it.
#pragma once

#include "auto_extract.h"
#include "home/base_content_widget.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace vexlo {

class ExtractController : public QObject
{
    Q_OBJECT
public:
    enum Page { Idle, Working, Done };

    static std::shared_ptr<ExtractController> for_record(const WidgetRecordPtr &record);
    ~ExtractController() override;

    QString out_dir() const;
    void set_out_dir(const QString &dir);
    const ExtractTools &tools() const { return m_tools; }
    void set_tools(const ExtractTools &tools) { m_tools = tools; }
    // The 7-Zip installer in the box directory's tools folder ("7z….exe"), or empty.
    QString installer() const;
    // Opens the installer with the system and looks for 7-Zip again every 2 s, at most 60 times.
    void install_seven_zip();
    bool polling_install() const { return m_poll.isActive(); }
    // How the programs are found (tests replace it) and the polling period.
    std::function<ExtractTools()> detector = [] { return ExtractTools::detect(); };
    int poll_ms = 2000;

    // Cancels a running extraction and starts this one (`target` empty: the default folder, else the
    // archive's own folder).
    void extract(const QString &archive, const QString &target = QString(),
                 const QString &password = QString());
    void cancel();

    Page page() const { return m_page; }
    int percent() const { return m_percent; }
    QString status() const { return m_status; }
    bool failed() const { return m_failed; }
    QString current_name() const { return m_name; }
    int volumes() const { return m_volumes; }
    QString last_archive() const { return m_last_archive; }
    QString last_target() const { return m_last_target; }
    QStringList log_lines() const { return m_log; }
    bool has_worker() const { return m_worker != nullptr; }
    ExtractWorker *worker() const { return m_worker; }
    // Texts of the idle page.
    QString drop_text() const;
    QString tool_line() const;
    // The window a password question is shown over.
    void set_asker(QWidget *w) { m_asker = w; }
    // Time before returning to idle (tests shorten it).
    int done_delay_ms = 3000;
    int failed_delay_ms = 4000;

Q_SIGNALS:
    void changed();
    void password_requested(bool wrong);

private:
    explicit ExtractController(const WidgetRecordPtr &record);
    void log(const QString &line);
    void to_idle();
    void ask_password(bool wrong);

    WidgetRecordPtr m_record;
    ExtractTools m_tools;
    QPointer<ExtractWorker> m_worker;
    QTimer m_return;
    QTimer m_poll;
    int m_polls = 0;
    Page m_page = Idle;
    int m_percent = 0;
    bool m_failed = false;
    QString m_status;
    QString m_name;
    int m_volumes = 1;
    QString m_last_archive;
    QString m_last_target;
    QString m_pending_target;
    QStringList m_log;
    QPointer<QWidget> m_asker;
};

class AutoExtractWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "autoextract";
    static constexpr const char *DISPLAY_NAME = "📦 自动解压";
    static constexpr const char *ICON = "📦";

    AutoExtractWidget(WidgetRecordPtr record, QWidget *parent = nullptr);
    ~AutoExtractWidget() override;

    void refresh_theme() override;
    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;
    void copy_state_from(BaseContentWidget *source) override;
    void add_card_menu_entries(QMenu *menu) override;
    // An extraction runs (or waits for its password); not while its result is shown.
    bool is_busy() const override
    {
        return m_ctl && m_ctl->page() == ExtractController::Working && !m_ctl->failed();
    }

    ExtractController *controller() const { return m_ctl.get(); }
    bool full_view() const { return m_full; }
    void set_full_view(bool full);
    // Operations of the card menu.
    void browse_and_extract();
    void extract_last_elsewhere();
    void choose_default_folder();
    void clear_default_folder();
    QLabel *drop_zone() const { return m_drop; }
    QLabel *status_label() const { return m_status; }
    QTextEdit *log_view() const { return m_log; }
    QPushButton *install_button() const { return m_install; }

protected:
    void init_ui() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refresh();
    void apply_idle_style(bool over);
    void pick_target_then_extract(const QString &archive);

    std::shared_ptr<ExtractController> m_ctl;
    bool m_full = false;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_drop = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_tools = nullptr;
    QLabel *m_warn = nullptr;
    QPushButton *m_install = nullptr;
    QLabel *m_work_name = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_done_name = nullptr;
    QPushButton *m_open = nullptr;
    QTextEdit *m_log = nullptr;
};

} // namespace vexlo
