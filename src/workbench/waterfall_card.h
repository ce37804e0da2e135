// One cover card of a waterfall tab: the cover picture (16:9) over a 48 px title bar.
#pragma once

#include "workbench/workbench_data.h"

#include <QPixmap>
#include <QWidget>

namespace vexlo::workbench {

class WaterfallCard : public QWidget
{
    Q_OBJECT
public:
    explicit WaterfallCard(QWidget *parent = nullptr);

    // Width w, height w / (16/9) rounded down plus the title bar.
    void set_card_width(int width);
    void set_post(const DlcRecord &post);
    void set_cover_path(const QString &path);
    const DlcRecord &post() const { return m_post; }

    static int height_for_width(int width);
    static constexpr int TITLE_BAR = 48;

signals:
    void clicked(const vexlo::workbench::DlcRecord &post);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    DlcRecord m_post;
    bool m_has_post = false;
    int m_width = 256;
    QPixmap m_scaled; // dropped whenever the post, the cover or the size changes
};

} // namespace vexlo::workbench
