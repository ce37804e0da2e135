// The image editor: crop, lasso, eraser, pen and colour-to-transparent on one image, with zoom,
// bounded undo and saving under a new name. The display works on a display-sized copy: strokes
// are painted on the image and on that copy, so a mouse move never rescales the whole image.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QVector>

class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace vexlo {

class EditorCanvas;

class ImageEditorDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char *MODE_CROP = "crop";
    static constexpr const char *MODE_LASSO = "lasso";
    static constexpr const char *MODE_ERASE = "erase";
    static constexpr const char *MODE_DRAW = "draw";
    static constexpr const char *MODE_TRANS = "transparent";

    // Opens the editor window-modally (no nested event loop). Null, with nothing shown, when the
    // image cannot be read.
    static ImageEditorDialog *open_editor(const QString &src_path, QWidget *parent);

    ImageEditorDialog(const QString &src_path, const QImage &image, QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    int history_size() const { return m_history.size(); }
    QString mode() const { return m_mode; }
    void set_mode(const QString &mode);
    void set_zoom(double zoom); // 0 = fit
    double zoom() const { return m_zoom; }
    // Displayed width / image width.
    double ratio() const;
    EditorCanvas *canvas() const { return m_canvas; }
    void set_brush_size(int px);
    void set_tolerance(int value);
    void set_pen_color(const QColor &c) { m_pen = c; }
    void undo();
    // Writes the image to `path` in the format its extension names (JPEG without alpha).
    bool save_to(const QString &path, QString *error);
    static constexpr int MAX_UNDO = 20;

    // Mouse handling of the canvas (screen coordinates of the displayed image).
    void canvas_press(QPoint pos);
    void canvas_move(QPoint pos);
    void canvas_release(QPoint pos);
    void canvas_wheel(int delta);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void push_history();
    void refresh_display();
    void update_mode_controls();
    void paint_at(QPoint screen, bool first);
    QPoint to_image(QPoint screen, bool *inside) const;
    void ask_save();

    QString m_src;
    QImage m_image;
    QVector<QImage> m_history;
    QString m_mode = QString::fromLatin1(MODE_CROP);
    int m_brush = 20;
    QColor m_pen = QColor(255, 0, 0);
    int m_tolerance = 30;
    double m_zoom = 0;
    bool m_drawing = false;
    bool m_has_last = false;
    QPoint m_last;
    QPoint m_press;
    QRect m_selection;
    QVector<QPoint> m_lasso;

    EditorCanvas *m_canvas = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_zoom_label = nullptr;
    QLabel *m_hint = nullptr;
    QSpinBox *m_brush_spin = nullptr;
    QSpinBox *m_tolerance_spin = nullptr;
    QPushButton *m_color_button = nullptr;
    QList<QWidget *> m_brush_row, m_color_row, m_tolerance_row;
    QList<QPushButton *> m_mode_buttons;
    friend class EditorCanvas;
};

// The displayed image with the selection drawn over it.
class EditorCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit EditorCanvas(ImageEditorDialog *dialog);
    void set_display(const QImage &display);
    QImage &display() { return m_display; }
    const QImage &display() const { return m_display; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    ImageEditorDialog *m_dialog;
    QImage m_display;
};

} // namespace vexlo
