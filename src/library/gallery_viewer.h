// The gallery viewer of gallery items: a grid of thumbnails and a single-image view with rotation
// and arrow-key navigation. Images are decoded off the GUI thread.
#pragma once

#include "core/nav_model.h"

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

class QLabel;
class QStackedWidget;

namespace vexlo {

class GalleryViewer : public QDialog
{
    Q_OBJECT

public:
    // `files` are the gallery's image files (see gallery_image_files); the dialog is top-level and
    // deletes itself when closed.
    GalleryViewer(ItemPtr item, const QStringList &files, QWidget *parent = nullptr);
    ~GalleryViewer() override;

    QStringList files() const { return m_files; }
    QList<QLabel *> thumbnails() const { return m_thumbs; }
    bool single_view_shown() const;
    int current_index() const { return m_index; }
    int rotation() const { return m_rotation; }
    QLabel *image_label() const { return m_view; }
    QLabel *counter_label() const { return m_counter; }

    // Shows image `index` in the single view, unrotated.
    void show_image(int index);
    void show_previous();
    void show_next();
    void rotate();
    void show_thumbnails();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void redraw();

    ItemPtr m_item;
    QStringList m_files;
    QStackedWidget *m_stack = nullptr;
    QList<QLabel *> m_thumbs;
    QLabel *m_view = nullptr;
    QLabel *m_counter = nullptr;
    int m_index = -1;
    int m_rotation = 0;
    // Decoded images by index while the dialog is open; failures are remembered too.
    QHash<int, QImage> m_images;
    QSet<int> m_failed;
    QSet<int> m_loading;
};

} // namespace vexlo
