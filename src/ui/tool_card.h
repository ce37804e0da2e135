// The card of one library item, in an icon mode and a cover mode, with a corner badge for the
// item type; and the off-thread image loading that cards and viewers share.
#pragma once

#include "core/nav_model.h"

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace vexlo {

// Badge symbol of a content type; empty for types without a badge.
QString category_icon(const QString &content_type);

// How a loaded image is fitted to the requested size.
enum class ImageFit {
    // Keep the aspect ratio and fit inside the target size.
    KeepAspect,
    // Cards: an image of at most 64 x 64 is enlarged to fit 64 x 64, a larger one fits the target.
    CardIcon,
};

// Decodes `path` on a worker thread, scales it as `fit` says, and calls `done` on the GUI thread
// with the result (a null image when the file cannot be decoded). Nothing is called when `context`
// is destroyed first. Results are kept in a small process-wide cache keyed by file, modification
// time and target, so a rebuilt card gets its image at once (`done` may run before this returns).
void load_image_async(QObject *context, const QString &path, QSize target, ImageFit fit,
                      std::function<void(const QImage &)> done);

// A square child widget that paints the type badge in a card's image corner; ignores the mouse.
class CornerBadge : public QWidget
{
public:
    CornerBadge(QWidget *parent, const QString &symbol, int leg);
    QString symbol() const { return m_symbol; }
    int leg() const { return m_leg; }
    // Point size the symbol is drawn at.
    int symbol_point_size() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_leg;
};

class ToolCard : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int card_width READ card_width CONSTANT)
    Q_PROPERTY(int card_height READ card_height CONSTANT)

public:
    static constexpr int ICON_SIZE = 118;
    static constexpr int COVER_SIZE = 236;
    static constexpr int BADGE_LEG_ICON = 28;
    static constexpr int BADGE_LEG_COVER = 44;
    static constexpr int ICON_W = 130;
    static constexpr int ICON_H = 170;
    static constexpr int COVER_W = 250;
    static constexpr int COVER_H = 340;

    // `view_mode` is "icon" or "cover" (anything else is taken as "icon"). The card keeps the
    // live record and shows the item's icon_text until its image has been loaded.
    explicit ToolCard(ItemPtr item, const QString &view_mode = QStringLiteral("icon"),
                      QWidget *parent = nullptr);
    ~ToolCard() override;

    ItemPtr item() const { return m_item; }
    QString view_mode() const { return m_cover ? QStringLiteral("cover") : QStringLiteral("icon"); }
    int card_width() const;
    int card_height() const;
    // Side of the image square of this card's mode.
    int image_size() const;

    // The image file the card shows (icon_path, else the py/exe fallback), empty when none.
    QString image_source() const { return m_image_source; }
    // True once the image has been loaded and is shown (false while loading and when it failed).
    bool image_shown() const { return m_image_shown; }
    // True while the image is being decoded off the GUI thread; image_loaded follows.
    bool image_pending() const { return m_image_pending; }
    QLabel *image_label() const { return m_image; }
    QLabel *name_label() const { return m_name; }
    // Null in icon mode and for items without a note.
    QLabel *memo_label() const { return m_memo; }
    // Null for types without a badge.
    CornerBadge *badge() const { return m_badge; }

    // The image a card shows for an item: icon_path (relative paths from the box directory) when
    // it is a file; else py.ico for ".py"/".pyw" and exe.png for ".exe" paths, in "user_ico" of
    // the box directory's parent folder when that file exists; else empty.
    static QString image_source_for(const Item &item);

signals:
    // Left press in "double" click mode (not used for opening).
    void clicked(vexlo::ItemPtr item);
    // The open signal: a left double-click in "double" click mode, a left press in "single" mode.
    // The click mode is read from the configuration at each event.
    void double_clicked(vexlo::ItemPtr item);
    // Right click on the card, with the global position for a menu.
    void context_menu_requested(vexlo::ItemPtr item, QPoint global_pos);
    // The image load has finished: `shown` is false when the file could not be decoded.
    void image_loaded(bool shown);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void show_image(const QImage &image);
    bool single_click_mode() const;

    ItemPtr m_item;
    bool m_cover;
    QString m_image_source;
    bool m_image_shown = false;
    bool m_image_pending = false;
    QLabel *m_image = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_memo = nullptr;
    CornerBadge *m_badge = nullptr;
};

} // namespace vexlo
