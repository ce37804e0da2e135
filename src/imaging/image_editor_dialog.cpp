// The image editor dialog (see image_editor_dialog.h).
#include "image_editor_dialog.h"

#include "editor_ops.h"
#include "image_ops.h"
#include "ui/full_screen.h"
#include "ui/theme.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vexlo {

using namespace imaging;

namespace {

// Runs an editing window for one RGBA picture. The canvas passes left-button mouse events to the
// dialog, which acts on them by the current mode: crop and lasso collect screen points and cut on
// release, erase and draw paint during the drag, and transparent acts on the press. The picture
// and the scaled copy on screen are separate images tied together by ratio(); refresh_display()
// rebuilds the copy when the picture, the zoom or, in fit mode, the window size changes. Each edit
// pushes the old picture to the undo history before altering or replacing it.
struct ModeDef
{
    const char *mode;
    const char *button;
    const char *hint;
};

// The order here is the order of the tool buttons. A new tool needs a row here, a visibility rule
// in update_mode_controls() if it has settings, and a branch in the canvas handlers, which compare
// the same mode strings.
const ModeDef MODES[] = {
    {ImageEditorDialog::MODE_CROP, "✂ 裁剪", "✂ 矩形裁剪：按住鼠标左键框选区域，松开确认"},
    {ImageEditorDialog::MODE_LASSO, "🔗 套索", "🔗 套索：按住鼠标左键画自由选区，松开闭合裁剪"},
    {ImageEditorDialog::MODE_ERASE, "🧹 橡皮擦",
     "🧹 橡皮擦：按住鼠标左键涂抹，涂抹区域变透明"},
    {ImageEditorDialog::MODE_DRAW, "🖊 绘图", "🖊 绘图：按住鼠标左键绘制"},
    {ImageEditorDialog::MODE_TRANS, "🫧 透明", "🫧 透明：点击颜色将其变为透明"},
};

} // namespace

ImageEditorDialog *ImageEditorDialog::open_editor(const QString &src_path, QWidget *parent)
{
    const QImage img = load_image(src_path);
    if (img.isNull())
        return nullptr;
    auto *dlg = new ImageEditorDialog(src_path, img, parent);
    // The dialog deletes itself when closed, so a caller that keeps the returned pointer must
    // watch for its destruction, for example with QPointer.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    dlg->open();
    return dlg;
}

// The image is converted to RGBA at once because the eraser and the transparent tool need an alpha
// channel, even if the file had none.
ImageEditorDialog::ImageEditorDialog(const QString &src_path, const QImage &image, QWidget *parent)
    : QDialog(parent), m_src(src_path), m_image(to_rgba(image))
{
    setWindowTitle(QStringLiteral("Vexlo - 图片编辑 - ") + QFileInfo(src_path).fileName());
    setMinimumSize(600, 400);
    resize_within_screen(this, QSize(1100, 750));
    const Palette c = tc();
    auto *v = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("工具：")));
    for (const ModeDef &m : MODES) {
        auto *b = new QPushButton(QString::fromUtf8(m.button));
        b->setCheckable(true);
        b->setProperty("mode", QString::fromLatin1(m.mode));
        // The mode is read back from the button's property at click time, so one lambda serves all
        // tool buttons.
        connect(b, &QPushButton::clicked, this, [this, b] { set_mode(b->property("mode").toString()); });
        m_mode_buttons << b;
        bar->addWidget(b);
    }
    auto *brush_label = new QLabel(QStringLiteral("笔刷："));
    m_brush_spin = new QSpinBox;
    m_brush_spin->setRange(2, 200);
    // The value is set before the signal is connected, so m_brush itself gives the starting value.
    // From then on the spin box drives m_brush.
    m_brush_spin->setValue(m_brush);
    m_brush_spin->setSuffix(QStringLiteral(" px"));
    connect(m_brush_spin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int v) { m_brush = v; });
    auto *color_label = new QLabel(QStringLiteral("颜色："));
    m_color_button = new QPushButton;
    m_color_button->setFixedSize(24, 24);
    m_color_button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-radius: 12px; border: 1px solid #999; }")
            .arg(m_pen.name()));
    connect(m_color_button, &QPushButton::clicked, this, [this] {
        auto *dlg = new QColorDialog(m_pen, this);
        dlg->setWindowTitle(QStringLiteral("画笔颜色"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        // colorSelected fires when the colour dialog is accepted; cancelling leaves both the pen
        // and the button's swatch as they were.
        connect(dlg, &QColorDialog::colorSelected, this, [this](const QColor &col) {
            if (!col.isValid())
                return;
            m_pen = col;
            m_color_button->setStyleSheet(
                QStringLiteral("QPushButton { background: %1; border-radius: 12px; border: 1px solid #999; }")
                    .arg(col.name()));
        });
        dlg->open();
    });
    auto *tol_label = new QLabel(QStringLiteral("容差："));
    m_tolerance_spin = new QSpinBox;
    m_tolerance_spin->setRange(0, 255);
    m_tolerance_spin->setValue(m_tolerance);
    connect(m_tolerance_spin, qOverload<int>(&QSpinBox::valueChanged), this,
            [this](int v) { m_tolerance = v; });
    // Each label is grouped with its control so that update_mode_controls() can show or hide the
    // pair together.
    m_brush_row = {brush_label, m_brush_spin};
    m_color_row = {color_label, m_color_button};
    m_tolerance_row = {tol_label, m_tolerance_spin};
    for (QWidget *w : m_brush_row + m_color_row + m_tolerance_row)
        bar->addWidget(w);
    m_zoom_label = new QLabel(QStringLiteral("适应"));
    m_zoom_label->setMinimumWidth(48);
    // Tools and actions on the first row, zoom on the second: one row does not fit 1100 px.
    auto *zoom_bar = new QHBoxLayout;
    zoom_bar->addWidget(new QLabel(QStringLiteral("缩放：")));
    zoom_bar->addWidget(m_zoom_label);
    // The value 0 stands for fit to window; set_zoom() takes the others as factors of the image
    // size.
    const QList<QPair<QString, double>> zooms = {{QStringLiteral("适应"), 0},   {QStringLiteral("50%"), 0.5},
                                                 {QStringLiteral("100%"), 1.0}, {QStringLiteral("150%"), 1.5},
                                                 {QStringLiteral("200%"), 2.0}, {QStringLiteral("250%"), 2.5},
                                                 {QStringLiteral("300%"), 3.0}};
    for (const auto &z : zooms) {
        auto *b = new QPushButton(z.first);
        const double value = z.second;
        connect(b, &QPushButton::clicked, this, [this, value] { set_zoom(value); });
        zoom_bar->addWidget(b);
    }
    auto *full = new QPushButton(QStringLiteral("全屏"));
    connect(full, &QPushButton::clicked, this, [this] { isFullScreen() ? showNormal() : showFullScreen(); });
    auto *undo_b = new QPushButton(QStringLiteral("↩ 撤销"));
    connect(undo_b, &QPushButton::clicked, this, &ImageEditorDialog::undo);
    auto *save = new QPushButton(QStringLiteral("💾 保存"));
    save->setStyleSheet(QStringLiteral(
        "QPushButton { background: #4CAF50; color: white; padding: 4px 12px; border-radius: 4px; }"
        "QPushButton:hover { background: #66BB6A; }"));
    connect(save, &QPushButton::clicked, this, &ImageEditorDialog::ask_save);
    zoom_bar->addWidget(full);
    zoom_bar->addStretch(1);
    bar->addStretch(1);
    bar->addWidget(undo_b);
    bar->addWidget(save);
    v->addLayout(bar);
    v->addLayout(zoom_bar);

    m_scroll = new QScrollArea;
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #f5f5f5; }"));
    // The canvas keeps a pointer to this dialog for its mouse events and overlay. The scroll area
    // then takes the widget over, so the dialog pointer must be passed explicitly and not derived
    // from parent().
    m_canvas = new EditorCanvas(this);
    m_scroll->setWidget(m_canvas);
    v->addWidget(m_scroll, 1);
    m_hint = new QLabel;
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(c.value(QStringLiteral("sub_text"))));
    v->addWidget(m_hint);
    // This has to come after the buttons, setting rows and hint label exist, because
    // update_mode_controls() touches them all.
    set_mode(QString::fromLatin1(MODE_CROP));
    // Fit mode measures the viewport, which has its real size only after the layout has run, so
    // the first display waits briefly. Passing this as context drops the call if the dialog is
    // destroyed first.
    QTimer::singleShot(50, this, &ImageEditorDialog::refresh_display);
}

void ImageEditorDialog::set_mode(const QString &mode)
{
    m_mode = mode;
    update_mode_controls();
}

void ImageEditorDialog::update_mode_controls()
{
    const Palette c = tc();
    for (QPushButton *b : m_mode_buttons) {
        const bool active = b->property("mode").toString() == m_mode;
        // A click on the active checkable button would uncheck it; setting the state from m_mode
        // checks it again. setChecked() does not emit clicked, so set_mode() is not re-entered.
        b->setChecked(active);
        b->setStyleSheet(
            active ? QStringLiteral("QPushButton { background: %1; color: %2; padding: 4px 8px; }")
                         .arg(c.value(QStringLiteral("accent")), c.value(QStringLiteral("accent_text")))
                   : QStringLiteral("QPushButton { background: %1; padding: 4px 8px; }")
                         .arg(c.value(QStringLiteral("btn_bg"))));
    }
    for (QWidget *w : m_brush_row)
        w->setVisible(m_mode == QLatin1String(MODE_ERASE) || m_mode == QLatin1String(MODE_DRAW));
    for (QWidget *w : m_color_row)
        w->setVisible(m_mode == QLatin1String(MODE_DRAW));
    for (QWidget *w : m_tolerance_row)
        w->setVisible(m_mode == QLatin1String(MODE_TRANS));
    for (const ModeDef &m : MODES)
        if (m_mode == QLatin1String(m.mode))
            m_hint->setText(QString::fromUtf8(m.hint));
}

// Going through the spin box keeps control and member equal and applies its range: 500 becomes
// 200, and valueChanged then stores that in m_brush.
void ImageEditorDialog::set_brush_size(int px)
{
    m_brush_spin->setValue(px);
}

void ImageEditorDialog::set_tolerance(int value)
{
    m_tolerance_spin->setValue(value);
}

// Zero or less selects fit; other factors are held to 0.25 to 5, so 0.1 gives 25% and 7 gives
// 500%.
void ImageEditorDialog::set_zoom(double zoom)
{
    m_zoom = zoom <= 0 ? 0 : std::clamp(zoom, 0.25, 5.0);
    m_zoom_label->setText(m_zoom == 0 ? QStringLiteral("适应")
                                      : QStringLiteral("%1%").arg(int(m_zoom * 100)));
    refresh_display();
}

// Measured from the displayed copy and not taken from m_zoom, which is 0 in fit mode and ignores
// the rounding to whole pixels. An image 3000 wide shown 750 wide gives 0.25. Before the first
// display it is 1.0.
double ImageEditorDialog::ratio() const
{
    const QImage &d = m_canvas->display();
    return m_image.width() > 0 && !d.isNull() ? double(d.width()) / m_image.width() : 1.0;
}

void ImageEditorDialog::refresh_display()
{
    if (m_image.isNull())
        return;
    QSize size;
    if (m_zoom == 0) {
        // The 20 pixels leave a margin around the fitted image. If the viewport has no usable size
        // yet, 600 × 400 is assumed.
        int pw = m_scroll->viewport()->width() - 20, ph = m_scroll->viewport()->height() - 20;
        if (pw <= 0 || ph <= 0) {
            pw = 600;
            ph = 400;
        }
        // The smaller ratio makes both sides fit. With 1000 × 600 available, a 4000 × 3000 image
        // gives min(0.25, 0.2) = 0.2 and is shown at 800 × 600. Small images are enlarged the same
        // way.
        const double r = std::min(double(pw) / m_image.width(), double(ph) / m_image.height());
        size = QSize(std::max(1, int(m_image.width() * r)), std::max(1, int(m_image.height() * r)));
    } else {
        size = QSize(std::max(1, int(m_image.width() * m_zoom)), std::max(1, int(m_image.height() * m_zoom)));
    }
    // One rescale per refresh (after an edit, a zoom or a resize), never per mouse move.
    m_canvas->set_display(m_image.convertToFormat(QImage::Format_ARGB32)
                              .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void ImageEditorDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Only fit mode depends on the viewport; a fixed zoom keeps its copy and the scroll area
    // adapts.
    if (m_zoom == 0)
        refresh_display();
}

// Must run before m_image is altered, since it stores the state that undo() brings back.
void ImageEditorDialog::push_history()
{
    m_history.push_back(m_image);
    // Each entry is a full copy: keep at most MAX_UNDO, and at most about 1 GB of them.
    const qint64 bytes = qint64(m_image.sizeInBytes());
    // The limit follows the current image's size: 8000 × 6000 RGBA takes 192,000,000 bytes, so
    // 2^30 / 192,000,000 allows 5 entries, while 4000 × 3000 would allow 22 and is held to
    // MAX_UNDO. At least one entry is kept however large the image is.
    const int cap = int(std::clamp<qint64>(bytes > 0 ? (qint64(1) << 30) / bytes : MAX_UNDO, 1, MAX_UNDO));
    while (m_history.size() > cap)
        m_history.removeFirst();
}

void ImageEditorDialog::undo()
{
    if (m_history.isEmpty())
        return;
    // The replaced state is not kept, so an undo cannot be undone.
    m_image = m_history.takeLast();
    refresh_display();
}

QPoint ImageEditorDialog::to_image(QPoint screen, bool *inside) const
{
    const double r = ratio();
    // The cast truncates toward zero, so a point just left of or above the image would land on
    // pixel 0. That is why the sign of the screen coordinates is tested as well as the image
    // rectangle.
    const QPoint p(int(screen.x() / r), int(screen.y() / r));
    *inside = screen.x() >= 0 && screen.y() >= 0 && m_image.rect().contains(p);
    return p;
}

void ImageEditorDialog::paint_at(QPoint screen, bool first)
{
    bool inside = false;
    const QPoint p = to_image(screen, &inside);
    if (!inside) {
        // Forgetting the last point ends the segment at the border; otherwise coming back in
        // elsewhere would draw a line across from the exit point.
        m_has_last = false;
        return;
    }
    const double r = ratio();
    // The brush size is in screen pixels, so the radius on the image grows as the view shrinks:
    // brush 20 at ratio 0.25 gives a radius of 40 image pixels.
    const double rho = m_brush / 2.0 / std::max(0.01, r);
    const bool erase = m_mode == QLatin1String(MODE_ERASE);
    const QPoint from = m_last;
    const bool has_from = m_has_last && !first;
    paint_stroke(&m_image, from, has_from, p, rho, erase, m_pen);
    // The same stroke on the displayed copy, in its own scale.
    QImage &d = m_canvas->display();
    QPainter painter(&d);
    painter.setRenderHint(QPainter::Antialiasing);
    const double dr = m_brush / 2.0;
    // With DestinationOut only the pen's alpha counts: opaque black removes the covered pixels'
    // alpha entirely, whatever m_pen is.
    QPen pen(erase ? QColor(0, 0, 0, 255) : m_pen, 2 * dr, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    if (erase)
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    // Without an earlier point the line starts and ends at the same place, and the round cap makes
    // it a dot.
    const QPointF a = has_from ? QPointF(from.x() * r, from.y() * r) : QPointF(p.x() * r, p.y() * r);
    painter.drawLine(a, QPointF(p.x() * r, p.y() * r));
    painter.end();
    m_canvas->update();
    // Kept in image coordinates; the next segment scales it back for the displayed copy.
    m_last = p;
    m_has_last = true;
}

void ImageEditorDialog::canvas_press(QPoint pos)
{
    m_press = pos;
    if (m_mode == QLatin1String(MODE_CROP)) {
        // A rectangle from a point to itself is 1 × 1 and so not null, which is how canvas_move()
        // and canvas_release() know that a selection was started.
        m_selection = QRect(pos, pos);
    } else if (m_mode == QLatin1String(MODE_LASSO)) {
        m_lasso = {pos};
    } else if (m_mode == QLatin1String(MODE_ERASE) || m_mode == QLatin1String(MODE_DRAW)) {
        m_drawing = true;
        // Pushed once per press, so one undo takes back the whole stroke and not a single segment.
        push_history();
        m_has_last = false;
        paint_at(pos, true);
    } else if (m_mode == QLatin1String(MODE_TRANS)) {
        bool inside = false;
        const QPoint p = to_image(pos, &inside);
        // A click beside the image changes nothing and must not use up an undo entry.
        if (inside) {
            push_history();
            make_transparent(&m_image, p, m_tolerance);
            refresh_display();
        }
    }
    m_canvas->update();
}

void ImageEditorDialog::canvas_move(QPoint pos)
{
    if (m_mode == QLatin1String(MODE_CROP) && !m_selection.isNull()) {
        m_selection = QRect(m_press, pos).normalized();
        m_canvas->update();
    } else if (m_mode == QLatin1String(MODE_LASSO) && !m_lasso.isEmpty()) {
        m_lasso << pos;
        m_canvas->update();
    } else if (m_drawing) {
        paint_at(pos, false);
    }
}

void ImageEditorDialog::canvas_release(QPoint pos)
{
    // Read first, because ratio() divides by the width of m_image, which the cuts below replace
    // while the display still shows the old picture.
    const double r = ratio();
    if (m_mode == QLatin1String(MODE_CROP) && !m_selection.isNull()) {
        const QRect rect = QRect(m_press, pos).normalized();
        const QImage cropped = crop_screen_rect(m_image, rect, r);
        // A null result means nothing was cut; the picture and the history stay untouched.
        if (!cropped.isNull()) {
            push_history();
            m_image = cropped;
        }
    } else if (m_mode == QLatin1String(MODE_LASSO) && m_lasso.size() >= 3) {
        const QImage cut = lasso_crop(m_image, m_lasso, r);
        if (!cut.isNull()) {
            push_history();
            m_image = cut;
        }
    }
    // The drag state is cleared for every mode, including a lasso with fewer than three points, so
    // that nothing carries over to the next press.
    m_drawing = false;
    m_has_last = false;
    m_selection = QRect();
    m_lasso.clear();
    // After a stroke this swaps the directly painted copy for a fresh rescale of the real image.
    refresh_display();
}

void ImageEditorDialog::canvas_wheel(int delta)
{
    const double base = m_zoom == 0 ? 1.0 : m_zoom;
    // From fit mode the steps start at 100%, so one notch gives 125% or 75%. The lower clamp
    // matters: 0.25 - 0.25 would be 0, which set_zoom() takes as fit.
    set_zoom(std::clamp(base + (delta > 0 ? 0.25 : -0.25), 0.25, 5.0));
}

// The format is checked before the file is opened, and QSaveFile replaces the target only on
// commit(), so a failure leaves an existing file as it was. The error pointer may be null.
bool ImageEditorDialog::save_to(const QString &path, QString *error)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    QImage out = m_image;
    QByteArray format = ext.toLatin1();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
        // JPEG stores no alpha. to_rgb() drops the channel without blending, so transparent pixels
        // show whatever colour they still hold.
        out = to_rgb(out);
        format = "jpeg";
    }
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        if (error)
            *error = QStringLiteral("不支持的图片格式：%1")
                         .arg(ext.isEmpty() ? QStringLiteral("（无扩展名）") : ext);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, format);
    if (!writer.write(out)) {
        if (error)
            *error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void ImageEditorDialog::ask_save()
{
    // Suggests a PNG next to the source: photo.jpg becomes photo_edited.png, which keeps
    // transparency and does not overwrite the original.
    const QFileInfo fi(m_src);
    auto *dlg = new QFileDialog(this, QStringLiteral("保存图片"),
                                fi.dir().filePath(fi.completeBaseName() + QStringLiteral("_edited.png")),
                                QStringLiteral("PNG (*.png);;JPEG (*.jpg);;所有文件 (*.*)"));
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &path) {
        QString error;
        if (!save_to(path, &error)) {
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vexlo"),
                                        QStringLiteral("保存失败：%1").arg(error), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        // The box belongs to the parent window, because accept() closes this dialog and, under
        // WA_DeleteOnClose, would take a child box with it. The failure box above belongs to the
        // dialog, which stays open for another try.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vexlo"),
                                    QStringLiteral("已保存：%1").arg(path), QMessageBox::Ok, parentWidget());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        accept();
    });
    dlg->open();
}

EditorCanvas::EditorCanvas(ImageEditorDialog *dialog) : QWidget(dialog), m_dialog(dialog)
{
    setMouseTracking(false);
}

void EditorCanvas::set_display(const QImage &display)
{
    m_display = display;
    // Canvas and copy have the same size, so mouse positions are pixels of the copy and the scroll
    // area knows when to show scroll bars.
    setFixedSize(display.size());
    update();
}

void EditorCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf5, 0xf5, 0xf5));
    p.drawImage(0, 0, m_display);
    // Selection and lasso are stored in canvas coordinates and are drawn without scaling.
    if (!m_dialog->m_selection.isNull()) {
        p.setPen(QPen(QColor(255, 0, 0), 2, Qt::DashLine));
        p.setBrush(QColor(255, 0, 0, 25));
        p.drawRect(m_dialog->m_selection);
    }
    if (m_dialog->m_lasso.size() > 1) {
        p.setPen(QPen(QColor(0, 200, 255), 2));
        p.setBrush(QColor(0, 200, 255, 20));
        p.drawPolygon(QPolygon(m_dialog->m_lasso));
    }
}

void EditorCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dialog->canvas_press(event->pos());
}

void EditorCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Move events report no single button, so the held buttons are tested; press and release test
    // the button that changed.
    if (event->buttons() & Qt::LeftButton)
        m_dialog->canvas_move(event->pos());
}

void EditorCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dialog->canvas_release(event->pos());
}

void EditorCanvas::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        m_dialog->canvas_wheel(event->angleDelta().y());
        event->accept();
        return;
    }
    // Without Ctrl the event is left to the default handling, so the scroll area can scroll.
    QWidget::wheelEvent(event);
}

} // namespace vexlo
