// The video converter widget and its dialog.
#include "video_converter_widget.h"
#include "music_box_widget.h"

#include "game_cache.h"
#include "home/widget_registry.h"
#include "platform/platform.h"
#include "thread_reaper.h"
#include "ui/theme.h"
#include "video_pipeline.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo::games {

ConvertWorker::ConvertWorker(const QString &address, bool h264, const QString &out_dir, QObject *parent)
    : QObject(parent), m_address(address.trimmed()), m_h264(h264), m_out_dir(out_dir),
      m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

ConvertWorker::~ConvertWorker()
{
    cancel();
    abandon_thread(std::move(m_thread));
}

void ConvertWorker::cancel()
{
    m_cancel->store(true);
}

void ConvertWorker::start()
{
    if (m_thread.joinable())
        return;
    QPointer<ConvertWorker> self(this);
    auto cancel = m_cancel;
    auto post = [self, cancel](std::function<void(ConvertWorker *)> f) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancel, f] {
                if (self && !cancel->load())
                    f(self.data());
            },
            Qt::QueuedConnection);
    };
    const QString address = m_address;
    const bool h264 = m_h264;
    const QString out_dir = m_out_dir;
    const PipelineEnv env = pipeline_env();
    m_thread = JobThread([=] {
        auto report = [&](int code) { post([code](ConvertWorker *w) { emit w->progress(code); }); };
        const QString p = lower_path(address);
        MediaOutcome r;
        if (p.contains(QLatin1String(".m3u8")) || p.endsWith(QLatin1String(".webm")))
            r = convert_video(address, h264, cancel.get(), report, env);
        else if (p.endsWith(QLatin1String(".mp4")))
            r = download_video_file(address, cancel.get(), report, env);
        else
            r.error = QStringLiteral("不支持的格式");
        if (r.ok && !out_dir.isEmpty() &&
            QDir::cleanPath(QFileInfo(r.path).absolutePath()) !=
                QDir::cleanPath(QFileInfo(out_dir).absoluteFilePath())) {
            QDir().mkpath(out_dir);
            const QString dest = QDir(out_dir).filePath(QFileInfo(r.path).fileName());
            QFile::remove(dest);
            if (!QFile::rename(r.path, dest) && !(QFile::copy(r.path, dest) && QFile::remove(r.path))) {
                r.ok = false;
                r.error = QStringLiteral("无法移动到 ") + out_dir;
            } else {
                r.path = dest;
            }
        }
        if (r.ok) {
            report(100);
            const QString path = r.path;
            post([path](ConvertWorker *w) { emit w->done(path); });
        } else {
            const QString error = r.error.left(100);
            post([error](ConvertWorker *w) { emit w->failed(error); });
        }
    });
}

ConvertDisplay convert_display(int code)
{
    if (code == PROGRESS_OPENING)
        return {QStringLiteral("📡 正在下载流媒体…"), 5};
    if (code < 0)
        return {QStringLiteral("⚙ 正在转码处理…"), 10};
    return {QStringLiteral("⚙ 转码中 %1%").arg(code), code};
}

VideoConvertDialog::VideoConvertDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("视频转码 MP4"));
    resize(460, 340);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }")
                      .arg(tc().value(QStringLiteral("dialog_bg"), QStringLiteral("#fff"))));
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("视频链接（m3u8+webm转mp4）："), this));
    m_url = new QLineEdit(this);
    m_url->setPlaceholderText(QStringLiteral("粘贴 m3u8 或 webm 链接…"));
    v->addWidget(m_url);
    auto *hint = new QLabel(QStringLiteral("⚠ 提示：转码准确率约90%，成功后需自行确认视频完整性。"), this);
    hint->setStyleSheet(QStringLiteral("color: #E65100; font-size: 11px;"));
    hint->setWordWrap(true);
    v->addWidget(hint);
    m_h264 = new QCheckBox(QStringLiteral("H.264 重编码（兼容性更好，较慢）"), this);
    v->addWidget(m_h264);
    auto *dir_row = new QHBoxLayout;
    m_dir = new QLineEdit(video_cache_dir(pipeline_env().box_dir), this);
    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    dir_row->addWidget(m_dir, 1);
    dir_row->addWidget(browse);
    v->addLayout(dir_row);
    connect(browse, &QPushButton::clicked, this, [this] {
        auto *fd = new QFileDialog(this, QStringLiteral("选择保存目录"), m_dir->text());
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setFileMode(QFileDialog::Directory);
        fd->setOption(QFileDialog::ShowDirsOnly);
        connect(fd, &QFileDialog::fileSelected, m_dir, &QLineEdit::setText);
        fd->open();
    });
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    v->addWidget(m_bar);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    v->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("▶ 开始转换"), this);
    m_open = new QPushButton(QStringLiteral("📂 打开文件"), this);
    m_open->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(m_start);
    buttons->addWidget(m_open);
    buttons->addStretch(1);
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &VideoConvertDialog::start);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (QFileInfo(m_result).isFile())
            platform::current().open_url(QUrl::fromLocalFile(m_result));
    });
}

void VideoConvertDialog::start()
{
    const QString url = m_url->text().trimmed();
    if (url.isEmpty()) {
        m_status->setText(QStringLiteral("❌ 请输入视频链接"));
        return;
    }
    m_start->setEnabled(false);
    m_bar->setValue(0);
    m_status->setText(QStringLiteral("⚙ 正在转码处理…"));
    if (m_worker) {
        m_worker->cancel();
        m_worker->deleteLater();
    }
    auto *w = new ConvertWorker(url, m_h264->isChecked(), m_dir->text().trimmed(), this);
    m_worker = w;
    m_converting = true;
    connect(w, &ConvertWorker::progress, this, [this](int code) {
        const ConvertDisplay d = convert_display(code);
        m_status->setText(d.text);
        m_bar->setValue(d.bar);
    });
    connect(w, &ConvertWorker::done, this, [this](const QString &path) {
        m_converting = false;
        m_result = path;
        m_status->setText(QStringLiteral("✅ 完成：") + QFileInfo(path).fileName());
        m_bar->setValue(100);
        m_start->setEnabled(true);
        m_open->setEnabled(true);
        emit converted(path);
    });
    connect(w, &ConvertWorker::failed, this, [this](const QString &error) {
        m_converting = false;
        m_status->setText(QStringLiteral("❌ 失败：") + error);
        m_bar->setValue(0);
        m_start->setEnabled(true);
    });
    w->start();
}

void VideoConvertDialog::done(int r)
{
    if (m_worker)
        m_worker->cancel();
    m_converting = false;
    QDialog::done(r);
}

void VideoConverterWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    m_tile = new QLabel(QStringLiteral("🎬\n点击转换视频"), this);
    m_tile->setMinimumSize(120, 100);
    m_tile->setAlignment(Qt::AlignCenter);
    m_tile->setCursor(Qt::PointingHandCursor);
    lay->addWidget(m_tile);
    refresh_theme();
}

void VideoConverterWidget::refresh_theme()
{
    if (!m_tile)
        return;
    const Palette d = drag_colors();
    if (m_last.isEmpty())
        m_tile->setStyleSheet(
            QStringLiteral("QLabel { border: 2px dashed %1; background: %2; color: %3; border-radius: 6px;"
                           " font-size: 12px; }")
                .arg(d.value(QStringLiteral("idle_border")), d.value(QStringLiteral("idle_bg")),
                     d.value(QStringLiteral("idle_text"))));
    else
        m_tile->setStyleSheet(
            QStringLiteral("QLabel { border: 2px solid %1; background: %2; color: %3; border-radius: 6px;"
                           " font-size: 10px; }")
                .arg(d.value(QStringLiteral("success_border")), d.value(QStringLiteral("success_bg")),
                     d.value(QStringLiteral("success_text"))));
}

void VideoConverterWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        open_dialog();
        return;
    }
    BaseContentWidget::mousePressEvent(event);
}

VideoConvertDialog *VideoConverterWidget::open_dialog()
{
    if (m_dialog) {
        m_dialog->raise();
        return m_dialog;
    }
    m_dialog = new VideoConvertDialog(this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &VideoConvertDialog::converted, this, [this](const QString &path) {
        m_last = path;
        m_tile->setText(QStringLiteral("✅\n") + QFileInfo(path).fileName());
        refresh_theme();
    });
    m_dialog->open();
    return m_dialog;
}

void register_entertainment_widgets()
{
    register_widget<VideoConverterWidget>();
    register_widget<MusicBoxWidget>();
}

} // namespace vexlo::games
