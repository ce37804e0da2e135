// Gallery viewer dialog.
#include "gallery_viewer.h"

#include "ui/tool_card.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTransform>
#include <QVBoxLayout>
#include <functional>

namespace vexlo {

namespace {

// Shows a gallery as a scrollable grid of thumbnails and as a single large picture, on two pages
// of one stack. A press on a thumbnail leads to show_image(), which sets the index and resets the
// rotation; redraw() then paints whatever state that index is in. Pictures are loaded
// asynchronously on first view and remembered by index, so the file list must keep its order while
// the dialog lives. An application-wide event filter supplies the keys of the single view.
constexpr int VIEW_W = 780;
constexpr int VIEW_H = 520;

// A label that reports left presses through a callback. The callback must not be empty, since it
// is called unchecked.
class Thumbnail : public QLabel
{
public:
    Thumbnail(std::function<void()> on_press, QWidget *parent)
        : QLabel(parent), m_on_press(std::move(on_press))
    {
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // A left press ends here; other buttons keep the label's normal handling.
        if (event->button() == Qt::LeftButton)
            m_on_press();
        else
            QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> m_on_press;
};

} // namespace

GalleryViewer::GalleryViewer(ItemPtr item, const QStringList &files, QWidget *parent)
    : QDialog(parent), m_item(std::move(item)), m_files(files)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(m_item && !m_item->name.isEmpty() ? m_item->name : QStringLiteral("图库"));
    resize(800, 600);

    auto *layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    auto *grid_host = new QWidget;
    auto *grid = new QGridLayout(grid_host);
    for (int i = 0; i < m_files.size(); ++i) {
        auto *thumb = new Thumbnail([this, i] { show_image(i); }, grid_host);
        const QString name = QFileInfo(m_files[i]).fileName();
        thumb->setFixedSize(140, 120);
        thumb->setAlignment(Qt::AlignCenter);
        thumb->setStyleSheet(QStringLiteral("border: 1px solid #ddd;"));
        thumb->setCursor(Qt::PointingHandCursor);
        thumb->setToolTip(name);
        // The image box is 10 px smaller than the label each way, which leaves room for the
        // border. A failed load shows the start of the file name instead.
        load_image_async(thumb, m_files[i], QSize(130, 110), ImageFit::KeepAspect,
                         [thumb, name](const QImage &img) {
                             if (img.isNull())
                                 thumb->setText(name.left(20));
                             else
                                 thumb->setPixmap(QPixmap::fromImage(img));
                         });
        // Five per row: index 7 lands in row 1, column 2.
        grid->addWidget(thumb, i / 5, i % 5);
        m_thumbs << thumb;
    }
    // The unused row after the last one takes the spare height, which keeps a few thumbnails at
    // the top instead of spreading them out.
    grid->setRowStretch(grid->rowCount(), 1);
    scroll->setWidget(grid_host);
    // The order of the two addWidget() calls fixes the page numbers: 0 is the grid and 1 the
    // single view, as single_view_shown(), show_image() and show_thumbnails() assume.
    m_stack->addWidget(scroll);

    auto *single = new QWidget(m_stack);
    auto *single_layout = new QVBoxLayout(single);
    m_view = new QLabel(single);
    m_view->setAlignment(Qt::AlignCenter);
    m_view->setStyleSheet(QStringLiteral("background: black; color: white;"));
    m_view->setMinimumSize(VIEW_W, VIEW_H);
    single_layout->addWidget(m_view, 1);
    auto *bar = new QHBoxLayout;
    auto *back = new QPushButton(QStringLiteral("返回缩略图"), single);
    auto *turn = new QPushButton(QStringLiteral("↻ 旋转"), single);
    auto *prev = new QPushButton(QStringLiteral("◀"), single);
    m_counter = new QLabel(single);
    auto *next = new QPushButton(QStringLiteral("▶"), single);
    // Buttons in a dialog are auto-default, so Enter could otherwise trigger one of them.
    for (QPushButton *b : {back, turn, prev, next})
        b->setAutoDefault(false);
    bar->addWidget(back);
    bar->addWidget(turn);
    bar->addStretch();
    bar->addWidget(prev);
    bar->addWidget(m_counter);
    bar->addWidget(next);
    single_layout->addLayout(bar);
    m_stack->addWidget(single);

    connect(back, &QPushButton::clicked, this, &GalleryViewer::show_thumbnails);
    connect(turn, &QPushButton::clicked, this, &GalleryViewer::rotate);
    connect(prev, &QPushButton::clicked, this, &GalleryViewer::show_previous);
    connect(next, &QPushButton::clicked, this, &GalleryViewer::show_next);

    // Installed on the application because a focused child, such as a button or the scroll area,
    // may use up arrow keys before the dialog sees them.
    qApp->installEventFilter(this);
}

GalleryViewer::~GalleryViewer()
{
    qApp->removeEventFilter(this);
}

bool GalleryViewer::single_view_shown() const
{
    return m_stack->currentIndex() == 1;
}

void GalleryViewer::show_image(int index)
{
    if (index < 0 || index >= m_files.size())
        return;
    // Index and rotation must be set before redraw(), which reads both. The rotation is not
    // remembered per image.
    m_index = index;
    m_rotation = 0;
    m_stack->setCurrentIndex(1);
    m_counter->setText(QString::number(index + 1) + QLatin1Char('/') + QString::number(m_files.size()));
    redraw();
}

void GalleryViewer::show_previous()
{
    if (m_index > 0)
        show_image(m_index - 1);
}

void GalleryViewer::show_next()
{
    if (m_index + 1 < m_files.size())
        show_image(m_index + 1);
}

void GalleryViewer::rotate()
{
    // A negative index means that no image has been chosen yet.
    if (m_index < 0)
        return;
    // Four turns run through 90, 180 and 270 back to 0.
    m_rotation = (m_rotation + 90) % 360;
    redraw();
}

void GalleryViewer::show_thumbnails()
{
    m_stack->setCurrentIndex(0);
}

// Handles three states of the current index: failed, not loaded yet, and loaded. A failure is
// remembered, so that file is not tried again while this dialog is open.
void GalleryViewer::redraw()
{
    const int index = m_index;
    if (m_failed.contains(index)) {
        m_view->setPixmap(QPixmap());
        m_view->setText(QStringLiteral("无法加载"));
        return;
    }
    const auto found = m_images.constFind(index);
    if (found == m_images.constEnd()) {
        m_view->setPixmap(QPixmap());
        m_view->setText(QStringLiteral("加载中..."));
        // Leaving an image and coming back during its load must not start a second one.
        if (m_loading.contains(index))
            return;
        m_loading.insert(index);
        // Kept at the larger view side so that a quarter turn still fills the view.
        load_image_async(this, m_files[index], QSize(VIEW_W, VIEW_W), ImageFit::KeepAspect,
                         [this, index](const QImage &img) {
                             // The result is stored even when the user has moved on, but painted
                             // just for the current index. Storing comes before redraw(), which
                             // would otherwise find nothing and start loading again.
                             m_loading.remove(index);
                             if (img.isNull())
                                 m_failed.insert(index);
                             else
                                 m_images.insert(index, img);
                             if (m_index == index)
                                 redraw();
                         });
        return;
    }
    QImage img = *found;
    // Turns a copy of the stored image, so repeated rotation does not add up losses. A 1000 x 2000
    // picture kept as 390 x 780 becomes 780 x 390 after a quarter turn and fits the view's full
    // width.
    if (m_rotation)
        img = img.transformed(QTransform().rotate(m_rotation), Qt::SmoothTransformation);
    // The text is cleared first because setText() replaces a label's content and would remove a
    // pixmap set before it.
    m_view->setText(QString());
    m_view->setPixmap(
        QPixmap::fromImage(img.scaled(VIEW_W, VIEW_H, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool GalleryViewer::eventFilter(QObject *watched, QEvent *event)
{
    // This filter sees the events of the whole application, so the cheap tests come first. In the
    // grid, keys keep their usual meaning, and Escape closes the dialog.
    if (event->type() != QEvent::KeyPress || !single_view_shown())
        return QDialog::eventFilter(watched, event);
    // Keys typed into other windows are none of this dialog's business.
    auto *w = qobject_cast<QWidget *>(watched);
    // isAncestorOf() is false for the dialog itself, hence the separate comparison.
    if (!w || (w != this && !isAncestorOf(w)))
        return QDialog::eventFilter(watched, event);
    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Left:
        show_previous();
        // Returning true stops the key from also moving focus between buttons; this holds at the
        // first and last image too, where nothing changes.
        return true;
    case Qt::Key_Right:
        show_next();
        return true;
    case Qt::Key_Escape:
        show_thumbnails();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

} // namespace vexlo
