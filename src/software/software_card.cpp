// Painting and actions of a software card.
#include "software_card.h"
#include "ui/plain_label.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace vexlo {

namespace {

constexpr int CARD_W = 168;
constexpr int CARD_H = 146;
constexpr int COVER_H = 94;
constexpr int BAR_RANGE = 1000; // sizes beyond int range are shown in thousandths

// These texts are also the keys of the actions: menu_texts lists them and trigger_menu_action
// compares against them, so each must stay distinct.
const char *const MENU_RUN = "▶ 运行";
const char *const MENU_DOWNLOAD = "下载 / 更新";
const char *const MENU_DELETE = "卸载 / 删除";
const char *const MENU_OPEN = "打开所在目录";

} // namespace

SoftwareCard::SoftwareCard(const SoftwareItem &item, QWidget *parent) : QWidget(parent), m_item(item)
{
    setFixedSize(CARD_W, CARD_H);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto *lay = new QVBoxLayout(this);
    // The cover is painted, not laid out, so the top margin keeps the labels and the bar below it.
    // Of the height, 146 - 98 - 6 = 42 pixels remain for them.
    lay->setContentsMargins(8, COVER_H + 4, 8, 6);
    lay->setSpacing(2);
    // Names, descriptions and versions come from the catalog: shown as text.
    m_name = plain_label(item.display_name(), this);
    m_name->setStyleSheet(
        QStringLiteral("color:#e8e8f0;font-size:12px;font-weight:600;background:transparent;"));
    m_status = plain_label(QString(), this);
    m_status->setStyleSheet(QStringLiteral("font-size:10px;background:transparent;"));
    m_bar = new QProgressBar(this);
    m_bar->setFixedHeight(5);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, BAR_RANGE);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar{background:#34343e;border:none;border-radius:2px;}"
                                        "QProgressBar::chunk{background:#4a90d9;border-radius:2px;}"));
    m_bar->hide();
    lay->addWidget(m_name);
    lay->addWidget(m_status);
    lay->addWidget(m_bar);
    lay->addStretch(1);
    QString tip = item.display_name();
    if (!item.desc.isEmpty())
        tip += QLatin1Char('\n') + item.desc;
    setToolTip(plain_tooltip(tip));
    // Needs m_status, so it must follow the creation of the labels.
    set_state(Off);
}

QString SoftwareCard::item_key() const
{
    return m_item.cat_dir + QLatin1Char('/') + m_item.dir;
}

// The version is used only for Normal and Update. The status label is overwritten, including any
// progress text, while the progress bar is left as it is; hide_progress puts that away.
void SoftwareCard::set_state(State state, const QString &version)
{
    m_state = state;
    QString text, color;
    switch (state) {
    case Off:
        text = QStringLiteral("未下载 · 双击下载");
        color = QStringLiteral("#9a9aaa");
        break;
    case Downloading:
        text = QStringLiteral("下载中…");
        color = QStringLiteral("#4a90d9");
        break;
    case Normal:
        text = version.isEmpty() ? QStringLiteral("已下载 · 双击启动") : QStringLiteral("已下载 v") + version;
        color = QStringLiteral("#4CAF50");
        break;
    case Update:
        text = QStringLiteral("有更新 v") + version;
        color = QStringLiteral("#e6a23c");
        break;
    }
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color:%1;font-size:10px;background:transparent;").arg(color));
    // The cover overlay and the border are painted from m_state, so changing the label alone would
    // leave them showing the old state.
    update();
}

void SoftwareCard::set_picture(const QString &path)
{
    QPixmap p(path);
    // An unreadable image keeps whatever the card showed before.
    if (p.isNull())
        return;
    // Fits the picture inside the 80 pixel box with its proportions kept: 148 by 74 becomes 74 by
    // 37.
    m_picture = p.scaled(74, 74, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    update();
}

void SoftwareCard::show_progress(qint64 received, qint64 total)
{
    m_bar->show();
    if (total > 0) {
        // Set again on each call, since an earlier call with an unknown total may have left the
        // bar in its busy range.
        m_bar->setRange(0, BAR_RANGE);
        // The product is taken in 64 bits before dividing, so 300 of 1200 bytes gives 250. The
        // bound holds the bar at full when more arrives than was announced.
        m_bar->setValue(static_cast<int>(qBound<qint64>(0, received * BAR_RANGE / total, BAR_RANGE)));
    } else {
        m_bar->setRange(0, 0); // busy indicator
    }
    m_status->setText(download_progress_text(received, total));
}

// Changes the words only; the colour stays that of the current state, and the next set_state or
// show_progress replaces the text.
void SoftwareCard::set_status_text(const QString &text)
{
    m_status->setText(text);
}

void SoftwareCard::hide_progress()
{
    m_bar->hide();
    // Leaves the busy range, so the bar starts from an empty, normal state next time. The status
    // text is not restored here.
    m_bar->setRange(0, BAR_RANGE);
    m_bar->setValue(0);
}

QString SoftwareCard::status_text() const
{
    return m_status->text();
}

bool SoftwareCard::progress_visible() const
{
    // Asks whether the bar itself was hidden; isVisible would also be false while the card's
    // window is not shown.
    return !m_bar->isHidden();
}

QStringList SoftwareCard::menu_texts() const
{
    QStringList out;
    if (is_ready())
        out << QString::fromUtf8(MENU_RUN);
    out << QString::fromUtf8(MENU_DOWNLOAD) << QString::fromUtf8(MENU_DELETE) << QString::fromUtf8(MENU_OPEN);
    return out;
}

// Goes by the text alone and does not check is_ready again. An unknown text emits nothing.
void SoftwareCard::trigger_menu_action(const QString &text)
{
    if (text == QString::fromUtf8(MENU_RUN))
        emit action_run(this);
    else if (text == QString::fromUtf8(MENU_DOWNLOAD))
        emit action_download(this);
    else if (text == QString::fromUtf8(MENU_DELETE))
        emit action_delete(this);
    else if (text == QString::fromUtf8(MENU_OPEN))
        emit action_open_dir(this);
}

void SoftwareCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(r, 12, 12);
    // The clip rounds the corners of everything filled up to the matching restore. The border is
    // drawn after that, or the clip would cut into its outer edge.
    p.save();
    p.setClipPath(clip);
    p.fillRect(rect(), QColor(QStringLiteral("#26262e")));
    const QRect cover(0, 0, width(), COVER_H);
    QLinearGradient g(cover.topLeft(), cover.bottomRight());
    g.setColorAt(0, QColor(QStringLiteral("#23252b")));
    g.setColorAt(1, QColor(QStringLiteral("#1B5E20")));
    p.fillRect(cover, g);

    // QRect's centre rounds down, here to (83, 46) for the 168 by 94 cover; the added 1 puts the
    // box at (44, 7), with equal space on opposite sides.
    const QRectF box(cover.center().x() - 40 + 1, cover.center().y() - 40 + 1, 80, 80);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 26));
    p.drawRoundedRect(box, 12, 12);
    if (!m_picture.isNull()) {
        const QPointF at(box.center().x() - m_picture.width() / 2.0,
                         box.center().y() - m_picture.height() / 2.0);
        p.drawPixmap(at, m_picture);
    } else {
        QFont f(QStringLiteral("Microsoft YaHei"));
        f.setPixelSize(30);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255, 70));
        p.drawText(box, Qt::AlignCenter, QStringLiteral("📦"));
    }

    QString overlay;
    QColor overlay_color;
    int overlay_size = 11, overlay_alpha = 215;
    // Normal sets no overlay, so the cover stays clear. For the other states the tint goes over
    // the picture, which is why it is painted after it.
    if (m_state == Off || m_state == Downloading) {
        overlay = m_state == Off ? QStringLiteral("未下载") : QStringLiteral("下载中…");
        overlay_color = QColor(42, 42, 48, 165);
    } else if (m_state == Update) {
        overlay = QStringLiteral("有更新");
        overlay_color = QColor(230, 162, 60, 90);
        overlay_size = 10;
        overlay_alpha = 235;
    }
    if (!overlay.isEmpty()) {
        p.fillRect(cover, overlay_color);
        QFont f(QStringLiteral("Microsoft YaHei"));
        f.setPointSize(overlay_size);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255, overlay_alpha));
        p.drawText(cover, Qt::AlignCenter, overlay);
    }
    p.restore();

    QColor border;
    switch (m_state) {
    case Off:
        // Off is the one state whose border colour reacts to hovering; the others show it by the
        // thicker line alone.
        border = QColor(m_hover ? QStringLiteral("#5a5a66") : QStringLiteral("#34343e"));
        break;
    case Downloading:
        border = QColor(QStringLiteral("#4a90d9"));
        break;
    case Normal:
        border = QColor(QStringLiteral("#4CAF50"));
        break;
    case Update:
        border = QColor(QStringLiteral("#e6a23c"));
        break;
    }
    const qreal w = m_hover ? 2 : 1;
    p.setPen(QPen(border, w));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half its width keeps the whole line inside the
    // card: 0.5 for the normal line, 1 when hovered.
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 12, 12);
}

void SoftwareCard::mouseDoubleClickEvent(QMouseEvent *)
{
    // Emitted in every state; what a double-click does is left to the receiver.
    emit double_clicked(this);
}

void SoftwareCard::contextMenuEvent(QContextMenuEvent *event)
{
    // Non-blocking: the menu deletes itself after an action or when it closes.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString &t : menu_texts()) {
        // The text is captured by value because popup returns at once, and the action fires after
        // this loop has ended.
        menu->addAction(t, this, [this, t] { trigger_menu_action(t); });
        if (t == QString::fromUtf8(MENU_DOWNLOAD))
            menu->addSeparator();
    }
    menu->popup(event->globalPos());
}

void SoftwareCard::enterEvent(QEvent *)
{
    m_hover = true;
    update();
}

void SoftwareCard::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

} // namespace vexlo
