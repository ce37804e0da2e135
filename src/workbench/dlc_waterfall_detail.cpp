// Waterfall grid and article dialog.
#include "dlc_waterfall_detail.h"

#include "platform/platform.h"
#include "ui/full_screen.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "ui/plain_label.h"
#include "workbench/waterfall_card.h"
#include "workbench/workbench_jobs.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo::workbench {

DlcWaterfallDetail::DlcWaterfallDetail(int scode, const QString &content_base, QWidget *parent)
    : QScrollArea(parent), m_scode(scode), m_content_base(content_base)
{
    setObjectName(QStringLiteral("DlcWaterfallDetail"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_inner = new QWidget;
    m_inner->setObjectName(QStringLiteral("waterfall_inner"));
    m_inner->setStyleSheet(QStringLiteral("#waterfall_inner { background: white; }"));
    m_grid = new QGridLayout(m_inner);
    m_grid->setContentsMargins(12, 8, 12, 16);
    m_grid->setSpacing(10);
    m_grid->setAlignment(Qt::AlignTop);
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 1);
    setWidget(m_inner);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DlcWaterfallDetail::on_scroll);
    fetch();
}

int DlcWaterfallDetail::card_width_for(int panel_width)
{
    return std::max(160, (panel_width - 30) / 3);
}

void DlcWaterfallDetail::fetch()
{
    if (m_loading || !m_has_more)
        return;
    m_loading = true;
    auto *worker = new WaterfallWorker(m_scode, m_page, m_content_base, this);
    connect(worker, &WaterfallWorker::data_ready, this, [this, worker](const DlcRecords &posts) {
        worker->deleteLater();
        on_data(posts);
    });
    worker->start();
}

void DlcWaterfallDetail::on_scroll(int value)
{
    QScrollBar *bar = verticalScrollBar();
    if (bar->maximum() > 0 && value >= bar->maximum() - 15)
        fetch();
}

void DlcWaterfallDetail::on_data(const DlcRecords &posts)
{
    m_loading = false;
    if (posts.size() < WATERFALL_PAGE_SIZE)
        m_has_more = false;
    if (m_page == 1) {
        m_posts = posts;
        rebuild();
    } else {
        const int from = m_posts.size();
        m_posts += posts;
        add_cards(from);
    }
    ++m_page;
}

void DlcWaterfallDetail::rebuild()
{
    for (WaterfallCard *card : qAsConst(m_cards)) {
        m_grid->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
    add_cards(0);
}

void DlcWaterfallDetail::add_cards(int from)
{
    const int w = card_width_for(width());
    for (int i = from; i < m_posts.size(); ++i) {
        auto *card = new WaterfallCard(m_inner);
        card->set_card_width(w);
        card->set_post(m_posts.at(i));
        connect(card, &WaterfallCard::clicked, this, [this](const DlcRecord &post) {
            emit post_clicked(post);
            open_dlc_dialog(post, m_content_base);
        });
        m_grid->addWidget(card, i / 3, i % 3);
        m_cards << card;
    }
}

void DlcWaterfallDetail::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    if (m_posts.isEmpty() || width() <= 50)
        return;
    const int test = std::max(140, (width() - 30) / 3);
    if (m_last_test_width < 0 || std::abs(test - m_last_test_width) > 5) {
        m_last_test_width = test;
        rebuild();
    }
}

// ---- article dialog -------------------------------------------------------------------------

namespace {

QLabel *code_box(int side)
{
    auto *box = new QLabel(QStringLiteral("加载中…"));
    box->setFixedSize(side, side);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid #e0e0e0; background: white; color: #999; }"));
    return box;
}

void show_failure(QLabel *box)
{
    box->setText(QStringLiteral("❌"));
    box->setStyleSheet(QStringLiteral("QLabel { color: grey; font-size: 24px; border: 1px solid #e0e0e0; }"));
}

} // namespace

DlcArticleDialog::DlcArticleDialog(const DlcRecord &post, const QString &content_base)
    : QDialog(nullptr), m_content_base(content_base)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    const QString title = post.value(QStringLiteral("title"));
    setWindowTitle(title.isEmpty() ? QStringLiteral("详情") : title);
    resize_within_screen(this, QSize(1100, 900));
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *inner = new QWidget;
    scroll->setWidget(inner);
    auto *lay = new QVBoxLayout(inner);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title_label = plain_label(title);
    title_label->setWordWrap(true);
    title_label->setStyleSheet(QStringLiteral(
        "QLabel { font-family: 'Microsoft YaHei'; font-size: 18pt; font-weight: bold; color: #111; }"));
    header->addWidget(title_label, 1);
    auto *full = new QPushButton(QStringLiteral("⛶ 全屏"));
    full->setToolTip(QStringLiteral("切换全屏 / 还原"));
    connect(full, &QPushButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
    header->addWidget(full);
    const QString url = fix_url(post.value(QStringLiteral("url")), content_base);
    if (!url.isEmpty()) {
        auto *orig = new QPushButton(QStringLiteral("🌐 原文"));
        connect(orig, &QPushButton::clicked, this, [url] {
            const QUrl u(url);
            if (is_openable_link(u))
                open_web_address(u, nullptr);
        });
        header->addWidget(orig);
    }
    lay->addLayout(header);

    const QString date = post.value(QStringLiteral("date"));
    if (!date.isEmpty()) {
        auto *d = plain_label(QStringLiteral("📅 ") + date);
        d->setStyleSheet(QStringLiteral("QLabel { color: #999; font-size: 12px; }"));
        lay->addWidget(d);
    }

    auto fixed = [&](const char *key) {
        return fix_url(post.value(QLatin1String(key)).trimmed(), content_base);
    };
    const QString dl = fixed("xunlei_dl");
    const QList<QPair<QString, QString>> codes = {{QStringLiteral("夸克扫码"), fixed("quark_qr")},
                                                  {QStringLiteral("迅雷扫码"), fixed("xunlei_qr")},
                                                  {QStringLiteral("百度扫码"), fixed("baidu_qr")}};
    bool any_code = false;
    for (const auto &c : codes)
        any_code = any_code || !c.second.isEmpty();
    m_loader = new QrLoader(this);
    if (!dl.isEmpty() || any_code) {
        auto *frame = new QFrame;
        frame->setObjectName(QStringLiteral("download_frame"));
        frame->setStyleSheet(QStringLiteral(
            "#download_frame { background: #fafafa; border: 1px solid #e8e8e8; border-radius: 8px; }"));
        auto *fl = new QVBoxLayout(frame);
        auto *ft = new QLabel(QStringLiteral("📥 下载地址"));
        ft->setStyleSheet(QStringLiteral("QLabel { font-size: 14px; font-weight: bold; }"));
        fl->addWidget(ft);
        if (!dl.isEmpty()) {
            auto *link = new QLabel(
                QStringLiteral("<a href=\"%1\">🔗 %2</a>").arg(dl.toHtmlEscaped(), dl.toHtmlEscaped()));
            link->setTextInteractionFlags(Qt::TextBrowserInteraction);
            connect(link, &QLabel::linkActivated, this, [](const QString &href) {
                const QUrl u(href);
                if (is_openable_link(u))
                    open_web_address(u, nullptr);
            });
            fl->addWidget(link);
        }
        auto *row = new QHBoxLayout;
        for (const auto &c : codes) {
            if (c.second.isEmpty())
                continue;
            auto *cell = new QVBoxLayout;
            cell->addWidget(new QLabel(c.first));
            QLabel *box = code_box(140);
            cell->addWidget(box);
            row->addLayout(cell);
            const QPointer<QLabel> target(box);
            const QString key = c.first;
            connect(m_loader, &QrLoader::loaded, box, [target, key](const QString &k, const QImage &img) {
                if (k != key || !target)
                    return;
                if (img.isNull()) {
                    show_failure(target);
                    return;
                }
                target->setPixmap(QPixmap::fromImage(img));
            });
            m_loader->load(key, c.second, 138);
        }
        row->addStretch();
        fl->addLayout(row);
        lay->addWidget(frame);
    }

    const QString content = post.value(QStringLiteral("content"));
    if (!content.isEmpty()) {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setStyleSheet(QStringLiteral("color: #eee;"));
        lay->addWidget(line);
        m_view = new HtmlView;
        m_view->setMinimumHeight(200);
        m_view->setStyleSheet(QStringLiteral(
            "QTextBrowser { background: white; font-size: 14px; color: #333; border: none; }"));
        lay->addWidget(m_view, 1);
        if (looks_like_html(content)) {
            m_kind = QStringLiteral("html");
            // Shown at once with addresses completed; pictures are fetched and filled in afterwards.
            m_view->set_server_html(prepare_html(content, content_base, nullptr));
            const QString base = content_base;
            const QPointer<HtmlView> view = m_view;
            m_html_job = JobLink::start(this, [content, base, view](const std::atomic_bool *cancel) {
                const QString html = prepare_html(content, base, [cancel](const QString &u) {
                    return cancel->load() ? QString() : download_img(u, cancel);
                });
                return std::function<void()>([view, html] {
                    if (view)
                        view->set_server_html(html);
                });
            });
        } else {
            m_kind = QStringLiteral("plain");
            m_view->setPlainText(content);
        }
    } else {
        lay->addStretch();
    }
}

DlcArticleDialog::~DlcArticleDialog()
{
    if (m_html_job)
        m_html_job->detach();
}

DlcArticleDialog *open_dlc_dialog(const DlcRecord &post, const QString &content_base)
{
    auto *dialog = new DlcArticleDialog(post, content_base);
    dialog->show();
    return dialog;
}

} // namespace vexlo::workbench
