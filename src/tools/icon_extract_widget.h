// "iconextract": takes an executable (dropped on the card or chosen in the dialog), extracts its
// largest icon with our own resource reader and saves it at a chosen size as ICO or PNG. Keeps its
// last result in memory only.
#pragma once

#include "home/base_content_widget.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace vexlo {

// The first local file of a drag whose name ends in ".exe" (any case), or "".
QString first_exe_in(const QMimeData *mime);
// "<folder>/<name without extension>_icon.<ico|png>" beside the executable.
QString proposed_icon_path(const QString &exe_path, bool ico);
// Saves `icon` for the size choice: an ICO (one image per size, reduced from a 256 px copy) or a
// PNG at the chosen side (128 for all sizes). False with `error` set on failure.
bool save_icon(const QPixmap &icon, const QString &size_choice, bool ico, const QString &path,
               QString *error);

class IconExtractDialog : public QDialog
{
    Q_OBJECT
public:
    IconExtractDialog(const QString &exe_path, QWidget *parent = nullptr);

    QComboBox *size_box() const { return m_size; }
    QComboBox *format_box() const { return m_format; }
    QLabel *preview_label() const { return m_preview; }
    QPushButton *save_button() const { return m_save; }
    QString exe_path() const { return m_exe; }
    QPixmap icon() const { return m_icon; }
    void set_exe(const QString &path);
    // Extracts the executable's icon at the chosen size; true on success.
    bool extract();
    // Writes the icon to `path` in the chosen format; reports the result in a message box.
    bool save_to(const QString &path);

signals:
    void exe_chosen(const QString &path);
    void icon_saved(const QString &path);

private:
    void ask_save_path();

    QLabel *m_name = nullptr;
    QComboBox *m_size = nullptr;
    QComboBox *m_format = nullptr;
    QLabel *m_preview = nullptr;
    QPushButton *m_save = nullptr;
    QString m_exe;
    QPixmap m_icon;
};

class IconExtractWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "iconextract";
    static constexpr const char *DISPLAY_NAME = "🎨 提取EXE图标";
    static constexpr const char *ICON = "🎨";

    using BaseContentWidget::BaseContentWidget;

    QLabel *preview() const { return m_preview; }
    QString last_exe() const { return m_last_exe; }
    QPixmap last_icon() const { return m_last_icon; }
    IconExtractDialog *dialog() const { return m_dialog; }
    // What a drop of this executable does: extract and show; true on success.
    bool take_exe(const QString &path);
    IconExtractDialog *open_dialog();
    void refresh_theme() override;

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void show_icon(const QPixmap &pm);

    QLabel *m_preview = nullptr;
    QString m_last_exe;
    QPixmap m_last_icon;
    bool m_success = false;
    QPointer<IconExtractDialog> m_dialog;
};

} // namespace vexlo
