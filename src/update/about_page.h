// The about column: product information with the version and an update check, the announcement
// centre, and the donation tab with three QR code cards.
#pragma once

#include "core/nav_model.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vexlo {

class ConfigManager;
class HtmlView;

// What the announcement tab shows and its status: the fetched page when it is not blank ("已更新"),
// else the local file, else the "no announcement" text ("暂无数据").
struct AnnouncementView
{
    QString html;
    QString status;
};
AnnouncementView announcement_view(const QByteArray &body, bool fetched, const QString &fallback_file);

// The QR box text of a donation card: empty when the picture loads, else the placeholder.
QString donation_placeholder(const QString &file);

class AboutPage : public QWidget
{
    Q_OBJECT
public:
    AboutPage(const NavItemPtr &nav, ConfigManager &config, const QString &box_dir = QString(),
              QWidget *parent = nullptr);

    void show_tab(int index);
    int current_tab() const;
    void refresh_announcements();
    void check_for_updates();
    QPushButton *update_button() const { return m_update_button; }
    HtmlView *announcement_view_widget() const { return m_announce; }
    QLabel *announcement_status() const { return m_status; }
    int announcement_fetches() const { return m_fetches; }

Q_SIGNALS:
    void announcements_shown(const QString &status);
    // The update check ended; `message` is what the user was told.
    void update_check_finished(bool has_update, const QString &message);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *build_about_tab();
    QWidget *build_announcement_tab();
    QWidget *build_donation_tab();

    NavItemPtr m_nav;
    ConfigManager &m_config;
    QString m_box;
    QPixmap m_background;
    QList<QPushButton *> m_tabs;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_update_button = nullptr;
    QPushButton *m_refresh_button = nullptr;
    QLabel *m_status = nullptr;
    HtmlView *m_announce = nullptr;
    int m_fetches = 0;
};

} // namespace vexlo
