/*
 * Builds a page with three tabs (about, announcements, donations) over an optional background
 * picture and runs its two network actions. The constructor settles the box folder first, because
 * the tab builders read the version and pictures from it, then fills m_stack in the order of the
 * tab buttons. Opening the announcement tab or pressing its refresh button starts a fetch, whose
 * outcome goes through announcement_view to the HTML view and the status label. The update button
 * starts a check with an Updater of its own and stays disabled until check_done. Both actions
 * finish in callbacks on this page and end by emitting a signal with the outcome.
 */
#include "about_page.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "updater.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo {

namespace {

const char *const NO_ANNOUNCEMENT = "<div style=\"text-align:center; color:#999;\"><p>暂无公告</p>"
                                    "<p style=\"font-size:10px;\">请将 announce.html 上传到服务器</p></div>";

QLabel *styled_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(style);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A label that opens an address in the browser on a left click.
class LinkLabel : public QLabel
{
public:
    LinkLabel(const QString &text, const QUrl &url, QWidget *parent) : QLabel(text, parent), m_url(url)
    {
        setCursor(Qt::PointingHandCursor);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #111;"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The address is built from a configured base, so it is tested at the click; one that does
        // not pass does nothing.
        if (e->button() == Qt::LeftButton && is_openable_link(m_url))
            open_web_address(m_url, this);
        QLabel::mouseReleaseEvent(e);
    }

private:
    QUrl m_url;
};

} // namespace

// Picks the first source that has text: the fetched body, then the local file, then the built-in
// notice. Blank counts as missing, so a successful fetch of only spaces and newlines still moves
// on to the file. A body that came with a failed fetch is ignored. Text from the local file gets
// the same status as fetched text.
AnnouncementView announcement_view(const QByteArray &body, bool fetched, const QString &fallback_file)
{
    QString html;
    if (fetched)
        html = QString::fromUtf8(body);
    if (html.trimmed().isEmpty()) {
        QFile f(fallback_file);
        html = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    if (html.trimmed().isEmpty())
        return {QString::fromUtf8(NO_ANNOUNCEMENT), QStringLiteral("暂无数据")};
    return {html, QStringLiteral("已更新")};
}

// An empty result means that the picture can be shown; otherwise the result is the text to show in
// its place. A missing file gives two lines and a file that is not a readable image gives one, and
// build_donation_tab picks the font size by that line break. canRead() checks the format without
// decoding the picture.
QString donation_placeholder(const QString &file)
{
    if (!QFile::exists(file))
        return QStringLiteral("二维码\n（暂未提供）");
    QImageReader reader(file);
    return reader.canRead() ? QString() : QStringLiteral("二维码");
}

AboutPage::AboutPage(const NavItemPtr &nav, ConfigManager &config, const QString &box_dir, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_config(config), m_box(box_dir.isEmpty() ? get_app_dir() : box_dir)
{
    setObjectName(QStringLiteral("AboutPage"));
    // A name with a slash or backslash leaves m_background null, as does a picture that fails to
    // load; paintEvent then draws no background.
    const QString background =
        json_string(config.value(QStringLiteral("about_background")), QStringLiteral("about_bg.jpg"));
    // Only a plain file name inside user_ico is taken from the setting.
    if (!background.contains(QLatin1Char('/')) && !background.contains(QLatin1Char('\\')))
        m_background.load(m_box + QStringLiteral("/user_ico/") + background);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(20, 12, 20, 0);
    tabs->setSpacing(0);
    const QStringList names{QStringLiteral("关于软件"), QStringLiteral("公告中心"),
                            QStringLiteral("打赏支持")};
    // The index captured here is the page index in m_stack, so the names must stay in the order in
    // which the pages are added below.
    for (int i = 0; i < names.size(); ++i) {
        auto *b = new QPushButton(names.at(i), this);
        b->setCheckable(true);
        b->setFixedHeight(34);
        b->setStyleSheet(QStringLiteral("QPushButton { font-size: 15px; font-weight: bold; color: #555; "
                                        "background: rgba(255,255,255,0.7); "
                                        "border: 1px solid #ddd; padding: 0 18px; } "
                                        "QPushButton:checked { background: #4CAF50; color: white; }"));
        connect(b, &QPushButton::clicked, this, [this, i] { show_tab(i); });
        tabs->addWidget(b);
        m_tabs << b;
    }
    tabs->addStretch(1);
    lay->addLayout(tabs);
    // The tabs are built inside the stack: a tree moved to another parent afterwards is styled again.
    m_stack = new QStackedWidget(this);
    // The builders use m_stack as the parent of their pages, so it has to exist before they are
    // called.
    m_stack->addWidget(build_about_tab());
    m_stack->addWidget(build_announcement_tab());
    m_stack->addWidget(build_donation_tab());
    lay->addWidget(m_stack, 1);
    // The stack already shows its first page, so only the button needs marking. show_tab is not
    // called, and no announcement fetch starts until that tab is opened.
    m_tabs.first()->setChecked(true);
}

void AboutPage::paintEvent(QPaintEvent *event)
{
    if (!m_background.isNull()) {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is stretched to the whole page without keeping its aspect ratio.
        p.drawPixmap(rect(), m_background);
    }
    QWidget::paintEvent(event);
}

int AboutPage::current_tab() const
{
    return m_stack->currentIndex();
}

void AboutPage::show_tab(int index)
{
    // A click on a checkable button toggles it before this runs. Setting every button from the
    // index puts that right, so clicking the open tab leaves it checked.
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs.at(i)->setChecked(i == index);
    m_stack->setCurrentIndex(index);
    // Page 1 is the announcement tab. It is fetched again at each click on its button, even when
    // it is already open.
    if (index == 1)
        refresh_announcements();
}

QWidget *AboutPage::build_about_tab()
{
    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // setWidget() would move the body under the viewport anyway; starting it there avoids the
    // change of parent and the restyling that comes with it.
    auto *body = new QWidget(scroll->viewport());
    body->setObjectName(QStringLiteral("AboutBody"));
    // The selector limits the rule to the body itself, where a bare rule would reach its child
    // widgets too. Scroll area and body are transparent so that the picture drawn by paintEvent
    // shows through.
    body->setStyleSheet(QStringLiteral("QWidget#AboutBody { background: transparent; }"));
    auto *lay = new QVBoxLayout(body);
    lay->setContentsMargins(60, 40, 60, 40);
    lay->setSpacing(14);
    lay->addWidget(styled_label(QStringLiteral("Vexlo"),
                                QStringLiteral("font-size: 40pt; font-weight: bold; color: #0D47A1;"), body));
    auto *version = styled_label(QStringLiteral("版本 v") + app_version(m_box),
                                 QStringLiteral("font-size: 20pt; font-weight: bold; color: #1565C0;"), body);
    version->setObjectName(QStringLiteral("AboutVersion"));
    lay->addWidget(version);
    auto *features =
        styled_label(QStringLiteral("功能特性：\n• 三级导航系统\n• 组件化首页\n• 工具启动器 + EXE图标提取\n• "
                                    "书签管理 + 网站图标抓取\n"
                                    "• 远程系统\n\n基于 C++17 与 Qt 5 Widgets 构建，跨平台运行"),
                     QStringLiteral("font-size: 15pt; font-weight: bold; color: #263238;"), body);
    features->setWordWrap(true);
    lay->addWidget(features);
    lay->addWidget(styled_label(QStringLiteral("相关网站"),
                                QStringLiteral("font-size: 20pt; font-weight: bold; color: #0D47A1;"), body));
    const QString product = m_config.product_base();
    const QString content = m_config.content_base();
    lay->addWidget(new LinkLabel(QStringLiteral("🌐 官方网站"), QUrl(product + QStringLiteral("/")), body));
    lay->addWidget(new LinkLabel(QStringLiteral("📰 资讯中心"), QUrl(content + QStringLiteral("/")), body));
    lay->addWidget(new LinkLabel(QStringLiteral("📋 更新日志"),
                                 QUrl(product + QStringLiteral("/updates/updatelog.html")), body));
    m_update_button = new QPushButton(QStringLiteral("检查更新"), body);
    m_update_button->setObjectName(QStringLiteral("CheckUpdateButton"));
    m_update_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #2196F3; color: white; border: none; "
                       "padding: 8px 24px; border-radius: 4px; } "
                       "QPushButton:disabled { background: #9e9e9e; }"));
    connect(m_update_button, &QPushButton::clicked, this, &AboutPage::check_for_updates);
    lay->addWidget(m_update_button, 0, Qt::AlignCenter);
    lay->addWidget(styled_label(QStringLiteral("感谢使用 Vexlo · 让常用的工具触手可及"),
                                QStringLiteral("font-size: 13pt; font-weight: bold; color: #37474F;"), body));
    lay->addStretch(1);
    // The layout must be installed on the body before this call, or the scroll area may not show
    // it.
    scroll->setWidget(body);
    return scroll;
}

QWidget *AboutPage::build_announcement_tab()
{
    auto *tab = new QWidget(m_stack);
    auto *lay = new QVBoxLayout(tab);
    lay->setContentsMargins(20, 8, 20, 8);
    lay->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("公告中心"), tab);
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #0D47A1;"));
    head->addWidget(title);
    m_refresh_button = new QPushButton(QStringLiteral("刷新公告"), tab);
    m_refresh_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #2196F3; color: white; border: none; "
                       "padding: 4px 14px; border-radius: 4px; } "
                       "QPushButton:disabled { background: #ccc; }"));
    connect(m_refresh_button, &QPushButton::clicked, this, &AboutPage::refresh_announcements);
    head->addWidget(m_refresh_button);
    m_status = new QLabel(tab);
    m_status->setObjectName(QStringLiteral("AnnouncementStatus"));
    m_status->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    head->addWidget(m_status);
    head->addStretch(1);
    lay->addLayout(head);
    m_announce = new HtmlView(tab);
    m_announce->setStyleSheet(
        QStringLiteral("QTextBrowser { background: rgba(255,255,255,0.85); border-radius: 8px; "
                       "padding: 12px; font-size: 13px; }"));
    // Stands in until the first fetch, which show_tab starts when the tab is opened, has been
    // answered.
    m_announce->setHtml(QStringLiteral("<p style=\"text-align:center; color:#999;\">加载中...</p>"));
    lay->addWidget(m_announce, 1);
    return tab;
}

QWidget *AboutPage::build_donation_tab()
{
    auto *tab = new QWidget(m_stack);
    auto *lay = new QVBoxLayout(tab);
    lay->setContentsMargins(40, 20, 40, 20);
    lay->setSpacing(16);
    lay->addWidget(styled_label(QStringLiteral("🎁 打赏支持"),
                                QStringLiteral("font-size: 24pt; font-weight: bold; color: #E65100;"), tab));
    lay->addWidget(styled_label(QStringLiteral("您的每一份支持都是 Vexlo 持续更新的动力，感谢！"),
                                QStringLiteral("font-size: 14pt; color: #666;"), tab));
    auto *cards = new QHBoxLayout;
    // One stretch before the cards and one after each give four equal stretches around three
    // cards, which keeps them centred and evenly spaced.
    cards->addStretch(1);
    struct Card
    {
        const char *emoji;
        const char *title;
        const char *price;
        const char *file;
    };
    // The file names are looked up in user_ico of the box folder. An empty price marks the card
    // without a fixed amount.
    const Card defs[] = {{"🌅", "请我吃早餐", "¥ 9.99", "donate_breakfast.png"},
                         {"☀️", "请我吃午餐", "¥ 18.88", "donate_lunch.png"},
                         {"❤️", "随心赞赏", "", "donate_free.png"}};
    for (const Card &c : defs) {
        auto *card = new QFrame(tab);
        card->setObjectName(QStringLiteral("DonationCard"));
        card->setFixedSize(280, 380);
        card->setStyleSheet(
            QStringLiteral("QFrame#DonationCard { background: white; border: 1px solid #e0e0e0; "
                           "border-radius: 12px; }"));
        auto *cl = new QVBoxLayout(card);
        cl->setContentsMargins(16, 16, 16, 16);
        cl->setSpacing(8);
        auto *emoji =
            styled_label(QString::fromUtf8(c.emoji), QStringLiteral("font-size: 36pt; border: none;"), card);
        emoji->setFont(QFont(QStringLiteral("Segoe UI Emoji")));
        // One height for every symbol (their glyphs differ), so the cards' lines stay level.
        emoji->setFixedHeight(72);
        emoji->setAlignment(Qt::AlignCenter);
        cl->addWidget(emoji);
        cl->addWidget(styled_label(
            QString::fromUtf8(c.title),
            QStringLiteral("font-size: 16pt; font-weight: bold; color: #333; border: none;"), card));
        // Every card has its price line (empty for the free one), so the codes line up.
        auto *price = styled_label(
            QString::fromUtf8(c.price),
            QStringLiteral("font-size: 13pt; color: #FF5722; font-weight: bold; border: none;"), card);
        price->setMinimumHeight(price->fontMetrics().height() + 4);
        cl->addWidget(price);
        const QString file = m_box + QStringLiteral("/user_ico/") + QString::fromLatin1(c.file);
        auto *qr = new QLabel(card);
        qr->setObjectName(QStringLiteral("DonationQr"));
        qr->setFixedSize(200, 200);
        qr->setAlignment(Qt::AlignCenter);
        const QString placeholder = donation_placeholder(file);
        if (placeholder.isEmpty()) {
            // Fitting to 196 inside the 200 label leaves 2 pixels on each side, so the picture
            // does not cover the border.
            qr->setPixmap(QPixmap(file).scaled(196, 196, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            qr->setStyleSheet(
                QStringLiteral("border: 1px solid #eee; border-radius: 8px; background: #fafafa;"));
        } else {
            qr->setText(placeholder);
            // The two-line text for a missing file gets 9 pt, the single line for an unreadable
            // one 11 pt.
            const int pt = placeholder.contains(QLatin1Char('\n')) ? 9 : 11;
            qr->setStyleSheet(
                QStringLiteral("border: 1px solid #eee; border-radius: 8px; background: #fafafa; "
                               "color: #ccc; font-size: %1pt;")
                    .arg(pt));
        }
        cl->addWidget(qr, 0, Qt::AlignCenter);
        cl->addStretch(1);
        cards->addWidget(card);
        cards->addStretch(1);
    }
    lay->addLayout(cards);
    lay->addStretch(1);
    return tab;
}

void AboutPage::refresh_announcements()
{
    ++m_fetches;
    // Disabled here and enabled again in the callback, which runs the same steps for success and
    // failure, so a failed fetch does not leave the button dead.
    m_refresh_button->setEnabled(false);
    m_status->setText(QStringLiteral("加载中..."));
    // Captured by value below, because the callback runs after this method has returned.
    const QString fallback = m_box + QStringLiteral("/announce.html");
    const HttpRequest req = HttpRequest::get(
        QUrl(m_config.product_base() + QStringLiteral("/updates/announce.html")), HttpCaller::CmsList, 8000);
    HttpClient::start(req, this, [this, fallback](const HttpResult &r) {
        // There is no separate error branch: with r.ok false the body is ignored and
        // announcement_view turns to the local file or the notice.
        const AnnouncementView v = announcement_view(r.body, r.ok, fallback);
        m_announce->set_server_html(v.html);
        m_status->setText(v.status);
        m_refresh_button->setEnabled(true);
        Q_EMIT announcements_shown(v.status);
    });
}

void AboutPage::check_for_updates()
{
    m_update_button->setEnabled(false);
    m_update_button->setText(QStringLiteral("检查中..."));
    // Each check gets its own Updater. The page is its parent, so it is freed with the page if the
    // check has not ended by then.
    auto *updater = new Updater(m_config.product_base(), this);
    // Both handlers are connected before the check is started at the end, so neither signal can be
    // missed.
    connect(updater, &Updater::update_available, this,
            [this](const QJsonObject &record) { show_update_dialog(this, record, m_box); });
    connect(updater, &Updater::check_done, this, [this, updater](bool has_update) {
        m_update_button->setEnabled(true);
        m_update_button->setText(QStringLiteral("检查更新"));
        // deleteLater() rather than delete, because this runs inside a signal of the updater. The
        // object also stays valid for the last_check_failed() and last_error() calls below, since
        // deletion waits for the event loop.
        updater->deleteLater();
        QString message;
        // With an update found, the handler of update_available shows the dialog, so no message
        // box appears here and message stays empty.
        if (!has_update) {
            // A check that could not reach the server says so instead of claiming the version is current.
            message = updater->last_check_failed()
                          ? QStringLiteral("检查更新失败：") + updater->last_error()
                          : QStringLiteral("当前已是最新版本 v%1，无需更新。").arg(app_version(m_box));
            auto *box = new QMessageBox(
                updater->last_check_failed() ? QMessageBox::Warning : QMessageBox::Information,
                m_config.product_host() + QStringLiteral("提示"), message, QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("UpdateCheckBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once, unlike exec(), so the signal below is emitted while the box
            // is still on screen. WA_DeleteOnClose frees the box when the user closes it.
            box->open();
        }
        Q_EMIT update_check_finished(has_update, message);
    });
    updater->check_updates_only();
}

} // namespace vexlo
