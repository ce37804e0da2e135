// Text viewer dialog.
#include "text_viewer.h"

#include "core/config_manager.h"
#include "core/paths.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vexlo {

namespace {

// Reads a UTF-8 text file. False when it cannot be read or is not valid UTF-8.
bool read_utf8(const QString &path, QString *text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    if (f.error() != QFile::NoError)
        return false;
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0;
}

void show_box(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, ConfigManager::instance().product_host() + QStringLiteral("提示"), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

TextViewer::TextViewer(ItemPtr item, QWidget *parent)
    : QDialog(parent), m_item(item ? std::move(item) : std::make_shared<Item>())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(m_item->name.isEmpty() ? QStringLiteral("文本") : m_item->name);
    resize(650, 550);

    QString text;
    QString where;
    const QString &content = m_item->content;
    const QString candidate = content.contains(QLatin1Char('\n')) ? QString() : resolve_box_path(content);
    if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
        m_file = QFileInfo(candidate).absoluteFilePath();
        m_file_loaded = read_utf8(m_file, &text);
        if (!m_file_loaded)
            text.clear();
        where = m_file;
    } else if (!content.isEmpty()) {
        text = content;
        where = QStringLiteral("直接输入");
    } else {
        where = QStringLiteral("空白文档");
    }

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    m_header = new QLabel(QStringLiteral("路径: ") + where, this);
    m_header->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    m_count = new QLabel(this);
    m_count->setStyleSheet(QStringLiteral("color: #aaa; font-size: 12px;"));
    top->addWidget(m_header, 1);
    top->addWidget(m_count);
    layout->addLayout(top);

    auto *search_row = new QHBoxLayout;
    search_row->addWidget(new QLabel(QStringLiteral("查找:"), this));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("搜索..."));
    search_row->addWidget(m_search, 1);
    auto *find_btn = new QPushButton(QStringLiteral("查找"), this);
    auto *replace_btn = new QPushButton(QStringLiteral("替换"), this);
    // Enter in the search field must find, not press a default button of the dialog.
    find_btn->setAutoDefault(false);
    replace_btn->setAutoDefault(false);
    search_row->addWidget(find_btn);
    search_row->addWidget(replace_btn);
    layout->addLayout(search_row);

    m_editor = new QPlainTextEdit(this);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(13);
    m_editor->setFont(font);
    m_editor->setPlainText(text);
    layout->addWidget(m_editor, 1);

    auto *buttons = new QHBoxLayout;
    auto *save_btn = new QPushButton(QStringLiteral("保存"), this);
    auto *save_as_btn = new QPushButton(QStringLiteral("另存为..."), this);
    save_btn->setAutoDefault(false);
    save_as_btn->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(save_btn);
    buttons->addWidget(save_as_btn);
    layout->addLayout(buttons);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &TextViewer::update_count);
    connect(find_btn, &QPushButton::clicked, this, [this] { find(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { find(); });
    connect(replace_btn, &QPushButton::clicked, this, &TextViewer::ask_replacement);
    connect(save_btn, &QPushButton::clicked, this, [this] { save(); });
    connect(save_as_btn, &QPushButton::clicked, this, &TextViewer::save_as);
    update_count();
}

void TextViewer::update_count()
{
    m_count->setText(QStringLiteral("字数: ") + QString::number(m_editor->toPlainText().size()));
}

int TextViewer::highlight_count() const
{
    return m_editor->extraSelections().size();
}

int TextViewer::find()
{
    m_editor->setExtraSelections({});
    const QString needle = m_search->text();
    if (needle.isEmpty())
        return 0;
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat format;
    format.setBackground(QColor(255, 255, 0));
    format.setForeground(Qt::black);
    QTextCursor cursor(m_editor->document());
    while (true) {
        // Without FindCaseSensitively the document search ignores case.
        cursor = m_editor->document()->find(needle, cursor);
        if (cursor.isNull())
            break;
        QTextEdit::ExtraSelection mark;
        mark.cursor = cursor;
        mark.format = format;
        marks << mark;
    }
    if (marks.isEmpty()) {
        show_box(this, QMessageBox::Information, QStringLiteral("未找到: \"") + needle + QLatin1Char('"'));
        return 0;
    }
    m_editor->setExtraSelections(marks);
    m_editor->setTextCursor(marks.first().cursor);
    return marks.size();
}

void TextViewer::ask_replacement()
{
    m_editor->setExtraSelections({});
    const QString needle = m_search->text();
    if (needle.isEmpty())
        return;
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("替换"));
    ask->setLabelText(QStringLiteral("将 \"") + needle.left(30) + QStringLiteral("\" 替换为:"));
    connect(ask, &QInputDialog::textValueSelected, this,
            [this, needle](const QString &replacement) { replace_all(needle, replacement); });
    ask->open();
}

int TextViewer::replace_all(const QString &search, const QString &replacement)
{
    m_editor->setExtraSelections({});
    if (search.isEmpty())
        return 0;
    QString text = m_editor->toPlainText();
    const int count = text.count(search, Qt::CaseSensitive);
    if (count == 0)
        return 0;
    text.replace(search, replacement, Qt::CaseSensitive);
    // One edit through a cursor, so that a single undo brings the old text back.
    QTextCursor cursor(m_editor->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    return count;
}

bool TextViewer::write_text(const QString &path)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        show_box(this, QMessageBox::Warning, out.errorString());
        return false;
    }
    out.write(m_editor->toPlainText().toUtf8());
    if (!out.commit()) {
        show_box(this, QMessageBox::Warning, out.errorString());
        return false;
    }
    return true;
}

bool TextViewer::save()
{
    if (m_file.isEmpty() || !m_file_loaded) {
        save_as();
        return false;
    }
    if (!write_text(m_file))
        return false;
    ConfigManager::instance().save();
    close();
    return true;
}

void TextViewer::save_as()
{
    QString name = m_item->name.isEmpty() ? QStringLiteral("text") : m_item->name;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    auto *dialog = new QFileDialog(this, QStringLiteral("另存为"), name + QStringLiteral(".txt"),
                                   QStringLiteral("Text (*.txt);;All (*.*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setObjectName(QStringLiteral("TextSaveAsDialog"));
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (!path.isEmpty())
            save_to(path);
    });
    dialog->open();
}

bool TextViewer::save_to(const QString &path)
{
    if (!write_text(path))
        return false;
    m_item->content = path;
    ConfigManager::instance().save();
    close();
    return true;
}

} // namespace vexlo
