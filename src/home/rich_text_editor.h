// RichTextEditor: a formatting toolbar over a rich-text edit box, with links, pictures (from a file,
// an address or the clipboard) and videos, an editing window and a full-screen mode.
//
// Qt's rich text shows neither iframes nor video elements and drops them when it reads HTML, so a
// video becomes a visible card (its kind and address, both a link) that is ordinary rich text and
// survives toHtml() and every later load. Pictures are copied into the box directory and referenced
// relative to it, so that the box can move; a picture wider than the editor is shown scaled, the
// file keeps its size. Everything spliced into HTML is escaped.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QUrl>

class QAction;
class QFontComboBox;
class QLineEdit;
class QSpinBox;
class QToolBar;

namespace vexlo {

namespace rich_text {

// The player address a video address is shown with: the YouTube embed player for YouTube and its
// short links, the Bilibili player page for an address with a BV or av number, the address itself
// for a direct video file (.mp4, .webm, .mov, .avi); empty for anything else. `kind` receives a
// short name of the source ("YouTube", "Bilibili", "视频文件").
QString video_player_url(const QString &address, QString *kind = nullptr);
// The card standing for a video: a framed block with "🎬 <title>" and the address, both links.
QString video_card_html(const QString &title, const QString &address);
// The inside of the card (title and address lines).
QString video_card_body_html(const QString &title, const QString &address);
// The card title for an address ("YouTube 视频", "视频文件 · a.mp4"); empty when it is no video.
QString video_card_title(const QString &address);
// What the video dialog inserts for an address: a card for a recognised video, else a paragraph
// with a link reading "🎬 视频链接: " (or "📺 视频链接: " for a Bilibili page without a number).
QString video_insert_html(const QString &address);
// Replaces every iframe, video and embed element of `html` by a card with its source address, so
// that nothing the user inserted disappears when Qt reads the HTML.
QString substitute_video_embeds(const QString &html);
// An anchor whose target and text are the address, in the link colour.
QString link_html(const QString &address);

// The box-relative folder pictures are copied into: "用户图片/<yyyyMMdd>".
QString picture_folder_relative();
// Copies a picture file into that folder under a new name (its extension kept when it is a picture
// extension). Returns the path relative to the box directory, or "" with `error` set.
QString copy_picture_into_box(const QString &file, QString *error = nullptr);
// Writes image data (pasted or downloaded) there; the format is kept when it is one of png, jpg,
// gif, webp, bmp, else PNG is written. Returns the relative path or "".
QString store_picture_data(const QByteArray &data, QString *error = nullptr);
QString store_picture_image(const QImage &image, QString *error = nullptr);
// `html` with every relative picture source made absolute against the box directory, for views
// that cannot be told a base address (labels).
QString resolve_box_pictures(const QString &html);
// The URL relative resources of an editor's document are resolved against: the box directory.
QUrl box_base_url();

} // namespace rich_text

// The edit box: takes pictures from the clipboard and from dropped files into the box, and opens
// links (http/https only) on Ctrl+click, or on a plain click while read-only.
class RichTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit RichTextEdit(QWidget *parent = nullptr);

    // Inserts a picture stored in the box (relative path) at the cursor, scaled for display when
    // wider than the edit box.
    void insert_box_picture(const QString &relative);

Q_SIGNALS:
    // A picture could not be stored; the text says why.
    void picture_failed(const QString &message);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class RichTextEditor : public QWidget
{
    Q_OBJECT
public:
    // Normal: the whole toolbar. Window and FullScreen are the two larger editing modes: no video
    // and mode buttons; FullScreen ends with "✕ 退出全屏".
    enum class Mode { Normal, Window, FullScreen };

    explicit RichTextEditor(QWidget *parent = nullptr, Mode mode = Mode::Normal);
    ~RichTextEditor() override;

    void setHtml(const QString &html);
    QString toHtml() const;
    void setPlainText(const QString &text);
    QString toPlainText() const;
    void clear();
    // Read-only also hides the toolbar.
    void setReadOnly(bool read_only);
    bool isReadOnly() const;

    RichTextEdit *edit() const { return m_edit; }
    QToolBar *toolbar() const { return m_toolbar; }
    QFontComboBox *font_box() const { return m_font; }
    QSpinBox *size_box() const { return m_size; }
    // A toolbar action by its tooltip ("加粗", "插入链接", …); null when absent in this mode.
    QAction *action(const QString &tooltip) const;

    // The toolbar's operations, callable without their dialogs.
    void toggle_bold();
    void toggle_italic();
    void toggle_underline();
    void set_text_colour(const QColor &c);
    void set_background_colour(const QColor &c);
    void make_list(bool numbered);
    void insert_link(const QString &address);
    // Copies the file into the box and inserts it; false (and a message) when it cannot be read.
    bool insert_picture_file(const QString &file);
    // Downloads the picture (http/https only) into the box, then inserts it where the cursor was.
    void insert_picture_url(const QString &address);
    void insert_video(const QString &address);
    void clear_format();

    // The dialogs of the toolbar, opened without blocking; returned for tests.
    QDialog *open_link_dialog();
    QDialog *open_picture_url_dialog();
    QDialog *open_video_dialog();
    QDialog *open_picture_file_dialog();
    // The editing window ("应用" copies back) and the full-screen view (leaving copies back).
    QDialog *open_window_editor();
    QDialog *open_fullscreen_editor();
    QDialog *window_editor() const { return m_window; }

    // The last message shown to the user (a failed picture, a refused address); for tests.
    QString last_message() const { return m_last_message; }

Q_SIGNALS:
    // A larger editing mode asks to leave (the full-screen exit button).
    void exit_requested();
    // The HTML changed through a larger editing mode.
    void content_applied();

private:
    void build_toolbar();
    void merge_format(const QTextCharFormat &format);
    void sync_format(const QTextCharFormat &format);
    void tell(const QString &message);
    QDialog *make_child_editor(Mode mode);

    Mode m_mode;
    QToolBar *m_toolbar = nullptr;
    RichTextEdit *m_edit = nullptr;
    QFontComboBox *m_font = nullptr;
    QSpinBox *m_size = nullptr;
    QAction *m_bold = nullptr;
    QAction *m_italic = nullptr;
    QAction *m_underline = nullptr;
    QPointer<QDialog> m_window;
    QString m_last_message;
};

// "插入视频": the address row, the hint and 取消 / 确定.
class VideoUrlDialog : public QDialog
{
    Q_OBJECT
public:
    explicit VideoUrlDialog(QWidget *parent = nullptr);
    QLineEdit *address_edit() const { return m_address; }
    QString address() const;

private:
    QLineEdit *m_address = nullptr;
};

} // namespace vexlo
