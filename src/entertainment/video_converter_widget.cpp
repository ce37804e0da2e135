// The video converter widget and its dialog.
#include "video_converter_widget.h"
#include "music_box_widget.h"

#include "game_cache.h"
#include "home/widget_registry.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "software/software_install.h"
#include "thread_reaper.h"
#include "ui/theme.h"
#include "video_pipeline.h"
#include "video_zone.h"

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
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// The local file a source names (an absolute path or a "file:" address), or "" for a link.
QString local_source(const QString &source)
{
    const QString s = source.trimmed();
    // A "file:" address is turned into a path without checking that the file exists, while a plain
    // absolute path counts as local only if it names an existing file. A path to a missing file
    // therefore comes back empty and is handled like a link.
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl u(s);
        return u.isLocalFile() ? QDir::cleanPath(u.toLocalFile()) : QString();
    }
    if (QDir::isAbsolutePath(s) && QFileInfo(s).isFile())
        return QDir::cleanPath(s);
    return QString();
}

// Gives two spellings of a path the same text so that they can be compared: "/a/b/../c/" becomes
// "/a/c", and a relative path is taken from the current directory.
QString absolute_clean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool is_inside(const QString &path, const QString &folder)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString p = absolute_clean(path);
    const QString f = absolute_clean(folder);
    // The folder itself counts as inside. The added slash makes the prefix end at a whole path
    // component: for the folder "/box/cache", "/box/cache/x" is inside and "/box/cache2" is not.
    return p.compare(f, cs) == 0 || p.startsWith(f + QLatin1Char('/'), cs);
}

bool is_reserved_windows_name(const QString &stem)
{
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(stem).hasMatch();
}

// Decides which function fills the temporary file in convert_for_user: Convert leads to
// convert_video_to, Download to download_to. Unsupported ends the job before a folder or file is
// created.
enum class SourceKind { Unsupported, Convert, Download };

SourceKind classify_source(const QString &address, const QString &local)
{
    const QString p = local.isEmpty() ? lower_path(address) : local.toLower();
    // The playlist suffix may stand anywhere in the path, whereas ".webm" and ".mp4" must end it.
    // The path is in lower case by now, so "CLIP.WEBM" is recognised too.
    if (p.contains(QLatin1String(".m3u8")) || p.endsWith(QLatin1String(".webm")))
        return SourceKind::Convert;
    if (p.endsWith(QLatin1String(".mp4")))
        // A local MP4 is rewritten (stream copy); only a link is downloaded as it is.
        return local.isEmpty() ? SourceKind::Download : SourceKind::Convert;
    return SourceKind::Unsupported;
}

// Downloads an MP4 link into `temp` (data collects in "<temp>.part"), outside every cache.
MediaOutcome download_to(const QString &address, const QString &temp, const std::atomic_bool *cancel,
                         const ProgressFn &report, const PipelineEnv &env)
{
    MediaOutcome out;
    const QUrl url(address);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        out.error = QStringLiteral("不支持的地址");
        return out;
    }
    const DownloadRequest req = media_download_request(address, temp, env);
    const DownloadOutcome d = download_file(req, cancel, [&](qint64 received, qint64 total) {
        // With a known size this reports whole percents, so 5 MB of 20 MB gives 25, capped at 100
        // should more arrive than announced. Without a total there is no percentage, and a
        // heartbeat is sent instead.
        report(total > 0 ? static_cast<int>(qMin<qint64>(100, received * 100 / total)) : PROGRESS_HEARTBEAT);
    });
    // The temporary name is never reused, so a ".part" left behind could never be resumed.
    QFile::remove(temp + QStringLiteral(".part"));
    out.cancelled = d.cancelled;
    out.ok = d.ok;
    out.path = d.ok ? d.path : QString();
    out.error = d.ok ? QString() : strip_query(d.error);
    return out;
}

// The whole job of the converter, on its worker thread.
MediaOutcome convert_for_user(const QString &address, bool h264, const QString &chosen_dir,
                              const PipelineEnv &env, const std::atomic_bool *cancel,
                              const ProgressFn &report)
{
    MediaOutcome r;
    const QString local = local_source(address);
    const SourceKind kind = classify_source(address, local);
    if (kind == SourceKind::Unsupported) {
        r.error = QStringLiteral("不支持的格式");
        return r;
    }
    const QString dir = convert_output_dir(address, chosen_dir, env.box_dir);
    if (!QDir().mkpath(dir)) {
        r.error = QStringLiteral("无法创建文件夹 ") + dir;
        return r;
    }
    // Work under a hidden name of our own in the output folder; the final name appears only with
    // the complete file.
    const QString temp =
        QDir(dir).filePath(QStringLiteral(".vexlo-convert-%1.tmp")
                               .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    if (kind == SourceKind::Download)
        r = download_to(address, temp, cancel, report, env);
    else
        r = convert_video_to(local.isEmpty() ? address : local, temp, h264, cancel, report, env);
    // Cancellation is checked again even after a successful run, because the flag may be set just
    // as the file is completed. The finished temporary file is then removed and the result turned
    // into a cancelled one, so nothing is published after a cancel.
    if (!r.ok || (cancel && cancel->load())) {
        QFile::remove(temp);
        if (cancel && cancel->load()) {
            r.ok = false;
            r.cancelled = true;
            r.error = QStringLiteral("已取消");
        }
        return r;
    }
    // The name is chosen only now, when the data is complete. From here the file is either renamed
    // to its final name or, if that fails, deleted, so no hidden temporary file is meant to remain
    // in the user's folder.
    const QString final_path = publish_output(temp, dir, convert_output_stem(address));
    if (final_path.isEmpty()) {
        QFile::remove(temp);
        r.ok = false;
        r.error = QStringLiteral("无法保存到 ") + dir;
        return r;
    }
    r.path = final_path;
    return r;
}

} // namespace

// Takes the first place that qualifies: the folder the user chose, if it is an absolute path
// outside the caches; then the folder of a local source, if it is writable and outside the caches;
// then the box's video folder. An unsuitable choice is passed over without an error. The folder
// returned need not exist yet, as convert_for_user creates it.
QString convert_output_dir(const QString &source, const QString &chosen_dir, const QString &box_dir)
{
    // Cache folders are emptied by the clean-up and the size watch; the user's video never goes there.
    auto usable = [&box_dir](const QString &dir) {
        return !is_inside(dir, video_cache_dir(box_dir)) && !is_inside(dir, vz_root(box_dir));
    };
    const QString chosen = chosen_dir.trimmed();
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen) && usable(chosen))
        return absolute_clean(chosen);
    const QString local = local_source(source);
    if (!local.isEmpty()) {
        const QFileInfo folder(QFileInfo(local).absolutePath());
        if (folder.isDir() && folder.isWritable() && usable(folder.absoluteFilePath()))
            return absolute_clean(folder.absoluteFilePath());
    }
    return box_dir + QStringLiteral("/用户视频");
}

// Derives the output name, without extension, from the last path part of the file or link. The
// cleaning steps depend on their order: the extension goes first, then forbidden characters, then
// bad ends and excess length, and only the result is checked for being empty or reserved.
// "a:b?.webm" gives "ab", and "CON.mp4" gives "CON_".
QString convert_output_stem(const QString &source)
{
    const QString local = local_source(source);
    QString name = local.isEmpty() ? QUrl(source.trimmed()).fileName() : QFileInfo(local).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension is cut, so "film.part1.webm" keeps "film.part1". A dot at position 0
    // is not taken as the start of an extension: ".mp4" stays whole here, loses its leading dot
    // below and ends up as "mp4".
    if (dot > 0)
        name.truncate(dot);
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    for (const QChar c : qAsConst(name)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
            continue;
        out += c;
    }
    // No hidden, dot-only or blank-ended names (Windows drops trailing dots and spaces).
    while (!out.isEmpty() && (out.at(0) == QLatin1Char('.') || out.at(0).isSpace()))
        out.remove(0, 1);
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.at(out.size() - 1).isSpace()))
        out.chop(1);
    // Room for " (NNN).mp4" within the 255 bytes most file systems allow for a name.
    while (out.toUtf8().size() > 200) {
        // The limit is in UTF-8 bytes but the cut is by UTF-16 unit: 70 Chinese characters of 3
        // bytes are 210 bytes and are cut to 66, or 198 bytes. A character outside the basic plane
        // takes two units, so when its second half is cut the first half has to go as well.
        out.chop(1);
        if (!out.isEmpty() && out.at(out.size() - 1).isHighSurrogate())
            out.chop(1);
    }
    if (out.isEmpty())
        return QStringLiteral("video");
    if (is_reserved_windows_name(out))
        out += QLatin1Char('_');
    return out;
}

// Returns the first unused name: "clip.mp4", then "clip (2).mp4", "clip (3).mp4" and so on.
// Nothing is reserved, so the name can be taken by someone else before it is used; publish_output
// deals with that.
QString free_output_path(const QString &dir, const QString &stem)
{
    const QDir d(dir);
    QString path = d.filePath(stem + QStringLiteral(".mp4"));
    // exists() follows symbolic links and says false for one whose target is gone. The extra link
    // test treats such a name as taken.
    for (int i = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i)
        path = d.filePath(QStringLiteral("%1 (%2).mp4").arg(stem).arg(i));
    return path;
}

// Moves the finished file to a free name and returns that path, or an empty string after a
// failure, in which case the caller removes the temporary file.
QString publish_output(const QString &temp, const QString &dir, const QString &stem)
{
    // QFile::rename never replaces an existing target (on Linux it renames with RENAME_NOREPLACE),
    // so a name taken between the look-up and the rename makes us try the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = free_output_path(dir, stem);
        if (QFile::rename(temp, target))
            return target;
        // A failed rename is retried only if the target has appeared in the meantime and the
        // temporary file is still there. If the target is still missing, the cause was not a name
        // clash, and another name would not help.
        if (!QFileInfo::exists(target) || !QFileInfo::exists(temp))
            return QString();
    }
    return QString();
}

// The cancel flag is shared rather than owned, since the job may still read it after this object
// has been destroyed.
ConvertWorker::ConvertWorker(const QString &address, bool h264, const QString &out_dir, QObject *parent)
    : QObject(parent), m_address(address.trimmed()), m_h264(h264), m_out_dir(out_dir),
      m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

ConvertWorker::~ConvertWorker()
{
    // The flag must be raised before the thread is handed over. It tells the job to stop and keeps
    // results already queued from being delivered; the destructor itself does not wait for the
    // job.
    cancel();
    abandon_thread(std::move(m_thread));
}

void ConvertWorker::cancel()
{
    m_cancel->store(true);
}

// Starts the job once per worker: the thread stays joinable after the job has returned, so later
// calls do nothing. A new conversion needs a new worker.
void ConvertWorker::start()
{
    if (m_thread.joinable())
        return;
    QPointer<ConvertWorker> self(this);
    auto cancel = m_cancel;
    auto post = [self, cancel](std::function<void(ConvertWorker *)> f) {
        // Results are queued to the application object, which lives on the main thread, and not to
        // the worker, which may be gone. The worker pointer and the cancel flag are tested when
        // the call runs there, so after cancel() neither progress nor done nor failed is emitted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, cancel, f] {
                if (self && !cancel->load())
                    f(self.data());
            },
            Qt::QueuedConnection);
    };
    // The job gets copies of the settings and of the pipeline environment, taken before the thread
    // starts. Using a member inside the lambda would capture this and tie the job to an object
    // that may be deleted while it runs.
    const QString address = m_address;
    const bool h264 = m_h264;
    const QString out_dir = m_out_dir;
    const PipelineEnv env = pipeline_env();
    m_thread = JobThread([=] {
        auto report = [&](int code) { post([code](ConvertWorker *w) { emit w->progress(code); }); };
        const MediaOutcome r = convert_for_user(address, h264, out_dir, env, cancel.get(), report);
        if (r.ok) {
            // Posted before the done signal and delivered in the same order, so listeners see 100
            // first and the completion text is the last one set.
            report(100);
            const QString path = r.path;
            post([path](ConvertWorker *w) { emit w->done(path); });
        } else {
            const QString error = r.error.left(100);
            post([error](ConvertWorker *w) { emit w->failed(error); });
        }
    });
}

// Turns a progress code into a status text and a bar position. Negative codes are states without a
// percentage and get a fixed position, 5 while opening and 10 otherwise; a code from 0 up is the
// percentage itself, so 42 gives "⚙ 转码中 42%" and a bar at 42. The opening code has to be tested
// before the general negative case.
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
    // Empty means the default place: beside a local source, else the box's 用户视频.
    m_dir = new QLineEdit(this);
    m_dir->setPlaceholderText(QStringLiteral("默认：源文件所在文件夹（链接保存到 用户视频）"));
    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    dir_row->addWidget(m_dir, 1);
    dir_row->addWidget(browse);
    v->addLayout(dir_row);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString start_dir = m_dir->text().trimmed().isEmpty()
                                      ? pipeline_env().box_dir + QStringLiteral("/用户视频")
                                      : m_dir->text();
        auto *fd = new QFileDialog(this, QStringLiteral("选择保存目录"), start_dir);
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setFileMode(QFileDialog::Directory);
        fd->setOption(QFileDialog::ShowDirsOnly);
        // The chosen folder only fills the text field. It is read and checked when a conversion
        // starts, just like a path typed by hand.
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
        // The file may have been moved or deleted since the conversion ended, so it is looked up
        // again at the click.
        if (QFileInfo(m_result).isFile())
            platform::current().open_url(QUrl::fromLocalFile(m_result));
    });
}

// Validates the input, replaces the previous worker and starts a new one. The start button is
// disabled here and enabled again by the done and failed handlers, so one conversion runs at a
// time from this dialog. The last successful result stays available to the open button until
// another conversion succeeds.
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
        // Cancelling first keeps anything the old worker still has queued from reaching the
        // handlers and overwriting the status of the new run. Deletion is left to the event loop.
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
    // Started only after the signals are connected, so that no report can be missed.
    w->start();
}

// Every way of finishing the dialog, including the close button's reject, passes through here, so
// a running conversion is cancelled whenever the dialog closes. A cancelled worker emits no
// further signals, which is why m_converting is reset by hand.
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
    // The tile is created in init_ui, so a theme change that comes earlier has nothing to style.
    if (!m_tile)
        return;
    const Palette d = drag_colors();
    // m_last holds the path of the latest converted file. While it is empty the tile has the
    // dashed idle look; afterwards it keeps the success look, through theme changes too.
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

// At most one dialog is open per tile: a click while it exists brings it to the front, and a
// running conversion is not disturbed.
VideoConvertDialog *VideoConverterWidget::open_dialog()
{
    if (m_dialog) {
        m_dialog->raise();
        return m_dialog;
    }
    m_dialog = new VideoConvertDialog(this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &VideoConvertDialog::converted, this, [this](const QString &path) {
        // m_last must be set before refresh_theme, which chooses the tile's look by it.
        m_last = path;
        m_tile->setText(QStringLiteral("✅\n") + QFileInfo(path).fileName());
        refresh_theme();
    });
    // open() shows the dialog modally and returns at once, so the caller gets the pointer while
    // the dialog is still up.
    m_dialog->open();
    return m_dialog;
}

// Registers both widget types, the converter and the music box, with the widget registry, so one
// call covers the entertainment widgets of this module.
void register_entertainment_widgets()
{
    register_widget<VideoConverterWidget>();
    register_widget<MusicBoxWidget>();
}

} // namespace vexlo::games
