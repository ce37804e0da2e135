// The dialogs of the data transfer: "导出全部数据…" (choice of file and caches, progress, cancel)
// and "导入数据…" (choice of file, checking with progress, the preview with "合并" / "替换", the
// result). The work runs on worker threads; results come back to the dialog, and are dropped when
// the dialog is gone.
#pragma once

#include "data_transfer.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vexlo {

class ExportDialog : public QDialog
{
    Q_OBJECT
public:
    ExportDialog(QString box, QWidget *parent = nullptr);
    ~ExportDialog() override;

    QLineEdit *path_edit() const { return m_path; }
    QCheckBox *caches_box() const { return m_caches; }
    // Starts the export to the path in the edit (what "导出" does).
    void start();

Q_SIGNALS:
    void finished_export(bool ok, const QString &message);

private:
    QString m_box;
    QLineEdit *m_path = nullptr;
    QCheckBox *m_caches = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_start = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
    bool m_running = false;
};

// Shows a checked archive and lets the user merge or replace. Owns the preview's staging folder:
// it is applied or discarded when the dialog is done.
class ImportPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    // `on_imported` runs on the GUI thread after a successful import (e.g. to reload the live
    // configuration).
    ImportPreviewDialog(QString box, QString archive, std::function<void()> on_imported,
                        QWidget *parent = nullptr);
    ~ImportPreviewDialog() override;

    // Starts checking the archive on a worker thread; the preview appears when it is done.
    void start_inspection();
    // Shows an already checked preview (the dialog takes it over).
    void show_preview(const ImportPreview &preview);
    // What "合并" and "替换" do, with the server addresses ticked in the preview.
    void apply(ImportMode mode);

    QPushButton *merge_button() const { return m_merge; }
    QPushButton *replace_button() const { return m_replace; }
    QLabel *summary_label() const { return m_summary; }
    // One box per server address of the file that differs from the box's (object name: the
    // setting's key); unticked until the user chooses the file's address.
    QList<QCheckBox *> server_boxes() const { return m_server_boxes; }

Q_SIGNALS:
    void finished_import(bool ok, const QString &message);

private:
    void set_busy(bool busy, const QString &text);

    QString m_box;
    QString m_archive;
    std::function<void()> m_on_imported;
    ImportPreview m_preview;
    QLabel *m_summary = nullptr;
    QLabel *m_explain = nullptr;
    QGroupBox *m_servers = nullptr;
    QWidget *m_server_rows = nullptr; // made anew for each preview
    QList<QCheckBox *> m_server_boxes;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_merge = nullptr;
    QPushButton *m_replace = nullptr;
    QPushButton *m_cancel_button = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
    bool m_running = false;
};

// Entry points used by the settings dialog: open the dialogs (non-blocking).
void open_export_dialog(const QString &box, QWidget *parent);
void open_import_dialog(const QString &box, QWidget *parent, std::function<void()> on_imported);

} // namespace vexlo
