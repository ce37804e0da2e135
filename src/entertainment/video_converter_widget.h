// "videoconvert": the home widget "🎬 视频转码MP4". Its tile opens a dialog that turns an HLS or WebM
// link (or such a file of the user's) into an MP4, or downloads an MP4 link, with progress. The
// result is the user's own file, never a cache entry: it lands beside a local source (or in the
// box's 用户视频 for links and unwritable folders, or in a folder the user picked), under the
// source's name, and never replaces a file.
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

// Where a conversion's result goes. `chosen_dir` is the folder the user picked (may be empty). A
// picked folder wins unless it is one of the program's cache folders (cache clean-up would delete
// the user's video there); otherwise a local source's own folder when it is writable; otherwise the
// box's 用户视频.
QString convert_output_dir(const QString &source, const QString &chosen_dir, const QString &box_dir);
// The name a result takes without ".mp4": a local file's name without its extension, or an
// address's last path segment without it; characters no file system accepts are dropped, and
// "video" stands in for a name that ends up empty.
QString convert_output_stem(const QString &source);
// The first of "<stem>.mp4", "<stem> (2).mp4", "<stem> (3).mp4", … that does not exist in `dir`.
QString free_output_path(const QString &dir, const QString &stem);
// Gives the finished file `temp` (in `dir`) its final name, the first free one for `stem`; an
// existing file is never replaced, even one that appears meanwhile. Returns the final path, or ""
// when the rename failed (`temp` is then left for the caller to remove).
QString publish_output(const QString &temp, const QString &dir, const QString &stem);

// The worker of one conversion: classifies the source ("不支持的格式" for anything but .m3u8, .webm
// and .mp4), converts it (or downloads an MP4 link) into a temporary file in the output folder and
// renames that to its final name only when it is complete, so a killed conversion never leaves half
// a video under the name the user will look for.
class ConvertWorker : public QObject
{
    Q_OBJECT
public:
    // `out_dir` is the folder the user picked, or empty for the default place (convert_output_dir).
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
    QLineEdit *folder_edit() const { return m_dir; }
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
