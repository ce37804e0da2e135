// The page of a "remote_html" column: one remote HTML document (by default the product site's
// update log), fetched in the background, with a local fallback file and a refresh button.
#pragma once

#include "core/nav_model.h"

#include <QWidget>

class QPushButton;

namespace vexlo {

class HtmlView;

// What the page shows for a fetched body: the body when it is not blank, else the "nothing here"
// paragraph; either is replaced by the local fallback file's text when it says "暂无内容" and the
// file exists.
QString remote_page_result(const QByteArray &body, bool fetched, const QString &fallback_file);

class RemoteHtmlPage : public QWidget
{
    Q_OBJECT
public:
    explicit RemoteHtmlPage(const NavItemPtr &nav, const QString &box_dir = QString(), QWidget *parent = nullptr);

    HtmlView *view() const { return m_view; }
    // Fetches the document again; the old content stays until the new result arrives.
    void refresh();
    Q_INVOKABLE void filter_by_text(const QString &) {}

Q_SIGNALS:
    void loaded(const QString &html);

private:
    NavItemPtr m_nav;
    QString m_box_dir;
    HtmlView *m_view = nullptr;
    QPushButton *m_refresh = nullptr;
};

} // namespace vexlo
