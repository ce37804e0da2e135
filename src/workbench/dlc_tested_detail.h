// The detail panel of the list tabs: one add-on record with its download links and code pictures,
// its install steps, the package picker, the Steam folder check, a preview of what the installation
// will change, the installation itself with its live log, and the disclaimer.
#pragma once

#include "workbench/install_worker.h"
#include "workbench/workbench_data.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vexlo::workbench {

class JobLink;
class QrLoader;

extern const QString DISCLAIMER;

class DlcTestedDetail : public QScrollArea
{
    Q_OBJECT
public:
    explicit DlcTestedDetail(QWidget *parent = nullptr);
    ~DlcTestedDetail() override;

    // Shows a record: fields, links, code pictures (loaded in the background), steps, game check.
    void set_dlc(const DlcRecord &record);
    const DlcRecord &record() const { return m_record; }
    bool has_record() const { return m_has_record; }

    // "🚀 开始安装": checks, then (in the background) finds the game folder and the effects of
    // every step and asks for confirmation in a preview dialog; confirming starts the installation.
    // The lookup, the preview and the run all belong to the record shown when the button was
    // clicked: showing another record drops a lookup still on its way and closes its preview.
    void start_install();

    // Finds a game's install folder from its AppID; called on a worker thread, so it must not touch
    // widgets. The Steam library lookup unless replaced (tests replace it with a slow one).
    using GameLookup = std::function<QString(const QString &appid)>;
    void set_game_lookup(GameLookup lookup);

    // Read by tests and by the page.
    QString title_text() const;
    QString description_text() const;
    QString steps_text() const;
    QString game_text() const;
    QLineEdit *package_edit() const { return m_package; }
    QPushButton *install_button() const { return m_install; }
    QProgressBar *progress_bar() const { return m_progress; }
    QFrame *download_frame() const { return m_download; }
    QLabel *qr_box(const QString &key) const;
    QLabel *link_label(const QString &key) const;
    QDialog *preview_dialog() const { return m_preview; }
    QMessageBox *last_message() const { return m_message; }
    bool is_installing() const { return m_worker && m_worker->is_running(); }

signals:
    // After an installation has ended (tests, status).
    void install_finished(bool ok, const QString &summary);

private:
    void show_message(bool warning, const QString &title, const QString &text);
    void look_up_game();
    // Forgets an installation that was asked for but not confirmed yet (lookup or open preview).
    void cancel_pending_install();
    void show_preview(const QList<InstallStep> &steps, const QString &game_folder,
                      const QList<StepPreview> &preview, const QString &package);
    void run_install(const QList<InstallStep> &steps, const QString &game_folder, const QString &package);
    void append_log(const QString &line);

    DlcRecord m_record;
    bool m_has_record = false;
    QLabel *m_title = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_desc = nullptr;
    QFrame *m_download = nullptr;
    QMap<QString, QLabel *> m_links;
    QMap<QString, QLabel *> m_codes;
    QPlainTextEdit *m_steps = nullptr;
    QLineEdit *m_package = nullptr;
    QLabel *m_game = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_install = nullptr;
    QLabel *m_remarks = nullptr;
    QrLoader *m_loader = nullptr;
    GameLookup m_lookup;
    std::shared_ptr<JobLink> m_game_job;
    std::shared_ptr<JobLink> m_preview_job;
    QPointer<QDialog> m_preview;
    QPointer<QMessageBox> m_message;
    QPointer<InstallWorker> m_worker;
};

} // namespace vexlo::workbench
