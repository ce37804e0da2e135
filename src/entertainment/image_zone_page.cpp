// Image zone page, its cells and the full-screen viewer.
#include "image_zone_page.h"

#include "ui/full_screen.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRunnable>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// Decodes of the image zone: two at a time, so that scrolling through hundreds of pictures never
// holds more than two decodes in memory at once.
QThreadPool &decode_pool()
{
    static QThreadPool pool;
    // The initialiser of a function-local static runs once, on the first call, so the limit of two
    // is set before the first decode is queued.
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// Runs `decode` on the pool unless `wanted` has been cleared meanwhile, and hands the result to
// `done` on the GUI thread while `context` lives.
void decode_async(QObject *context, std::shared_ptr<std::atomic_bool> wanted, std::function<QImage()> decode,
                  std::function<void(const QImage &)> done)
{
    // The worker thread just carries this pointer along. It is tested in the posted call, which
    // runs on the GUI thread, so the context cannot be destroyed between the test and the use.
    QPointer<QObject> ctx(context);
    decode_pool().start(QRunnable::create([ctx, wanted, decode, done] {
        // A cell that scrolled away while its request waited in the queue costs no decode. A null
        // `wanted` means the request cannot be called off.
        if (wanted && !wanted->load())
            return;
        const QImage img = decode();
        if (!QCoreApplication::instance())
            return;
        // The call is posted to the application object and not to `context`, because the context
        // may be deleted on the GUI thread while the decode is still running here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ctx, wanted, img, done] {
                // Tested a second time because the flag can be cleared, or the context deleted,
                // during the decode or while the call waits in the event queue.
                if (ctx && (!wanted || wanted->load()))
                    done(img);
            },
            Qt::QueuedConnection);
    }));
}

} // namespace

// ---- ImageCell ---------------------------------------------------------------------------------------

ImageCell::ImageCell(int index, const QString &source, int width, int height, QWidget *parent)
    : QWidget(parent), m_index(index), m_source(source)
{
    setObjectName(QStringLiteral("ImageCell"));
    setFixedSize(width, qMax(MIN_CELL_HEIGHT, height));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

// Clearing the flag makes the pool skip a decode that is still queued for this cell and drop the
// result of one that is running.
ImageCell::~ImageCell()
{
    if (m_wanted)
        m_wanted->store(false);
}

void ImageCell::set_source(const QString &source)
{
    // Unloading first calls off a decode of the old source and drops its picture. Nothing is
    // decoded for the new source until load() is called again, which apply_image() brings about
    // through update_visible().
    unload();
    m_source = source;
    update();
}

void ImageCell::load()
{
    // Three cases need no work: no source, a picture already held, and a request still on its way.
    // Scrolling calls this again and again for the same cells, so without the last test one
    // picture would be queued many times.
    if (m_source.isEmpty() || !m_pixmap.isNull() || (m_wanted && m_wanted->load()))
        return;
    m_wanted = std::make_shared<std::atomic_bool>(true);
    const QString source = m_source;
    // The huge height leaves the column width as the practical limit of the fit, so a tall picture
    // is not shrunk below the width of its column.
    const QSize box(width(), 100000);
    QPointer<ImageCell> self(this);
    auto wanted = m_wanted;
    decode_async(
        this, m_wanted, [source, box] { return decode_fitted(source, box); },
        [self, wanted, source](const QImage &img) {
            // Each load() makes a new flag, so comparing the pointers tells this request from a
            // later one even when both ask for the same source. A result from before an unload()
            // is refused here too, since unload() resets m_wanted.
            if (!self || self->m_wanted != wanted || self->m_source != source)
                return;
            if (img.isNull()) {
                self->m_source.clear(); // unreadable: the placeholder stays, no second try
                self->update();
                return;
            }
            // A picture narrower than the column is widened to it (the cell shows it at that width).
            const QImage shown = img.width() == self->width()
                                     ? img
                                     : img.scaledToWidth(self->width(), Qt::SmoothTransformation);
            self->m_pixmap = QPixmap::fromImage(shown);
            // The height given at construction was worked out from the measured size and may
            // differ from that of the scaled picture. Setting it just when it differs spares the
            // column a new layout.
            if (self->height() != qMax(MIN_CELL_HEIGHT, shown.height()))
                self->setFixedHeight(qMax(MIN_CELL_HEIGHT, shown.height()));
            self->update();
        });
}

void ImageCell::unload()
{
    // The flag is cleared for the worker, which holds its own reference to it; resetting our
    // pointer then makes the callback in load() refuse a late result and lets a new load() start.
    if (m_wanted)
        m_wanted->store(false);
    m_wanted.reset();
    // update_visible() calls this for every cell outside its range at each scroll step, so a cell
    // that holds no picture is not repainted.
    if (!m_pixmap.isNull()) {
        m_pixmap = QPixmap();
        update();
    }
}

void ImageCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on whole pixels: a cell 200 wide is outlined
    // from 0.5 to 199.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The camera placeholder stands for a record without a usable file. A cell that has a source
    // but no picture yet goes on below and shows the empty rounded box.
    if (m_source.isEmpty() && m_pixmap.isNull()) {
        p.setPen(QColor(0x33, 0x33, 0x33));
        p.setBrush(QColor(0x1a, 0x1a, 0x1e));
        p.drawRect(r);
        QFont f = font();
        f.setPixelSize(28);
        p.setFont(f);
        p.setPen(QColor(0x55, 0x55, 0x55));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("📷"));
        return;
    }
    const Palette pal = tc();
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, QColor(pal.value(QStringLiteral("input_bg"), QStringLiteral("#ffffff"))));
    if (!m_pixmap.isNull()) {
        // Saving and restoring confines the clip to the picture; the outline drawn afterwards
        // would otherwise lose its outer half.
        p.save();
        p.setClipPath(path);
        p.drawPixmap(0, 0, m_pixmap);
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(m_hover ? pal.value(QStringLiteral("accent"), QStringLiteral("#4CAF50"))
                                 : pal.value(QStringLiteral("border"), QStringLiteral("#dddddd"))),
                  1));
    p.drawPath(path);
}

void ImageCell::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void ImageCell::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void ImageCell::mouseReleaseEvent(QMouseEvent *e)
{
    // The release must fall inside the cell, so pressing on it and dragging off before letting go
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()))
        emit clicked(m_index);
}

// ---- ImageViewerDialog -----------------------------------------------------------------------------------

ImageViewerDialog::ImageViewerDialog(const QJsonArray &records, int index, QWidget *parent)
    : QDialog(parent), m_records(records), m_index(index)
{
    setObjectName(QStringLiteral("ImageViewerDialog"));
    setWindowTitle(QStringLiteral("图片浏览"));
    // Closing deletes the dialog, which also sets the page's QPointer to it back to null.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("#ImageViewerDialog { background: black; }"));
    QScreen *screen = screen_for(parent);
    const QSize avail = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    // The picture box is the available screen less 60 pixels each way: 1920 × 1080 gives 1860 ×
    // 1020, and the fallback of 1280 × 800 gives 1220 × 740. The floor of 100 keeps the box usable
    // on a tiny screen.
    m_box = QSize(qMax(100, avail.width() - 60), qMax(100, avail.height() - 60));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("ImageViewerPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet(QStringLiteral("color: #888; font-size: 18px; background: black;"));
    v->addWidget(m_picture, 1);
    auto *hint = new QLabel(QStringLiteral("← 键盘左右键切换 | ESC 关闭 →"), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #555; font-size: 11px; padding: 6px; background: black;"));
    v->addWidget(hint);
    // Comes last because show_index() writes to m_picture and decodes to the size in m_box.
    show_index(index);
}

void ImageViewerDialog::show_index(int index)
{
    const int n = m_records.size();
    if (n == 0)
        return;
    // The remainder of a negative number is negative in C++, hence the second step. With 5
    // records, -1 gives -1, then 4, and stays 4; index 5 gives 0.
    m_index = ((index % n) + n) % n;
    // Raised before the file is looked at, so moving to a record without a file also outdates a
    // decode still running for the previous one.
    const int request = ++m_request;
    const QString local = json_string(m_records.at(m_index).toObject().value(QStringLiteral("local")));
    if (local.isEmpty() || !QFileInfo(local).isFile()) {
        m_picture->setPixmap(QPixmap());
        m_picture->setText(QStringLiteral("图片加载中…"));
        emit picture_shown(m_index);
        return;
    }
    const QSize box = m_box;
    QPointer<ImageViewerDialog> self(this);
    // No cancel flag is passed, so each queued decode runs to its end, and the request number
    // alone decides whether its result is shown. When the arrow key is held down, just the last
    // picture asked for reaches the label.
    decode_async(
        this, nullptr, [local, box] { return decode_fitted(local, box); },
        [self, request](const QImage &img) {
            if (!self || request != self->m_request)
                return;
            if (img.isNull()) {
                self->m_picture->setPixmap(QPixmap());
                self->m_picture->setText(QStringLiteral("图片加载中…"));
            } else {
                // A small picture is enlarged to the box as well (keeping its aspect ratio).
                const QImage shown =
                    (img.width() < self->m_box.width() && img.height() < self->m_box.height())
                        ? img.scaled(self->m_box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : img;
                // As an example of the enlarging above, a 400 × 300 picture in a box of 1860 ×
                // 1020 becomes 1360 × 1020, the height being the tighter limit.
                self->m_picture->setText(QString());
                self->m_picture->setPixmap(QPixmap::fromImage(shown));
            }
            emit self->picture_shown(self->m_index);
        });
}

void ImageViewerDialog::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Left:
        // Steps past either end are left to show_index(), which wraps them.
        show_index(m_index - 1);
        return;
    case Qt::Key_Right:
        show_index(m_index + 1);
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void ImageViewerDialog::mousePressEvent(QMouseEvent *e)
{
    e->accept();
}

void ImageViewerDialog::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
}

// ---- ImageZonePage --------------------------------------------------------------------------------------

ImageZonePage::ImageZonePage(const NavItemPtr &nav, const SyncEnv &env, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_env(env)
{
    setObjectName(QStringLiteral("ImageZonePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so that the column width does not change when the list grows past one screen.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The viewport's resize events set the column width, see eventFilter().
    m_scroll->viewport()->installEventFilter(this);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("ImageZoneContent"));
    auto *h = new QHBoxLayout(m_content);
    h->setContentsMargins(WATERFALL_GAP, WATERFALL_GAP, WATERFALL_GAP, WATERFALL_GAP);
    h->setSpacing(WATERFALL_GAP);
    // Every column starts with a stretch that must stay its last item: it takes up the free space
    // below, so that the cells sit packed at the top.
    for (auto &col : m_cols) {
        col = new QVBoxLayout;
        col->setSpacing(WATERFALL_GAP);
        col->setContentsMargins(0, 0, 0, 0);
        col->addStretch(1);
        h->addLayout(col, 1);
    }
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ImageZonePage::update_visible);
    // The range changes when the content has been laid out or the page resized, even if the scroll
    // position stays the same, and the set of cells near the view may change with it.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ImageZonePage::update_visible);
    m_auto = new QTimer(this);
    // One step of 6 pixels every 120 ms comes to about 50 pixels a second.
    m_auto->setInterval(120);
    connect(m_auto, &QTimer::timeout, this, &ImageZonePage::step_auto_scroll);
}

ImageZonePage::~ImageZonePage()
{
    if (m_worker)
        m_worker->cancel();
}

QString ImageZonePage::shown_source(const QJsonObject &record) const
{
    const QString local = json_string(record.value(QStringLiteral("local")));
    if (local.isEmpty())
        return QString();
    const QString thumb = thumb_path(local);
    const QFileInfo fi(thumb);
    // A thumbnail of 500 bytes or less counts as unusable and the full picture is shown in its
    // place; from 501 bytes on the thumbnail is taken.
    return fi.isFile() && fi.size() > 500 ? thumb : local;
}

void ImageZonePage::set_records(const QJsonArray &records)
{
    // Sizes come from the file headers; reading 500 of them is disk work, so it runs on the pool.
    const int generation = ++m_measure_generation;
    QStringList sources;
    for (const QJsonValue &v : records)
        sources << shown_source(v.toObject());
    QPointer<ImageZonePage> self(this);
    // Measuring uses the global pool, so it does not take up the two places that decode_pool() has
    // for pictures.
    QThreadPool::globalInstance()->start(QRunnable::create([self, records, sources, generation] {
        QHash<QString, QSize> sizes;
        for (const QString &s : sources)
            if (!s.isEmpty())
                sizes.insert(s, fitted_size(s, QSize(THUMB_MAX, THUMB_MAX)));
        if (!QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, records, sizes, generation] {
                // Only the newest call counts: if a second set of records comes while the first is
                // being measured, the first result is dropped, in whichever order the two finish.
                if (!self || generation != self->m_measure_generation)
                    return;
                // Records and sizes are replaced together on the GUI thread, so rebuild() works on
                // a matching pair. Until then the page keeps showing the old list.
                self->m_records = records;
                self->m_sizes = sizes;
                self->rebuild();
            },
            Qt::QueuedConnection);
    }));
}

void ImageZonePage::rebuild()
{
    // Deleting a cell also removes its item from the column layout, which leaves the stretch alone
    // there, and the cell's destructor calls off its decode.
    for (ImageCell *c : qAsConst(m_cells))
        delete c;
    m_cells.clear();
    QVector<int> heights;
    QStringList sources;
    for (const QJsonValue &v : qAsConst(m_records)) {
        const QString s = shown_source(v.toObject());
        sources << s;
        // A source that was not measured yields an invalid QSize, and that is what cell_height()
        // gets for it.
        heights << (s.isEmpty() ? PLACEHOLDER_HEIGHT : cell_height(m_sizes.value(s), m_column_width));
    }
    m_assignment = waterfall_assign(heights);
    for (int i = 0; i < heights.size(); ++i) {
        auto *cell = new ImageCell(i, sources.at(i), m_column_width, heights.at(i), m_content);
        const QString title = json_string(m_records.at(i).toObject().value(QStringLiteral("title")));
        cell->setToolTip(plain_tooltip(title));
        connect(cell, &ImageCell::clicked, this, &ImageZonePage::open_viewer);
        QVBoxLayout *col = m_cols[m_assignment.at(i)];
        // Inserts just above the stretch: an empty column has a count of 1 and takes the cell at
        // position 0, one with three cells has a count of 4 and takes it at 3.
        col->insertWidget(col->count() - 1, cell);
        m_cells << cell;
    }
    m_auto_allowed = m_records.size() <= AUTO_SCROLL_LIMIT;
    update_auto_scroll();
    emit rebuilt();
    // Put off until control returns to the event loop, since the new cells have no positions yet
    // and update_visible() reads them.
    QTimer::singleShot(0, this, &ImageZonePage::update_visible);
}

void ImageZonePage::apply_image(const QString &url, const QString &local)
{
    for (int i = 0; i < m_records.size(); ++i) {
        QJsonObject o = m_records.at(i).toObject();
        // The loop goes on after a match because several records may carry the same address, and
        // each of their cells needs the file.
        if (json_string(o.value(QStringLiteral("url"))) != url)
            continue;
        o.insert(QStringLiteral("local"), local);
        m_records[i] = o;
        if (i < m_cells.size()) {
            m_cells.at(i)->set_source(shown_source(o));
            // set_source() has just emptied the cell; this starts the decode if the cell is near
            // the view.
            update_visible();
        }
    }
}

void ImageZonePage::update_visible()
{
    if (m_cells.isEmpty())
        return;
    const int top = m_scroll->verticalScrollBar()->value();
    const int h = m_scroll->viewport()->height();
    // One screen above and below stays decoded, so scrolling shows pictures at once; anything
    // further lets its picture go.
    const int from = top - h;
    const int to = top + 2 * h;
    for (ImageCell *c : qAsConst(m_cells)) {
        // The position is taken relative to the content widget, the same coordinates as the scroll
        // bar's value.
        const int y = c->mapTo(m_content, QPoint(0, 0)).y();
        // While the page is hidden, a call to this method unloads every cell.
        if (y + c->height() >= from && y <= to && isVisible())
            c->load();
        else
            c->unload();
    }
}

int ImageZonePage::loaded_cells() const
{
    int n = 0;
    for (ImageCell *c : m_cells)
        n += c->loaded() ? 1 : 0;
    return n;
}

bool ImageZonePage::auto_scroll_running() const
{
    return m_auto->isActive();
}

void ImageZonePage::update_auto_scroll()
{
    // Scrolling needs a list within the limit, a visible page and the mouse outside it. The timer
    // is not started again while it runs, because that would begin its interval anew and delay the
    // next step.
    if (m_auto_allowed && isVisible() && !m_mouse_inside) {
        if (!m_auto->isActive())
            m_auto->start();
    } else {
        m_auto->stop();
    }
}

void ImageZonePage::step_auto_scroll()
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (bar->maximum() <= 0)
        return;
    // The last step is cut to the end and the one after it jumps to the top: with a maximum of
    // 1000, 996 goes to 1000 and then to 0. Setting the value also runs update_visible() through
    // valueChanged.
    bar->setValue(bar->value() >= bar->maximum() ? 0 : qMin(bar->maximum(), bar->value() + 6));
}

void ImageZonePage::showEvent(QShowEvent *)
{
    // The worker starts on the first show, so a page that is never opened fetches nothing, and
    // hiding and showing it again does not fetch the list a second time.
    if (!m_shown_once) {
        m_shown_once = true;
        if (m_worker)
            m_worker->cancel();
        auto *worker = new ImageZoneWorker(m_env, this);
        m_worker = worker;
        connect(worker, &ImageZoneWorker::data_ready, this, &ImageZonePage::set_records);
        connect(worker, &ImageZoneWorker::image_done, this, &ImageZonePage::apply_image);
        worker->start();
    }
    update_auto_scroll();
    QTimer::singleShot(0, this, &ImageZonePage::update_visible);
}

void ImageZonePage::hideEvent(QHideEvent *)
{
    m_auto->stop();
}

bool ImageZonePage::eventFilter(QObject *watched, QEvent *e)
{
    // The columns share the width the scroll area gives its content (the page less its scroll bar).
    if (watched == m_scroll->viewport() && e->type() == QEvent::Resize) {
        const int w = waterfall_column_width(m_scroll->viewport()->width());
        if (w != m_column_width) {
            // Stored even when there are no records yet, so that the first rebuild() already uses
            // the right width. Cells have a fixed width, so a change means building them anew.
            m_column_width = w;
            if (!m_records.isEmpty())
                rebuild();
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ImageZonePage::enterEvent(QEvent *)
{
    m_mouse_inside = true;
    update_auto_scroll();
}

void ImageZonePage::leaveEvent(QEvent *)
{
    m_mouse_inside = false;
    update_auto_scroll();
}

void ImageZonePage::open_viewer(int index)
{
    if (index < 0 || index >= m_records.size())
        return;
    // One viewer at a time: the old one closes before the new one takes its place in m_viewer.
    if (m_viewer)
        m_viewer->close();
    // The viewer gets its own copy of the records, so a rebuild of the page does not change what
    // it steps through.
    auto *viewer = new ImageViewerDialog(m_records, index, window());
    m_viewer = viewer;
    show_full_screen(viewer);
    viewer->activateWindow();
}

} // namespace vexlo::games
