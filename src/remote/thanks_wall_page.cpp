/*
 * Downloads a supporter script in the background, repairs its relaxed JSON into an array and shows
 * the entries as cards over a tiled background. The page's constructor builds the widgets and the
 * scroll timer before it starts the fetch on a pool thread; a watcher then brings the result to
 * render() on the GUI thread. render() empties and refills the grid and, when there are entries,
 * schedules the automatic scrolling. Whether scrolling is on is recorded only by the timer itself,
 * and the button text is changed along with it.
 */
#include "thanks_wall_page.h"

#include "core/paths.h"
#include "net/http_client.h"

#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vexlo {

namespace {
const int CARD_W = 200;
const int CARD_H = 78;
const int COLUMNS = 3;

bool is_blank(QChar c)
{
    return c.isSpace();
}

// The array of "VXLO_SUPPORTERS = [ ... ]" when the script ends with it (blanks and one ";" may
// follow), else the text from the first "= [" to the last "]". Plain scans: a pattern with a lazy
// ".*?" here took time in the square of the script for a script that repeats its start.
QString array_text(const QString &body)
{
    // The last "]", if only blanks and at most one ";" follow it.
    int tail = body.size();
    while (tail > 0 && is_blank(body.at(tail - 1)))
        --tail;
    if (tail > 0 && body.at(tail - 1) == QLatin1Char(';'))
        --tail;
    while (tail > 0 && is_blank(body.at(tail - 1)))
        --tail;
    // Index of the closing bracket, or -1 when the script ends in something else and only the
    // looser search below can help.
    const int close = tail > 0 && body.at(tail - 1) == QLatin1Char(']') ? tail - 1 : -1;
    if (close >= 0) {
        const QString name = QStringLiteral("VXLO_SUPPORTERS");
        // The name may also occur where no array follows, for instance in a comment, so the search
        // moves on until an occurrence is followed by "=" and "[". For "VXLO_SUPPORTERS = [1];"
        // the name fills 0 to 14, "[" is at 18 and `close` is 20, so mid(18, 3) gives "[1]".
        for (int at = body.indexOf(name); at >= 0 && at < close; at = body.indexOf(name, at + 1)) {
            int p = at + name.size();
            while (p < body.size() && is_blank(body.at(p)))
                ++p;
            if (p >= body.size() || body.at(p) != QLatin1Char('='))
                continue;
            ++p;
            while (p < body.size() && is_blank(body.at(p)))
                ++p;
            if (p < close && body.at(p) == QLatin1Char('['))
                return body.mid(p, close - p + 1);
        }
    }
    static const QRegularExpression assign(QStringLiteral("=\\s*\\["));
    const auto a = assign.match(body);
    const int end = body.lastIndexOf(QLatin1Char(']'));
    // capturedEnd() is one past the "[", so the bracket itself is at capturedEnd() - 1. A last "]"
    // in front of it, as in "] = [", encloses nothing and gives an empty text.
    if (!a.hasMatch() || end < a.capturedEnd() - 1)
        return {};
    const int start = a.capturedEnd() - 1;
    return body.mid(start, end - start + 1);
}

// Removes every "/* ... */" block in one pass; an unclosed "/*" and what follows it stay.
QString remove_block_comments(const QString &text)
{
    QString out;
    int pos = 0;
    while (true) {
        const int open = text.indexOf(QLatin1String("/*"), pos);
        if (open < 0)
            break;
        const int close = text.indexOf(QLatin1String("*/"), open + 2);
        if (close < 0)
            break;
        out += text.midRef(pos, open - pos);
        pos = close + 2;
    }
    out += text.midRef(pos);
    return out;
}
} // namespace

QJsonArray parse_supporters_script(const QByteArray &body)
{
    // Undecodable bytes are dropped rather than turned into replacement characters.
    QString text = QString::fromUtf8(body);
    text.remove(QChar::ReplacementCharacter);
    QString arr = array_text(text);
    if (arr.isEmpty())
        return {};
    // Matches only lines that begin with "//" after blanks, so the "//" of an address inside a
    // string is left alone.
    static const QRegularExpression line_comment(QStringLiteral("^[ \\t]*//[^\\n]*\\n?"),
                                                 QRegularExpression::MultilineOption);
    static const QRegularExpression bare_key(QStringLiteral("([{,]\\s*)([A-Za-z_$][A-Za-z0-9_$]*)(\\s*:)"));
    static const QRegularExpression trailing(QStringLiteral(",(\\s*[\\]}])"));
    // Comments go first, because one standing between a comma and a bracket or key would keep the
    // two patterns below from matching. The steps turn {name: "A", date: "B",} into {"name": "A",
    // "date": "B"}: the bare keys get their quotes, then the comma before the closing brace is
    // dropped.
    arr = remove_block_comments(arr);
    arr.remove(line_comment);
    arr.replace(bare_key, QStringLiteral("\\1\"\\2\"\\3"));
    arr.replace(trailing, QStringLiteral("\\1"));
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(arr.toUtf8(), &err);
    // The result is all or nothing: one entry that is still not valid JSON after the repairs, such
    // as a single-quoted string, empties the whole list.
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    return doc.array();
}

QJsonArray fetch_supporters(const QString &content_base)
{
    const HttpRequest req =
        HttpRequest::get(QUrl(content_base + QStringLiteral("/supporters.js")), HttpCaller::Catalog, 15000);
    const HttpResult r = http_fetch_blocking(req);
    // A failed download and an unreadable script both give an empty array, which the page reports
    // with one and the same text.
    return r.ok ? parse_supporters_script(r.body) : QJsonArray();
}

ThanksCard::ThanksCard(const QString &name, const QString &date, QWidget *parent)
    : QFrame(parent), m_name(name.isEmpty() ? QStringLiteral("匿名支持者") : name)
{
    setObjectName(QStringLiteral("ThanksCard"));
    setFixedSize(CARD_W, CARD_H);
    // The rule is bound to the object name because QLabel is a QFrame too: a plain QFrame rule
    // would also draw the border around both labels.
    setStyleSheet(
        QStringLiteral("QFrame#ThanksCard { background: rgba(255,250,240,0.96); border-radius: 10px; "
                       "border: 1px solid rgba(156,61,44,0.25); }"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(4);
    auto *n = new QLabel(m_name, this);
    n->setTextFormat(Qt::PlainText); // names come from the server
    n->setObjectName(QStringLiteral("ThanksName"));
    n->setAlignment(Qt::AlignCenter);
    n->setStyleSheet(
        QStringLiteral("color: #9c3d2c; font-size: 15px; font-weight: 700; background: transparent;"));
    auto *d = new QLabel(date, this);
    d->setTextFormat(Qt::PlainText);
    d->setObjectName(QStringLiteral("ThanksDate"));
    d->setAlignment(Qt::AlignCenter);
    d->setStyleSheet(QStringLiteral("color: #b0857a; font-size: 12px; background: transparent;"));
    lay->addWidget(n);
    lay->addWidget(d);
}

ThanksWallPage::ThanksWallPage(const QString &content_base, const QString &box_dir, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ThanksWallPage"));
    const QString dir = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const QPixmap tile(dir + QStringLiteral("/user_ico/xie.jpeg"));
    // A picture that is missing or cannot be read leaves m_texture null, which paintEvent()
    // answers with a plain colour.
    if (!tile.isNull())
        m_texture = tile.scaledToWidth(460, Qt::SmoothTransformation);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 16, 20, 12);
    lay->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    m_toggle = new QPushButton(QStringLiteral("▶ 自动滚动"), this);
    m_toggle->setObjectName(QStringLiteral("AutoScrollButton"));
    m_toggle->setFixedWidth(110);
    m_toggle->setStyleSheet(
        QStringLiteral("QPushButton { background: #c96a4a; color: white; border-radius: 16px; "
                       "padding: 7px 14px; border: none; } "
                       "QPushButton:hover { background: #d67a58; }"));
    connect(m_toggle, &QPushButton::clicked, this, &ThanksWallPage::toggle_auto);
    top->addWidget(m_toggle);
    lay->addLayout(top);

    auto *title_box = new QFrame(this);
    title_box->setObjectName(QStringLiteral("ThanksTitleBox"));
    title_box->setStyleSheet(QStringLiteral("QFrame#ThanksTitleBox { background: rgba(255,255,255,0.6); "
                                            "border-radius: 12px; }"));
    auto *tl = new QVBoxLayout(title_box);
    tl->setContentsMargins(32, 12, 32, 12);
    auto *title = new QLabel(QStringLiteral("💝 感谢墙"), title_box);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(
        QStringLiteral("font-size: 22px; font-weight: 800; color: #1a1a1a; background: transparent;"));
    auto *sub = new QLabel(QStringLiteral("感谢每一位支持Vexlo的朋友"), title_box);
    sub->setAlignment(Qt::AlignCenter);
    sub->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.6); font-size: 13px; background: transparent;"));
    tl->addWidget(title);
    tl->addWidget(sub);
    lay->addWidget(title_box, 0, Qt::AlignHCenter);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The grid floats over the brick texture: neither the viewport nor the grid's holder paints.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new QWidget(m_scroll);
    holder->setObjectName(QStringLiteral("ThanksGrid"));
    holder->setStyleSheet(QStringLiteral("QWidget#ThanksGrid { background: transparent; }"));
    holder->setAutoFillBackground(false);
    m_grid = new QGridLayout(holder);
    m_grid->setSpacing(12);
    m_scroll->setWidget(holder);
    lay->addWidget(m_scroll, 1);

    m_timer = new QTimer(this);
    // One pixel every 50 ms makes about 20 pixels a second.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        // The maximum is 0 while all cards fit. The timer keeps running, so scrolling begins by
        // itself once the window becomes too small for them.
        if (bar->maximum() <= 0)
            return;
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + 1);
    });

    // The list is fetched on a worker thread; the watcher belongs to the page, so a page destroyed
    // first never receives the result.
    auto *watcher = new QFutureWatcher<QJsonArray>(this);
    connect(watcher, &QFutureWatcher<QJsonArray>::finished, this,
            [this, watcher] { render(watcher->result()); });
    // Set after the connection, so that a quick finish is not missed. The task holds its own copy
    // of content_base and touches no member, since it may outlast the page.
    watcher->setFuture(QtConcurrent::run([content_base] { return fetch_supporters(content_base); }));
}

ThanksWallPage::~ThanksWallPage() = default;

void ThanksWallPage::render(const QJsonArray &entries)
{
    // Deleting a layout item does not delete the widget it holds, so both are deleted; otherwise
    // the old cards would stay visible under the new ones after a second render().
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (entries.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("名单加载失败或为空\n（请确认服务器已上传 supporters.js）"),
                                 m_grid->parentWidget());
        empty->setObjectName(QStringLiteral("ThanksEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(
            QStringLiteral("color: rgba(0,0,0,0.75); font-size: 14px; background: transparent;"));
        m_grid->addWidget(empty, 0, 0, 1, COLUMNS, Qt::AlignCenter);
        Q_EMIT rendered(0);
        return;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonValue v = entries.at(i);
        QString name;
        QString date;
        // An entry is either an object with "name" and "date" or a bare value used as the name.
        // Going through QVariant also turns numbers into text, so a date of 2024 shows as "2024";
        // a missing or null name becomes empty and the card puts its placeholder there.
        if (v.isObject()) {
            name = v.toObject().value(QLatin1String("name")).toVariant().toString();
            date = v.toObject().value(QLatin1String("date")).toVariant().toString();
        } else {
            name = v.toVariant().toString();
        }
        // Fills row by row: with three columns, entry 4 goes to row 1, column 1.
        m_grid->addWidget(new ThanksCard(name, date, m_grid->parentWidget()), i / COLUMNS, i % COLUMNS,
                          Qt::AlignCenter);
    }
    // The page is the context object, so the call is dropped if the page is destroyed within the
    // 800 ms.
    QTimer::singleShot(800, this, [this] {
        if (!auto_scrolling())
            set_auto(true);
    });
    Q_EMIT rendered(entries.size());
}

bool ThanksWallPage::auto_scrolling() const
{
    return m_timer->isActive();
}

void ThanksWallPage::toggle_auto()
{
    set_auto(!auto_scrolling());
}

// The one place that starts or stops the timer, so the button text cannot drift from it. The text
// names what the next click will do, not the present state.
void ThanksWallPage::set_auto(bool on)
{
    if (on) {
        m_timer->start();
        m_toggle->setText(QStringLiteral("⏸ 停止"));
    } else {
        m_timer->stop();
        m_toggle->setText(QStringLiteral("▶ 自动滚动"));
    }
}

void ThanksWallPage::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The page paints the background itself, and it shows through the transparent scroll area and
    // grid holder.
    if (m_texture.isNull())
        p.fillRect(rect(), QColor(QStringLiteral("#9c3d2c")));
    else
        p.drawTiledPixmap(rect(), m_texture);
    QWidget::paintEvent(event);
}

} // namespace vexlo
