// One program of the software zone as a card: cover with picture and state overlay, name, status
// line and a progress bar while it downloads; double click and a context menu for its actions.
#pragma once

#include "software_catalog.h"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace vexlo {

class SoftwareCard : public QWidget
{
    Q_OBJECT
public:
    enum State { Off, Downloading, Normal, Update };

    explicit SoftwareCard(const SoftwareItem &item, QWidget *parent = nullptr);

    const SoftwareItem &item() const { return m_item; }
    SoftwareItem &item() { return m_item; }
    // "<category folder>/<program folder>": which program the card shows.
    QString item_key() const;

    State state() const { return m_state; }
    // `version` is the installed one (Normal) or the catalog's (Update).
    void set_state(State state, const QString &version = QString());
    bool is_ready() const { return m_state == Normal || m_state == Update; }

    void set_picture(const QString &path);
    bool has_picture() const { return !m_picture.isNull(); }
    void show_progress(qint64 received, qint64 total);
    void set_status_text(const QString &text);
    void hide_progress();
    QString status_text() const;
    bool progress_visible() const;

    // The context menu's actions, in order (for the menu and for tests).
    QStringList menu_texts() const;
    void trigger_menu_action(const QString &text);

Q_SIGNALS:
    void double_clicked(vexlo::SoftwareCard *card);
    void action_run(vexlo::SoftwareCard *card);
    void action_download(vexlo::SoftwareCard *card);
    void action_delete(vexlo::SoftwareCard *card);
    void action_open_dir(vexlo::SoftwareCard *card);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    SoftwareItem m_item;
    State m_state = Off;
    bool m_hover = false;
    QPixmap m_picture;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_bar = nullptr;
};

} // namespace vexlo
