// The image batch processor widget: compact card, full view, settings, preview and runs.
#include "image_batch_widget.h"

#include "core/paths.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "image_editor_dialog.h"
#include "single_image_tools.h"
#include "ui/full_screen.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vexlo {

using namespace imaging;

namespace {

const QString BRAND_TITLE = QStringLiteral("Vexlo");

// Start folder for the file dialogs. When the system reports no pictures folder, or one that does
// not exist, the home folder takes its place.
QString start_folder()
{
    const QString pics = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QFileInfo(pics).isDir() ? pics : QDir::homePath();
}

QLabel *hint(const QString &text)
{
    auto *l = new QLabel(text);
    l->setStyleSheet(QStringLiteral("color: #888;"));
    return l;
}

// Builds a slider and a label that follows its value. The label comes back through `label`, which
// must not be null, and neither widget has a parent yet, so the caller has to put both into a
// layout. `fmt` needs a %1 marker: "%1%" with the value 85 shows "85%".
QSlider *make_slider(int lo, int hi, int value, QLabel **label, const QString &fmt)
{
    auto *s = new QSlider(Qt::Horizontal);
    // The range comes before the value because a new QSlider covers 0 to 99 and clamps: a start
    // value of 100 set first would end up as 99.
    s->setRange(lo, hi);
    s->setValue(value);
    *label = new QLabel(fmt.arg(value));
    QLabel *l = *label;
    // The label is the context object of the connection, so the lambda and its captured pointer go
    // away together with the label.
    QObject::connect(s, &QSlider::valueChanged, l, [l, fmt](int v) { l->setText(fmt.arg(v)); });
    return s;
}

// Spin box with its range set before its value. A new QSpinBox covers 0 to 99, so in the other
// order a start value of 800 would be clamped to 99.
QSpinBox *make_spin(int lo, int hi, int value, const QString &suffix = QString())
{
    auto *s = new QSpinBox;
    s->setRange(lo, hi);
    s->setValue(value);
    s->setSuffix(suffix);
    return s;
}

// One page of the preview: up to four images through the chain, drawn in a 2 × 2 grid with names.
QImage compose_preview(const QStringList &files, const BatchSettings &s, QSize canvas, quint64 generation,
                       const std::shared_ptr<std::atomic<quint64>> &latest)
{
    // Runs on a worker thread, which is why it paints on a QImage and not on a QPixmap. The opaque
    // format means that transparent parts of a result show the grey page behind them.
    QImage page(canvas, QImage::Format_RGB32);
    page.fill(QColor(0xf5, 0xf5, 0xf5));
    // Each row is a cell plus a 14 pixel strip for the file name. A canvas of 600 × 400 gives
    // cells of 300 × 186, and the second row starts at y = 200.
    const int cell_w = canvas.width() / 2;
    const int cell_h = std::max(1, (canvas.height() - 2 * 14) / 2);
    QPainter p(&page);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(8);
    p.setFont(font);
    for (int i = 0; i < files.size() && i < 4; ++i) {
        // Checked before each image, so a request that has been overtaken finishes at most the
        // image it is working on and then gives up.
        if (latest->load() != generation)
            return QImage(); // a newer request supersedes this one
        const int col = i % 2, row = i / 2;
        const QRect cell(col * cell_w, row * (cell_h + 14), cell_w, cell_h);
        QImage img = load_image(files[i]);
        // An image that cannot be loaded, or that the chain turns into nothing, leaves its cell
        // blank and without a name; the others keep their places.
        if (img.isNull())
            continue;
        img = apply_chain(img, s, true);
        if (img.isNull())
            continue;
        img = to_rgba(img);
        // The fit box leaves 4 pixels of air on each side of the cell. The lower bound of 1 keeps
        // the target size positive when the preview area is tiny.
        const QSize fit =
            img.size().scaled(std::max(1, cell_w - 8), std::max(1, cell_h - 8), Qt::KeepAspectRatio);
        // Images are scaled down to the cell but not up, so a small result is shown at its own
        // pixel size.
        if (fit.width() < img.width())
            img = resize_lanczos(img, fit);
        // Centres the image in its cell; the drawn size may be smaller than the cell in one or
        // both directions.
        p.drawImage(cell.x() + (cell.width() - img.width()) / 2,
                    cell.y() + (cell.height() - img.height()) / 2, img);
        QString name = QFileInfo(files[i]).completeBaseName();
        // Names longer than 10 characters become 9 characters and an ellipsis, which makes 10
        // again and keeps them within the narrow cell.
        if (name.size() > 10)
            name = name.left(9) + QStringLiteral("…");
        p.setPen(QColor(0x66, 0x66, 0x66));
        p.drawText(QRect(cell.x(), cell.bottom(), cell.width(), 14), Qt::AlignCenter, name);
    }
    return page;
}

} // namespace

// Sets up the two timers and nothing visible; the child widgets come with init_ui. `m_poll`
// repeats while a run is attached, and `m_preview_timer` fires once after a quiet period, see
// schedule_preview.
ImageBatchWidget::ImageBatchWidget(WidgetRecordPtr record, QWidget *parent)
    : BaseContentWidget(std::move(record), parent)
{
    setAcceptDrops(true);
    m_poll = new QTimer(this);
    m_poll->setInterval(80);
    connect(m_poll, &QTimer::timeout, this, &ImageBatchWidget::poll_run);
    m_preview_timer = new QTimer(this);
    m_preview_timer->setSingleShot(true);
    m_preview_timer->setInterval(300);
    connect(m_preview_timer, &QTimer::timeout, this, &ImageBatchWidget::render_preview);
}

// Leaves background work in a state that does not need this widget. A run passed on by
// copy_state_to is no longer in `m_run`, so closing the old view does not cancel it. Preview
// workers hold their own reference to the counter behind `m_latest` and can still read it after
// the widget is gone.
ImageBatchWidget::~ImageBatchWidget()
{
    *m_latest = 0;
    // A run nobody else holds is cancelled and its end awaited off the GUI thread.
    if (m_run && m_run.use_count() == 1 && !m_run->finished()) {
        // Asking for the cancel first keeps the wait for the end of the run short.
        m_run->cancel();
        std::shared_ptr<BatchRun> run = std::move(m_run);
        QThreadPool::globalInstance()->start([run]() mutable { run.reset(); });
    }
}

// Loads the stored file list and builds the compact view. Entries that are empty, repeated or no
// longer on disk are dropped, and the shortened list is written back with the next
// save_config_now.
void ImageBatchWidget::init_ui()
{
    const QJsonArray stored = get_config(QStringLiteral("file_list")).toArray();
    for (const QJsonValue &v : stored) {
        const QString p = v.toString();
        if (!p.isEmpty() && QFileInfo::exists(p) && !m_files.contains(p))
            m_files.append(p);
    }
    build_compact();
    // Deferred to the event loop because the choice depends on the parents, and the widget may be
    // placed into its card or window after this call returns.
    QTimer::singleShot(0, this, &ImageBatchWidget::choose_view);
}

// Decides between compact and full view from the place where the widget has ended up. Inside a
// WidgetCard it stays compact, without a parent window it also stays as it is, and in any other
// window it opens the full view and sizes that window.
void ImageBatchWidget::choose_view()
{
    // The decision is made once; a second call changes nothing, even when the first one left the
    // compact view in place.
    if (m_view_chosen)
        return;
    m_view_chosen = true;
    // Walks up the whole parent chain, since the card need not be the direct parent.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<WidgetCard *>(w))
            return; // stays compact inside a card
    QWidget *top = window();
    if (top == this)
        return; // a free-standing instance (tests) switches only when asked
    show_full_view();
    if (auto *dlg = qobject_cast<QDialog *>(top)) {
        dlg->setMinimumSize(900, 650);
        resize_within_screen(dlg, QSize(1380, 888));
    } else {
        top->setMinimumSize(900, 650);
        resize_within_screen(top, QSize(1380, 888));
    }
    const QString icon = get_app_dir() + QStringLiteral("/user_ico/图标2.ico");
    if (QFileInfo::exists(icon))
        top->setWindowIcon(QIcon(icon));
}

// Empties and deletes the current layout so that a new one can be installed: Qt refuses a second
// layout on a widget that still has one. It handles widgets that sit directly in the layout, as
// the labels of the compact view do.
void ImageBatchWidget::clear_layout()
{
    if (QLayout *old = layout()) {
        QLayoutItem *item;
        while ((item = old->takeAt(0))) {
            // Deleting a layout item does not delete its widget, so the widget is scheduled
            // separately. deleteLater puts this off until control is back in the event loop, in
            // case one of these widgets is still handling an event.
            if (QWidget *w = item->widget())
                w->deleteLater();
            delete item;
        }
        delete old;
    }
}

// Compact view made of four labels. The pointers are set before refresh_theme and update_count
// run, as both work on them. `m_last_text` brings back the outcome of the previous run.
void ImageBatchWidget::build_compact()
{
    clear_layout();
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(2);
    m_compact_title = new QLabel(QString::fromUtf8(DISPLAY_NAME));
    m_compact_title->setAlignment(Qt::AlignCenter);
    QFont f(QStringLiteral("Microsoft YaHei"), 12);
    f.setBold(true);
    m_compact_title->setFont(f);
    m_compact_count = new QLabel;
    m_compact_count->setAlignment(Qt::AlignCenter);
    m_compact_drop = new QLabel(QStringLiteral("📥\n拖放图片到此处"));
    m_compact_drop->setAlignment(Qt::AlignCenter);
    m_compact_drop->setMinimumHeight(80);
    m_compact_last = new QLabel(m_last_text);
    m_compact_last->setAlignment(Qt::AlignCenter);
    v->addWidget(m_compact_title);
    v->addWidget(m_compact_count);
    v->addWidget(m_compact_drop, 1);
    v->addWidget(m_compact_last);
    refresh_theme();
    update_count();
}

// Applies theme colours to whichever view exists. The test on `m_compact_drop` stands for all four
// compact labels, which are created and cleared together; `m_start` does the same for the controls
// of the full view.
void ImageBatchWidget::refresh_theme()
{
    const Palette c = tc();
    const Palette d = drag_colors();
    if (!m_full && m_compact_drop) {
        m_compact_title->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("text"))));
        m_compact_count->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("sub_text"))));
        m_compact_last->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("muted"))));
        m_compact_drop->setStyleSheet(
            QStringLiteral("QLabel { border: 2px dashed %1; background: %2; color: %3; border-radius: 8px; }")
                .arg(d.value(QStringLiteral("idle_border")), d.value(QStringLiteral("idle_bg")),
                     d.value(QStringLiteral("idle_text"))));
    }
    if (m_full && m_start) {
        m_start->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; padding: 6px 18px; "
                                              "border-radius: 4px; } QPushButton:hover { background: %3; }")
                                   .arg(c.value(QStringLiteral("accent")),
                                        c.value(QStringLiteral("accent_text")),
                                        c.value(QStringLiteral("accent_hover"))));
        m_count->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("accent"))));
        m_rename_preview->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("accent"))));
    }
}

// One-way switch from compact to full view; a second call does nothing.
void ImageBatchWidget::show_full_view()
{
    if (m_full)
        return;
    // Set before the build because update_visibility, update_schematics, update_count and
    // refresh_theme test this flag, and build_full calls them at its end.
    m_full = true;
    build_full();
}

// First settings page: resize, rotation, output format and renaming. Its signals are connected at
// the end, after the start values are in, so building the page does not trigger the handlers. The
// connections that schedule a preview are added later by build_full.
QWidget *ImageBatchWidget::build_basic_tab()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);

    auto *resize = new QGroupBox(QStringLiteral("📐 缩放"));
    auto *rf = new QFormLayout(resize);
    m_resize_mode = new QComboBox;
    // The order matters: on_resize_mode_changed and the stored settings use the index, 0 for none,
    // 1 for pixels and 2 for percent.
    m_resize_mode->addItems({QStringLiteral("无"), QStringLiteral("按像素"), QStringLiteral("按百分比")});
    m_resize_w = make_spin(1, 20000, 800, QStringLiteral(" px"));
    m_resize_h = make_spin(1, 20000, 600, QStringLiteral(" px"));
    m_aspect_lock = new QCheckBox(QStringLiteral("🔒 锁定宽高比"));
    m_aspect_lock->setChecked(true);
    rf->addRow(QStringLiteral("模式："), m_resize_mode);
    rf->addRow(QStringLiteral("宽："), m_resize_w);
    rf->addRow(QStringLiteral("高："), m_resize_h);
    rf->addRow(QString(), m_aspect_lock);
    v->addWidget(resize);

    auto *rot = new QGroupBox(QStringLiteral("🔄 旋转 / 翻转"));
    auto *rl = new QGridLayout(rot);
    // The box order is fixed by current_settings, which reads index 0 as 90°, 1 as 180° and 2 as
    // 270°.
    const QStringList presets = {QStringLiteral("90°"), QStringLiteral("180°"), QStringLiteral("270°")};
    for (int i = 0; i < 3; ++i) {
        m_rot[i] = new QCheckBox(presets[i]);
        rl->addWidget(m_rot[i], 0, i);
    }
    m_rotate_custom = make_spin(-360, 360, 0, QStringLiteral("°"));
    rl->addWidget(new QLabel(QStringLiteral("自定义：")), 1, 0);
    rl->addWidget(m_rotate_custom, 1, 1, 1, 2);
    m_flip_h = new QCheckBox(QStringLiteral("水平翻转"));
    m_flip_v = new QCheckBox(QStringLiteral("垂直翻转"));
    rl->addWidget(m_flip_h, 2, 0);
    rl->addWidget(m_flip_v, 2, 1);
    v->addWidget(rot);

    auto *out = new QGroupBox(QStringLiteral("📦 输出格式 / 压缩"));
    auto *of = new QFormLayout(out);
    m_format = new QComboBox;
    // Formats that cannot be written here are left out of the list, so the combo index is not an
    // index into FORMATS. The settings therefore store the text of the format.
    for (const QString &f : FORMATS)
        if (can_write_format(f))
            m_format->addItem(f);
    QLabel *qlabel = nullptr;
    m_quality = make_slider(1, 100, 85, &qlabel, QStringLiteral("%1"));
    auto *qrow = new QHBoxLayout;
    qrow->addWidget(m_quality, 1);
    qrow->addWidget(qlabel);
    qrow->addWidget(new QLabel(QStringLiteral("  (JPEG/WebP)")));
    m_overwrite = new QCheckBox(QStringLiteral("覆盖已存在的文件"));
    of->addRow(QStringLiteral("格式："), m_format);
    of->addRow(QStringLiteral("质量："), qrow);
    of->addRow(QString(), m_overwrite);
    v->addWidget(out);

    auto *ren = new QGroupBox(QStringLiteral("📝 批量重命名"));
    auto *nf = new QFormLayout(ren);
    m_prefix = new QLineEdit;
    m_suffix = new QLineEdit;
    m_start_num = make_spin(0, 99999, 1);
    m_digits = make_spin(1, 10, 3);
    m_rename_preview = new QLabel(QStringLiteral("重命名预览：--"));
    m_rename_preview->setWordWrap(true);
    nf->addRow(QStringLiteral("前缀："), m_prefix);
    nf->addRow(QStringLiteral("后缀："), m_suffix);
    nf->addRow(QStringLiteral("起始序号："), m_start_num);
    nf->addRow(QStringLiteral("位数："), m_digits);
    nf->addRow(m_rename_preview);
    v->addWidget(ren);
    v->addStretch(1);

    connect(m_resize_mode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ImageBatchWidget::on_resize_mode_changed);
    connect(m_resize_w, qOverload<int>(&QSpinBox::valueChanged), this, &ImageBatchWidget::on_width_changed);
    connect(m_resize_h, qOverload<int>(&QSpinBox::valueChanged), this, &ImageBatchWidget::on_height_changed);
    for (QLineEdit *e : {m_prefix, m_suffix})
        connect(e, &QLineEdit::textChanged, this, &ImageBatchWidget::update_rename_preview);
    for (QSpinBox *s : {m_start_num, m_digits})
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, &ImageBatchWidget::update_rename_preview);
    return page;
}

// Second settings page: filter, strength, effect, enhancements, extra tools, stitching and
// splitting. Filter, effect, channel and the two modes are saved by combo index, so a new entry
// belongs at the end of its list; inserted earlier, it would shift the meaning of stored settings.
QWidget *ImageBatchWidget::build_filter_tab()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *fg = new QGroupBox(QStringLiteral("🎨 滤镜"));
    auto *fl = new QHBoxLayout(fg);
    m_filter = new QComboBox;
    m_filter->addItems(FILTERS);
    fl->addWidget(m_filter);
    v->addWidget(fg);

    auto *sg = new QGroupBox(QStringLiteral("⚡ 效果强度（滤镜 & 特效共用）"));
    auto *sl = new QHBoxLayout(sg);
    QLabel *slabel = nullptr;
    m_strength = make_slider(0, 100, 100, &slabel, QStringLiteral("%1%"));
    sl->addWidget(m_strength, 1);
    sl->addWidget(slabel);
    v->addWidget(sg);

    auto *eg = new QGroupBox(QStringLiteral("✨ 特效"));
    auto *el = new QHBoxLayout(eg);
    m_effect = new QComboBox;
    m_effect->addItems(EFFECTS);
    el->addWidget(m_effect);
    v->addWidget(eg);

    auto *hg = new QGroupBox(QStringLiteral("🔆 图像增强"));
    auto *hl = new QFormLayout(hg);
    // Slider `i` belongs to ENHANCEMENTS[i], and current_settings stores it in `enh[i]`, so the
    // three share one order. 100% is the start value in the middle of the range.
    for (int i = 0; i < 4; ++i) {
        QLabel *l = nullptr;
        m_enh[i] = make_slider(0, 200, 100, &l, QStringLiteral("%1%"));
        auto *row = new QHBoxLayout;
        row->addWidget(m_enh[i], 1);
        row->addWidget(l);
        hl->addRow(ENHANCEMENTS[i] + QStringLiteral("："), row);
    }
    v->addWidget(hg);

    auto *tg = new QGroupBox(QStringLiteral("🔧 更多工具"));
    auto *tl = new QFormLayout(tg);
    m_auto_crop = new QCheckBox(QStringLiteral("自动裁剪白边/黑边"));
    m_corner = make_spin(0, 200, 0, QStringLiteral(" px"));
    m_channel = new QComboBox;
    m_channel->addItems({QStringLiteral("无"), QStringLiteral("红通道(R)"), QStringLiteral("绿通道(G)"),
                         QStringLiteral("蓝通道(B)")});
    tl->addRow(m_auto_crop);
    tl->addRow(QStringLiteral("圆角半径："), m_corner);
    tl->addRow(QStringLiteral("通道分离："), m_channel);
    v->addWidget(tg);

    auto *jg = new QGroupBox(QStringLiteral("🧩 拼接 / 分割"));
    auto *jl = new QGridLayout(jg);
    m_stitch_mode = new QComboBox;
    m_stitch_mode->addItems({QStringLiteral("无"), QStringLiteral("横向拼接"), QStringLiteral("纵向拼接"),
                             QStringLiteral("网格拼接")});
    m_stitch_gap = make_spin(0, 200, 0, QStringLiteral(" px"));
    m_stitch_cols = make_spin(2, 20, 3);
    m_stitch_bg = new QPushButton;
    m_stitch_schematic = new QLabel;
    // Same size as the 200 × 40 pixmaps drawn by update_schematics, so the page does not shift
    // when a drawing replaces the text.
    m_stitch_schematic->setFixedSize(200, 40);
    auto *gap_label = new QLabel(QStringLiteral("间距："));
    auto *cols_label = new QLabel(QStringLiteral("网格列数："));
    jl->addWidget(new QLabel(QStringLiteral("拼接：")), 0, 0);
    jl->addWidget(m_stitch_mode, 0, 1);
    jl->addWidget(gap_label, 1, 0);
    jl->addWidget(m_stitch_gap, 1, 1);
    jl->addWidget(cols_label, 2, 0);
    jl->addWidget(m_stitch_cols, 2, 1);
    jl->addWidget(new QLabel(QStringLiteral("背景：")), 3, 0);
    jl->addWidget(m_stitch_bg, 3, 1);
    jl->addWidget(m_stitch_schematic, 4, 0, 1, 2);
    m_split_mode = new QComboBox;
    m_split_mode->addItems({QStringLiteral("无"), QStringLiteral("横向分割"), QStringLiteral("纵向分割"),
                            QStringLiteral("网格分割")});
    m_split_count = make_spin(2, 100, 2);
    m_split_rows = make_spin(2, 20, 2);
    m_split_cols = make_spin(2, 20, 2);
    m_split_schematic = new QLabel;
    m_split_schematic->setFixedSize(200, 40);
    auto *count_label = new QLabel(QStringLiteral("数量："));
    auto *rows_label = new QLabel(QStringLiteral("行："));
    auto *scols_label = new QLabel(QStringLiteral("列："));
    jl->addWidget(new QLabel(QStringLiteral("分割：")), 5, 0);
    jl->addWidget(m_split_mode, 5, 1);
    jl->addWidget(count_label, 6, 0);
    jl->addWidget(m_split_count, 6, 1);
    jl->addWidget(rows_label, 7, 0);
    jl->addWidget(m_split_rows, 7, 1);
    jl->addWidget(scols_label, 8, 0);
    jl->addWidget(m_split_cols, 8, 1);
    jl->addWidget(m_split_schematic, 9, 0, 1, 2);
    v->addWidget(jg);
    v->addStretch(1);
    // Each list joins the labels and inputs that belong to one option, so update_visibility can
    // show or hide them together. A control added for a mode has to be entered here as well.
    m_gap_row = {gap_label, m_stitch_gap};
    m_cols_row = {cols_label, m_stitch_cols};
    m_count_row = {count_label, m_split_count};
    m_grid_row = {rows_label, m_split_rows, scols_label, m_split_cols};
    set_color_button(m_stitch_bg, QStringLiteral("#ffffff"));
    connect(m_stitch_bg, &QPushButton::clicked, this,
            [this] { pick_color(m_stitch_bg, QStringLiteral("背景颜色")); });
    // A mode change affects both which rows are visible and what the small drawing shows. The gap
    // does not appear in the drawing, which is why `m_stitch_gap` is missing from the spin boxes
    // connected below.
    for (QComboBox *c : {m_stitch_mode, m_split_mode})
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
            update_visibility();
            update_schematics();
        });
    for (QSpinBox *s : {m_stitch_cols, m_split_count, m_split_rows, m_split_cols})
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, &ImageBatchWidget::update_schematics);
    // The groups of this page are taller than a usual window, so the page goes into a scroll area,
    // and it is the scroll area that becomes the tab.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

// Third settings page: borders, text watermark and image watermark. Colours are held by the
// buttons themselves through set_color_button.
QWidget *ImageBatchWidget::build_border_tab()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *bg = new QGroupBox(QStringLiteral("🖼 添加边框（四边独立）"));
    auto *bl = new QGridLayout(bg);
    // Order top, right, bottom, left. current_settings and apply_saved_config map the indexes 0 to
    // 3 to the named border fields in this order, so all three places must change together.
    const QStringList sides = {QStringLiteral("上"), QStringLiteral("右"), QStringLiteral("下"),
                               QStringLiteral("左")};
    for (int i = 0; i < 4; ++i) {
        m_border[i] = make_spin(0, 200, 0, QStringLiteral(" px"));
        m_border_color[i] = new QPushButton;
        set_color_button(m_border_color[i], QStringLiteral("#000000"));
        bl->addWidget(new QLabel(sides[i] + QStringLiteral("：")), i, 0);
        bl->addWidget(m_border[i], i, 1);
        bl->addWidget(new QLabel(sides[i] + QStringLiteral("边：")), i, 2);
        bl->addWidget(m_border_color[i], i, 3);
        // A local copy of the pointer for the lambda, which would otherwise have to index the
        // member array with a loop variable that is gone by the time of the click.
        QPushButton *b = m_border_color[i];
        const QString title = QStringLiteral("边框颜色 - ") + sides[i];
        connect(b, &QPushButton::clicked, this, [this, b, title] { pick_color(b, title); });
    }
    v->addWidget(bg);

    auto *tg = new QGroupBox(QStringLiteral("💧 文字水印"));
    auto *tf = new QFormLayout(tg);
    m_wm_text = new QLineEdit;
    m_wm_text->setPlaceholderText(QStringLiteral("输入水印文字（留空不加水印）"));
    m_wm_font = make_spin(8, 300, 36, QStringLiteral(" px"));
    QLabel *ol = nullptr;
    m_wm_opacity = make_slider(10, 100, 50, &ol, QStringLiteral("%1%"));
    auto *orow = new QHBoxLayout;
    orow->addWidget(m_wm_opacity, 1);
    orow->addWidget(ol);
    m_wm_color = new QPushButton;
    set_color_button(m_wm_color, QStringLiteral("#ffffff"));
    connect(m_wm_color, &QPushButton::clicked, this,
            [this] { pick_color(m_wm_color, QStringLiteral("水印颜色")); });
    m_wm_position = new QComboBox;
    m_wm_position->addItems(POSITIONS);
    // Positions are selected and stored by text, so the entry has to match one in POSITIONS; for a
    // text that is not in the list, setCurrentText leaves the selection as it was.
    m_wm_position->setCurrentText(QStringLiteral("右下"));
    tf->addRow(QStringLiteral("文字："), m_wm_text);
    tf->addRow(QStringLiteral("字号："), m_wm_font);
    tf->addRow(QStringLiteral("透明："), orow);
    tf->addRow(QStringLiteral("颜色："), m_wm_color);
    tf->addRow(QStringLiteral("位置："), m_wm_position);
    v->addWidget(tg);

    auto *ig = new QGroupBox(QStringLiteral("🖼 图片水印"));
    auto *inf = new QFormLayout(ig);
    m_wm_img = new QLineEdit;
    m_wm_img->setPlaceholderText(QStringLiteral("水印图片路径（留空不加）"));
    auto *browse = new QPushButton(QStringLiteral("浏览"));
    auto *irow = new QHBoxLayout;
    irow->addWidget(m_wm_img, 1);
    irow->addWidget(browse);
    m_wm_img_scale = make_spin(5, 200, 30, QStringLiteral(" %"));
    m_wm_img_opacity = make_spin(10, 100, 50, QStringLiteral(" %"));
    m_wm_img_position = new QComboBox;
    m_wm_img_position->addItems(POSITIONS);
    m_wm_img_position->setCurrentText(QStringLiteral("右下"));
    inf->addRow(QStringLiteral("图片："), irow);
    inf->addRow(QStringLiteral("缩放："), m_wm_img_scale);
    inf->addRow(QStringLiteral("透明："), m_wm_img_opacity);
    inf->addRow(QStringLiteral("位置："), m_wm_img_position);
    v->addWidget(ig);
    v->addStretch(1);
    // open() returns at once and the result arrives by signal, so no nested event loop runs inside
    // the click handler. The dialogs of this widget follow this pattern and delete themselves on
    // closing.
    connect(browse, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(this, QStringLiteral("选择水印图片"), start_folder(),
                                    QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp);;所有文件 (*.*)"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::ExistingFile);
        connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &f) { m_wm_img->setText(f); });
        dlg->open();
    });
    return page;
}

// Replaces the compact view by the full one. The order is: create the controls, connect them, load
// the stored settings, then refresh what is derived from them. A run that is already in progress
// is attached last, when its buttons exist.
void ImageBatchWidget::build_full()
{
    clear_layout();
    // The labels are about to be deleted. Clearing the pointers makes the null checks in poll_run,
    // finish_run and copy_state_to skip them.
    m_compact_count = m_compact_drop = m_compact_last = m_compact_title = nullptr;
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);

    auto *top = new QHBoxLayout;
    m_out_dir = new QLineEdit;
    m_out_dir->setPlaceholderText(QStringLiteral("留空则保存到原图所在目录"));
    auto *browse = new QPushButton(QStringLiteral("浏览…"));
    auto *open_dir = new QPushButton(QStringLiteral("📁"));
    open_dir->setToolTip(QStringLiteral("打开输出目录"));
    m_count = new QLabel;
    auto *add = new QPushButton(QStringLiteral("➕ 添加图片"));
    auto *clear = new QPushButton(QStringLiteral("清空"));
    top->addWidget(new QLabel(QStringLiteral("输出目录：")));
    top->addWidget(m_out_dir, 1);
    top->addWidget(browse);
    top->addWidget(open_dir);
    top->addWidget(m_count);
    top->addWidget(add);
    top->addWidget(clear);
    v->addLayout(top);

    auto *split = new QSplitter(Qt::Horizontal);
    auto *left = new QWidget;
    auto *lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    m_preview = new QLabel(QStringLiteral("选择图片后显示实时预览效果\n\n支持 Ctrl+A / Shift 多选"));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setMinimumSize(300, 240);
    // With the Ignored policy the label takes whatever space the splitter gives it. Otherwise each
    // new pixmap would change the size hint, the label could grow, and the resize would request
    // yet another preview.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_preview->setStyleSheet(QStringLiteral("QLabel { background: #f5f5f5; color: #bbb; font-size: 14px; }"));
    // The label does not take drops itself, so Qt offers them to the parent that does, and they
    // reach dropEvent of this widget.
    m_preview->setAcceptDrops(false);
    auto *pager = new QHBoxLayout;
    m_prev_page = new QPushButton(QStringLiteral("◀ 上一页"));
    m_next_page = new QPushButton(QStringLiteral("下一页 ▶"));
    m_page_label = new QLabel(QStringLiteral("第 1 页"));
    pager->addWidget(hint(QStringLiteral("💡 拖放图片到此区域  |  实时预览  |  每页4张可翻页")), 1);
    pager->addWidget(m_prev_page);
    pager->addWidget(m_page_label);
    pager->addWidget(m_next_page);
    lv->addWidget(m_preview, 1);
    lv->addLayout(pager);
    split->addWidget(left);

    // build_single_tab must come after the creation of `m_out_dir` above if its actions are to
    // find the batch folder; single_folder falls back to an empty text while the pointer is null.
    m_tabs = new QTabWidget;
    m_tabs->addTab(build_basic_tab(), QStringLiteral("📐 基础"));
    m_tabs->addTab(build_filter_tab(), QStringLiteral("🎨 滤镜拼接"));
    m_tabs->addTab(build_border_tab(), QStringLiteral("🖼 边框水印"));
    const int single = m_tabs->addTab(build_single_tab(), QStringLiteral("✏ 单图编辑"));
    // QColor built from a plain number ignores the alpha byte and is opaque, so 0xRRGGBB is enough
    // here.
    m_tabs->tabBar()->setTabTextColor(single, QColor(0x8B6914));
    m_tabs->setTabToolTip(single, QStringLiteral("单图编辑独立于批量处理"));
    split->addWidget(m_tabs);
    split->setSizes({700, 380});
    v->addWidget(split, 1);

    auto *bottom = new QHBoxLayout;
    m_bar = new QProgressBar;
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(20);
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #ccc; border-radius: 4px; background: #eee; }"
                       "QProgressBar::chunk { background: #4CAF50; border-radius: 3px; }"));
    m_status = new QLabel(QStringLiteral("就绪"));
    m_status->setMinimumWidth(160);
    m_start = new QPushButton(QStringLiteral("▶ 开始处理"));
    m_cancel = new QPushButton(QStringLiteral("⏹ 取消"));
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { background: #f44336; color: white; padding: 6px 14px; "
                       "border-radius: 4px; } QPushButton:hover { background: #EF5350; }"));
    // Start and cancel take turns: attach_run swaps them when a run begins and finish_run swaps
    // them back.
    m_cancel->hide();
    bottom->addWidget(m_bar, 1);
    bottom->addWidget(m_status);
    bottom->addWidget(m_start);
    bottom->addWidget(m_cancel);
    v->addLayout(bottom);

    connect(browse, &QPushButton::clicked, this, [this] {
        auto *dlg =
            new QFileDialog(this, QStringLiteral("选择输出目录"),
                            m_out_dir->text().trimmed().isEmpty() ? start_folder() : m_out_dir->text());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::Directory);
        dlg->setOption(QFileDialog::ShowDirsOnly);
        connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &d) { m_out_dir->setText(d); });
        dlg->open();
    });
    connect(open_dir, &QPushButton::clicked, this, [this] {
        // Without an output folder the results go next to the source images, so the folder of the
        // first listed file is opened instead.
        QString dir = m_out_dir->text().trimmed();
        if (dir.isEmpty() && !m_files.isEmpty())
            dir = QFileInfo(m_files.first()).absolutePath();
        if (!dir.isEmpty() && QFileInfo(dir).isDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
    });
    connect(add, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(
            this, QStringLiteral("选择图片（支持 Ctrl+A / Shift 多选）"), start_folder(),
            QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.ico);;所有文件 (*.*)"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::ExistingFiles);
        // Adds the chosen files without the extension filter that add_files applies to dropped
        // ones. Files already listed are skipped, and the refresh and save happen once for the
        // whole selection.
        connect(dlg, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
            // The dialog accepts whatever is chosen.
            int added = 0;
            for (const QString &f : files)
                if (!m_files.contains(f)) {
                    m_files.append(f);
                    ++added;
                }
            if (added)
                file_list_changed();
        });
        dlg->open();
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_files.isEmpty())
            return;
        auto *box =
            new QMessageBox(QMessageBox::Question, BRAND_TITLE + QStringLiteral("提醒"),
                            QStringLiteral("确定清空图片列表？"), QMessageBox::Yes | QMessageBox::No, this);
        // No is the default, so pressing Enter by accident keeps the list.
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this](int result) {
            if (result != QMessageBox::Yes)
                return;
            m_files.clear();
            m_preview_page = 0;
            file_list_changed();
        });
        box->open();
    });
    // The page buttons call render_preview directly, without the delay of schedule_preview, since
    // a click is a single request.
    connect(m_prev_page, &QPushButton::clicked, this, [this] {
        m_preview_page = std::max(0, m_preview_page - 1);
        render_preview();
    });
    connect(m_next_page, &QPushButton::clicked, this, [this] {
        // No upper limit here: render_preview disables the button on the last page and returns to
        // page 0 if the number is out of range.
        ++m_preview_page;
        render_preview();
    });
    connect(m_start, &QPushButton::clicked, this, [this] { start_run(); });
    connect(m_cancel, &QPushButton::clicked, this, &ImageBatchWidget::cancel_run);
    connect(m_tabs, &QTabWidget::currentChanged, this, &ImageBatchWidget::schedule_preview);

    // Every control that affects the result schedules a preview.
    for (QComboBox *c : findChildren<QComboBox *>())
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &ImageBatchWidget::schedule_preview);
    // findChildren collects the controls of all tabs, so a new combo box, spin box, slider or
    // check box on a tab is covered without more code. Line edits are connected by name because
    // most of them, such as the output folder or the rename texts, do not change the picture.
    for (QSpinBox *s : findChildren<QSpinBox *>())
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, &ImageBatchWidget::schedule_preview);
    for (QSlider *s : findChildren<QSlider *>())
        connect(s, &QSlider::valueChanged, this, &ImageBatchWidget::schedule_preview);
    for (QCheckBox *c : findChildren<QCheckBox *>())
        connect(c, &QCheckBox::toggled, this, &ImageBatchWidget::schedule_preview);
    for (QLineEdit *e : {m_wm_text, m_wm_img})
        connect(e, &QLineEdit::textChanged, this, &ImageBatchWidget::schedule_preview);

    // Comes after the connections because the width and height handlers take part in restoring the
    // size. The preview requests raised meanwhile are dropped by the `m_restoring` test in
    // schedule_preview.
    apply_saved_config();
    on_resize_mode_changed(m_resize_mode->currentIndex());
    update_visibility();
    update_schematics();
    update_count();
    update_rename_preview();
    refresh_theme();
    // A run started from the compact view goes on; attaching it again switches the buttons of the
    // new view and keeps the polling active.
    if (m_run)
        attach_run(m_run);
    schedule_preview();
}

// Looks up a control by name and gives null for an unknown one. The map is built on each call, so
// it holds the present pointers; a cached map would go stale when build_full creates the controls.
QWidget *ImageBatchWidget::control(const QString &name) const
{
    const QMap<QString, QWidget *> map = {
        {QStringLiteral("out_dir"), m_out_dir},         {QStringLiteral("format"), m_format},
        {QStringLiteral("quality"), m_quality},         {QStringLiteral("resize_mode"), m_resize_mode},
        {QStringLiteral("resize_w"), m_resize_w},       {QStringLiteral("resize_h"), m_resize_h},
        {QStringLiteral("aspect_lock"), m_aspect_lock}, {QStringLiteral("prefix"), m_prefix},
        {QStringLiteral("suffix"), m_suffix},           {QStringLiteral("stitch_mode"), m_stitch_mode},
        {QStringLiteral("stitch_gap"), m_stitch_gap},   {QStringLiteral("stitch_cols"), m_stitch_cols},
        {QStringLiteral("split_mode"), m_split_mode},   {QStringLiteral("split_count"), m_split_count},
        {QStringLiteral("split_rows"), m_split_rows},   {QStringLiteral("effect"), m_effect},
        {QStringLiteral("filter"), m_filter},           {QStringLiteral("start"), m_start},
        {QStringLiteral("cancel"), m_cancel},           {QStringLiteral("wm_text"), m_wm_text},
        {QStringLiteral("preview"), m_preview},         {QStringLiteral("overwrite"), m_overwrite}};
    return map.value(name);
}

// Shows a colour and stores it in the dynamic property "color", which is where current_settings
// reads it from. Changing the style sheet alone would alter the look but not the setting.
void ImageBatchWidget::set_color_button(QPushButton *button, const QString &color)
{
    button->setProperty("color", color);
    button->setFixedSize(28, 28);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid #999; border-radius: 14px; }")
            .arg(color));
}

// Lets the user choose a colour, starting from the one stored on the button. Colour buttons have
// no change signal like the other controls, so this method requests the preview itself.
void ImageBatchWidget::pick_color(QPushButton *button, const QString &title)
{
    auto *dlg = new QColorDialog(QColor(button->property("color").toString()), this);
    dlg->setWindowTitle(title);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog stays open after this method returns. QPointer turns null if the button is
    // deleted meanwhile, and the handler then does nothing.
    QPointer<QPushButton> target(button);
    connect(dlg, &QColorDialog::colorSelected, this, [this, target](const QColor &c) {
        if (!target || !c.isValid())
            return;
        // Stored as "#rrggbb" in lower case, the same form as the defaults such as "#ffffff".
        set_color_button(target, c.name(QColor::HexRgb).toLower());
        schedule_preview();
    });
    dlg->open();
}

void ImageBatchWidget::show_warning(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Size used for the aspect lock and the split drawing. It is invalid for an empty list, so callers
// test it before they divide by a side.
QSize ImageBatchWidget::first_image_size() const
{
    return m_files.isEmpty() ? QSize() : image_file_size(m_files.first());
}

// Adapts the two size boxes to the mode: disabled for none, 1 to 20000 px for pixels, 1 to 500 %
// for percent.
void ImageBatchWidget::on_resize_mode_changed(int mode)
{
    const bool on = mode != 0;
    m_resize_w->setEnabled(on);
    m_resize_h->setEnabled(on);
    m_aspect_lock->setEnabled(on);
    if (mode == 1) {
        for (QSpinBox *s : {m_resize_w, m_resize_h}) {
            s->setSuffix(QStringLiteral(" px"));
            s->setRange(1, 20000);
        }
    } else if (mode == 2) {
        for (QSpinBox *s : {m_resize_w, m_resize_h}) {
            s->setSuffix(QStringLiteral(" %"));
            s->setRange(1, 500);
            if (!m_restoring) {
                // Without the blocker the first box would pass its new value to the other through
                // the aspect lock. The preview is not lost, since the change of the mode combo
                // schedules one itself.
                QSignalBlocker block(s);
                s->setValue(50);
            }
        }
    }
}

// Keeps the height in step with the width while the lock is on. Pixel mode uses the proportions of
// the first listed image: at 4000 × 3000 a width of 800 gives the height 600. Without a listed
// image there are no proportions, and both boxes stay independent.
void ImageBatchWidget::on_width_changed(int value)
{
    const int mode = m_resize_mode->currentIndex();
    if (!m_aspect_lock->isChecked() || mode == 0 || m_files.isEmpty())
        return;
    // Stops the height from writing back into the width. With a 4000 × 3000 image, 801 gives
    // 600.75, cut to 600; the return path would compute 800 and overwrite what the user has just
    // typed.
    QSignalBlocker block(m_resize_h);
    if (mode == 2) {
        // In percent mode equal numbers already keep the proportions, so the image size is not
        // needed.
        m_resize_h->setValue(value);
        return;
    }
    const QSize s = first_image_size();
    if (s.isValid() && s.width() > 0)
        m_resize_h->setValue(int(double(value) * s.height() / s.width()));
}

// Mirror of on_width_changed: a height of 600 with a 4000 × 3000 image gives the width 800. The
// blocker is on the width here for the same reason.
void ImageBatchWidget::on_height_changed(int value)
{
    const int mode = m_resize_mode->currentIndex();
    if (!m_aspect_lock->isChecked() || mode == 0 || m_files.isEmpty())
        return;
    QSignalBlocker block(m_resize_w);
    if (mode == 2) {
        m_resize_w->setValue(value);
        return;
    }
    const QSize s = first_image_size();
    if (s.isValid() && s.height() > 0)
        m_resize_w->setValue(int(double(value) * s.width() / s.height()));
}

// Shows the inputs that the chosen modes use: the gap for any stitching, the columns for grid
// stitching, one count for splitting in a single direction, rows and columns for a grid split.
void ImageBatchWidget::update_visibility()
{
    if (!m_full)
        return;
    const int st = m_stitch_mode->currentIndex(), sp = m_split_mode->currentIndex();
    for (QWidget *w : m_gap_row)
        w->setVisible(st >= 1);
    for (QWidget *w : m_cols_row)
        w->setVisible(st == 3);
    for (QWidget *w : m_count_row)
        w->setVisible(sp == 1 || sp == 2);
    for (QWidget *w : m_grid_row)
        w->setVisible(sp == 3);
}

// Redraws the two small sketches for stitching and splitting. They show the arrangement only, with
// coloured blocks and dashed lines, and do not load image content.
void ImageBatchWidget::update_schematics()
{
    if (!m_full)
        return;
    static const QColor colours[] = {QColor(0x4CAF50), QColor(0x2196F3), QColor(0xFF9800),
                                     QColor(0x9C27B0), QColor(0xF44336), QColor(0x00BCD4)};
    const int st = m_stitch_mode->currentIndex();
    if (st == 0) {
        m_stitch_schematic->setPixmap(QPixmap());
        m_stitch_schematic->setText(QStringLiteral("拼接预览"));
    } else {
        QPixmap pm(200, 40);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        if (st == 3) {
            const int cols = m_stitch_cols->value();
            // Twelve sample tiles at a pitch of 16 × 10 pixels. With 3 columns they fill 4 rows,
            // and the last one ends at y = 38.
            for (int i = 0; i < 12; ++i) {
                const int r = i / cols, c = i % cols;
                // Leaves out tiles beyond the 200 × 40 sketch. With 2 columns the twelve tiles
                // would need 6 rows, of which the first 4 fit, so 8 tiles are drawn.
                if (r * 10 + 8 > 40 || c * 16 + 14 > 200)
                    continue;
                p.fillRect(c * 16, r * 10, 14, 8, colours[i % 6]);
            }
        } else {
            for (int i = 0; i < 6; ++i) {
                if (st == 1)
                    p.fillRect(i * 32, 5, 30, 30, colours[i]);
                else
                    p.fillRect(85, i * 7, 30, 6, colours[i]);
            }
        }
        // Painting has to end before the pixmap is handed to the label, because a pixmap must not
        // be shared while a painter is still active on it.
        p.end();
        m_stitch_schematic->setPixmap(pm);
    }
    const int sp = m_split_mode->currentIndex();
    if (sp == 0) {
        m_split_schematic->setPixmap(QPixmap());
        m_split_schematic->setText(QStringLiteral("分割预览"));
        return;
    }
    // The outline takes the proportions of the first image; 4:3 stands in when the list is empty
    // or the size cannot be read.
    QSize img = first_image_size();
    if (!img.isValid() || img.isEmpty())
        img = QSize(4, 3);
    // A 4:3 image fits into 180 × 36 as 48 × 36, which puts the rectangle at (76, 2) in the middle
    // of the sketch.
    const QSize fit = img.scaled(180, 36, Qt::KeepAspectRatio);
    const QRect r((200 - fit.width()) / 2, (40 - fit.height()) / 2, fit.width(), fit.height());
    QPixmap pm(200, 40);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.fillRect(r, QColor(0xe0, 0xe0, 0xe0));
    p.setPen(QPen(QColor(0xF44336), 1, Qt::DashLine));
    // Draws the n − 1 inner cuts for n parts. Multiplying before dividing spreads the rounding: a
    // height of 36 in 5 parts is cut at 7, 14, 21 and 28 below the top edge.
    auto lines = [&](int n, bool horizontal) {
        for (int i = 1; i < n; ++i) {
            if (horizontal) {
                const int y = r.y() + i * r.height() / n;
                p.drawLine(r.x(), y, r.right(), y);
            } else {
                const int x = r.x() + i * r.width() / n;
                p.drawLine(x, r.y(), x, r.bottom());
            }
        }
    };
    if (sp == 1)
        lines(m_split_count->value(), true);
    else if (sp == 2)
        lines(m_split_count->value(), false);
    else {
        lines(m_split_rows->value(), true);
        lines(m_split_cols->value(), false);
    }
    p.end();
    m_split_schematic->setPixmap(pm);
}

// Example name for the first listed file: prefix, base name, suffix, an underscore and the padded
// start number. "photo" with the start 1 and 3 digits gives "photo_001". A number with more digits
// than asked for is not shortened.
QString ImageBatchWidget::rename_preview() const
{
    if (!m_full)
        return QString();
    if (m_files.isEmpty())
        return QStringLiteral("重命名预览：请先添加图片");
    const QString base = QFileInfo(m_files.first()).completeBaseName();
    const QString name =
        m_prefix->text() + base + m_suffix->text() + QLatin1Char('_') +
        QString::number(m_start_num->value()).rightJustified(m_digits->value(), QLatin1Char('0'));
    // The two texts go in through one arg call. Chained calls would search the inserted file name
    // again, and a name containing "%2" would be altered.
    return QStringLiteral("预览：%1 → %2.jpg").arg(base, name);
}

void ImageBatchWidget::update_rename_preview()
{
    if (m_full)
        m_rename_preview->setText(rename_preview());
}

// Refreshes the count in whichever view exists. `m_count` belongs to the full view and
// `m_compact_count` to the compact one, so the flag has to be tested before either is used.
void ImageBatchWidget::update_count()
{
    if (m_full) {
        m_count->setText(m_files.isEmpty() ? QStringLiteral("未选择图片")
                                           : QStringLiteral("已选 %1 张").arg(m_files.size()));
    } else if (m_compact_count) {
        m_compact_count->setText(m_files.isEmpty() ? QStringLiteral("拖放图片或点击打开")
                                                   : QStringLiteral("已加载 %1 张图片").arg(m_files.size()));
    }
}

// Adds files by path and returns how many were new. The extension is compared in lower case, so
// "A.PNG" counts as ".png". Paths are compared as text, and two spellings of the same file are
// therefore two entries.
int ImageBatchWidget::add_files(const QStringList &paths)
{
    int added = 0;
    for (const QString &p : paths) {
        const QString ext = QLatin1Char('.') + QFileInfo(p).suffix().toLower();
        if (!IMG_EXTS.contains(ext) || m_files.contains(p))
            continue;
        m_files.append(p);
        ++added;
    }
    if (added)
        file_list_changed();
    return added;
}

// To be called after each change of `m_files`; it brings the chooser, count, rename example,
// sketches, preview and stored list up to date. It works in the compact view too, where the parts
// that belong to the full view return at once.
void ImageBatchWidget::file_list_changed()
{
    refresh_single_chooser();
    update_count();
    update_rename_preview();
    update_schematics();
    schedule_preview();
    save_config_now();
}

// Accepts anything that carries URLs; which of them are usable is decided on the drop.
void ImageBatchWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ImageBatchWidget::dropEvent(QDropEvent *event)
{
    QStringList paths;
    // Web addresses and other URLs without a local path are skipped here, and add_files then sorts
    // out the unsuitable extensions.
    for (const QUrl &u : event->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    add_files(paths);
    event->acceptProposedAction();
}

// A click on the compact view opens the enlarged card it sits in. In the full view, or without a
// card, the click gets the normal treatment.
void ImageBatchWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_full) {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *card = qobject_cast<WidgetCard *>(w)) {
                card->open_enlarged();
                return;
            }
    }
    BaseContentWidget::mousePressEvent(event);
}

void ImageBatchWidget::resizeEvent(QResizeEvent *event)
{
    // The base class goes first. The preview is composed for the size of its label, so it has to
    // be made again; the delay in schedule_preview merges the many events of one drag.
    BaseContentWidget::resizeEvent(event);
    if (m_full)
        schedule_preview();
}

// Snapshot of the settings. In the full view it comes from the controls, including changes not yet
// saved; in the compact view, which has no controls, from the stored configuration. A new setting
// needs a line here and, to come back later, one in apply_saved_config.
BatchSettings ImageBatchWidget::current_settings() const
{
    if (!m_full)
        return BatchSettings::read(
            [this](const QString &k, const QJsonValue &d) { return get_config(k, d); });
    BatchSettings s;
    s.out_dir = m_out_dir->text();
    s.format = m_format->currentText();
    s.quality = m_quality->value();
    s.resize_mode = m_resize_mode->currentIndex();
    s.resize_w = m_resize_w->value();
    s.resize_h = m_resize_h->value();
    s.aspect_lock = m_aspect_lock->isChecked();
    // The indexes follow the order top, right, bottom, left set in build_border_tab.
    s.border_top = m_border[0]->value();
    s.border_right = m_border[1]->value();
    s.border_bottom = m_border[2]->value();
    s.border_left = m_border[3]->value();
    for (int i = 0; i < 4; ++i)
        s.border_colors[i] = m_border_color[i]->property("color").toString();
    s.wm_text = m_wm_text->text();
    s.wm_font_size = m_wm_font->value();
    s.wm_opacity = m_wm_opacity->value();
    s.wm_color = m_wm_color->property("color").toString();
    s.wm_position = m_wm_position->currentText();
    s.wm_img_path = m_wm_img->text();
    s.wm_img_scale = m_wm_img_scale->value();
    s.wm_img_opacity = m_wm_img_opacity->value();
    s.wm_img_position = m_wm_img_position->currentText();
    s.filter_idx = m_filter->currentIndex();
    s.effect_idx = m_effect->currentIndex();
    for (int i = 0; i < 4; ++i)
        s.enh[i] = m_enh[i]->value();
    s.stitch_mode = m_stitch_mode->currentIndex();
    s.stitch_gap = m_stitch_gap->value();
    s.stitch_cols = m_stitch_cols->value();
    s.stitch_bg = m_stitch_bg->property("color").toString();
    s.split_mode = m_split_mode->currentIndex();
    s.split_count = m_split_count->value();
    s.split_rows = m_split_rows->value();
    s.split_cols = m_split_cols->value();
    s.rename_prefix = m_prefix->text();
    s.rename_suffix = m_suffix->text();
    s.rename_start = m_start_num->value();
    s.rename_digits = m_digits->value();
    s.overwrite = m_overwrite->isChecked();
    s.rotate_custom = m_rotate_custom->value();
    s.rot90 = m_rot[0]->isChecked();
    s.rot180 = m_rot[1]->isChecked();
    s.rot270 = m_rot[2]->isChecked();
    s.flip_h = m_flip_h->isChecked();
    s.flip_v = m_flip_v->isChecked();
    s.strength = m_strength->value();
    s.auto_crop = m_auto_crop->isChecked();
    s.corner_radius = m_corner->value();
    s.channel = m_channel->currentIndex();
    return s;
}

// Puts the stored settings into the controls. `m_restoring` is set throughout, so the many value
// changes do not request a preview each; build_full requests one when it is done.
void ImageBatchWidget::apply_saved_config()
{
    m_restoring = true;
    const BatchSettings s =
        BatchSettings::read([this](const QString &k, const QJsonValue &d) { return get_config(k, d); });
    m_out_dir->setText(s.out_dir);
    // A stored format may be missing from the list, which holds the writable ones; the present
    // selection then stays.
    if (m_format->findText(s.format) >= 0)
        m_format->setCurrentText(s.format);
    m_quality->setValue(s.quality);
    m_resize_mode->setCurrentIndex(s.resize_mode);
    // Called directly as well because setCurrentIndex sends no signal when the index is unchanged.
    // The range also has to fit the mode before the sizes are set, or they would be clamped to the
    // wrong limits.
    on_resize_mode_changed(s.resize_mode);
    // Width then height while the lock is still on; the stored lock state comes last, so with a
    // listed image the restored height decides the width.
    m_aspect_lock->setChecked(true);
    m_resize_w->setValue(s.resize_w);
    // Example in pixel mode with a 4000 × 3000 first image and 800 × 500 stored: the height of 500
    // sets the width to 500 × 4000 / 3000 = 666.
    m_resize_h->setValue(s.resize_h);
    m_aspect_lock->setChecked(s.aspect_lock);
    m_border[0]->setValue(s.border_top);
    m_border[1]->setValue(s.border_right);
    m_border[2]->setValue(s.border_bottom);
    m_border[3]->setValue(s.border_left);
    for (int i = 0; i < 4; ++i)
        set_color_button(m_border_color[i], s.border_colors[i]);
    m_wm_text->setText(s.wm_text);
    m_wm_font->setValue(s.wm_font_size);
    m_wm_opacity->setValue(s.wm_opacity);
    set_color_button(m_wm_color, s.wm_color);
    m_wm_position->setCurrentText(s.wm_position);
    m_wm_img->setText(s.wm_img_path);
    m_wm_img_scale->setValue(s.wm_img_scale);
    m_wm_img_opacity->setValue(s.wm_img_opacity);
    m_wm_img_position->setCurrentText(s.wm_img_position);
    m_filter->setCurrentIndex(s.filter_idx);
    m_effect->setCurrentIndex(s.effect_idx);
    for (int i = 0; i < 4; ++i)
        m_enh[i]->setValue(s.enh[i]);
    m_stitch_mode->setCurrentIndex(s.stitch_mode);
    m_stitch_gap->setValue(s.stitch_gap);
    m_stitch_cols->setValue(s.stitch_cols);
    set_color_button(m_stitch_bg, s.stitch_bg);
    m_split_mode->setCurrentIndex(s.split_mode);
    m_split_count->setValue(s.split_count);
    m_split_rows->setValue(s.split_rows);
    m_split_cols->setValue(s.split_cols);
    m_prefix->setText(s.rename_prefix);
    m_suffix->setText(s.rename_suffix);
    m_start_num->setValue(s.rename_start);
    m_digits->setValue(s.rename_digits);
    m_overwrite->setChecked(s.overwrite);
    m_rotate_custom->setValue(s.rotate_custom);
    m_restoring = false;
}

// Writes the file list, and in the full view also the settings, into the configuration. In the
// compact view the settings are left alone, as they were read from there in the first place.
void ImageBatchWidget::save_config_now()
{
    set_config(QStringLiteral("file_list"), QJsonArray::fromStringList(m_files));
    if (!m_full)
        return; // reaches the disk with the next save of the configuration
    const QJsonObject o = current_settings().to_json();
    for (auto it = o.begin(); it != o.end(); ++it)
        set_config(it.key(), it.value());
    save_config();
}

// Asks for a preview after 300 ms of quiet. Starting a running timer begins its interval anew, so
// typing or dragging a slider leads to one preview at the end and not to one per step.
void ImageBatchWidget::schedule_preview()
{
    if (m_full && !m_restoring)
        m_preview_timer->start();
}

// Picks the files of the current page, updates the page controls and starts compose_preview on a
// worker. Widgets may be used on the GUI thread only, so the settings and the canvas size are
// taken here and passed on by value.
void ImageBatchWidget::render_preview()
{
    if (!m_full)
        return;
    QStringList shown;
    // Files deleted since they were added are left out, and the page and image counts refer to
    // what remains. The list itself is not changed.
    for (const QString &f : m_files)
        if (QFileInfo::exists(f))
            shown << f;
    if (shown.isEmpty()) {
        const QString demo = get_app_dir() + QStringLiteral("/user_ico/演示图.jpg");
        if (QFileInfo::exists(demo))
            shown << demo;
    }
    // Rounds up: 9 images make (9 + 3) / 4 = 3 pages. An empty list still counts as one page, so
    // the label reads 1/1.
    const int pages = std::max(1, int((shown.size() + 3) / 4));
    // The list may have become shorter since the last preview; the view then starts again at the
    // first page.
    if (m_preview_page >= pages)
        m_preview_page = 0;
    m_prev_page->setEnabled(m_preview_page > 0);
    m_next_page->setEnabled(m_preview_page < pages - 1);
    m_page_label->setText(
        QStringLiteral("第 %1/%2 页（共%3张）").arg(m_preview_page + 1).arg(pages).arg(shown.size()));
    if (shown.isEmpty())
        return;
    // mid stops at the end of the list: with 9 images, page index 2 starts at 8 and holds one
    // file.
    const QStringList page_files = shown.mid(m_preview_page * 4, 4);
    const QSize canvas(std::max(1, m_preview->width() - 8), std::max(1, m_preview->height() - 8));
    const BatchSettings s = current_settings();
    // Each request gets a new number. The worker compares it with the shared counter to stop
    // early, and the handler below compares it with the member so that a late page does not
    // replace a newer one.
    const quint64 generation = ++m_preview_generation;
    // The chain runs on a worker; only the newest request is shown, older ones stop between images.
    *m_latest = generation;
    const std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    // The watcher brings the end of the work back to the GUI thread. With `this` as context the
    // handler is dropped if the widget is destroyed first.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        const QImage page = watcher->result();
        watcher->deleteLater();
        if (generation != m_preview_generation || page.isNull() || !m_preview)
            return;
        // QPixmap belongs to the GUI thread, so the conversion is done here and not in the worker.
        m_preview->setPixmap(QPixmap::fromImage(page));
    });
    // Set after the connection, so that the finished signal of a very quick job is not missed.
    watcher->setFuture(QtConcurrent::run([page_files, s, canvas, generation, latest] {
        return compose_preview(page_files, s, canvas, generation, latest);
    }));
}

bool ImageBatchWidget::running() const
{
    // Until the end has been shown: the run is released when its result is.
    return m_run != nullptr;
}

// Starts a run over the listed files and returns whether one was started. It refuses while a run
// is still held or when the list is empty. It works from both views, since current_settings serves
// both.
bool ImageBatchWidget::start_run()
{
    if (running())
        return false;
    if (m_files.isEmpty()) {
        show_warning(BRAND_TITLE, QStringLiteral("请先添加图片文件"));
        return false;
    }
    // Saved first so that the settings in use are kept even if the program ends during the run.
    save_config_now();
    auto run = std::make_shared<BatchRun>(m_files, current_settings());
    run->start();
    attach_run(run);
    if (m_full) {
        m_bar->setValue(0);
        m_status->setText(QStringLiteral("准备中…"));
    }
    return true;
}

// Takes over a run, whether new, moved from another instance or already held, and starts polling
// it. The run is not started here; start_run does that.
void ImageBatchWidget::attach_run(std::shared_ptr<BatchRun> run)
{
    m_run = std::move(run);
    if (!m_run)
        return;
    if (m_full) {
        m_start->hide();
        m_cancel->show();
    }
    m_poll->start();
}

// Requests the cancel and returns at once. The run stays in `m_run` until poll_run finds it
// finished, so no new run can start in the meantime.
void ImageBatchWidget::cancel_run()
{
    if (!running())
        return;
    m_run->cancel();
    if (m_full)
        m_status->setText(QStringLiteral("取消中…"));
}

// What the user currently sees as status: the status line in the full view, the result of the last
// run in the compact one.
QString ImageBatchWidget::status_text() const
{
    return m_full ? m_status->text() : m_last_text;
}

int ImageBatchWidget::progress_value() const
{
    return m_full ? m_bar->value() : (m_run ? m_run->progress() : 0);
}

// Called every 80 ms while a run is attached. It copies status and progress into the present view
// and calls finish_run at the end. Polling on the GUI thread means that the run needs no access to
// widgets.
void ImageBatchWidget::poll_run()
{
    if (!m_run) {
        m_poll->stop();
        return;
    }
    if (!m_run->finished()) {
        if (m_full) {
            const QString st = m_run->status();
            // After a cancel the status line keeps the text set by cancel_run; later messages of
            // the run would otherwise overwrite it.
            if (!st.isEmpty() && !m_run->cancelled())
                m_status->setText(st);
            m_bar->setValue(m_run->progress());
        } else if (m_compact_last) {
            m_compact_last->setText(QStringLiteral("处理中 %1%").arg(m_run->progress()));
        }
        return;
    }
    finish_run();
}

// Shows the outcome of a finished run and releases it. A cancel takes precedence over errors: the
// bar goes back to 0 and no error box appears. A run with errors still counts as complete and
// leaves the bar at 100.
void ImageBatchWidget::finish_run()
{
    m_poll->stop();
    // Moving the pointer out makes running() false from here on, while the local copy keeps the
    // run alive until its errors have been shown.
    const std::shared_ptr<BatchRun> run = std::move(m_run);
    const QStringList errors = run->errors();
    QString text;
    int bar = 100;
    if (run->cancelled()) {
        text = QStringLiteral("已取消");
        bar = 0;
    } else if (!errors.isEmpty()) {
        text = QStringLiteral("完成（%1错误）").arg(errors.size());
    } else {
        text = QStringLiteral("完成");
    }
    m_last_text = QStringLiteral("上次：") + text;
    if (m_full) {
        m_start->show();
        m_cancel->hide();
        m_bar->setValue(bar);
        m_status->setText(text);
    } else if (m_compact_last) {
        m_compact_last->setText(m_last_text);
    }
    // The box lists at most 15 errors so that it stays on the screen; the status line carries the
    // full number.
    if (!errors.isEmpty() && !run->cancelled())
        show_warning(BRAND_TITLE + QStringLiteral(" — 错误"), errors.mid(0, 15).join(QLatin1Char('\n')));
}

// Hands the state to another instance, for example on enlarging a card. A target of another type
// is ignored. The files are copied before the view is built because build_full uses them for the
// chooser, the aspect lock and the preview.
void ImageBatchWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    auto *other = qobject_cast<ImageBatchWidget *>(target);
    if (!other)
        return;
    other->m_files = m_files;
    other->m_last_text = m_last_text;
    if (fullscreen)
        other->show_full_view();
    else
        other->update_count();
    // The run moves with the state: one run, polled by one instance.
    if (m_run) {
        // Comes after the view has been built, so attach_run can switch the buttons of the target.
        // With the pointer moved away, the destructor of this instance no longer cancels the run.
        std::shared_ptr<BatchRun> run = std::move(m_run);
        m_poll->stop();
        other->attach_run(std::move(run));
    }
    if (other->m_compact_last)
        other->m_compact_last->setText(other->m_last_text);
}

// Page for work on a single image, independent of a batch run. The buttons check their input and
// then pass the work to the single_ methods, which run it on a worker through run_single_tool.
QWidget *ImageBatchWidget::build_single_tab()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("✏ 单图编辑"));
    QFont tf(QStringLiteral("Microsoft YaHei"), 13);
    tf.setBold(true);
    title->setFont(tf);
    v->addWidget(title);
    auto *out_row = new QHBoxLayout;
    m_single_out = new QLineEdit;
    m_single_out->setPlaceholderText(QStringLiteral("单图输出目录（留空用批量目录）"));
    auto *browse = new QPushButton(QStringLiteral("浏览"));
    out_row->addWidget(new QLabel(QStringLiteral("输出目录：")));
    out_row->addWidget(m_single_out, 1);
    out_row->addWidget(browse);
    v->addLayout(out_row);
    auto *desc = new QLabel(QStringLiteral(
        "选择文件列表中的一张图片，打开编辑器：\n• ✂ 矩形裁剪 / 🔗 套索自由裁剪\n"
        "• 🧹 橡皮擦 — 涂抹变透明（输出PNG）\n• 🖊 绘图 — 涂鸦标记\n• 🫧 "
        "PNG透明 — 选颜色变透明"));
    desc->setStyleSheet(
        QStringLiteral("font-size: 11px; color: %1;").arg(tc().value(QStringLiteral("sub_text"))));
    v->addWidget(desc);
    m_single_chooser = new QComboBox;
    v->addWidget(m_single_chooser);
    m_single_thumb = new QLabel(QStringLiteral("选择图片后可预览"));
    m_single_thumb->setAlignment(Qt::AlignCenter);
    m_single_thumb->setFixedHeight(120);
    v->addWidget(m_single_thumb);
    auto *editor = new QPushButton(QStringLiteral("🖊 打开编辑器"));
    const Palette c = tc();
    editor->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; padding: 6px; border-radius: 4px; }")
            .arg(c.value(QStringLiteral("accent")), c.value(QStringLiteral("accent_text"))));
    v->addWidget(editor);
    auto *grid_group = new QGroupBox(QStringLiteral("🧩 九宫格切图"));
    auto *gl = new QVBoxLayout(grid_group);
    auto *cut = new QPushButton(QStringLiteral("🧩 切为九宫格（3×3）"));
    gl->addWidget(cut);
    v->addWidget(grid_group);
    auto *meta = new QGroupBox(QStringLiteral("📋 元数据"));
    auto *ml = new QHBoxLayout(meta);
    auto *show_exif = new QPushButton(QStringLiteral("📋 查看EXIF"));
    auto *strip = new QPushButton(QStringLiteral("🗑 清除EXIF"));
    ml->addWidget(show_exif);
    ml->addWidget(strip);
    v->addWidget(meta);
    auto *blend_group = new QGroupBox(QStringLiteral("🎭 图片融合"));
    auto *bl = new QVBoxLayout(blend_group);
    auto *blend = new QPushButton(QStringLiteral("🎭 两张图融合叠加"));
    bl->addWidget(blend);
    v->addWidget(blend_group);
    auto *process = new QPushButton(QStringLiteral("⚡ 处理当前图片"));
    process->setStyleSheet(
        QStringLiteral("QPushButton { background: #FF9800; color: white; padding: 6px; border-radius: 4px; }"
                       "QPushButton:hover { background: #FFB74D; }"));
    v->addWidget(process);
    v->addStretch(1);

    connect(browse, &QPushButton::clicked, this, [this] {
        auto *dlg = new QFileDialog(this, QStringLiteral("单图输出目录"), start_folder());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::Directory);
        dlg->setOption(QFileDialog::ShowDirsOnly);
        connect(dlg, &QFileDialog::fileSelected, this,
                [this](const QString &d) { m_single_out->setText(d); });
        dlg->open();
    });
    connect(m_single_chooser, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ImageBatchWidget::update_single_thumb);
    connect(editor, &QPushButton::clicked, this, [this] {
        const QString f = single_chosen();
        if (f.isEmpty()) {
            show_warning(BRAND_TITLE, QStringLiteral("请先在文件列表中添加图片"));
            return;
        }
        ImageEditorDialog::open_editor(f, this);
    });
    connect(cut, &QPushButton::clicked, this, [this] {
        if (single_chosen().isEmpty()) {
            show_warning(BRAND_TITLE, QStringLiteral("请先添加图片"));
            return;
        }
        single_cut_nine();
    });
    connect(show_exif, &QPushButton::clicked, this, [this] {
        const QString f = single_chosen();
        if (f.isEmpty())
            return;
        // The path is captured by value because the tool runs on a worker, where the chooser must
        // not be read.
        run_single_tool([f](bool *ok) {
            const ExifListing l = read_exif_lines(f, 30);
            *ok = l.ok;
            if (!l.ok)
                return QStringLiteral("EXIF读取失败：%1").arg(l.error);
            return l.lines.isEmpty() ? QStringLiteral("无EXIF信息") : l.lines.join(QLatin1Char('\n'));
        });
    });
    // Nothing is written until the question is answered with Yes. The chosen file is looked up
    // again afterwards, as the list may have changed while the box was open.
    connect(strip, &QPushButton::clicked, this, [this] {
        if (single_chosen().isEmpty())
            return;
        auto *box = new QMessageBox(QMessageBox::Question, BRAND_TITLE,
                                    QStringLiteral("确定清除EXIF信息？\n（会生成新文件，原文件不变）"),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::No);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this](int r) {
            if (r == QMessageBox::Yes)
                single_strip_exif_confirmed();
        });
        box->open();
    });
    connect(blend, &QPushButton::clicked, this, [this] {
        // The list must hold two images, although the second one is then picked in the dialog and
        // may come from anywhere. The first is the first entry of the list, whatever the chooser
        // shows.
        if (m_files.size() < 2) {
            show_warning(BRAND_TITLE, QStringLiteral("需要至少2张图片才能融合"));
            return;
        }
        auto *dlg = new QFileDialog(this, QStringLiteral("选择第二张融合图片"), start_folder(),
                                    QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp);;所有文件 (*.*)"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::ExistingFile);
        connect(dlg, &QFileDialog::fileSelected, this, &ImageBatchWidget::single_blend_with);
        dlg->open();
    });
    connect(process, &QPushButton::clicked, this, [this] {
        if (single_chosen().isEmpty()) {
            show_warning(BRAND_TITLE, QStringLiteral("请先选择一张图片"));
            return;
        }
        single_process();
    });
    // The file list was loaded long before this page was built, so the chooser is filled here
    // once; later changes arrive through file_list_changed.
    refresh_single_chooser();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

// Rebuilds the chooser from the file list and keeps the selection if that file is still there.
// Otherwise the first entry is selected, or none for an empty list. Before the page exists there
// is nothing to do.
void ImageBatchWidget::refresh_single_chooser()
{
    if (!m_single_chooser)
        return;
    const QString keep = single_chosen();
    // clear and addItem change the current index several times. Blocking the signals avoids a
    // thumbnail job for each step; the call at the end starts the one that counts.
    QSignalBlocker block(m_single_chooser);
    m_single_chooser->clear();
    // The full path travels as item data, because files from different folders can have the same
    // visible name.
    for (const QString &f : m_files)
        m_single_chooser->addItem(QFileInfo(f).fileName(), f);
    const int i = m_single_chooser->findData(keep);
    m_single_chooser->setCurrentIndex(i >= 0 ? i : (m_files.isEmpty() ? -1 : 0));
    update_single_thumb();
}

// Path of the chosen image, or an empty string if nothing is chosen or the file has disappeared.
// Callers use the empty string as their signal to stop.
QString ImageBatchWidget::single_chosen() const
{
    if (!m_single_chooser || m_single_chooser->currentIndex() < 0)
        return QString();
    const QString f = m_single_chooser->currentData().toString();
    return QFileInfo::exists(f) ? f : QString();
}

void ImageBatchWidget::choose_single(int index)
{
    if (m_single_chooser)
        m_single_chooser->setCurrentIndex(index);
}

// Output folder for the single image actions, worked out from the folder of this page, the batch
// folder and the chosen file. The null checks allow a call before the full view exists.
QString ImageBatchWidget::single_folder() const
{
    return single_output_folder(m_single_out ? m_single_out->text() : QString(),
                                m_out_dir ? m_out_dir->text() : QString(), single_chosen());
}

// Shows a thumbnail of the chosen image, loaded on a worker. Without an image the label goes back
// to its hint text.
void ImageBatchWidget::update_single_thumb()
{
    if (!m_single_thumb)
        return;
    const QString f = single_chosen();
    if (f.isEmpty()) {
        m_single_thumb->setPixmap(QPixmap());
        m_single_thumb->setText(QStringLiteral("选择图片后可预览"));
        return;
    }
    QPointer<QLabel> label(m_single_thumb);
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [watcher, label, f, this] {
        const QImage thumb = watcher->result();
        watcher->deleteLater();
        // By the time the image is ready the user may have chosen another one; its own job will
        // deliver the right thumbnail, so this result is dropped.
        if (!label || single_chosen() != f)
            return;
        if (thumb.isNull()) {
            label->setPixmap(QPixmap());
            label->setText(QStringLiteral("预览失败"));
        } else {
            label->setPixmap(QPixmap::fromImage(thumb));
        }
    });
    watcher->setFuture(QtConcurrent::run([f] {
        QImage img = load_image(f, nullptr, QSize(400, 240));
        if (img.isNull())
            return QImage();
        // A 4000 × 3000 picture fits into 200 × 120 as 160 × 120. Smaller images keep their size,
        // as they do in the preview.
        const QSize fit = img.size().scaled(200, 120, Qt::KeepAspectRatio);
        return fit.width() < img.width() ? resize_lanczos(img, fit) : img;
    }));
}

void ImageBatchWidget::show_info(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, BRAND_TITLE, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Common frame for the single image tools. `work` runs on a worker, must not touch widgets, and
// returns the message text while reporting success through `ok`. `after`, if given, runs on the
// GUI thread before the message is shown. An empty text means that no message appears.
void ImageBatchWidget::run_single_tool(const std::function<QString(bool *ok)> &work,
                                       const std::function<void(bool)> &after)
{
    struct Outcome
    {
        // Starts as false, so a tool that returns without setting it counts as failed.
        bool ok = false;
        QString text;
    };
    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, after] {
        const Outcome o = watcher->result();
        watcher->deleteLater();
        if (after)
            after(o.ok);
        if (o.text.isEmpty())
            return;
        if (o.ok)
            show_info(o.text);
        else
            show_warning(BRAND_TITLE, o.text);
    });
    watcher->setFuture(QtConcurrent::run([work] {
        Outcome o;
        o.text = work(&o.ok);
        return o;
    }));
}

// Cuts the chosen image into nine pieces. File and folder are read here on the GUI thread before
// the worker starts.
void ImageBatchWidget::single_cut_nine()
{
    const QString f = single_chosen(), folder = single_folder();
    if (f.isEmpty())
        return;
    run_single_tool([f, folder](bool *ok) {
        const QString grid = cut_nine(f, folder);
        *ok = !grid.isEmpty();
        // An unreadable image or a piece that cannot be written ends the action without a message.
        return grid.isEmpty() ? QString() : QStringLiteral("九宫格已保存到：\n%1").arg(grid);
    });
}

// Second half of the EXIF removal, reached after the question has been answered with Yes. The
// message names either the new file or the reason for the failure.
void ImageBatchWidget::single_strip_exif_confirmed()
{
    const QString f = single_chosen();
    if (f.isEmpty())
        return;
    run_single_tool([f](bool *ok) {
        QString out, error;
        *ok = strip_exif(f, &out, &error);
        return *ok ? QStringLiteral("已保存无EXIF版本：\n%1").arg(out)
                   : QStringLiteral("清除失败：%1").arg(error);
    });
}

// Blends the first listed file with `second` and adds the result to the list. The list is tested
// again because it may have changed while the file dialog was open.
void ImageBatchWidget::single_blend_with(const QString &second)
{
    if (m_files.size() < 2 || second.isEmpty())
        return;
    const QString first = m_files.first();
    // Worked out for the first listed file and not through single_folder, which would use the
    // chosen one.
    const QString folder = single_output_folder(m_single_out ? m_single_out->text() : QString(),
                                                m_out_dir ? m_out_dir->text() : QString(), first);
    QDir().mkpath(folder);
    // "photo.png" gives "photo_blend.jpg" in the output folder. The name depends on the first
    // image alone, so another blend of the same image has the same target.
    const QString out =
        QDir(folder).filePath(QFileInfo(first).completeBaseName() + QStringLiteral("_blend.jpg"));
    QPointer<ImageBatchWidget> self(this);
    run_single_tool(
        [first, second, out](bool *ok) {
            QString error;
            *ok = blend_images(first, second, out, &error);
            return *ok ? QStringLiteral("融合图已保存：\n%1").arg(out)
                       : QStringLiteral("融合失败：%1").arg(error);
        },
        [self, out](bool ok) {
            // Runs back on the GUI thread, where changing the list is allowed. Blending again to
            // the same path refreshes the file but does not list it twice.
            if (ok && self && !self->m_files.contains(out)) {
                self->m_files.append(out);
                self->file_list_changed();
            }
        });
}

// Runs the chosen image through the current batch settings without a BatchRun, so the progress bar
// and the start and cancel buttons are not involved.
void ImageBatchWidget::single_process()
{
    const QString f = single_chosen();
    if (f.isEmpty())
        return;
    const BatchSettings s = current_settings();
    QPointer<ImageBatchWidget> self(this);
    run_single_tool(
        [f, s](bool *ok) {
            const FileResult r = process_one(f, 0, s, nullptr, QDateTime::currentSecsSinceEpoch());
            *ok = r.ok;
            return r.ok ? QStringLiteral("单图已处理，保存在输出目录")
                        : QStringLiteral("处理失败：%1").arg(r.error);
        },
        [self](bool ok) {
            // `m_status` belongs to the full view; the test covers an instance that has not built
            // it.
            if (ok && self && self->m_status)
                self->m_status->setText(QStringLiteral("单图处理完成"));
        });
}

void register_imaging_widgets()
{
    register_widget<ImageBatchWidget>();
}

} // namespace vexlo
