// Rich text editor, its video cards, its pictures in the box and its larger editing modes.
#include "rich_text_editor.h"

#include "core/paths.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "ui/full_screen.h"
#include "ui/html_view.h"
#include "ui/open_address.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QColorDialog>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QToolBar>
#include <QUrlQuery>
#include <QUuid>
#include <QVBoxLayout>

namespace vexlo {

namespace rich_text {

namespace {

// Formats that are stored unchanged. A readable picture of another kind is converted to PNG by the
// functions below, so adding an entry here means its bytes are kept as they are.
const QStringList &picture_extensions()
{
    static const QStringList exts = {QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                     QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return exts;
}

// Escapes <, >, & and the double quote but not the single quote, so attributes built from the
// result must use double quotes.
QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

// Attribute values in HTML carry entities; the address itself has none.
QString decode_entities(QString s)
{
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    // Must come last. Decoded first, "&amp;lt;" would become "&lt;" and then "<", although it
    // stands for the literal text "&lt;".
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// Finds one attribute in the text of a tag, whatever its quoting: src="a", src='a' and src=a fill
// groups 1, 2 and 3 in turn. The name goes into the pattern as it is, so it must not hold regular
// expression characters.
QString attribute(const QString &tag, const QString &name)
{
    const QRegularExpression re(
        QStringLiteral("\\b%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))").arg(name),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(tag);
    if (!m.hasMatch())
        return {};
    // capturedStart is -1 for a group that took no part in the match, which tells src="" (group 1
    // matched, empty) apart from an unused alternative.
    for (int i = 1; i <= 3; ++i) {
        if (m.capturedStart(i) >= 0)
            return decode_entities(m.captured(i)).trimmed();
    }
    return {};
}

// Takes the first 12 of the 32 hex digits of a random UUID, so pictures that shared a file name at
// their source do not collide in the day's folder.
QString new_picture_name(const QString &ext)
{
    return QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('.') + ext;
}

// mkpath also succeeds when the folder already exists. abs_folder is written only on success and
// must not be null, while error may be.
bool ensure_picture_folder(QString *abs_folder, QString *error)
{
    const QString rel = picture_folder_relative();
    const QString abs = get_app_dir() + QLatin1Char('/') + rel;
    if (!QDir().mkpath(abs)) {
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(abs));
        return false;
    }
    *abs_folder = abs;
    return true;
}

} // namespace

// Returns the player address and reports the kind separately, because the two can differ: a
// bilibili.com address without a BV or av number gives the kind "Bilibili" and an empty player.
// Both are empty for an address that is not recognised. Callers use the kind for wording and the
// player to decide whether a card can be made.
QString video_player_url(const QString &address, QString *kind)
{
    const QString a = address.trimmed();
    // fromUserInput supplies a missing scheme, so "youtu.be/abc" still splits into host and path;
    // a plain QUrl would take all of it as a path.
    const QUrl url = QUrl::fromUserInput(a);
    const QString lower = a.toLower();
    QString k;
    QString player;
    if (lower.contains(QLatin1String("youtube.com")) || lower.contains(QLatin1String("youtu.be"))) {
        k = QStringLiteral("YouTube");
        // The last path part is the id in short and embed addresses: "youtu.be/abc" gives "abc".
        // For "youtube.com/watch?v=abc" it is "watch", which the v parameter then replaces.
        QString id = url.path().section(QLatin1Char('/'), -1, -1);
        if (lower.contains(QLatin1String("youtube.com"))) {
            const QString v = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
            if (!v.isEmpty())
                id = v;
        }
        // Percent-encoding keeps characters such as "?" or "/" in the id from changing the
        // structure of the player address.
        if (!id.isEmpty())
            player = QStringLiteral("https://www.youtube.com/embed/") +
                     QString::fromLatin1(QUrl::toPercentEncoding(id));
    } else if (lower.contains(QLatin1String("bilibili.com"))) {
        k = QStringLiteral("Bilibili");
        // Matched against the address as typed, not the lower-cased copy, because BV ids are
        // case-sensitive. A BV id wins when both forms are present.
        const QRegularExpressionMatch bv = QRegularExpression(QStringLiteral("(BV[a-zA-Z0-9]+)")).match(a);
        const QRegularExpressionMatch av = QRegularExpression(QStringLiteral("av(\\d+)")).match(a);
        if (bv.hasMatch())
            player = QStringLiteral("https://player.bilibili.com/player.html?bvid=") + bv.captured(1);
        else if (av.hasMatch())
            player = QStringLiteral("https://player.bilibili.com/player.html?aid=") + av.captured(1);
    } else {
        const QString path = url.path().toLower();
        for (const char *ext : {".mp4", ".webm", ".mov", ".avi"}) {
            // The path test accepts "clip.mp4?t=5", where the query hides the extension from a
            // test of the whole address. The whole-address test accepts "play?file=clip.mp4",
            // where the extension is not in the path.
            if (path.endsWith(QLatin1String(ext)) || lower.endsWith(QLatin1String(ext))) {
                k = QStringLiteral("视频文件");
                player = a;
                break;
            }
        }
    }
    if (kind)
        *kind = k;
    return player;
}

// Builds the inside of a card without its table, because insert_video makes the table itself while
// video_card_html wraps this text in an HTML one. Title and address are both escaped before they
// go into the markup.
QString video_card_body_html(const QString &title, const QString &address)
{
    const QUrl url(address);
    const QString head = QStringLiteral("🎬 ") + esc(title);
    if (is_openable_link(url)) {
        // Both values go through a single two-argument arg() call. With chained calls, a "%20"
        // inside the address would be taken for a place marker when the title is filled in.
        return QStringLiteral(
                   "<p style=\"margin:0;\"><a href=\"%1\"><span style=\"color:#E65100; font-weight:600; "
                   "text-decoration:none;\">%2</span></a></p>"
                   "<p style=\"margin:0;\"><a href=\"%1\"><span style=\"color:#2196F3; "
                   "font-size:12px;\">%1</span></a></p>")
            .arg(esc(address), head);
    }
    // Only web addresses become links; anything else is shown as text.
    const QString addr = address.isEmpty() ? QStringLiteral("（地址缺失）") : esc(address);
    return QStringLiteral(
               "<p style=\"margin:0;\"><span style=\"color:#E65100; font-weight:600;\">%1</span></p>"
               "<p style=\"margin:0;\"><span style=\"color:#999; font-size:12px;\">%2</span></p>")
        .arg(head, addr);
}

// The empty paragraph after the table puts a block between this card and whatever follows it, so
// cards in a row do not touch.
QString video_card_html(const QString &title, const QString &address)
{
    return QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"10\" width=\"100%\" "
                          "bgcolor=\"#FFF3E0\"><tr><td>%1</td></tr></table><p></p>")
        .arg(video_card_body_html(title, address));
}

// An empty result means that no player address is known, and insert_video uses that as its test.
// For a video file the title ends in the file name without the query: "clips/a.mp4?t=5" gives
// "视频文件 · a.mp4".
QString video_card_title(const QString &address)
{
    QString kind;
    if (video_player_url(address, &kind).isEmpty())
        return {};
    return kind == QStringLiteral("视频文件")
               ? QStringLiteral("视频文件 · ") + QUrl(address.trimmed()).fileName()
               : kind + QStringLiteral(" 视频");
}

// Gives a full card when a player is known and otherwise a plain link paragraph. The kind may be
// set without a player, which is how a Bilibili page without a video number still gets its own
// prefix.
QString video_insert_html(const QString &address)
{
    const QString a = address.trimmed();
    QString kind;
    const QString player = video_player_url(a, &kind);
    if (!player.isEmpty())
        return video_card_html(video_card_title(a), a);
    const QString prefix =
        kind == QLatin1String("Bilibili") ? QStringLiteral("📺 视频链接: ") : QStringLiteral("🎬 视频链接: ");
    return QStringLiteral("<p><a href=\"%1\" style=\"color:#2196F3;\">%2%1</a></p>").arg(esc(a), prefix);
}

// Replaces iframe, video and embed elements, for which Qt's rich text has no display, by cards.
// The text between the matches is copied unchanged, and the original elements are not kept
// anywhere in the result.
QString substitute_video_embeds(const QString &html)
{
    // The paired form is tried first, so an element is consumed together with its content up to
    // the first closing tag of the same name (\1). The second form catches tags that are never
    // closed, and embed, which has no closing tag. Groups 1 to 3 belong to the first form, 4 and 5
    // to the second.
    static const QRegularExpression re(
        QStringLiteral("<(iframe|video)\\b([^>]*)>(.*?)</\\1\\s*>|<(iframe|video|embed)\\b([^>]*)/?>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const bool paired = m.capturedStart(1) >= 0;
        const QString tag = (paired ? m.captured(1) : m.captured(4)).toLower();
        const QString attrs = paired ? m.captured(2) : m.captured(5);
        QString src = attribute(attrs, QStringLiteral("src"));
        // Only a paired element has content to search. The first source tag decides; further ones
        // are alternatives of the same video.
        if (src.isEmpty() && paired) {
            // <video><source src="…"></video>
            const QRegularExpressionMatch s = QRegularExpression(QStringLiteral("<source\\b([^>]*)>"),
                                                                 QRegularExpression::CaseInsensitiveOption)
                                                  .match(m.captured(3));
            if (s.hasMatch())
                src = attribute(s.captured(1), QStringLiteral("src"));
        }
        // A scheme-relative address such as "//host/v" takes its scheme from the page around it,
        // and there is none here.
        if (src.startsWith(QLatin1String("//")))
            src.prepend(QStringLiteral("https:"));
        // Only the kind is needed, so a recognised site gets its name in the title even if no
        // player address can be made. With an empty src the kind is empty too, and the card body
        // says that the address is missing.
        QString kind;
        video_player_url(src, &kind);
        QString title;
        if (kind == QLatin1String("YouTube") || kind == QLatin1String("Bilibili"))
            title = kind + QStringLiteral(" 视频");
        else if (tag == QLatin1String("video") || kind == QStringLiteral("视频文件"))
            title = QStringLiteral("视频文件");
        else
            title = QStringLiteral("嵌入视频");
        // last is the end of the previous match, so this copies exactly the text between two
        // elements.
        out += html.mid(last, m.capturedStart() - last);
        out += video_card_html(title, src);
        last = m.capturedEnd();
    }
    // A match is never empty, so last is still 0 only when nothing was found; the input then goes
    // back unchanged.
    if (last == 0)
        return html;
    out += html.mid(last);
    return out;
}

QString link_html(const QString &address)
{
    return QStringLiteral("<a href=\"%1\" style=\"color:#2196F3;\">%1</a>").arg(esc(address));
}

// One folder per day, relative to the application folder. Documents store this relative form, so
// their pictures are still found after the whole application folder has been moved.
QString picture_folder_relative()
{
    return QStringLiteral("用户图片/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

// Returns the stored picture's path relative to the application folder, or an empty string with
// the reason in error. The source file is copied byte for byte when its format is in the list, so
// animation and quality survive; only other formats are decoded and saved again.
QString copy_picture_into_box(const QString &file, QString *error)
{
    QImageReader reader(file);
    // canRead looks at the content, so a text file renamed to .png is turned away before a folder
    // is created.
    if (!QFileInfo(file).isFile() || !reader.canRead()) {
        if (error)
            *error = QStringLiteral("无法读取图片：%1").arg(QDir::toNativeSeparators(file));
        return {};
    }
    QString ext = QFileInfo(file).suffix().toLower();
    // When the suffix does not help, the detected format is used: a JPEG saved as "photo.tmp" is
    // stored as ".jpeg".
    if (!picture_extensions().contains(ext))
        ext = QString::fromLatin1(reader.format()).toLower();
    if (!picture_extensions().contains(ext))
        return store_picture_image(reader.read(), error);
    QString folder;
    if (!ensure_picture_folder(&folder, error))
        return {};
    const QString name = new_picture_name(ext);
    // QFile::copy does not overwrite, so a name that is already taken is reported as a failure
    // rather than replacing another picture.
    if (!QFile::copy(file, folder + QLatin1Char('/') + name)) {
        if (error)
            *error = QStringLiteral("无法复制图片到 %1").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return picture_folder_relative() + QLatin1Char('/') + name;
}

// The counterpart of copy_picture_into_box for bytes that have no file name, such as a download.
// The extension comes from the content alone, so a misleading address or suffix plays no part.
QString store_picture_data(const QByteArray &data, QString *error)
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    const QString ext = QString::fromLatin1(reader.format()).toLower();
    if (!reader.canRead()) {
        if (error)
            *error = QStringLiteral("不是可识别的图片");
        return {};
    }
    // A format outside the list is decoded here and saved again as PNG; if decoding fails, read()
    // gives a null image and store_picture_image reports it.
    if (!picture_extensions().contains(ext))
        return store_picture_image(reader.read(), error);
    QString folder;
    if (!ensure_picture_folder(&folder, error))
        return {};
    const QString name = new_picture_name(ext);
    QSaveFile f(folder + QLatin1Char('/') + name);
    // A failed open, a short write and a failed commit all end here. Because QSaveFile only
    // renames on commit, no half-written picture appears under the final name.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("无法写入图片到 %1").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return picture_folder_relative() + QLatin1Char('/') + name;
}

QString store_picture_image(const QImage &image, QString *error)
{
    // Also the error path of the two functions above: QImageReader::read returns a null image when
    // decoding fails.
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("不是可识别的图片");
        return {};
    }
    QString folder;
    if (!ensure_picture_folder(&folder, error))
        return {};
    const QString name = new_picture_name(QStringLiteral("png"));
    if (!image.save(folder + QLatin1Char('/') + name, "PNG")) {
        if (error)
            *error = QStringLiteral("无法写入图片到 %1").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return picture_folder_relative() + QLatin1Char('/') + name;
}

// Turns relative picture addresses into absolute paths, for use where the document's base URL does
// not apply. With the application folder "/opt/box", "用户图片/a.png" becomes "/opt/box/用户图片/a.png".
// Only the attribute value changes; the rest of each tag is copied through.
QString resolve_box_pictures(const QString &html)
{
    // Split into three groups so that the start and end of group 2 mark the value alone. Only src
    // values in double quotes match.
    static const QRegularExpression re(QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*\")([^\"]*)(\")"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QString box = get_app_dir();
    QString out;
    int last = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString src = decode_entities(m.captured(2));
        out += html.mid(last, m.capturedStart(2) - last);
        // Both tests are needed: QUrl treats "/a.png" as relative although it is an absolute path,
        // while web and data addresses carry a scheme and fail the first test. An empty src is
        // left empty rather than pointing at the folder.
        if (!src.isEmpty() && QUrl(src).isRelative() && !QDir::isAbsolutePath(src))
            out += esc(QDir::cleanPath(box + QLatin1Char('/') + src));
        else
            out += m.captured(2);
        // Continues right after the value, so the closing quote and the rest of the tag are copied
        // with the next stretch of text.
        last = m.capturedEnd(2);
    }
    out += html.mid(last);
    return out;
}

QUrl box_base_url()
{
    // The trailing slash matters when relative names are resolved: without it the last folder is
    // dropped, and "a.png" against "/opt/box" would give "/opt/a.png".
    return QUrl::fromLocalFile(get_app_dir() + QLatin1Char('/'));
}

} // namespace rich_text

namespace {
// Tells the document where relative picture names start. It is applied on construction, after HTML
// is loaded and before a picture is inserted, so that stored names resolve whatever the document
// held before.
void set_box_base(QTextDocument *doc)
{
    doc->setBaseUrl(rich_text::box_base_url());
    doc->setMetaInformation(QTextDocument::DocumentUrl, rich_text::box_base_url().toString());
}
} // namespace

RichTextEdit::RichTextEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    set_box_base(document());
}

// Takes a path relative to the application folder, as returned by the store functions, and puts
// that same relative name into the document.
void RichTextEdit::insert_box_picture(const QString &relative)
{
    set_box_base(document());
    QTextImageFormat fmt;
    fmt.setName(relative);
    const QSize size = QImageReader(get_app_dir() + QLatin1Char('/') + relative).size();
    // Shown at most as wide as the edit box; the stored file keeps its own size.
    const int avail = qMax(120, viewport()->width() - 2 * int(document()->documentMargin()) - 8);
    // Scales height with width. With a 616 px viewport and a margin of 4, avail is 616 - 8 - 8 =
    // 600, so a 1200 x 800 picture is shown at 600 x 400. Smaller pictures, and those whose size
    // cannot be read, get no explicit size. The floor of 120 keeps pictures visible in a very
    // narrow box.
    if (size.isValid() && size.width() > avail) {
        fmt.setWidth(avail);
        fmt.setHeight(qreal(size.height()) * avail / size.width());
    }
    textCursor().insertImage(fmt);
}

// QTextEdit asks this before it accepts a paste or a drop, so it has to agree to everything
// insertFromMimeData handles.
bool RichTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasImage() || source->hasUrls() || QTextEdit::canInsertFromMimeData(source);
}

void RichTextEdit::insertFromMimeData(const QMimeData *source)
{
    // Image data goes first and ends the method even if storing fails; the failure is signalled
    // instead of falling back to pasting some other form of the same content.
    if (source->hasImage()) {
        QString error;
        const QString rel =
            rich_text::store_picture_image(qvariant_cast<QImage>(source->imageData()), &error);
        if (rel.isEmpty())
            Q_EMIT picture_failed(error);
        else
            insert_box_picture(rel);
        return;
    }
    if (source->hasUrls()) {
        // Set as soon as one local, readable picture is found, even if copying it then fails. From
        // then on the default handling is skipped, so other addresses in the same drop are not
        // inserted as text. With no picture among them, the whole drop goes to QTextEdit.
        bool handled = false;
        for (const QUrl &u : source->urls()) {
            if (!u.isLocalFile() || !QImageReader(u.toLocalFile()).canRead())
                continue;
            handled = true;
            QString error;
            const QString rel = rich_text::copy_picture_into_box(u.toLocalFile(), &error);
            if (rel.isEmpty())
                Q_EMIT picture_failed(error);
            else
                insert_box_picture(rel);
        }
        if (handled)
            return;
    }
    QTextEdit::insertFromMimeData(source);
}

// In an editable box a plain click has to place the cursor, so following a link needs Ctrl there;
// a read-only box follows it on a plain left click. The base handler runs in either case, so that
// QTextEdit can finish its own mouse handling.
void RichTextEdit::mouseReleaseEvent(QMouseEvent *event)
{
    const QString anchor = anchorAt(event->pos());
    if (!anchor.isEmpty() && event->button() == Qt::LeftButton &&
        (isReadOnly() || (event->modifiers() & Qt::ControlModifier))) {
        const QUrl url(anchor);
        if (is_openable_link(url))
            open_web_address(url, this);
    }
    QTextEdit::mouseReleaseEvent(event);
}

RichTextEditor::RichTextEditor(QWidget *parent, Mode mode) : QWidget(parent), m_mode(mode)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    m_edit = new RichTextEdit(this);
    // The family and size here match what clear_format sets and the starting value of the size
    // box.
    m_edit->setFont(QFont(QStringLiteral("Microsoft YaHei"), 12));
    m_edit->setToolTip(QStringLiteral("Ctrl+点击链接可在浏览器中打开"));
    const int padding = mode == Mode::FullScreen ? 16 : mode == Mode::Window ? 12 : 8;
    const int font_px = mode == Mode::FullScreen ? 14 : 13;
    const QString frame = mode == Mode::Normal ? QStringLiteral("border: 1px solid #ddd; border-top: none;")
                                               : QStringLiteral("border: none;");
    m_edit->setStyleSheet(
        QStringLiteral("QTextEdit { %1 padding: %2px; background: white; font-size: %3px; }")
            .arg(frame)
            .arg(padding)
            .arg(font_px));
    build_toolbar();
    lay->addWidget(m_toolbar);
    lay->addWidget(m_edit, 1);
    // Connected only after build_toolbar, because sync_format uses the buttons and the font box
    // created there.
    connect(m_edit, &QTextEdit::currentCharFormatChanged, this, &RichTextEditor::sync_format);
    connect(m_edit, &QTextEdit::cursorPositionChanged, this,
            [this] { sync_format(m_edit->currentCharFormat()); });
    // Failed pastes and drops are thus shown in the same message box as failures from the toolbar.
    connect(m_edit, &RichTextEdit::picture_failed, this, &RichTextEditor::tell);
}

RichTextEditor::~RichTextEditor()
{
    // The larger editing modes copy back into this widget; they go with it.
    if (m_window)
        m_window->close();
}

// The mode decides which buttons exist. Only a Normal editor gets the video button and the two
// buttons that open a larger editor, so a child editor cannot open one of its own.
void RichTextEditor::build_toolbar()
{
    m_toolbar = new QToolBar(this);
    m_toolbar->setMovable(false);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setStyleSheet(QStringLiteral(
        "QToolBar { background: #f5f5f5; border: 1px solid #ddd; border-bottom: none; padding: 2px; }"
        "QToolButton { border-radius: 3px; padding: 2px 4px; }"
        "QToolButton:hover { background: #e0e0e0; }"
        "QToolButton:checked { background: #d0d0d0; border: 1px solid #aaa; }"));

    m_font = new QFontComboBox(m_toolbar);
    m_font->setMaximumWidth(120);
    m_font->setStyleSheet(QStringLiteral("font-size: 12px;"));
    m_toolbar->addWidget(m_font);
    // Only the family is set in the format, so merging leaves size, weight and colour alone.
    connect(m_font, &QFontComboBox::currentFontChanged, this, [this](const QFont &f) {
        QTextCharFormat fmt;
        fmt.setFontFamily(f.family());
        merge_format(fmt);
    });
    m_size = new QSpinBox(m_toolbar);
    m_size->setRange(9, 72); // nothing smaller than a readable 9 pt
    // Set before valueChanged is connected, so the starting value does not format any text.
    m_size->setValue(12);
    m_size->setMaximumWidth(42);
    m_toolbar->addWidget(m_size);
    connect(m_size, qOverload<int>(&QSpinBox::valueChanged), this, [this](int pt) {
        QTextCharFormat fmt;
        fmt.setFontPointSize(pt);
        merge_format(fmt);
    });
    m_toolbar->addSeparator();

    // Adds one button and connects it to any callable, which the auto parameter allows. With the
    // editor as context, the connection ends together with it.
    const auto add = [this](const QString &text, const QString &tip, auto slot, bool checkable = false) {
        QAction *a = m_toolbar->addAction(text);
        a->setToolTip(tip);
        a->setCheckable(checkable);
        // triggered is used rather than toggled because setChecked does not emit it: sync_format
        // can update the check marks without running the toggle methods again.
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_bold = add(
        QStringLiteral("B"), QStringLiteral("加粗"), [this] { toggle_bold(); }, true);
    QFont bf = m_bold->font();
    bf.setBold(true);
    m_bold->setFont(bf);
    m_italic = add(
        QStringLiteral("I"), QStringLiteral("斜体"), [this] { toggle_italic(); }, true);
    QFont itf = m_italic->font();
    itf.setItalic(true);
    m_italic->setFont(itf);
    m_underline = add(
        QStringLiteral("U"), QStringLiteral("下划线"), [this] { toggle_underline(); }, true);
    QFont uf = m_underline->font();
    uf.setUnderline(true);
    m_underline->setFont(uf);
    m_toolbar->addSeparator();
    add(QStringLiteral("A"), QStringLiteral("文字颜色"), [this] {
        // The dialog starts from the colour at the cursor and reports only an accepted choice;
        // cancelling changes nothing.
        auto *d = new QColorDialog(m_edit->textColor(), this);
        d->setWindowTitle(QStringLiteral("文字颜色"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QColorDialog::colorSelected, this, &RichTextEditor::set_text_colour);
        d->open();
    });
    add(QStringLiteral("A̲"), QStringLiteral("背景颜色"), [this] {
        auto *d = new QColorDialog(m_edit->textBackgroundColor(), this);
        d->setWindowTitle(QStringLiteral("背景颜色"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &QColorDialog::colorSelected, this, &RichTextEditor::set_background_colour);
        d->open();
    });
    m_toolbar->addSeparator();
    add(QStringLiteral("1."), QStringLiteral("有序列表"), [this] { make_list(true); });
    add(QStringLiteral("•"), QStringLiteral("无序列表"), [this] { make_list(false); });
    m_toolbar->addSeparator();
    add(QStringLiteral("🔗"), QStringLiteral("插入链接"), [this] { open_link_dialog(); });
    add(QStringLiteral("🖼"), QStringLiteral("插入本地图片"), [this] { open_picture_file_dialog(); });
    add(QStringLiteral("🌐🖼"), QStringLiteral("插入图片URL"), [this] { open_picture_url_dialog(); });
    if (m_mode == Mode::Normal)
        add(QStringLiteral("🎬"), QStringLiteral("插入视频URL"), [this] { open_video_dialog(); });
    m_toolbar->addSeparator();
    add(QStringLiteral("✕"), QStringLiteral("清除格式"), [this] { clear_format(); });
    if (m_mode == Mode::Normal) {
        m_toolbar->addSeparator();
        add(QStringLiteral("⛶"), QStringLiteral("弹窗全屏编辑"), [this] { open_window_editor(); });
        add(QStringLiteral("⬛"), QStringLiteral("完全全屏编辑"), [this] { open_fullscreen_editor(); });
    } else if (m_mode == Mode::FullScreen) {
        // The button only signals the wish to leave; open_fullscreen_editor connects that signal
        // to the dialog that holds this editor.
        m_toolbar->addSeparator();
        add(QStringLiteral("✕ 退出全屏"), QStringLiteral("退出全屏 (Esc)"),
            [this] { Q_EMIT exit_requested(); });
    }
}

// The tooltip doubles as the lookup key, so changing a tooltip's wording also changes what callers
// must ask for. Returns null when no button has it, for example for a button the current mode
// leaves out.
QAction *RichTextEditor::action(const QString &tooltip) const
{
    for (QAction *a : m_toolbar->actions()) {
        if (a->toolTip() == tooltip)
            return a;
    }
    return nullptr;
}

// Embedded videos become cards on the way in, so a later toHtml returns the cards and not the
// original elements. The base is set again afterwards so that relative picture names in the loaded
// text resolve.
void RichTextEditor::setHtml(const QString &html)
{
    m_edit->setHtml(rich_text::substitute_video_embeds(html));
    set_box_base(m_edit->document());
}

QString RichTextEditor::toHtml() const
{
    return m_edit->toHtml();
}

void RichTextEditor::setPlainText(const QString &text)
{
    m_edit->setPlainText(text);
}

QString RichTextEditor::toPlainText() const
{
    return m_edit->toPlainText();
}

void RichTextEditor::clear()
{
    m_edit->clear();
}

// Hiding the toolbar is part of the protection: read-only stops typing, but edits made through a
// QTextCursor, as the toolbar methods make them, would still change the text.
void RichTextEditor::setReadOnly(bool read_only)
{
    m_edit->setReadOnly(read_only);
    m_toolbar->setVisible(!read_only);
}

bool RichTextEditor::isReadOnly() const
{
    return m_edit->isReadOnly();
}

// Shared by the font, size, style and colour controls. Merging changes only the properties set in
// the format, so making text bold keeps its colour. The cursor is a copy, but it edits the same
// document. The second merge sets the format for text typed next, and the focus goes back from the
// toolbar to the text.
void RichTextEditor::merge_format(const QTextCharFormat &format)
{
    QTextCursor c = m_edit->textCursor();
    c.mergeCharFormat(format);
    m_edit->mergeCurrentCharFormat(format);
    m_edit->setFocus();
}

// Carries the format at the cursor to the toolbar, the opposite direction of merge_format.
void RichTextEditor::sync_format(const QTextCharFormat &format)
{
    m_bold->setChecked(format.fontWeight() >= QFont::Bold);
    m_italic->setChecked(format.fontItalic());
    m_underline->setChecked(format.fontUnderline());
    // Without the blocker, setCurrentFont would emit currentFontChanged, and merely moving the
    // cursor would write a font back into the text.
    const QSignalBlocker block(m_font);
    // The family may be held as a list or as a single name; the list wins. If both are empty, the
    // font box keeps its last value.
    const QStringList families = format.fontFamilies().toStringList();
    const QString family = !families.isEmpty() ? families.first() : format.fontFamily();
    if (!family.isEmpty())
        m_font->setCurrentFont(QFont(family));
}

// Decides from the text format, not from the button, whose check mark the click has already
// flipped. For a mixed selection the editor's current format decides for all of it. The final
// sync_format sets the button to what the text really has.
void RichTextEditor::toggle_bold()
{
    QTextCharFormat fmt;
    fmt.setFontWeight(m_edit->currentCharFormat().fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    merge_format(fmt);
    sync_format(m_edit->currentCharFormat());
}

void RichTextEditor::toggle_italic()
{
    QTextCharFormat fmt;
    fmt.setFontItalic(!m_edit->currentCharFormat().fontItalic());
    merge_format(fmt);
    sync_format(m_edit->currentCharFormat());
}

void RichTextEditor::toggle_underline()
{
    QTextCharFormat fmt;
    fmt.setFontUnderline(!m_edit->currentCharFormat().fontUnderline());
    merge_format(fmt);
    sync_format(m_edit->currentCharFormat());
}

void RichTextEditor::set_text_colour(const QColor &c)
{
    // An invalid QColor stands for no colour, so the text is left as it is.
    if (!c.isValid())
        return;
    QTextCharFormat fmt;
    fmt.setForeground(c);
    merge_format(fmt);
}

void RichTextEditor::set_background_colour(const QColor &c)
{
    if (!c.isValid())
        return;
    QTextCharFormat fmt;
    fmt.setBackground(c);
    merge_format(fmt);
}

void RichTextEditor::make_list(bool numbered)
{
    // The new list takes in the block at the cursor, or the selected blocks.
    QTextListFormat fmt;
    fmt.setStyle(numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
    m_edit->textCursor().createList(fmt);
    m_edit->setFocus();
}

// With a selection, the selected words become the link and keep their other formatting. Without
// one, the address itself is inserted as the link text. Blank input is ignored.
void RichTextEditor::insert_link(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return;
    QTextCursor c = m_edit->textCursor();
    if (c.hasSelection()) {
        QTextCharFormat fmt;
        fmt.setAnchor(true);
        fmt.setAnchorHref(a);
        fmt.setForeground(QColor(QStringLiteral("#2196F3")));
        fmt.setFontUnderline(true);
        c.mergeCharFormat(fmt);
    } else {
        c.insertHtml(rich_text::link_html(a));
        // Text typed after the link is not part of it.
        QTextCharFormat plain = c.charFormat();
        // The format after the inserted link still carries its anchor, colour and underline, so
        // each of them is taken off here while font and size are kept.
        plain.setAnchor(false);
        plain.setAnchorHref(QString());
        plain.clearForeground();
        plain.setFontUnderline(false);
        c.setCharFormat(plain);
        // textCursor() returned a copy, so the moved cursor is handed back first; the plain format
        // is then set for the next typed character at that place.
        m_edit->setTextCursor(c);
        m_edit->setCurrentCharFormat(plain);
    }
    m_edit->setFocus();
}

// Copies the file first and inserts only the stored copy, so the document does not depend on the
// original file. On failure the user is told and the text stays unchanged.
bool RichTextEditor::insert_picture_file(const QString &file)
{
    QString error;
    const QString rel = rich_text::copy_picture_into_box(file, &error);
    if (rel.isEmpty()) {
        tell(error);
        return false;
    }
    m_edit->insert_box_picture(rel);
    return true;
}

void RichTextEditor::insert_picture_url(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return;
    const QUrl url(a);
    // Checked before anything is requested, so other kinds of address end in a message and not in
    // a download attempt.
    if (!is_openable_link(url)) {
        tell(QStringLiteral("只能插入 http 或 https 开头的图片地址。"));
        return;
    }
    // The picture is fetched into the box (Qt's rich text cannot show web pictures) and goes where
    // the cursor was when the address was given; the document keeps that position as it changes.
    const QTextCursor at = m_edit->textCursor();
    HttpRequest req = HttpRequest::get(url, HttpCaller::Picture, 20000);
    // 30 MiB, that is 31,457,280 bytes.
    req.max_body_bytes = 30LL * 1024 * 1024;
    // The call returns before the picture is there; the rest happens in the callback. The cursor
    // is captured by value, so it outlives this method.
    HttpClient::start(req, this, [this, at](const HttpResult &r) {
        if (!r.ok) {
            tell(QStringLiteral("图片下载失败：") + r.error);
            return;
        }
        QString error;
        const QString rel = rich_text::store_picture_data(r.body, &error);
        if (rel.isEmpty()) {
            tell(QStringLiteral("图片下载失败：") + error);
            return;
        }
        // insert_box_picture writes at the editor's current cursor, so the remembered position is
        // made current first. The visible cursor moves there as well.
        m_edit->setTextCursor(at);
        m_edit->insert_box_picture(rel);
    });
}

void RichTextEditor::insert_video(const QString &address)
{
    const QString a = address.trimmed();
    if (a.isEmpty())
        return;
    const QString title = rich_text::video_card_title(a);
    QTextCursor c = m_edit->textCursor();
    // The title is empty exactly when there is no player address, so video_insert_html takes its
    // plain link branch here.
    if (title.isEmpty()) {
        c.insertHtml(rich_text::video_insert_html(a));
        m_edit->setFocus();
        return;
    }
    // The card is made as a table of its own, so that a card inserted next to another one stays a
    // separate block instead of being merged into it.
    QTextTableFormat tf;
    // Padding, spacing, width and colour repeat the values in video_card_html, so inserted cards
    // look like those made from loaded HTML. A change to one belongs in the other too.
    tf.setBorder(0);
    tf.setCellPadding(10);
    tf.setCellSpacing(0);
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tf.setBackground(QColor(QStringLiteral("#FFF3E0")));
    tf.setTopMargin(4);
    tf.setBottomMargin(4);
    QTextTable *table = c.insertTable(1, 1, tf);
    QTextCursor cell = table->cellAt(0, 0).firstCursorPosition();
    cell.insertHtml(rich_text::video_card_body_html(title, a));
    // lastCursorPosition is still inside the cell; stepping to the next block leaves the table, so
    // typing continues below the card instead of in it.
    QTextCursor after = table->lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock);
    m_edit->setTextCursor(after);
    m_edit->setFocus();
}

// With a selection only that part gets the default family and size; without one the whole document
// does.
void RichTextEditor::clear_format()
{
    QTextCharFormat fmt;
    fmt.setFontFamily(QStringLiteral("Microsoft YaHei"));
    fmt.setFontPointSize(12);
    QTextCursor c = m_edit->textCursor();
    if (c.hasSelection()) {
        c.mergeCharFormat(fmt);
        return;
    }
    // Selecting the document moves the cursor, so the position is kept and restored. Merging
    // formats does not add or remove characters, so the number is still valid afterwards.
    const int pos = c.position();
    c.select(QTextCursor::Document);
    c.mergeCharFormat(fmt);
    c.clearSelection();
    c.setPosition(pos);
    m_edit->setTextCursor(c);
}

// Shows a message without blocking the caller and keeps its text in m_last_message. Also used as
// the slot for picture_failed.
void RichTextEditor::tell(const QString &message)
{
    m_last_message = message;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

namespace {
// Creates the dialog but does not open it, so callers can connect textValueSelected first. That
// signal comes only when the dialog is accepted. The dialog deletes itself on closing, so a
// returned pointer must not be kept beyond that.
QInputDialog *make_input(QWidget *parent, const QString &title, const QString &label)
{
    auto *d = new QInputDialog(parent);
    d->setWindowTitle(title);
    d->setLabelText(label);
    d->setTextValue(QStringLiteral("https://"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    return d;
}
} // namespace

QDialog *RichTextEditor::open_link_dialog()
{
    QInputDialog *d = make_input(this, QStringLiteral("插入链接"), QStringLiteral("URL:"));
    connect(d, &QInputDialog::textValueSelected, this, &RichTextEditor::insert_link);
    d->open();
    return d;
}

QDialog *RichTextEditor::open_picture_url_dialog()
{
    QInputDialog *d = make_input(this, QStringLiteral("插入图片URL"), QStringLiteral("图片地址:"));
    connect(d, &QInputDialog::textValueSelected, this, &RichTextEditor::insert_picture_url);
    d->open();
    return d;
}

QDialog *RichTextEditor::open_picture_file_dialog()
{
    // The "All" filter lets any file be chosen; copy_picture_into_box decides from the content
    // whether it is a picture.
    auto *d = new QFileDialog(this, QStringLiteral("选择图片"), QString(),
                              QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp);;All (*.*)"));
    d->setFileMode(QFileDialog::ExistingFile);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QFileDialog::fileSelected, this, [this](const QString &f) { insert_picture_file(f); });
    d->open();
    return d;
}

QDialog *RichTextEditor::open_video_dialog()
{
    auto *d = new VideoUrlDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Reading the address here is fine although the dialog deletes itself on close: Qt defers that
    // deletion until control is back in the event loop.
    connect(d, &QDialog::accepted, this, [this, d] { insert_video(d->address()); });
    d->open();
    return d;
}

// Builds the dialog and the child editor shared by both larger modes, but does not show it. While
// one is open, that one is brought to the front and null is returned; the callers then return the
// existing window.
QDialog *RichTextEditor::make_child_editor(Mode mode)
{
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
        return nullptr;
    }
    // No parent is given, so Qt does not delete the dialog along with this editor; the destructor
    // closes it instead.
    auto *d = new QDialog(nullptr, mode == Mode::FullScreen
                                       ? Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                       : Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                             Qt::WindowMaximizeButtonHint);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks input to the original editor while the copy is being edited, so copying back does not
    // overwrite text typed there in the meantime.
    d->setWindowModality(Qt::ApplicationModal);
    d->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(d);
    lay->setContentsMargins(mode == Mode::FullScreen ? 0 : 8, mode == Mode::FullScreen ? 0 : 8,
                            mode == Mode::FullScreen ? 0 : 8, mode == Mode::FullScreen ? 0 : 8);
    auto *child = new RichTextEditor(d, mode);
    // The callers find the child by this name, so it must match their findChild calls.
    child->setObjectName(QStringLiteral("ChildEditor"));
    child->setHtml(toHtml());
    lay->addWidget(child, 1);
    m_window = d;
    return d;
}

// Edits a copy that comes back only through the apply button; cancelling or closing the window
// leaves the original text as it was.
QDialog *RichTextEditor::open_window_editor()
{
    QDialog *d = make_child_editor(Mode::Window);
    if (!d)
        return m_window;
    d->setWindowTitle(QStringLiteral("全屏编辑"));
    resize_within_screen(d, QSize(1100, 750));
    auto *child = d->findChild<RichTextEditor *>(QStringLiteral("ChildEditor"));
    auto *row = new QHBoxLayout();
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), d);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    auto *apply = new QPushButton(QStringLiteral("应用"), d);
    apply->setObjectName(QStringLiteral("apply_button"));
    apply->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; border-radius: 4px; "
                       "padding: 8px 24px; font-size: 13px; font-weight: bold; }"
                       "QPushButton:hover { background: #66BB6A; }"));
    row->addWidget(cancel);
    row->addWidget(apply);
    // The cast relies on make_child_editor giving the dialog a QVBoxLayout; the button row goes
    // below the child editor.
    static_cast<QVBoxLayout *>(d->layout())->addLayout(row);
    // The handler has the dialog as its context, so it could outlast this editor; the QPointer
    // turns null in that case and the copy is skipped.
    QPointer<RichTextEditor> self(this);
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(apply, &QPushButton::clicked, d, [d, child, self] {
        if (self) {
            // The text is set before the signal is sent, so a receiver that calls toHtml gets the
            // new content.
            self->setHtml(child->toHtml());
            Q_EMIT self->content_applied();
        }
        d->accept();
    });
    d->show();
    return d;
}

// Unlike the window mode there is no way to discard: the copy back hangs on finished, which
// QDialog emits for accepting and rejecting alike.
QDialog *RichTextEditor::open_fullscreen_editor()
{
    QDialog *d = make_child_editor(Mode::FullScreen);
    if (!d)
        return m_window;
    d->setWindowTitle(QStringLiteral("完全全屏编辑"));
    auto *child = d->findChild<RichTextEditor *>(QStringLiteral("ChildEditor"));
    QPointer<RichTextEditor> self(this);
    connect(child, &RichTextEditor::exit_requested, d, &QDialog::accept);
    // Leaving by the button or by Escape (which rejects) both keep the text.
    connect(d, &QDialog::finished, this, [child, self] {
        // The child can still be read at this point, because delete-on-close only schedules the
        // dialog's deletion.
        if (self) {
            self->setHtml(child->toHtml());
            Q_EMIT self->content_applied();
        }
    });
    show_full_screen(d);
    return d;
}

// Only collects the address and does not check it; insert_video ignores blank input and chooses
// between a card and a link.
VideoUrlDialog::VideoUrlDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("插入视频"));
    setFixedSize(450, 180);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto *lay = new QVBoxLayout(this);
    auto *row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("视频地址:"), this));
    m_address = new QLineEdit(this);
    m_address->setPlaceholderText(QStringLiteral("视频URL（MP4/YouTube/Bilibili等）"));
    row->addWidget(m_address, 1);
    lay->addLayout(row);
    auto *hint = new QLabel(QStringLiteral("支持: MP4直链、YouTube、Bilibili、优酷等"), this);
    hint->setStyleSheet(QStringLiteral("color: #999; font-size: 12px;"));
    lay->addWidget(hint);
    lay->addStretch(1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    // Makes Enter in the address field accept the dialog.
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    lay->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString VideoUrlDialog::address() const
{
    return m_address->text().trimmed();
}

} // namespace vexlo
