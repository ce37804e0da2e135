// "qrcode": a card preview that opens a dialog turning a text or link into a QR code PNG (with an
// optional logo) saved in the user image folder. Keeps its last result in memory only.
#pragma once

#include "home/base_content_widget.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexlo {

// "<box>/用户图片".
QString qr_default_save_dir();
// "<box>/user_ico/生成二维码.png" when that file exists, else "".
QString qr_default_logo();

class QRCodeDialog : public QDialog
{
    Q_OBJECT
public:
    QRCodeDialog(const QString &content, const QString &last_image, QWidget *parent = nullptr);

    QLineEdit *content_edit() const { return m_edit; }
    QLabel *status_label() const { return m_status; }
    QLabel *preview_label() const { return m_preview; }
    QString save_dir() const { return m_save_dir; }
    void set_save_dir(const QString &dir);
    QString logo_path() const { return m_logo; }
    void set_logo_path(const QString &path);
    // Generates, shows and saves the code for the current content; true on success.
    bool generate();

signals:
    void generated(const QString &content, const QString &image_path);

private:
    void set_status(const QString &text, const char *colour);
    void show_image(const QString &path);

    QLineEdit *m_edit = nullptr;
    QLabel *m_dir_label = nullptr;
    QLabel *m_logo_label = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_status = nullptr;
    QString m_save_dir;
    QString m_logo;
};

class QRCodeWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "qrcode";
    static constexpr const char *DISPLAY_NAME = "📱 生成二维码";
    static constexpr const char *ICON = "📱";

    using BaseContentWidget::BaseContentWidget;

    QLabel *preview() const { return m_preview; }
    QString last_content() const { return m_last_content; }
    QString last_image() const { return m_last_image; }
    QRCodeDialog *dialog() const { return m_dialog; }
    // Opens the working dialog (window-modal, without a nested event loop).
    QRCodeDialog *open_dialog();
    void refresh_theme() override;

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void show_result(const QString &content, const QString &path);

    QLabel *m_preview = nullptr;
    QString m_last_content;
    QString m_last_image;
    QPointer<QRCodeDialog> m_dialog;
};

} // namespace vexlo
