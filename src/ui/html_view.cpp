#include "html_view.h"

#include "core/paths.h"
#include "html_sanitizer.h"
#include "open_address.h"
#include "platform/platform.h"
#include "readable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vexlo {

bool is_openable_link(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

namespace {
// A picture of more pixels is not shown; one wider than this is decoded smaller.
constexpr qint64 MAX_IMAGE_PIXELS = 40LL * 1000 * 1000;
constexpr int MAX_IMAGE_WIDTH = 2400;
constexpr qint64 MAX_IMAGE_FILE = 64LL * 1024 * 1024;

bool inside(const QString &root, const QString &path)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

} // namespace

HtmlView::HtmlView(QWidget *parent) : QTextBrowser(parent), m_roots{get_app_dir()}
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Server pages may ask for 7 px notes; every run is shown at a readable size. The view is
    // read-only, so this runs once per page set (the pass's own edit is not passed again).
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (m_raising)
            return;
        m_raising = true;
        raise_small_text(document(), logicalDpiY());
        m_raising = false;
    });
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // A link no browser takes is reported to the user (open_web_address), not dropped silently.
        const bool ok = is_openable_link(url) && open_web_address(url, this);
        Q_EMIT link_activated(url, ok);
    });
}

void HtmlView::showEvent(QShowEvent *event)
{
    // A text view shown for the first time scrolls its cursor into view, measured against the size
    // it has before its layout gives it its height: a page set before that started with its first
    // line half hidden. This view has no visible cursor and follows no anchors, so it keeps its
    // position.
    const int top = verticalScrollBar()->value();
    QTextBrowser::showEvent(event);
    verticalScrollBar()->setValue(top);
}

void HtmlView::set_server_html(const QString &html)
{
    const quint64 page = ++m_page;
    if (!sanitize_needs_worker(html)) {
        setHtml(sanitize_server_html(html));
        Q_EMIT server_html_shown();
        return;
    }
    clear();
    // The watcher belongs to the view: a view closed meanwhile takes it along and the result is
    // dropped; the worker itself is short (the input is capped) and the pool waits for it at exit.
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, page] {
        watcher->deleteLater();
        if (m_page != page)
            return; // a newer page was set meanwhile
        setHtml(watcher->result());
        Q_EMIT server_html_shown();
    });
    watcher->setFuture(QtConcurrent::run([html] { return sanitize_server_html(html); }));
}

void HtmlView::set_local_image_roots(const QStringList &roots)
{
    m_roots = roots;
}

QImage HtmlView::load_local_image(const QUrl &name) const
{
    QString path;
    if (name.isLocalFile())
        path = name.toLocalFile();
    else if (name.scheme().isEmpty() && QDir::isAbsolutePath(name.path()))
        path = name.path();
    if (path.isEmpty())
        return QImage(); // web addresses are fetched by the pages themselves, qrc: is not for servers
    const QFileInfo fi(path);
    // Only regular files: a FIFO or a device would block or never end.
    if (!fi.isFile() || fi.size() > MAX_IMAGE_FILE)
        return QImage();
    const QString real = fi.canonicalFilePath();
    bool allowed = false;
    for (const QString &root : m_roots) {
        const QString r = QFileInfo(root).canonicalFilePath();
        allowed = allowed || (!r.isEmpty() && inside(r, real));
    }
    if (!allowed || !QFileInfo(real).isFile())
        return QImage();
    QImageReader reader(real);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > MAX_IMAGE_PIXELS)
        return QImage();
    // At most as wide as the view can show it (and never wider than the cap).
    const int view_width = std::max(200, int(std::ceil(viewport()->width() * devicePixelRatioF())));
    const int width = std::min(MAX_IMAGE_WIDTH, view_width);
    if (size.width() > width)
        reader.setScaledSize(size.scaled(width, size.height(), Qt::KeepAspectRatio));
    return reader.read();
}

QVariant HtmlView::loadResource(int type, const QUrl &name)
{
    // Whatever is refused is answered with empty data, never with nothing: given nothing,
    // QTextDocument reads the named file itself (a device or a system file included).
    static const QVariant refused(QByteArray(""));
    if (type != QTextDocument::ImageResource)
        return refused; // style sheets and other documents are never loaded
    const QImage image = load_local_image(name);
    return image.isNull() ? refused : QVariant(image);
}

int HtmlView::document_height() const
{
    return static_cast<int>(document()->documentLayout()->documentSize().height());
}

} // namespace vexlo
