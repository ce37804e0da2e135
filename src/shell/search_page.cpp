// Results page of the global search.
#include "search_page.h"
#include "ui/plain_label.h"

#include <QHash>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vexlo {

QString cut_text(const QString &text, int max)
{
    // The ellipsis comes on top of the limit: with max 20, a text of 20 stays whole and one of 21
    // becomes 20 plus "…". Sizes are UTF-16 units, so most emoji count as two.
    return text.size() > max ? text.left(max) + QStringLiteral("…") : text;
}

QString SearchPage::badge_text(const QString &type)
{
    static const QHash<QString, QString> texts{{QStringLiteral("column"), QStringLiteral("栏目")},
                                               {QStringLiteral("tool"), QStringLiteral("软件工具")},
                                               {QStringLiteral("website"), QStringLiteral("网站")},
                                               {QStringLiteral("text"), QStringLiteral("文本")},
                                               {QStringLiteral("gallery"), QStringLiteral("图库")},
                                               {QStringLiteral("video"), QStringLiteral("视频")},
                                               {QStringLiteral("music"), QStringLiteral("音乐")},
                                               {QStringLiteral("post"), QStringLiteral("帖子")},
                                               {QStringLiteral("bookmark"), QStringLiteral("书签")}};
    // An unlisted type is shown under its own name instead of an empty badge.
    return texts.value(type, type);
}

QString SearchPage::badge_color(const QString &type)
{
    static const QHash<QString, QString> colors{{QStringLiteral("website"), QStringLiteral("#2196F3")},
                                                {QStringLiteral("text"), QStringLiteral("#FF9800")},
                                                {QStringLiteral("gallery"), QStringLiteral("#9C27B0")},
                                                {QStringLiteral("video"), QStringLiteral("#f44336")},
                                                {QStringLiteral("music"), QStringLiteral("#00BCD4")},
                                                {QStringLiteral("post"), QStringLiteral("#607D8B")},
                                                {QStringLiteral("bookmark"), QStringLiteral("#795548")}};
    // "column" and "tool" have no entry and take this green, as does an unlisted type. Entries
    // must keep the form "#" plus six hex digits, because the card builds the badge's background
    // from those digits.
    return colors.value(type, QStringLiteral("#4CAF50"));
}

QString SearchPage::shown_query(const QString &query)
{
    return cut_text(query, 20);
}

SearchResultCard::SearchResultCard(const SearchResult &result, QWidget *parent)
    : QFrame(parent), m_result(result)
{
    setObjectName(QStringLiteral("SearchResultCard"));
    // The object name in the selectors keeps border and background on the card itself. The QLabel
    // rule stops the labels inside from drawing a box of their own.
    setStyleSheet(
        QStringLiteral("#SearchResultCard { background: white; border: 1px solid #eee; border-radius: 8px; }"
                       "#SearchResultCard:hover { border-color: #4CAF50; background: #f9fff9; }"
                       "#SearchResultCard QLabel { background: transparent; border: none; }"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(4);

    auto *top = new QHBoxLayout;
    // Names and details may be titles from a server: shown as text.
    auto *name = plain_label(result.icon + QStringLiteral("  ") + cut_text(result.name, 40), this);
    name->setObjectName(QStringLiteral("SearchResultName"));
    QFont name_font(QStringLiteral("Microsoft YaHei"), 13);
    name_font.setBold(true);
    name->setFont(name_font);
    name->setStyleSheet(QStringLiteral("color: #1a1a1a;"));
    name->setWordWrap(true);
    // Long names wrap, and the height cap keeps one result from stretching its card. The name is
    // already cut to 40 characters, so the tooltip below carries it in full.
    name->setMaximumHeight(48);
    name->setToolTip(plain_tooltip(result.name));
    // The name takes all spare width while the badge keeps its fixed 60 pixels, which lines the
    // badges up from card to card.
    top->addWidget(name, 1);

    // For a website this is "#2196F3". Below, %1 takes it whole as the text colour, and mid(1)
    // drops the "#" so that the background becomes "#182196F3".
    const QString color = SearchPage::badge_color(result.type);
    m_badge = new QLabel(SearchPage::badge_text(result.type), this);
    m_badge->setObjectName(QStringLiteral("SearchResultBadge"));
    m_badge->setFixedWidth(60);
    m_badge->setAlignment(Qt::AlignCenter);
    // The tint is the type's colour at alpha 0x18 (#AARRGGBB in style sheets).
    m_badge->setStyleSheet(
        QStringLiteral("QLabel#SearchResultBadge { color: %1; background: #18%2; font-size: 12px;"
                       " border-radius: 3px; padding: 1px 4px; }")
            .arg(color, color.mid(1)));
    top->addWidget(m_badge, 0, Qt::AlignTop);
    box->addLayout(top);

    // An empty detail gets no label, which would otherwise leave a gap above the breadcrumb.
    if (!result.detail.isEmpty()) {
        auto *detail = plain_label(cut_text(result.detail, 50), this);
        detail->setObjectName(QStringLiteral("SearchResultDetail"));
        detail->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
        detail->setWordWrap(true);
        box->addWidget(detail);
    }
    auto *crumb = plain_label(result.module + QStringLiteral("  ›  ") + result.column, this);
    crumb->setObjectName(QStringLiteral("SearchResultBreadcrumb"));
    crumb->setStyleSheet(QStringLiteral("color: #aaa; font-size: 11px;"));
    box->addWidget(crumb);

    auto *buttons = new QHBoxLayout;
    // Pushes both buttons to the right edge.
    buttons->addStretch(1);
    m_locate = new QPushButton(QStringLiteral("📍 定位栏目"), this);
    m_locate->setObjectName(QStringLiteral("SearchLocateBtn"));
    m_locate->setFixedHeight(28);
    m_locate->setCursor(Qt::PointingHandCursor);
    m_locate->setStyleSheet(QStringLiteral(
        "QPushButton { background: #e3f2fd; color: #1565C0; border: 1px solid #90CAF9; border-radius: 4px;"
        " padding: 4px 14px; font-size: 12px; font-weight: bold; } QPushButton:hover { background: #BBDEFB; "
        "}"));
    m_open = new QPushButton(QStringLiteral("▶ 直接打开"), this);
    m_open->setObjectName(QStringLiteral("SearchOpenBtn"));
    m_open->setFixedHeight(28);
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setStyleSheet(QStringLiteral("QPushButton { background: #4CAF50; color: white; border: none;"
                                         " border-radius: 4px; padding: 4px 16px; font-size: 12px;"
                                         " font-weight: bold; } QPushButton:hover { background: #66BB6A; }"));
    buttons->addWidget(m_locate);
    buttons->addWidget(m_open);
    box->addLayout(buttons);

    // Both signals carry the card's stored record with the uncut name and the ids, not the
    // shortened text on the labels. They pass a reference to the card's own member, so a slot that
    // deletes the card must first copy what it still needs.
    connect(m_locate, &QPushButton::clicked, this, [this] { Q_EMIT locate_clicked(m_result); });
    connect(m_open, &QPushButton::clicked, this, [this] { Q_EMIT open_clicked(m_result); });
}

SearchPage::SearchPage(const QString &query, const QList<SearchResult> &results, QWidget *parent)
    : QWidget(parent), m_query(query)
{
    setObjectName(QStringLiteral("SearchPage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 8);
    // The header shows the shortened query; the tooltip and query() keep the full one.
    m_title = new QLabel(QStringLiteral("🔍  搜索结果: \"%1\"").arg(shown_query(query)), this);
    m_title->setObjectName(QStringLiteral("SearchTitle"));
    QFont title_font(QStringLiteral("Microsoft YaHei"), 16);
    title_font.setBold(true);
    m_title->setFont(title_font);
    m_title->setStyleSheet(QStringLiteral("color: #1a1a1a;"));
    m_title->setToolTip(query);
    // Counts the results handed in. Filtering later hides cards without changing this number.
    m_count = new QLabel(QStringLiteral("共 %1 条").arg(results.size()), this);
    m_count->setObjectName(QStringLiteral("SearchCount"));
    m_count->setStyleSheet(QStringLiteral("color: #999; font-size: 12px;"));
    header->addWidget(m_title);
    header->addWidget(m_count, 0, Qt::AlignBottom);
    header->addStretch(1);
    root->addLayout(header);

    auto *line_box = new QHBoxLayout;
    // The side margins inset the line, which a frame added straight to the root layout could not
    // have.
    line_box->setContentsMargins(16, 0, 16, 0);
    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #e8e8e8; border: none;"));
    line_box->addWidget(line);
    root->addLayout(line_box);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("SearchScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Works together with the next setting: the list follows the width of the view, so long names
    // wrap instead of running off to the side.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *list_widget = new QWidget(scroll);
    list_widget->setObjectName(QStringLiteral("SearchList"));
    list_widget->setAttribute(Qt::WA_TranslucentBackground);
    list_widget->setStyleSheet(QStringLiteral("#SearchList { background: transparent; }"));
    auto *list = new QVBoxLayout(list_widget);
    list->setContentsMargins(16, 10, 16, 10);
    list->setSpacing(4);
    // The label exists only for an empty result list. A filter that hides every card does not
    // bring it up, and empty_label() stays null then.
    if (results.isEmpty()) {
        m_empty = new QLabel(QStringLiteral("  未找到匹配结果"), list_widget);
        m_empty->setObjectName(QStringLiteral("SearchEmpty"));
        m_empty->setStyleSheet(QStringLiteral("color: #999; font-size: 14px; padding: 30px;"));
        list->addWidget(m_empty);
    }
    for (const SearchResult &r : results) {
        auto *card = new SearchResultCard(r, list_widget);
        // The page passes the cards' signals on as its own, so an owner connects once to the page
        // and needs no knowledge of single cards.
        connect(card, &SearchResultCard::locate_clicked, this, &SearchPage::result_locate);
        connect(card, &SearchResultCard::open_clicked, this, &SearchPage::result_open);
        // Kept for filtering, in result order. The widget tree owns the cards, so this list must
        // not delete them.
        m_cards << card;
        list->addWidget(card);
    }
    // Takes the spare height, so that a few cards stay together at the top instead of spreading
    // over the page.
    list->addStretch(1);
    // Has to follow setLayout, here done by the constructor of the list's layout: a layout given
    // to the widget after setWidget would leave it invisible. The scroll area owns the widget from
    // here on.
    scroll->setWidget(list_widget);
    root->addWidget(scroll, 1);
}

void SearchPage::filter_by_text(const QString &text)
{
    // Surrounding blanks are dropped, so a trailing space in the search box hides nothing by
    // itself.
    const TextMatcher matcher(text.trimmed());
    // Each call judges all cards again, hidden ones included, so shortening the text brings cards
    // back. Only the name counts: text found just in the detail or breadcrumb does not keep a card
    // visible.
    for (SearchResultCard *card : qAsConst(m_cards))
        card->setVisible(matcher.matches(card->result().name));
}

} // namespace vexlo
