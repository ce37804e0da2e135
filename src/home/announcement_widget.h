// "announcement": the product site's announcement page in a home widget, with a local fallback
// file and a refresh button.
#pragma once

#include "base_content_widget.h"

class QPushButton;

namespace vexlo {

class HtmlView;

// What the widget shows: the fetched page when it is not blank, else the local "announce.html",
// else the "no announcement" text.
QString announcement_result(const QByteArray &body, bool fetched, const QString &fallback_file);

class AnnouncementWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "announcement";
    static constexpr const char *DISPLAY_NAME = "📢 公告中心";
    static constexpr const char *ICON = "📢";

    using BaseContentWidget::BaseContentWidget;

    HtmlView *view() const { return m_view; }
    QPushButton *refresh_button() const { return m_refresh; }
    // Fetches the announcement again; the button stays disabled until the result is shown.
    void refresh();
    // Where the announcement is fetched from (tests point it at a local server).
    void set_address(const QString &address) { m_address = address; }

Q_SIGNALS:
    void loaded(const QString &html);

protected:
    void init_ui() override;

private:
    QString m_address;
    HtmlView *m_view = nullptr;
    QPushButton *m_refresh = nullptr;
};

} // namespace vexlo
