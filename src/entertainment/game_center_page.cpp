// Game center page, marquee, category rows and tabs.
#include "game_center_page.h"

#include "article_dialog.h"
#include "game_cards.h"
#include "game_sync.h"
#include "ui/plain_label.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QEasingCurve>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vexlo::games {

namespace {

// Builds a scrolling page with a moving strip of covers above category tabs, and fills both from
// slide records, the strip first from the cache. Each view keeps its own copy of the JSON records.
// Covers and article texts that arrive later are matched against that copy by cover_url and id and
// ignored when nothing matches, so a list has to be set before its covers. Showing the page
// resumes the strip and may start a sync; hiding it pauses the strip. A click on a card whose
// record has content reaches the page as a signal and opens the article.
struct TabDef
{
    const char *scode;
    const char *label;
    int r, g, b;
    double alpha, hover_alpha;
};

// The position in this table is both the button id and the stack page, and scode is the key of the
// row. CategoryTabs::row() returns null for a code without an entry, and the page calls through
// that pointer, so each code from category_scodes() must appear here.
const TabDef TABS[] = {
    {"44", "模拟经营建造", 244, 67, 54, 0.75, 0.9}, {"45", "动作、冒险", 255, 193, 7, 0.75, 0.9},
    {"46", "休闲、策略", 76, 175, 80, 0.75, 0.9},   {"47", "赛车、射击", 60, 60, 60, 0.85, 0.95},
    {"48", "其他游戏", 33, 150, 243, 0.75, 0.9},
};

QString rgba(const TabDef &t, double a)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(t.r).arg(t.g).arg(t.b).arg(a);
}

// The selectors match the object name GCArrow and the dynamic property gcrole, so renaming either
// in a widget loses its style. The colours written here apply only when the palette lacks the key.
QString gc_qss()
{
    const Palette pal = tc();
    return QStringLiteral(
               "#GCRoot { background: transparent; }"
               "QPushButton#GCArrow { background: transparent; color: %1; border: none; border-radius: 6px;"
               " font-size: 20px; font-weight: bold; }"
               "QPushButton#GCArrow:hover { background: %2; }"
               "QLabel[gcrole=\"title\"] { color: %1; font-size: 15px; font-weight: bold; }"
               "QLabel[gcrole=\"sub\"] { color: %3; font-size: 9px; }")
        .arg(pal.value(QStringLiteral("text"), QStringLiteral("#333333")),
             pal.value(QStringLiteral("accent"), QStringLiteral("#4CAF50")),
             pal.value(QStringLiteral("sub_text"), QStringLiteral("#888888")));
}

// Works on a copy and returns it. The flag is only ever set to true, so the caller must start it
// at false. The id goes through a variant because it may be a JSON number: 123 matches "123". An
// empty id matches nothing, which keeps records without an id from all receiving the same text.
QJsonObject with_content(QJsonObject s, const QString &id, const QString &html, bool *changed)
{
    if (!id.isEmpty() && s.value(QStringLiteral("id")).toVariant().toString() == id) {
        s.insert(QStringLiteral("content"), html);
        *changed = true;
    }
    return s;
}

} // namespace

// ---- SectionTitle --------------------------------------------------------------------------------------

SectionTitle::SectionTitle(const QString &title, const QString &caption, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 2);
    row->setSpacing(8);
    auto *bar = new QLabel(this);
    bar->setFixedSize(4, 18);
    bar->setStyleSheet(QStringLiteral("background: #4CAF50; border-radius: 2px;"));
    row->addWidget(bar);
    // Titles of server categories: shown as text.
    auto *t = plain_label(title, this);
    // Selects the matching rule of gc_qss().
    t->setProperty("gcrole", QStringLiteral("title"));
    row->addWidget(t);
    if (!caption.isEmpty()) {
        auto *c = plain_label(caption, this);
        c->setProperty("gcrole", QStringLiteral("sub"));
        row->addWidget(c, 0, Qt::AlignBottom);
    }
    row->addStretch(1);
}

// ---- GameCard
// ----------------------------------------------------------------------------------------------

GameCard::GameCard(QWidget *parent) : QWidget(parent)
{
    setFixedSize(CARD_W, CARD_H);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

// Forgetting m_cover_for makes load_cover() read the picture again even for an unchanged path. If
// the new slide has no path, the key stays empty, so a load still running for the previous slide
// is rejected when it ends. The gradient shows until a cover arrives.
void GameCard::set_data(const QJsonObject &slide)
{
    m_slide = slide;
    m_cover = QPixmap();
    m_cover_for.clear();
    load_cover();
    update();
}

void GameCard::set_cover(const QString &path)
{
    // The path is stored in the record too, because load_cover() reads it there and clicked()
    // passes the record on.
    m_slide.insert(QStringLiteral("cover_local"), path);
    load_cover();
}

void GameCard::set_card_size(int w, int h)
{
    setFixedSize(w, h);
    load_cover();
    update();
}

// The key joins path and band size, for example "a.png|260x141" for a 260x201 card, so a resize
// loads the cover again while a repeated call with the same values does nothing. It is stored
// before the load starts, which also stops a second load while the first is running. A file that
// cannot be read keeps its key and is not tried again until the path or size changes or set_data()
// is called.
void GameCard::load_cover()
{
    const QString path = m_slide.value(QStringLiteral("cover_local")).toString();
    const QSize size(width(), cover_band_height(height()));
    const QString key = path + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height());
    if (path.isEmpty() || key == m_cover_for)
        return;
    m_cover_for = key;
    load_cover_async(this, path, size, [this, key](const QImage &img) {
        // The slide or the size changed while this load was running, so its picture no longer
        // fits.
        if (key != m_cover_for)
            return;
        m_cover = img.isNull() ? QPixmap() : QPixmap::fromImage(img);
        update();
    });
}

void GameCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint_game_card(p, rect(), m_slide, m_cover, m_hover);
}

void GameCard::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void GameCard::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void GameCard::mouseReleaseEvent(QMouseEvent *e)
{
    // The widget that got the press also gets the release, even outside its area, hence the rect
    // test. A card without article text yet ignores clicks until update_content() supplies it.
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()) &&
        !m_slide.value(QStringLiteral("content")).toString().isEmpty())
        emit clicked(m_slide);
}

// ---- CoverMarquee --------------------------------------------------------------------------------------

CoverMarquee::CoverMarquee(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(MARQUEE_HEIGHT);
    // Without tracking, move events come only while a button is held and the hover border would
    // not follow the mouse.
    setMouseTracking(true);
    m_timer = new QTimer(this);
    m_timer->setInterval(MARQUEE_TICK_MS);
    connect(m_timer, &QTimer::timeout, this, &CoverMarquee::tick);
    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(240);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // The animation runs over a plain range that may leave the strip at either end; each value
        // is wrapped here before use.
        m_offset = marquee_wrap(v.toDouble(), 0, m_count);
        update();
    });
    m_left = new QPushButton(QStringLiteral("‹"), this);
    m_right = new QPushButton(QStringLiteral("›"), this);
    for (QPushButton *b : {m_left, m_right}) {
        b->setObjectName(QStringLiteral("GCArrow"));
        b->setFixedSize(34, 64);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(m_left, &QPushButton::clicked, this, [this] { step(-1); });
    connect(m_right, &QPushButton::clicked, this, [this] { step(1); });

    // The placeholder card is rendered once.
    m_placeholder = QPixmap(CARD_W, CARD_H);
    // A new pixmap has undefined contents; the corners outside the rounded card must be
    // transparent.
    m_placeholder.fill(Qt::transparent);
    QPainter p(&m_placeholder);
    paint_game_card(
        p, QRect(0, 0, CARD_W, CARD_H),
        QJsonObject{{QStringLiteral("column"), QStringLiteral("游戏中心")},
                    {QStringLiteral("title"), QStringLiteral("内容加载失败，请检查网络后重新进入")}},
        QPixmap(), false);
    rebuild();
}

// m_slides, m_covers and m_rendered share one index and must be replaced together. The animation
// is stopped because its next value would overwrite the offset just reset. Cover results arrive
// through the event loop, so none can come in before this method has finished.
void CoverMarquee::set_slides(const QJsonArray &slides)
{
    m_slides = slides;
    m_offset = 0;
    m_anim->stop();
    m_covers = QVector<QPixmap>(slides.size());
    // Each card is drawn when it first comes into view (paintEvent), not all of them here: the page
    // is built on the GUI thread at its first visit.
    m_rendered = QVector<QPixmap>(slides.size());
    for (int i = 0; i < slides.size(); ++i)
        request_cover(i);
    rebuild();
}

void CoverMarquee::request_cover(int i)
{
    const QString path = m_slides.at(i).toObject().value(QStringLiteral("cover_local")).toString();
    if (path.isEmpty())
        return;
    const QJsonArray expected = m_slides;
    load_cover_async(
        this, path, QSize(CARD_W, cover_band_height(CARD_H)), [this, i, path](const QImage &img) {
            // The list may have been replaced since the request, so index i counts only if it
            // still holds the same path. A failed load leaves the present picture in place.
            if (i >= m_slides.size() ||
                m_slides.at(i).toObject().value(QStringLiteral("cover_local")).toString() != path ||
                img.isNull())
                return;
            m_covers[i] = QPixmap::fromImage(img);
            m_rendered[i] = QPixmap(); // drawn again with its cover at the next paint
            update();
        });
}

// Renders without hover, because one pixmap serves all the cards that repeat this slide;
// paintEvent() draws the border on top. The painter is ended before the pixmap is stored, so that
// it is no longer being painted on when it is shared.
void CoverMarquee::render_card(int i)
{
    QPixmap pm(CARD_W, CARD_H);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint_game_card(p, QRect(0, 0, CARD_W, CARD_H), m_slides.at(i).toObject(), m_covers.value(i), false);
    p.end();
    m_rendered[i] = pm;
}

void CoverMarquee::update_cover(const QString &cover_url, const QString &path)
{
    for (int i = 0; i < m_slides.size(); ++i) {
        QJsonObject s = m_slides.at(i).toObject();
        if (s.value(QStringLiteral("cover_url")).toString() != cover_url)
            continue;
        s.insert(QStringLiteral("cover_local"), path);
        // Must be stored before request_cover(), which reads the path from m_slides and compares
        // against it again when the load ends. The loop goes on after a match, since several
        // slides can share one cover.
        m_slides[i] = s;
        request_cover(i);
    }
}

// The rendered pixmaps stay valid, as the article text is not painted on a card; it only makes the
// slide clickable.
void CoverMarquee::update_content(const QString &id, const QString &html)
{
    for (int i = 0; i < m_slides.size(); ++i) {
        bool changed = false;
        const QJsonObject s = with_content(m_slides.at(i).toObject(), id, html, &changed);
        if (changed)
            m_slides[i] = s;
    }
}

// Needed whenever the number of slides or the card count for the width changes. The hovered index
// is dropped because it may now mean another card.
void CoverMarquee::rebuild()
{
    m_count = marquee_card_count(m_slides.size(), width());
    m_hover_card = -1;
    place_arrows();
    update_timer();
    update();
}

void CoverMarquee::place_arrows()
{
    const int y = (height() - 64) / 2;
    m_left->move(6, y);
    // 34 px of button plus the same 6 px margin as on the left.
    m_right->move(width() - 40, y);
    m_left->raise();
    m_right->raise();
}

// Call this after changing any of the conditions below; the strip moves only while all of them
// hold. The isActive() tests keep a running timer from being restarted, which would begin its
// interval anew.
void CoverMarquee::update_timer()
{
    const bool run = isVisible() && !m_paused && !m_mouse_inside && !m_slides.isEmpty();
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run && m_timer->isActive())
        m_timer->stop();
}

bool CoverMarquee::is_running() const
{
    return m_timer->isActive();
}

void CoverMarquee::pause()
{
    m_paused = true;
    update_timer();
}

void CoverMarquee::resume()
{
    m_paused = false;
    update_timer();
}

// Adds 0.9 px per tick, about 56 px a second at 16 ms. The fraction is kept in m_offset and
// rounded only when a card is placed, otherwise the speed would be lost to rounding.
void CoverMarquee::tick()
{
    if (m_count == 0)
        return;
    m_offset = marquee_wrap(m_offset, MARQUEE_SPEED, m_count);
    update();
}

void CoverMarquee::step(int direction)
{
    if (m_count == 0)
        return;
    // A click during an animation starts again from where the strip is now.
    m_anim->stop();
    m_anim->setStartValue(m_offset);
    // With six cards, a step of -1 from offset 100 runs down to -170, shown as 1450 after
    // wrapping.
    m_anim->setEndValue(m_offset + direction * MARQUEE_STEP);
    m_anim->start();
}

QJsonObject CoverMarquee::slide_at(const QPoint &pos) const
{
    if (m_slides.isEmpty() || pos.y() < MARQUEE_CARD_Y || pos.y() >= MARQUEE_CARD_Y + CARD_H)
        return QJsonObject();
    const int j = marquee_card_at(pos.x(), m_offset, m_count);
    // Cards repeat the slides in order: with four slides, card 5 shows slide 1.
    return j < 0 ? QJsonObject() : m_slides.at(j % m_slides.size()).toObject();
}

void CoverMarquee::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_slides.isEmpty()) {
        p.drawPixmap(0, MARQUEE_CARD_Y, m_placeholder);
        return;
    }
    const int n = m_slides.size();
    for (int j = 0; j < m_count; ++j) {
        const int x = marquee_card_x(j, m_offset, m_count);
        if (x >= width() || x + CARD_W <= 0)
            continue;
        // A null pixmap marks a slide that is new or has just received its cover.
        if (m_rendered.at(j % n).isNull())
            render_card(j % n);
        p.drawPixmap(x, MARQUEE_CARD_Y, m_rendered.at(j % n));
        // Compares the card, not the slide, so a repeated slide is framed only where the mouse is.
        if (j == m_hover_card) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(0x4C, 0xAF, 0x50), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(x + 1, MARQUEE_CARD_Y + 1, CARD_W - 2, CARD_H - 2), 10, 10);
        }
    }
}

void CoverMarquee::resizeEvent(QResizeEvent *)
{
    // The strip length follows the card count, so an old offset would point elsewhere on the new
    // strip: growing from 1000 to 1100 px raises the count from 6 to 7 and restarts at 0. With an
    // unchanged count the motion carries on.
    const int needed = marquee_card_count(m_slides.size(), width());
    if (needed != m_count) {
        m_offset = 0;
        rebuild();
    } else {
        place_arrows();
        update();
    }
}

void CoverMarquee::enterEvent(QEvent *)
{
    m_mouse_inside = true;
    update_timer();
}

void CoverMarquee::leaveEvent(QEvent *)
{
    m_mouse_inside = false;
    m_hover_card = -1;
    update_timer();
    update();
}

void CoverMarquee::mouseMoveEvent(QMouseEvent *e)
{
    const int j = e->pos().y() >= MARQUEE_CARD_Y && e->pos().y() < MARQUEE_CARD_Y + CARD_H
                      ? marquee_card_at(e->pos().x(), m_offset, m_count)
                      : -1;
    if (j != m_hover_card) {
        m_hover_card = j;
        setCursor(j >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void CoverMarquee::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Between cards this is an empty record, whose missing content also stops the signal.
    const QJsonObject s = slide_at(e->pos());
    if (!s.value(QStringLiteral("content")).toString().isEmpty())
        emit slide_clicked(s);
}

void CoverMarquee::showEvent(QShowEvent *)
{
    update_timer();
}

void CoverMarquee::hideEvent(QHideEvent *)
{
    // Stopped directly, because a minimised window gets a hide event while isVisible() is still
    // true, and update_timer() would let the timer run on.
    m_timer->stop();
}

// ---- CategoryRow / CategoryTabs ---------------------------------------------------------------------

CategoryRow::CategoryRow(QWidget *parent) : QWidget(parent)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(10);
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 1);
    m_grid->setRowStretch(0, 1);
    m_grid->setRowStretch(1, 1);
}

void CategoryRow::set_items(const QJsonArray &slides)
{
    m_slides = slides;
    rebuild();
}

// Creates the cards anew from m_slides, so whatever must survive a rebuild has to be written there
// as well. The old cards go through deleteLater(), which lets a handler still running for one of
// them finish first. Card i belongs to slide i.
void CategoryRow::rebuild()
{
    for (GameCard *c : qAsConst(m_cards))
        c->deleteLater();
    m_cards.clear();
    const QSize size = row_card_size(width());
    m_card_width = size.width();
    for (int i = 0; i < m_slides.size(); ++i) {
        auto *card = new GameCard(this);
        // Size before data: the card has no path yet, so this starts no load, and set_data() then
        // loads the cover once at its final size.
        card->set_card_size(size.width(), size.height());
        card->set_data(m_slides.at(i).toObject());
        connect(card, &GameCard::clicked, this, &CategoryRow::slide_clicked);
        m_grid->addWidget(card, i / 3, i % 3);
        m_cards << card;
    }
}

void CategoryRow::update_cover(const QString &cover_url, const QString &path)
{
    for (int i = 0; i < m_slides.size(); ++i) {
        QJsonObject s = m_slides.at(i).toObject();
        if (s.value(QStringLiteral("cover_url")).toString() != cover_url)
            continue;
        s.insert(QStringLiteral("cover_local"), path);
        m_slides[i] = s;
        // The record above keeps the path for the next rebuild; this shows it on the present card.
        if (i < m_cards.size())
            m_cards.at(i)->set_cover(path);
    }
}

void CategoryRow::update_content(const QString &id, const QString &html)
{
    for (int i = 0; i < m_slides.size(); ++i) {
        bool changed = false;
        const QJsonObject s = with_content(m_slides.at(i).toObject(), id, html, &changed);
        if (!changed)
            continue;
        m_slides[i] = s;
        // set_data() drops the cover and loads it again from the path kept in the record.
        if (i < m_cards.size())
            m_cards.at(i)->set_data(s);
    }
}

void CategoryRow::resizeEvent(QResizeEvent *)
{
    if (width() <= 50)
        return;
    const int w = qMax(100, row_card_size(width()).width());
    // Small changes are ignored so that dragging a window edge does not recreate the cards at each
    // step. Cards made for a row of 800 px are 260 wide: at 815 px they would be 265 and stay, at
    // 818 px 266 and are rebuilt. m_card_width starts at 0, so the first real width always passes.
    if (qAbs(w - m_card_width) > 5)
        rebuild();
}

CategoryTabs::CategoryTabs(QWidget *parent) : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(6);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    m_stack = new QStackedWidget(this);
    int index = 0;
    for (const TabDef &t : TABS) {
        auto *b = new QPushButton(QString::fromUtf8(t.label), this);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; font-size: 13px; font-weight: bold;"
                           " border: none; border-radius: 16px; padding: 10px 6px; }"
                           "QPushButton:hover { background: %2; }"
                           "QPushButton:checked { background: %3; border: 2px solid white; }")
                .arg(rgba(t, t.alpha), rgba(t, t.hover_alpha), rgba(t, 1)));
        // The id must equal the page index in m_stack, because select() uses one number for both.
        m_group->addButton(b, index);
        bar->addWidget(b, 1);
        auto *row = new CategoryRow(m_stack);
        m_stack->addWidget(row);
        m_rows.insert(QString::fromLatin1(t.scode), row);
        ++index;
    }
    // idClicked comes only from a click, so the setChecked() in select() does not call it again.
    connect(m_group, &QButtonGroup::idClicked, this, &CategoryTabs::select);
    v->addLayout(bar);
    v->addWidget(m_stack);
    select(0);
}

QList<QPushButton *> CategoryTabs::buttons() const
{
    QList<QPushButton *> out;
    for (QAbstractButton *b : m_group->buttons())
        out << static_cast<QPushButton *>(b);
    return out;
}

void CategoryTabs::select(int index)
{
    if (QAbstractButton *b = m_group->button(index))
        b->setChecked(true);
    m_stack->setCurrentIndex(index);
}

// ---- GameCenterPage ---------------------------------------------------------------------------------------

GameCenterPage::GameCenterPage(const NavItemPtr &nav, const SyncEnv &env, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_env(env)
{
    setObjectName(QStringLiteral("GameCenterPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Lets the content follow the viewport's width, which is what sends the marquee and the rows
    // their resize events.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("GCRoot"));
    root->setStyleSheet(gc_qss());
    scroll->setWidget(root);
    auto *v = new QVBoxLayout(root);
    v->setContentsMargins(20, 12, 20, 24);
    v->setSpacing(12);

    auto *wrap = new QWidget(root);
    wrap->setObjectName(QStringLiteral("GCMarqueeWrap"));
    const QString logo = env.box_dir + QStringLiteral("/user_ico/noxa.png");
    // Without the file the wrapper keeps no background. Backslashes are turned round because a
    // style sheet reads them as escapes.
    if (QFileInfo(logo).isFile())
        wrap->setStyleSheet(
            QStringLiteral("#GCMarqueeWrap { background: transparent url(%1) no-repeat center; }")
                .arg(QString(logo).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    auto *wv = new QVBoxLayout(wrap);
    wv->setContentsMargins(0, 0, 0, 0);
    wv->setSpacing(6);
    wv->addWidget(new SectionTitle(QStringLiteral("最新游戏"), QStringLiteral("LATEST"), wrap));
    m_marquee = new CoverMarquee(wrap);
    wv->addWidget(m_marquee);
    v->addWidget(wrap);
    m_tabs = new CategoryTabs(root);
    v->addWidget(m_tabs);
    v->addStretch(1);

    connect(m_marquee, &CoverMarquee::slide_clicked, this, &GameCenterPage::open_article);
    for (const QString &code : category_scodes())
        connect(m_tabs->row(code), &CategoryRow::slide_clicked, this, &GameCenterPage::open_article);

    // Fills the marquee before any worker has run; with an empty cache it keeps showing its
    // placeholder.
    QJsonArray cached = load_cache(env.box_dir).value(QStringLiteral("slides")).toArray();
    if (!cached.isEmpty()) {
        resolve_cached_covers(cached, env.box_dir);
        m_marquee->set_slides(cached);
    }
}

// Shifts the age that showEvent() tests and leaves the clock alone: after 601 the next show counts
// 601000 ms or more and syncs. Repeated calls add up until start_sync() clears them.
void GameCenterPage::age_last_sync(int seconds)
{
    m_age_offset_ms += qint64(seconds) * 1000;
}

void GameCenterPage::showEvent(QShowEvent *)
{
    m_marquee->resume();
    // The clock is invalid until the first sync, so the first show always starts one.
    if (!m_since_sync.isValid() || m_since_sync.elapsed() + m_age_offset_ms > 600 * 1000)
        start_sync();
}

void GameCenterPage::hideEvent(QHideEvent *)
{
    m_marquee->pause();
}

// The clock starts here and not when the workers finish, so a sync that fails also waits the full
// 600 s before the next show can repeat it. The workers start from delayed calls, the marquee
// after 200 ms and the categories from 400 ms on, 100 ms apart; with the page as context, these
// calls lapse if it is destroyed first.
void GameCenterPage::start_sync()
{
    m_since_sync.start();
    m_age_offset_ms = 0;
    ++m_syncs;
    QPointer<GameCenterPage> self(this);
    QTimer::singleShot(200, this, [this] {
        // Null again once a finished worker has deleted itself, so this meets only one left from
        // an earlier sync.
        if (m_worker) {
            m_worker->cancel();
            m_worker->deleteLater();
        }
        auto *w = new GameCenterWorker(m_env, false, this);
        m_worker = w;
        connect(w, &GameCenterWorker::slides_ready, this, [this](const QJsonArray &slides, const QString &) {
            // A failed sync never replaces slides already shown.
            if (slides.isEmpty() && !m_marquee->slides().isEmpty())
                return;
            m_marquee->set_slides(slides);
        });
        connect(w, &GameCenterWorker::image_ready, m_marquee, &CoverMarquee::update_cover);
        connect(w, &GameCenterWorker::content_ready, this, &GameCenterPage::apply_content);
        connect(w, &GameCenterWorker::finished, w, &QObject::deleteLater);
        w->start();
    });
    int delay = 400;
    for (const QString &code : category_scodes()) {
        // The code is captured by value, since the loop variable is gone when the timer fires.
        QTimer::singleShot(delay, this, [this, code] {
            if (QPointer<CategoryLatestWorker> old = m_cat_workers.value(code)) {
                old->cancel();
                old->deleteLater();
            }
            auto *w = new CategoryLatestWorker(m_env, code, this);
            m_cat_workers.insert(code, w);
            CategoryRow *row = m_tabs->row(code);
            // The row must have its list before image_ready can find a record by cover_url.
            connect(w, &CategoryLatestWorker::data_ready, row, &CategoryRow::set_items);
            connect(w, &CategoryLatestWorker::image_ready, row, &CategoryRow::update_cover);
            connect(w, &CategoryLatestWorker::content_ready, this, &GameCenterPage::apply_content);
            connect(w, &CategoryLatestWorker::finished, w, &QObject::deleteLater);
            w->start();
        });
        delay += 100;
    }
}

// An article may appear in the marquee and in a category at once, so each text is offered to every
// view, whichever worker or dialog it came from.
void GameCenterPage::apply_content(const QString &id, const QString &html)
{
    m_marquee->update_content(id, html);
    for (const QString &code : category_scodes())
        m_tabs->row(code)->update_content(id, html);
}

void GameCenterPage::open_article(const QJsonObject &slide)
{
    ArticleDialog *d = open_article_dialog(this, slide);
    // Text changed in the dialog goes back into the stored records, so the next click opens the
    // new version.
    connect(d, &ArticleDialog::content_changed, this, &GameCenterPage::apply_content);
    emit article_opened(d);
}

} // namespace vexlo::games
