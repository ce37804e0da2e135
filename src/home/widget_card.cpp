// Widget frame, its context menu and the enlarged view.
#include "widget_card.h"

#include "base_content_widget.h"
#include "widget_registry.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace vexlo {

namespace {
// Builds the frame around one home-page widget and, on request, a separate window holding a second
// instance of the same kind on the same record. The two instances share nothing but that record,
// so data passes between them by flushing one before the other is built. When the window closes,
// its signal leads the card to flush both instances, replace its own content from the record and
// copy the remaining state back.
const char *const MENU_STYLE = "QMenu { background: white; border: 1px solid #e0e0e0; border-radius: 6px; "
                               "padding: 4px; }"
                               "QMenu::item { color: #333; font-size: 13px; padding: 6px 20px; }"
                               "QMenu::item:selected { background: #1a1a1a; color: white; }"
                               "QMenu::separator { height: 1px; background: #e0e0e0; margin: 4px 8px; }";
} // namespace

QMenu *make_card_menu(QWidget *parent)
{
    auto *m = new QMenu(parent);
    m->setStyleSheet(QString::fromLatin1(MENU_STYLE));
    return m;
}

// The window has no parent and deletes itself on close, so it must be created with new. Adding the
// content to the layout makes the window its owner.
EnlargedWidgetWindow::EnlargedWidgetWindow(const QString &title, BaseContentWidget *content)
    : QWidget(nullptr, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint),
      m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(800, 600);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    if (content)
        lay->addWidget(content);
}

// The base handler runs first because the close may be refused. m_closing lets the hand-over
// happen once even if the window is closed again before its deletion.
void EnlargedWidgetWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!event->isAccepted() || m_closing)
        return;
    m_closing = true;
    // The card stores its own instance's pending edits first, so that the enlarged instance, which
    // the user worked in last, wins; the card then rebuilds from the record.
    Q_EMIT closing(m_content);
    // The pointer is tested again because the handlers of closing run in between. This flush also
    // covers a window that no card is connected to.
    if (m_content)
        m_content->flush_pending();
}

// The title reads the type through m_record, which is already set here, and m_body must exist
// before set_content adds to it.
WidgetCard::WidgetCard(WidgetRecordPtr record, BaseContentWidget *content, QWidget *parent)
    : QFrame(parent), m_record(std::move(record))
{
    setObjectName(QStringLiteral("WidgetCard"));
    setProperty("class", QStringLiteral("WidgetCard"));
    setMinimumSize(CARD_W, CARD_H);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *bar = new QFrame(this);
    bar->setProperty("class", QStringLiteral("title-bar"));
    bar->setFixedHeight(28);
    auto *bar_lay = new QHBoxLayout(bar);
    bar_lay->setContentsMargins(10, 0, 4, 0);
    bar_lay->setSpacing(4);
    m_title = new QLabel(get_type_name(type_name()), bar);
    m_title->setObjectName(QStringLiteral("WidgetTitleLabel"));
    bar_lay->addWidget(m_title);
    bar_lay->addStretch(1);
    root->addWidget(bar);

    m_body = new QVBoxLayout();
    m_body->setContentsMargins(4, 4, 4, 4);
    m_body->setSpacing(0);
    root->addLayout(m_body, 1);
    set_content(content);
}

WidgetCard::~WidgetCard()
{
    // The enlarged instance works on the same record; it goes with its card.
    if (m_enlarged)
        m_enlarged->close();
}

QString WidgetCard::type_name() const
{
    return m_record ? m_record->type : QString();
}

// A null content leaves the body empty. The explicit show() is needed because a widget that
// changes its parent is hidden, even when the new parent is visible.
void WidgetCard::set_content(BaseContentWidget *content)
{
    m_content = content;
    if (content) {
        content->setParent(this);
        m_body->addWidget(content);
        content->show();
    }
}

// The menu is a child of the card and lives as long as it unless the caller disposes of it, as
// contextMenuEvent does.
QMenu *WidgetCard::build_menu()
{
    QMenu *m = make_card_menu(this);
    QAction *enlarge = m->addAction(QStringLiteral("🔲  放大窗口"));
    connect(enlarge, &QAction::triggered, this, [this] { open_enlarged(); });
    QAction *settings = m->addAction(QStringLiteral("⚙  设置"));
    connect(settings, &QAction::triggered, this, [this] { Q_EMIT settings_requested(this); });
    if (m_content)
        m_content->add_card_menu_entries(m);
    m->addSeparator();
    QAction *remove = m->addAction(QStringLiteral("✕  移除组件"));
    connect(remove, &QAction::triggered, this, [this] { Q_EMIT close_requested(this); });
    return m;
}

void WidgetCard::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *m = build_menu();
    m->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, so the menu has to delete itself when it closes.
    m->popup(event->globalPos());
    event->accept();
}

EnlargedWidgetWindow *WidgetCard::open_enlarged()
{
    if (m_enlarged) {
        m_enlarged->raise();
        m_enlarged->activateWindow();
        return m_enlarged;
    }
    // The enlarged instance starts from what the card has typed so far.
    if (m_content)
        m_content->flush_pending();
    BaseContentWidget *second = create_widget(m_record);
    if (!second)
        return nullptr;
    if (m_content)
        m_content->copy_state_to(second, true);
    auto *win = new EnlargedWidgetWindow(get_type_name(type_name()), second);
    connect(win, &EnlargedWidgetWindow::closing, this, &WidgetCard::enlarged_closing);
    // This pointer becomes null when the window is deleted, and the next call then opens a new
    // one.
    m_enlarged = win;
    win->show();
    return win;
}

// The order matters: both flushes come before the rebuild, which reads the record, and the copy
// comes last because it needs the new m_content.
void WidgetCard::enlarged_closing(BaseContentWidget *enlarged)
{
    if (m_content)
        m_content->flush_pending();
    if (enlarged)
        enlarged->flush_pending();
    rebuild_content();
    if (enlarged && m_content)
        enlarged->copy_state_to(m_content, false);
}

void WidgetCard::rebuild_content()
{
    // The new instance is created first, so that a type without a registered kind leaves the old
    // content in place.
    BaseContentWidget *fresh = create_widget(m_record);
    if (!fresh)
        return;
    BaseContentWidget *old = m_content;
    if (old) {
        m_body->removeWidget(old);
        old->hide();
        // Not deleted here: this may run inside one of the old widget's own handlers.
        old->deleteLater();
    }
    set_content(fresh);
}

} // namespace vexlo
