// Wrapping layout used by the library grid and the home page.
#include "flow_layout.h"

#include <QVariant>
#include <QWidget>
#include <QWidgetItem>

namespace vexlo {

FlowLayout::FlowLayout(QWidget *container, int margin, int spacing) : QLayout(container), m_spacing(spacing)
{
    if (container)
        setContentsMargins(margin, margin, margin, margin);
    else
        setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt() hands over ownership, so each item is deleted here; a widget item does not delete
    // its widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return m_items.size();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    // Drops cached size information so that the remaining items are placed again.
    invalidate();
    return item;
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    if (!widget)
        return;
    // Makes the container the widget's parent; the item created next only refers to the widget and
    // does not own it.
    addChildWidget(widget);
    auto *item = new QWidgetItem(widget);
    if (index < 0 || index > m_items.size())
        m_items.append(item);
    else
        m_items.insert(index, item);
    invalidate();
}

void FlowLayout::removeWidget(QWidget *widget)
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->widget() == widget) {
            // The list changes here, so the loop must not go on with its old indexes.
            delete m_items.takeAt(i);
            invalidate();
            return;
        }
    }
}

int FlowLayout::spacing() const
{
    return m_spacing;
}

void FlowLayout::setSpacing(int spacing)
{
    m_spacing = spacing;
    invalidate();
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // A dry run at the origin: no item moves, and only the width affects the result.
    return do_layout(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The widest and the tallest minimum, possibly from different items: enough for one item per
    // row, not for the height of all rows.
    for (QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle that geometry() reports.
    QLayout::setGeometry(rect);
    do_layout(rect, false);
}

QSize FlowLayout::item_size(QLayoutItem *item)
{
    // Cards have a fixed size; asking Qt for their hints would go through their whole layout.
    if (QWidget *w = item->widget()) {
        const QVariant cw = w->property("card_width");
        const QVariant ch = w->property("card_height");
        // Both properties are required; with just one, the size hint decides. A bookmark card
        // gives 170 x 64 here, even though it may grow to 220 x 76.
        if (cw.isValid() && ch.isValid())
            return QSize(cw.toInt(), ch.toInt());
    }
    return item->sizeHint();
}

int FlowLayout::do_layout(const QRect &rect, bool measure_only) const
{
    const QMargins m = contentsMargins();
    // Positions are relative to the container, which the layout always fills; the usable width is
    // compared with x that starts at the left margin, so a row ends one left margin short.
    const int usable = rect.width() - m.left() - m.right();
    // With width 400, margins and spacing 8 and cards of 170 x 64, `usable` is 384. Cards start at
    // x 8 and 186; a third would end at 364 + 170 = 534, so it goes to x 8, y 80. The height is
    // then 80 + 64 + 8 = 152.
    int x = m.left();
    int y = m.top();
    int row_height = 0;
    for (QLayoutItem *item : m_items) {
        const QSize size = item_size(item);
        // A row that is still empty takes its item however wide it is, so an oversized item does
        // not leave a blank row above it.
        if (x + size.width() > usable && row_height > 0) {
            x = m.left();
            y += row_height + m_spacing;
            row_height = 0;
        }
        if (!measure_only)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + m_spacing;
        // The tallest item so far decides where the next row starts.
        row_height = qMax(row_height, size.height());
    }
    return y + row_height - rect.y() + m.bottom();
}

} // namespace vexlo
