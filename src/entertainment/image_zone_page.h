// The image zone page: a two-column waterfall of the pictures of the newest gallery articles that
// scrolls slowly by itself (up to 80 pictures), and the full-screen viewer a click opens.
//
// Memory stays small however many pictures there are: a cell holds its picture only while it is
// near the visible part of the page, and every picture is decoded off the GUI thread at the size it
// is shown at (the 800 px thumbnail for a cell, the screen size for the viewer).
#pragma once

#include "core/nav_model.h"
#include "image_zone.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace vexlo::games {

class ImageZoneWorker;

// One picture of the waterfall (painted).
class ImageCell : public QWidget
{
    Q_OBJECT
public:
    ImageCell(int index, const QString &source, int width, int height, QWidget *parent = nullptr);
    ~ImageCell() override;
    int index() const { return m_index; }
    QString source() const { return m_source; }
    void set_source(const QString &source);
    bool placeholder() const { return m_source.isEmpty(); }
    bool loaded() const { return !m_pixmap.isNull(); }
    // Decodes the picture (off the GUI thread) unless it is held or on its way.
    void load();
    // Lets the picture go.
    void unload();

Q_SIGNALS:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int m_index;
    QString m_source;
    QPixmap m_pixmap;
    std::shared_ptr<std::atomic_bool> m_wanted;
    bool m_hover = false;
};

// The full-screen viewer: Left/Right step through every picture (wrapping), Escape closes, mouse
// clicks do nothing.
class ImageViewerDialog : public QDialog
{
    Q_OBJECT
public:
    ImageViewerDialog(const QJsonArray &records, int index, QWidget *parent = nullptr);
    int current() const { return m_index; }
    QLabel *picture_label() const { return m_picture; }
    QSize picture_box() const { return m_box; }
    void show_index(int index);

Q_SIGNALS:
    void picture_shown(int index);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QJsonArray m_records;
    int m_index = 0;
    QSize m_box;
    QLabel *m_picture = nullptr;
    int m_request = 0;
};

class ImageZonePage : public QWidget
{
    Q_OBJECT
public:
    ImageZonePage(const NavItemPtr &nav, const SyncEnv &env, QWidget *parent = nullptr);
    ~ImageZonePage() override;

    Q_INVOKABLE void filter_by_text(const QString &) {}

    const QJsonArray &records() const { return m_records; }
    // Shows these records (what data_ready does); sizes are measured off the GUI thread first.
    void set_records(const QJsonArray &records);
    void apply_image(const QString &url, const QString &local);
    int column_width() const { return m_column_width; }
    QList<ImageCell *> cells() const { return m_cells; }
    // The column (0 or 1) each cell went to, in list order.
    QVector<int> columns() const { return m_assignment; }
    bool auto_scroll_allowed() const { return m_auto_allowed; }
    bool auto_scroll_running() const;
    QScrollArea *scroll_area() const { return m_scroll; }
    int loaded_cells() const;
    void open_viewer(int index);
    QPointer<ImageViewerDialog> viewer() const { return m_viewer; }

Q_SIGNALS:
    void rebuilt();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void enterEvent(QEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void rebuild();
    void update_visible();
    void update_auto_scroll();
    void step_auto_scroll();
    QString shown_source(const QJsonObject &record) const;

    NavItemPtr m_nav;
    SyncEnv m_env;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_cols[WATERFALL_COLUMNS] = {nullptr, nullptr};
    QJsonArray m_records;
    QHash<QString, QSize> m_sizes; // shown source → its size fitted into 800 × 800
    QList<ImageCell *> m_cells;
    QVector<int> m_assignment;
    int m_column_width = 200;
    int m_measure_generation = 0;
    bool m_auto_allowed = true;
    bool m_mouse_inside = false;
    bool m_shown_once = false;
    QTimer *m_auto = nullptr;
    QPointer<ImageZoneWorker> m_worker;
    QPointer<ImageViewerDialog> m_viewer;
};

} // namespace vexlo::games
