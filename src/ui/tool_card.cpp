// Item cards and the shared off-thread image loader.
#include "tool_card.h"

#include "core/config_manager.h"
#include "core/paths.h"

#include <QCache>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>
#include <memory>

namespace vexlo {

QString category_icon(const QString &content_type)
{
    static const QHash<QString, QString> icons = {
        {QStringLiteral("tool"), QStringLiteral("⚙")},  {QStringLiteral("website"), QStringLiteral("🌐")},
        {QStringLiteral("text"), QStringLiteral("📝")},  {QStringLiteral("gallery"), QStringLiteral("🖼")},
        {QStringLiteral("video"), QStringLiteral("🎬")}, {QStringLiteral("music"), QStringLiteral("🎵")},
    };
    return icons.value(content_type);
}

// ---------------------------------------------------------------------------------------------
// Image loading

namespace {

// Images larger than this many pixels are refused: decoding them would take gigabytes.
constexpr qint64 MAX_DECODE_PIXELS = qint64(16384) * 16384;

// Both sides must be at most 64 for the small-image rule. With CardIcon, a 32 x 32 icon becomes 64
// x 64 whatever the target is, while a 100 x 50 image with a 110 x 110 target becomes 110 x 55.
QImage fit_image(const QImage &image, QSize target, ImageFit fit)
{
    if (image.isNull())
        return image;
    if (fit == ImageFit::CardIcon && image.width() <= 64 && image.height() <= 64)
        return image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Runs on a pool thread. The size is asked for before read(), so an oversized picture is refused
// without decoding it: 20000 x 15000 is 300,000,000 pixels against a limit of 268,435,456. One
// factor is widened to qint64 because the product of two ints could overflow.
QImage decode_and_fit(const QString &path, QSize target, ImageFit fit)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && qint64(full.width()) * full.height() > MAX_DECODE_PIXELS)
        return {};
    // Formats that can decode at a reduced size (JPEG) save most of the work for large covers.
    if (full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize) &&
        (full.width() > 2 * target.width() || full.height() > 2 * target.height())) {
        // Decodes at up to twice the target, then scales smoothly down to it: 4000 x 2000 for a
        // 110 x 110 target is read as 220 x 110 and ends as 110 x 55.
        reader.setScaledSize(full.scaled(target * 2, Qt::KeepAspectRatio));
        const QImage reduced = reader.read();
        // The reduced decode is only an intermediate; the small-image rule needs the real size.
        return reduced.isNull() ? reduced
                                : reduced.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return fit_image(reader.read(), target, fit);
}

// Shared by the GUI thread, which looks images up, and the pool threads, which insert them, so
// both methods take the mutex. A lookup needs it too, because QCache::object() also updates the
// order in which entries are evicted.
struct ImageCache
{
    QMutex mutex;
    QCache<QString, QImage> images{32 * 1024}; // cost in KiB
    bool find(const QString &key, QImage *out)
    {
        QMutexLocker lock(&mutex);
        // The image is copied out under the lock, since the pointer belongs to the cache and
        // another thread's insert may evict it. QImage is implicitly shared, so the copy is cheap.
        if (QImage *img = images.object(key)) {
            *out = *img;
            return true;
        }
        return false;
    }
    // QCache takes ownership of the new QImage and evicts the least recently used entries to make
    // room. A 110 x 110 image at 4 bytes a pixel is 48,400 bytes and costs 47; a tiny one would
    // round down to 0, hence the minimum of 1.
    void insert(const QString &key, const QImage &img)
    {
        QMutexLocker lock(&mutex);
        images.insert(key, new QImage(img), qMax(1, int(img.sizeInBytes() / 1024)));
    }
};

ImageCache &image_cache()
{
    static ImageCache cache;
    return cache;
}

// Its destructor (at exit) waits for the decodes still running; each is short.
QThreadPool &image_pool()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// Modification time and size are in the key, so an edited file misses its old entry. The fit is
// there because it changes the result: a 40 x 40 image for a 110 x 110 target gives 64 x 64 with
// CardIcon but 110 x 110 with KeepAspect.
QString cache_key(const QString &path, QSize target, ImageFit fit)
{
    const QFileInfo fi(path);
    return fi.absoluteFilePath() + QLatin1Char('|') + QString::number(fi.lastModified().toMSecsSinceEpoch()) +
           QLatin1Char('|') + QString::number(fi.size()) + QLatin1Char('|') +
           QString::number(target.width()) + QLatin1Char('x') + QString::number(target.height()) +
           QLatin1Char('|') + QString::number(int(fit));
}

} // namespace

void load_image_async(QObject *context, const QString &path, QSize target, ImageFit fit,
                      std::function<void(const QImage &)> done)
{
    if (!context || !done)
        return;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        done(QImage());
        return;
    }
    const QString key = cache_key(path, target, fit);
    QImage cached;
    // The cache is first used before the pool is, so it is constructed earlier and destroyed
    // later. Workers that the pool's destructor waits for at exit can therefore still insert into
    // it.
    if (image_cache().find(key, &cached)) {
        done(cached);
        return;
    }
    // The worker posts its result to `relay`, a child of the context on the GUI thread. The relay's
    // destruction (with the context) clears the shared target under the lock, so the worker either
    // posts while the relay is alive (the pending call is then dropped with it) or not at all.
    struct Link
    {
        QMutex mutex;
        QObject *target = nullptr;
    };
    auto link = std::make_shared<Link>();
    auto *relay = new QObject(context);
    link->target = relay;
    QObject::connect(relay, &QObject::destroyed, [link] {
        QMutexLocker lock(&link->mutex);
        link->target = nullptr;
    });
    image_pool().start([link, path, target, fit, key, relay, done = std::move(done)] {
        {
            // Skips the decode when the context died while the job was queued. The lock is
            // released before decoding, so destroying the context on the GUI thread does not wait
            // for a decode.
            QMutexLocker lock(&link->mutex);
            if (!link->target)
                return;
        }
        const QImage img = decode_and_fit(path, target, fit);
        // The result is cached even if the context is gone by now, so a rebuilt card can use it. A
        // failed decode is not cached and is tried again at the next request.
        if (!img.isNull())
            image_cache().insert(key, img);
        QMutexLocker lock(&link->mutex);
        if (!link->target)
            return;
        QMetaObject::invokeMethod(
            link->target,
            [relay, done, img] {
                // The relay is scheduled for deletion before done() runs, because done() may
                // delete the context and the relay with it.
                relay->deleteLater();
                done(img);
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------------------------------------
// CornerBadge

CornerBadge::CornerBadge(QWidget *parent, const QString &symbol, int leg)
    : QWidget(parent), m_symbol(symbol), m_leg(leg)
{
    setFixedSize(leg, leg);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

int CornerBadge::symbol_point_size() const
{
    // A third of the leg, rounded down: 9 for the icon badge (28) and 14 for the cover badge (44).
    // Legs below 24 get the minimum of 8.
    return qMax(8, m_leg / 3);
}

void CornerBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = m_leg;
    QPainterPath triangle;
    triangle.moveTo(0, s);
    triangle.lineTo(s, s);
    triangle.lineTo(s, 0);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor(0, 0, 0, 51));
    QFont font(QStringLiteral("Segoe UI Emoji"));
    font.setPointSize(symbol_point_size());
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, s - 2, s - 1), Qt::AlignRight | Qt::AlignBottom, m_symbol);
}

// ---------------------------------------------------------------------------------------------
// ToolCard

namespace {

bool is_cover_mode(const QString &mode)
{
    return mode == QLatin1String("cover");
}

// The two lengths differ so that a cut need not hide just one character: with 28 and 30, a note of
// 30 is shown in full and one of 31 becomes its first 28 plus the ellipsis.
QString cut(const QString &text, int keep, int limit)
{
    return text.size() > limit ? text.left(keep) + QStringLiteral("…") : text;
}

} // namespace

QString ToolCard::image_source_for(const Item &item)
{
    if (!item.icon_path.isEmpty()) {
        const QString p = resolve_box_path(item.icon_path);
        if (QFileInfo(p).isFile())
            return p;
    }
    // An icon_path that is set but is not a file also ends up here. Lowercasing lets a path such
    // as RUN.EXE match.
    const QString lower = item.path.toLower();
    QString fallback;
    if (lower.endsWith(QLatin1String(".py")) || lower.endsWith(QLatin1String(".pyw")))
        fallback = QStringLiteral("py.ico");
    else if (lower.endsWith(QLatin1String(".exe")))
        fallback = QStringLiteral("exe.png");
    if (fallback.isEmpty())
        return {};
    const QString file =
        QFileInfo(get_app_dir()).absoluteDir().absoluteFilePath(QStringLiteral("user_ico/") + fallback);
    return QFileInfo(file).isFile() ? file : QString();
}

// A null item is replaced by an empty Item, so the rest of the card can dereference m_item without
// checks.
ToolCard::ToolCard(ItemPtr item, const QString &view_mode, QWidget *parent)
    : QFrame(parent), m_item(item ? std::move(item) : std::make_shared<Item>()),
      m_cover(is_cover_mode(view_mode))
{
    const Item &it = *m_item;
    setFixedSize(card_width(), card_height());
    setProperty("class", QStringLiteral("ToolCard"));
    setCursor(Qt::PointingHandCursor);

    QStringList tip;
    tip << (it.name.isEmpty() ? QStringLiteral("工具") : it.name);
    if (!it.memo.isEmpty())
        tip << it.memo;
    const QString &type = it.content_type;
    if (type == QLatin1String("website"))
        tip << it.url;
    else if (type == QLatin1String("tool") || type == QLatin1String("video") ||
             type == QLatin1String("music"))
        tip << it.path;
    setToolTip(tip.join(QLatin1Char('\n')));

    auto *layout = new QVBoxLayout(this);
    // Side margins of 6 leave 130 - 12 = 118 in icon mode, exactly ICON_SIZE, and 238 for the 236
    // square in cover mode.
    layout->setContentsMargins(6, 8, 6, 6);
    layout->setSpacing(4);

    const int size = image_size();
    auto *wrapper = new QFrame(this);
    wrapper->setObjectName(QStringLiteral("ToolIconWrapper"));
    wrapper->setFixedSize(size, size);
    wrapper->setStyleSheet(QStringLiteral(
        "#ToolIconWrapper { background: #f5f5f5; border-radius: 6px; border: 1px solid #eee; }"));
    layout->addWidget(wrapper, 0, Qt::AlignHCenter);

    m_image = new QLabel(wrapper);
    m_image->setObjectName(QStringLiteral("ToolIconImage"));
    m_image->setGeometry(2, 2, size - 4, size - 4);
    m_image->setAlignment(Qt::AlignCenter);
    QFont emoji(QStringLiteral("Segoe UI Emoji"));
    emoji.setPointSize(m_cover ? 42 : 28);
    m_image->setFont(emoji);
    m_image->setText(it.icon_text.isEmpty() ? QStringLiteral("⚙️") : it.icon_text);

    const QString symbol = category_icon(type);
    if (!symbol.isEmpty()) {
        const int leg = m_cover ? BADGE_LEG_COVER : BADGE_LEG_ICON;
        m_badge = new CornerBadge(wrapper, symbol, leg);
        m_badge->move(size - leg, size - leg);
        m_badge->raise();
    }

    m_name = new QLabel(cut(it.name, 7, 7), this);
    m_name->setObjectName(QStringLiteral("ToolName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    m_name->setFixedWidth(card_width() - 12);
    QFont name_font(QStringLiteral("Microsoft YaHei"));
    if (m_cover) {
        name_font.setPointSize(13);
        name_font.setBold(true);
    } else {
        name_font.setPointSize(11);
        m_name->setStyleSheet(QStringLiteral("color: #333;"));
    }
    m_name->setFont(name_font);
    layout->addWidget(m_name, 0, Qt::AlignHCenter);

    if (m_cover && !it.memo.isEmpty()) {
        m_memo = new QLabel(cut(it.memo, 28, 30), this);
        m_memo->setObjectName(QStringLiteral("ToolMemo"));
        m_memo->setAlignment(Qt::AlignCenter);
        m_memo->setWordWrap(true);
        m_memo->setFixedWidth(card_width() - 16);
        QFont memo_font(QStringLiteral("Microsoft YaHei"));
        memo_font.setPointSize(10);
        m_memo->setFont(memo_font);
        m_memo->setStyleSheet(QStringLiteral("color: #999;"));
        layout->addWidget(m_memo, 0, Qt::AlignHCenter);
    }
    layout->addStretch();

    // Cards are rebuilt wholesale; decoding covers here would stall every rebuild, so the emoji
    // stays until the worker has the scaled image.
    m_image_source = image_source_for(it);
    if (!m_image_source.isEmpty()) {
        const QSize target(size - 8, size - 8);
        // Set before the call, because a cached image is delivered inside it and show_image clears
        // the flag. In that case image_loaded fires before a caller can connect, so image_shown()
        // has to be checked as well.
        m_image_pending = true;
        // The label is the context: it dies with the card and a pending result is dropped then,
        // which keeps the captured this from being used afterwards.
        load_image_async(m_image, m_image_source, target, ImageFit::CardIcon,
                         [this](const QImage &img) { show_image(img); });
    }
}

ToolCard::~ToolCard() = default;

int ToolCard::card_width() const
{
    return m_cover ? COVER_W : ICON_W;
}

int ToolCard::card_height() const
{
    return m_cover ? COVER_H : ICON_H;
}

int ToolCard::image_size() const
{
    return m_cover ? COVER_SIZE : ICON_SIZE;
}

// A null image leaves the emoji text in place; otherwise setPixmap replaces the text. The emit
// comes last, as a receiver may delete the card.
void ToolCard::show_image(const QImage &image)
{
    m_image_pending = false;
    if (!image.isNull()) {
        m_image->setPixmap(QPixmap::fromImage(image));
        m_image_shown = true;
    }
    emit image_loaded(m_image_shown);
}

bool ToolCard::single_click_mode() const
{
    return ConfigManager::instance().click_mode() == QLatin1String("single");
}

void ToolCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    // The receiver may rebuild the grid and delete this card: nothing may follow the emit.
    if (single_click_mode())
        emit double_clicked(m_item);
    else
        emit clicked(m_item);
}

// Qt delivers the second press of a double-click here instead of to mousePressEvent. In single
// mode the first press has already opened the item, so emitting again would open it twice.
void ToolCard::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    if (!single_click_mode())
        emit double_clicked(m_item);
}

void ToolCard::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    emit context_menu_requested(m_item, event->globalPos());
}

} // namespace vexlo
