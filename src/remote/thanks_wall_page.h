// The supporters wall: the supporter list published by the content server as a script
// ("VXLO_SUPPORTERS = [...]" in relaxed JSON), shown as cards in a three-column grid over a brick
// texture, slowly scrolling by itself.
#pragma once

#include <QFrame>
#include <QJsonArray>
#include <QWidget>

class QGridLayout;
class QPushButton;
class QScrollArea;
class QTimer;

namespace vexlo {

// The supporter array of a supporters script, or an empty array when it cannot be read.
QJsonArray parse_supporters_script(const QByteArray &body);
// Downloads and parses "<content_base>/supporters.js" (blocking: call it off the GUI thread).
QJsonArray fetch_supporters(const QString &content_base);

class ThanksCard : public QFrame
{
    Q_OBJECT
public:
    ThanksCard(const QString &name, const QString &date, QWidget *parent = nullptr);
    QString shown_name() const { return m_name; }

private:
    QString m_name;
};

class ThanksWallPage : public QWidget
{
    Q_OBJECT
public:
    // Starts loading at once; `box_dir` holds "user_ico/xie.jpeg" (empty: the program's box directory).
    explicit ThanksWallPage(const QString &content_base, const QString &box_dir = QString(),
                            QWidget *parent = nullptr);
    ~ThanksWallPage() override;

    void toggle_auto();
    bool auto_scrolling() const;
    // Rebuilds the grid for a supporter list (what the background load delivers).
    void render(const QJsonArray &entries);
    QGridLayout *grid() const { return m_grid; }

Q_SIGNALS:
    void rendered(int cards);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void set_auto(bool on);

    QPixmap m_texture;
    QGridLayout *m_grid = nullptr;
    QScrollArea *m_scroll = nullptr;
    QPushButton *m_toggle = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace vexlo
