// Top bar of the frameless main window.
#include "top_bar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>

namespace vexlo {

namespace {

// The width a push button asks for with `text`, computed as QPushButton::sizeHint does, without
// changing the button (changing it would ask for a new layout pass).
int button_width(const QPushButton *b, const QString &text)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = text;
    const QSize text_size = b->fontMetrics().size(Qt::TextShowMnemonic, text);
    return b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, text_size, b).width();
}

// The search box's clear button. QLineEdit's own (setClearButtonEnabled) looks its picture up in
// the desktop's icon theme, which took 15-35 ms of the start-up here; this one shows Qt's built-in
// picture of the same button at once. Where that picture is missing, Qt's own button is used.
void add_clear_button(QLineEdit *edit)
{
    const QString small = QStringLiteral(":/qt-project.org/styles/commonstyle/images/cleartext-16.png");
    const QString large = QStringLiteral(":/qt-project.org/styles/commonstyle/images/cleartext-32.png");
    if (!QFile::exists(small)) {
        edit->setClearButtonEnabled(true);
        return;
    }
    QIcon icon;
    icon.addFile(small, QSize(16, 16));
    if (QFile::exists(large))
        icon.addFile(large, QSize(32, 32));
    QAction *clear = edit->addAction(icon, QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("SearchClear"));
    clear->setToolTip(QStringLiteral("清除"));
    clear->setVisible(!edit->text().isEmpty());
    QObject::connect(clear, &QAction::triggered, edit, &QLineEdit::clear);
    QObject::connect(edit, &QLineEdit::textChanged, clear,
                     [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
}

} // namespace

QStringList TopBar::module_names()
{
    return {QStringLiteral("首页"), QStringLiteral("软件工具"), QStringLiteral("娱乐中心"),
            QStringLiteral("游戏工作台"), QStringLiteral("支持者们")};
}

QStringList TopBar::module_icons()
{
    return {QStringLiteral("🏠"), QStringLiteral("🔧"), QStringLiteral("🎮"), QStringLiteral("🗄️"),
            QStringLiteral("✨")};
}

TopBar::TopBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TopBar"));
    // Style sheets only paint a plain QWidget's background with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(60);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 0, 2, 0);
    lay->setSpacing(4);

    auto *logo = new QLabel(QStringLiteral(" Vexlo"), this);
    logo->setObjectName(QStringLiteral("LogoLabel"));
    QFont logo_font(QStringLiteral("Microsoft YaHei"), 23);
    logo_font.setBold(true);
    logo->setFont(logo_font);
    logo->setToolTip(QStringLiteral("返回首页"));
    lay->addWidget(logo);
    lay->addSpacing(8);

    const QStringList names = module_names();
    const QStringList icons = module_icons();
    const QFont module_font(QStringLiteral("Microsoft YaHei"), 17);
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names.at(i);
        auto *b = new QPushButton(icons.at(i) + QLatin1Char(' ') + name, this);
        b->setObjectName(QStringLiteral("TopModuleBtn"));
        b->setFont(module_font);
        b->setCursor(Qt::PointingHandCursor);
        b->setCheckable(true);
        b->setFixedHeight(40);
        b->setProperty("module_name", name);
        b->setProperty("module_icon", icons.at(i));
        connect(b, &QPushButton::clicked, this, [this, name] {
            set_active_module(name);
            Q_EMIT module_clicked(name);
        });
        m_module_buttons << b;
        lay->addWidget(b);
    }
    m_module_buttons.first()->setChecked(true);
    lay->addStretch(1);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("SearchBox"));
    m_search->setPlaceholderText(QStringLiteral("搜索..."));
    m_search->setFixedHeight(34);
    m_search->setMinimumWidth(SEARCH_MIN_WIDTH);
    add_clear_button(m_search);
    // textEdited misses the built-in clear button; textChanged also fires for programmatic changes
    // (the window clears the box after a search), which the live filter must follow too.
    connect(m_search, &QLineEdit::textChanged, this, &TopBar::search_changed);
    connect(m_search, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT search_submitted(m_search->text().trimmed()); });
    lay->addWidget(m_search);
    lay->addSpacing(8);

    auto make_button = [this, lay](const QString &text, const QString &tip, const QString &object_name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(object_name);
        b->setToolTip(tip);
        b->setFixedSize(32, 32);
        b->setCursor(Qt::PointingHandCursor);
        lay->addWidget(b);
        return b;
    };
    QPushButton *settings =
        make_button(QStringLiteral("⚙"), QStringLiteral("设置"), QStringLiteral("TopBarBtn"));
    connect(settings, &QPushButton::clicked, this, &TopBar::settings_clicked);
    // The gear glyph is drawn smaller than the others at the same size.
    settings->setStyleSheet(QStringLiteral("font-size: 19px;"));
    QPushButton *minimize =
        make_button(QStringLiteral("─"), QStringLiteral("最小化"), QStringLiteral("TopBarBtn"));
    connect(minimize, &QPushButton::clicked, this, [this] { window()->showMinimized(); });
    m_max_button = make_button(QStringLiteral("□"), QStringLiteral("最大化"), QStringLiteral("TopBarBtn"));
    connect(m_max_button, &QPushButton::clicked, this, &TopBar::toggle_maximized);
    QPushButton *close = make_button(QStringLiteral("✕"), QStringLiteral("关闭"), QStringLiteral("CloseBtn"));
    connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
}

QPushButton *TopBar::module_button(const QString &name) const
{
    for (QPushButton *b : m_module_buttons)
        if (b->property("module_name").toString() == name)
            return b;
    return nullptr;
}

void TopBar::set_active_module(const QString &name)
{
    for (QPushButton *b : m_module_buttons)
        b->setChecked(b->property("module_name").toString() == name);
}

bool TopBar::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A resize, or a child asking for another size (theme or font change), may change what fits.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
        event->type() == QEvent::Show)
        fit_to_width();
    return handled;
}

void TopBar::fit_to_width()
{
    QLayout *lay = layout();
    if (!lay)
        return;
    int full = 0;
    int icons = 0;
    int current = 0;
    for (QPushButton *b : qAsConst(m_module_buttons)) {
        const QString name = b->property("module_name").toString();
        const QString icon = b->property("module_icon").toString();
        full += button_width(b, icon + QLatin1Char(' ') + name);
        icons += button_width(b, icon);
        current += b->sizeHint().width();
    }
    // What the rest of the bar needs, whatever the buttons and the search box show now.
    const int rest = lay->minimumSize().width() - current - m_search->minimumWidth();
    const int available = width();
    struct Stage
    {
        bool compact;
        int search;
    };
    // Narrower and narrower: first the search box gives up some width, then the module buttons
    // their names; the last stage is what the window's minimum width must always allow.
    const Stage stages[] = {{false, SEARCH_MIN_WIDTH},
                            {false, SEARCH_NARROW_WIDTH},
                            {true, SEARCH_MIN_WIDTH},
                            {true, SEARCH_NARROW_WIDTH}};
    Stage chosen = stages[3];
    for (const Stage &s : stages) {
        if (rest + (s.compact ? icons : full) + s.search <= available) {
            chosen = s;
            break;
        }
    }
    m_compact = chosen.compact;
    for (QPushButton *b : qAsConst(m_module_buttons)) {
        const QString name = b->property("module_name").toString();
        const QString icon = b->property("module_icon").toString();
        b->setText(chosen.compact ? icon : icon + QLatin1Char(' ') + name);
        b->setToolTip(chosen.compact ? name : QString());
    }
    m_search->setMinimumWidth(chosen.search);
}

void TopBar::toggle_maximized()
{
    QWidget *w = window();
    if (w->isMaximized())
        w->showNormal();
    else
        w->showMaximized();
}

void TopBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Nothing moves yet: a move handed to the window system at the press would take the pointer
    // away, so the second click of a double-click would never reach the bar.
    m_pressed = true;
    m_dragging = false;
    m_press_pos = event->globalPos();
}

void TopBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || (!m_pressed && !m_dragging)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (m_pressed) {
        if ((event->globalPos() - m_press_pos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_pressed = false;
        // The window system moves the window itself where it can (required on Wayland, where
        // clients cannot place their windows); otherwise the window follows the cursor by hand,
        // from where the button went down.
        QWindow *handle = window()->windowHandle();
        if (handle && handle->startSystemMove())
            return;
        m_dragging = true;
        m_drag_pos = m_press_pos;
    }
    QWidget *w = window();
    if (!w->isMaximized())
        w->move(w->pos() + (event->globalPos() - m_drag_pos));
    m_drag_pos = event->globalPos();
}

void TopBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        m_dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void TopBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = false;
        m_dragging = false;
        toggle_maximized();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace vexlo
