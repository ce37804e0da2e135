// A wrapping layout: items are placed left to right and a new row starts when the width is used
// up. Cards report a fixed size through the properties `card_width` and `card_height` (a
// Q_PROPERTY or a dynamic property); the layout uses those instead of asking for size hints.
#pragma once

#include <QLayout>
#include <QList>

namespace vexlo {

class FlowLayout : public QLayout
{
public:
    // The margin is applied on all four sides only when a container is given; a layout made
    // without one has no margins until it is given some.
    explicit FlowLayout(QWidget *container = nullptr, int margin = 8, int spacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    // Out-of-range indexes give null.
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    // Adopts `widget` into the container and inserts it at `index` (appends when out of range).
    void insertWidget(int index, QWidget *widget);
    // Takes out (and deletes the layout item of) the first item holding `widget`; the widget stays.
    void removeWidget(QWidget *widget);

    int spacing() const;
    // Sets horizontal and vertical spacing alike.
    void setSpacing(int spacing);

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

    // The size the layout uses for an item: the widget's card size when it reports one, else the
    // item's size hint.
    static QSize item_size(QLayoutItem *item);

private:
    // Places the items in `rect` (or only measures) and returns the height used.
    int do_layout(const QRect &rect, bool measure_only) const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
};

} // namespace vexlo
