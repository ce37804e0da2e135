// "videoconvert": the home widget "🎬 视频转码MP4". Its tile opens a dialog that turns an HLS or WebM
// link into an MP4 (or downloads an MP4 link) through the video pipeline, with progress, and can
// move the result into a chosen folder.
#pragma once

#include "home/base_content_widget.h"

#include <QDialog>
#include <QPointer>

#include "thread_reaper.h"
#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vexlo::games {

// The worker of one conversion: classifies the address ("不支持的格式" for anything but .m3u8, .webm
// and .mp4), converts or downloads, then moves the result into `out_dir` when that is set and differs.
class ConvertWorker : public QObject
{
    Q_OBJECT
public:
    ConvertWorker(const QString &address, bool h264, const QString &out_dir, QObject *parent = nullptr);
    ~ConvertWorker() override;
    void start();
    void cancel();

Q_SIGNALS:
    void progress(int code);
    void done(const QString &path);
    void failed(const QString &error);

private:
    QString m_address;
    bool m_h264;
    QString m_out_dir;
    std::shared_ptr<std::atomic_bool> m_cancel;
    JobThread m_thread;
};

// The text and bar value shown for a progress code.
struct ConvertDisplay
{
    QString text;
    int bar;
};
ConvertDisplay convert_display(int code);

class VideoConvertDialog : public QDialog
{
    Q_OBJECT
public:
    explicit VideoConvertDialog(QWidget *parent = nullptr);
    QLineEdit *address_edit() const { return m_url; }
    QLabel *status_label() const { return m_status; }
    QProgressBar *bar() const { return m_bar; }
    QPushButton *start_button() const { return m_start; }
    QPushButton *open_button() const { return m_open; }
    void start();
    bool is_converting() const { return m_converting; }

Q_SIGNALS:
    void converted(const QString &path);

protected:
    void done(int r) override;

private:
    QLineEdit *m_url = nullptr;
    QCheckBox *m_h264 = nullptr;
    QLineEdit *m_dir = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_open = nullptr;
    bool m_converting = false;
    QPointer<ConvertWorker> m_worker;
    QString m_result;
};

class VideoConverterWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "videoconvert";
    static constexpr const char *DISPLAY_NAME = "🎬 视频转码MP4";
    static constexpr const char *ICON = "🎬";

    using BaseContentWidget::BaseContentWidget;
    void refresh_theme() override;
    bool is_busy() const override { return m_dialog && m_dialog->is_converting(); }
    VideoConvertDialog *open_dialog();
    QLabel *tile() const { return m_tile; }

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_tile = nullptr;
    QString m_last;
    QPointer<VideoConvertDialog> m_dialog;
};

// Registers the widget kind with the home page's registry.
void register_entertainment_widgets();

} // namespace vexlo::games
