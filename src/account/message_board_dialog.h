// MessageBoardDialog: the message board. Pages of comments with their replies, a new message with
// emoji and uploaded pictures, replies to any comment. Guests read; posting asks them to log in.
// Every request runs on a BackgroundCall owned by the dialog, so closing the dialog drops whatever
// is still on its way. Open it with open_message_board (window-modal, no nested event loop).
#pragma once

#include "emoji_picker.h"
#include "login_dialog.h"
#include "message_render.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vexlo::account {

class MsgBrowser;
struct UploadProgress;

// The box folders of the board ("用户图标/msg_cache", "用户图标/emoji"), created on first use.
QString board_cache_dir();
QString board_emoji_dir();
// Copies the emoji pictures that come with the program into the emoji folder where missing (worker
// thread). Returns how many files were copied.
int install_emoji(const QString &from_dir, const QString &to_dir);
// Where the program's own emoji pictures are: "emoji" beside the executable.
QString bundled_emoji_dir();

class MessageBoardDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MessageBoardDialog(QWidget *parent = nullptr);
    ~MessageBoardDialog() override;

    void load_page(int page);
    void submit_post();
    void start_reply(const QString &id, const QString &reply_address, const QString &name);
    void submit_reply();
    void cancel_reply();
    void open_emoji_picker();
    void insert_emoji(const QString &name);
    void choose_picture();
    void upload_picture(const QString &path);

    // The parts and the state (tests).
    QLabel *banner() const { return m_banner; }
    QPlainTextEdit *input() const { return m_input; }
    QPushButton *submit_button() const { return m_submit; }
    QLabel *length_label() const { return m_length; }
    QPushButton *emoji_button() const { return m_emoji_button; }
    QPushButton *picture_button() const { return m_picture_button; }
    QWidget *reply_bar() const { return m_reply_bar; }
    QLabel *reply_label() const { return m_reply_label; }
    QPlainTextEdit *reply_input() const { return m_reply_input; }
    QPushButton *reply_submit_button() const { return m_reply_submit; }
    MsgBrowser *view() const { return m_view; }
    QPushButton *prev_button() const { return m_prev; }
    QPushButton *next_button() const { return m_next; }
    QPushButton *refresh_button() const { return m_refresh; }
    QProgressBar *upload_bar() const { return m_upload_bar; }
    EmojiPicker *emoji_picker() const { return m_picker.data(); }
    int page() const { return m_page; }
    QString post_url() const { return m_post_url; }
    bool busy() const { return m_list_running || m_post_running || m_upload_running; }
    const std::vector<CommentNode> &roots() const { return m_roots; }
    // Rendering with the current tree (after pictures arrived, after a resize).
    void render();

Q_SIGNALS:
    // After each answer of the list (tests wait for it).
    void page_loaded(bool ok);
    void post_finished(bool ok);
    void upload_finished(bool ok);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build_ui();
    void load_banner();
    void show_banner();
    void list_done(int seq, int page, const QVariant &result, const QString &error);
    void set_view_message(const QString &html);
    void prefetch();
    void fetch_next_picture();
    // The token comes from memory, or (right after start) once the keyring has answered.
    void submit_post_with(const QString &token);
    void open_reply_bar(const QString &id, const QString &reply_address, const QString &name);
    void open_picture_chooser();
    void upload_picture_with(const QString &token, const QString &path);
    void send_post(const QString &token, const QString &text, const QString &parent_id, const QString &url,
                   bool is_reply);
    void ask_login();
    void show_length();
    RenderContext render_context() const;

    QLabel *m_banner = nullptr;
    QPlainTextEdit *m_input = nullptr;
    QPushButton *m_emoji_button = nullptr;
    QPushButton *m_picture_button = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_length = nullptr; // "used/limit" of the message being written
    QWidget *m_reply_bar = nullptr;
    QLabel *m_reply_label = nullptr;
    QPlainTextEdit *m_reply_input = nullptr;
    QPushButton *m_reply_submit = nullptr;
    QPushButton *m_reply_cancel = nullptr;
    MsgBrowser *m_view = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_refresh = nullptr;
    QProgressBar *m_upload_bar = nullptr;
    QPointer<EmojiPicker> m_picker;
    QPointer<LoginDialog> m_login;

    QString m_base;
    QString m_cache_dir;
    QString m_emoji_dir;
    int m_page = 1;
    QString m_post_url;
    bool m_has_more = false;
    QString m_reply_id;
    QString m_reply_url;
    std::vector<CommentNode> m_roots;
    bool m_have_page = false;
    int m_list_seq = 0;
    bool m_list_running = false;
    bool m_post_running = false;
    bool m_upload_running = false;
    QPixmap m_banner_picture;
    QTimer m_render_timer;
    QTimer m_upload_poll;
    std::shared_ptr<UploadProgress> m_upload_progress;
    QStringList m_picture_queue;
    QSet<QString> m_pictures_seen; // queued, fetched or failed in this dialog
    int m_pictures_running = 0;
};

// Opens the message board over `parent` (window-modal) and returns it; it deletes itself on close.
QWidget *open_message_board(QWidget *parent);

} // namespace vexlo::account
