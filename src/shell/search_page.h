// The results page of a global search: a header with the query and the count, and one card per
// result with its type badge, detail, breadcrumb and the buttons to locate or open it.
#pragma once

#include "search.h"

#include <QFrame>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vexlo {

class SearchResultCard : public QFrame
{
    Q_OBJECT
public:
    SearchResultCard(const SearchResult &result, QWidget *parent = nullptr);
    const SearchResult &result() const { return m_result; }
    QPushButton *locate_button() const { return m_locate; }
    QPushButton *open_button() const { return m_open; }
    QLabel *badge() const { return m_badge; }

Q_SIGNALS:
    void locate_clicked(const vexlo::SearchResult &result);
    void open_clicked(const vexlo::SearchResult &result);

private:
    SearchResult m_result;
    QLabel *m_badge = nullptr;
    QPushButton *m_locate = nullptr;
    QPushButton *m_open = nullptr;
};

class SearchPage : public QWidget
{
    Q_OBJECT
public:
    SearchPage(const QString &query, const QList<SearchResult> &results, QWidget *parent = nullptr);

    QString query() const { return m_query; }
    QLabel *title_label() const { return m_title; }
    QLabel *count_label() const { return m_count; }
    const QList<SearchResultCard *> &cards() const { return m_cards; }
    // The "未找到匹配结果" label, or null when there are results.
    QLabel *empty_label() const { return m_empty; }

    // Live filter from the search box: hides the cards whose name does not match.
    Q_INVOKABLE void filter_by_text(const QString &text);

    // Badge text and colour of a result type.
    static QString badge_text(const QString &type);
    static QString badge_color(const QString &type);
    // The query as shown in the header: its first 20 characters plus "…" when longer.
    static QString shown_query(const QString &query);

Q_SIGNALS:
    void result_locate(const vexlo::SearchResult &result);
    void result_open(const vexlo::SearchResult &result);

private:
    QString m_query;
    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_empty = nullptr;
    QList<SearchResultCard *> m_cards;
};

// Cuts `text` to `max` characters plus "…" when longer.
QString cut_text(const QString &text, int max);

} // namespace vexlo
