// The frame of one widget on the home page: a title bar with the kind's name, the widget below it,
// and a context menu (enlarge, settings, the kind's own entries, remove).
#pragma once

#include "core/nav_model.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace vexlo {

class BaseContentWidget;

// The separate window of the enlarged view. It stores the widget's pending edits before it goes
// and tells the card, which then rebuilds its own content from the record.
class EnlargedWidgetWindow : public QWidget
{
    Q_OBJECT
public:
    EnlargedWidgetWindow(const QString &title, BaseContentWidget *content);
    BaseContentWidget *content_widget() const { return m_content; }

Q_SIGNALS:
    void closing(vexlo::BaseContentWidget *content);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<BaseContentWidget> m_content;
    bool m_closing = false;
};

class WidgetCard : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(int card_width READ card_width CONSTANT)
    Q_PROPERTY(int card_height READ card_height CONSTANT)

public:
    static constexpr int CARD_W = 250;
    static constexpr int CARD_H = 200;

    // Takes over `content` (reparented into the card).
    WidgetCard(WidgetRecordPtr record, BaseContentWidget *content, QWidget *parent = nullptr);
    ~WidgetCard() override;

    int card_width() const { return CARD_W; }
    int card_height() const { return CARD_H; }

    const WidgetRecordPtr &record() const { return m_record; }
    QString type_name() const;
    BaseContentWidget *content_widget() const { return m_content; }
    QLabel *title_label() const { return m_title; }

    // The context menu, built fresh (tests read its entries).
    QMenu *build_menu();
    // Opens the enlarged view: a second instance of the kind on the same record in its own window.
    // Returns the window (null for an unknown kind).
    EnlargedWidgetWindow *open_enlarged();
    EnlargedWidgetWindow *enlarged_window() const { return m_enlarged; }
    // Replaces the content by a fresh instance built from the record.
    void rebuild_content();

Q_SIGNALS:
    void close_requested(vexlo::WidgetCard *card);
    void settings_requested(vexlo::WidgetCard *card);
    // Declared for reordering by dragging, which the page does not offer.
    void drag_started(vexlo::WidgetCard *card);
    void drag_finished(vexlo::WidgetCard *card, int x, int y);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void set_content(BaseContentWidget *content);
    void enlarged_closing(BaseContentWidget *enlarged);

    WidgetRecordPtr m_record;
    QPointer<BaseContentWidget> m_content;
    QVBoxLayout *m_body = nullptr;
    QLabel *m_title = nullptr;
    QPointer<EnlargedWidgetWindow> m_enlarged;
};

// The context-menu look shared by the widget cards.
QMenu *make_card_menu(QWidget *parent);

} // namespace vexlo
