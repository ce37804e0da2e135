// A title, name or nickname from a server that looks like HTML is shown as the characters it is, in
// one widget of every kind that shows such text: labels (whose automatic format would render it,
// loading "/dev/zero" as a picture) and tooltips (rich text whenever they look like HTML).
#include "account/message_board_dialog.h"
#include "account/user_center_bar.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "entertainment/article_dialog.h"
#include "entertainment/game_center_page.h"
#include "entertainment/lucky_wheel.h"
#include "entertainment/video_zone_page.h"
#include "platform/fake_platform.h"
#include "remote/forum_list_page.h"
#include "shell/search_page.h"
#include "software/software_card.h"
#include "test_box.h"
#include "ui/elided_label.h"
#include "ui/plain_label.h"
#include "workbench/dlc_tested_detail.h"
#include "workbench/dlc_waterfall_detail.h"
#include "workbench/waterfall_card.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using namespace vexlo;

namespace {

// As rich text this loses its tags and leaves only the picture's place and the X, so a comparison
// with the whole string tells rendering from literal display.
const QString HOSTILE = QStringLiteral("<img src=/dev/zero><b>X</b>");

// What a user reads from `text` shown with `format` (the way QLabel and QToolTip decide).
QString shown(const QString &text, Qt::TextFormat format)
{
    // The format decides first. PlainText passes any text through, RichText renders any text, and
    // AutoText renders just what Qt::mightBeRichText takes for markup, which HOSTILE is.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich)
        return text;
    // The trip through a document drops tags and decodes entities. A raw "<b>X</b>" comes back as
    // "X", while an escaped "&lt;b&gt;X" comes back as "<b>X", the characters the user reads.
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

QString shown_label(const QLabel *label)
{
    return shown(label->text(), label->textFormat());
}

QString shown_tooltip(const QWidget *w)
{
    // A tooltip has no format property of its own, so Qt decides from the text and AutoText is the
    // only case to model.
    return shown(w->toolTip(), Qt::AutoText);
}

// The label of `root` that carries the server's text (whatever it does with it).
QLabel *label_with_text(QWidget *root)
{
    // Looks for the tail of HOSTILE, so words a label puts before the server's text do not hide
    // it. The first match wins. With no match the null pointer makes the check on label and tipped
    // fail.
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->text().contains(QStringLiteral("X</b>")))
            return l;
    return nullptr;
}

// An address where nothing answers: widgets that fetch in the background fail at once.
QString dead_base()
{
    // The server lives just long enough to be given a free port by the system. It closes when the
    // function returns, so a later connection to that port is refused at once instead of waiting
    // for a timeout.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort());
}

} // namespace

// Runs one test body once per row of its data function. A row's key picks the branch that builds
// one widget and sets `label`, `tipped` or both, and the shared checks at the end compare what a
// user would read with HOSTILE. A new kind of widget needs a row and a branch with the same key.
class TestServerText : public QObject
{
    Q_OBJECT

    platform::FakePlatform m_platform;

private slots:
    // The fake is a member, so the global pointer to it is set before the first widget is built
    // and withdrawn again before this object goes away.
    void initTestCase() { platform::set_current(&m_platform); }
    void cleanupTestCase() { platform::set_current(nullptr); }

    void plain_tooltip_keeps_ordinary_text()
    {
        // A "<" followed by a blank starts no tag, so this text has to come back unchanged, with
        // its line break and without entities.
        QCOMPARE(plain_tooltip(QStringLiteral("名称\n说明 a < b")), QStringLiteral("名称\n说明 a < b"));
        // The helper's result is read through `shown`, because what counts is the text after Qt
        // has decoded it, not the escaped string itself.
        QCOMPARE(shown(plain_tooltip(HOSTILE), Qt::AutoText), HOSTILE);
        QCOMPARE(plain_label(HOSTILE)->textFormat(), Qt::PlainText);
    }

    void server_text_is_shown_literally_data()
    {
        // The column holds the key that the branches below compare. The row name serves the test
        // report alone.
        QTest::addColumn<QString>("kind");
        QTest::newRow("game center section title") << QStringLiteral("section_title");
        QTest::newRow("video card tooltip") << QStringLiteral("video_card");
        QTest::newRow("article title") << QStringLiteral("article");
        QTest::newRow("lucky wheel winner") << QStringLiteral("lucky_wheel");
        QTest::newRow("forum post title") << QStringLiteral("forum_post");
        QTest::newRow("workbench record title") << QStringLiteral("dlc_tested");
        QTest::newRow("workbench article title") << QStringLiteral("dlc_article");
        QTest::newRow("workbench card tooltip") << QStringLiteral("waterfall_card");
        QTest::newRow("software name") << QStringLiteral("software_name");
        QTest::newRow("software tooltip") << QStringLiteral("software_tooltip");
        QTest::newRow("search result name") << QStringLiteral("search_result");
        QTest::newRow("elided label tooltip") << QStringLiteral("elided_tooltip");
        QTest::newRow("account nickname tooltip") << QStringLiteral("nickname");
        QTest::newRow("message board reply name") << QStringLiteral("reply_name");
    }

    void server_text_is_shown_literally()
    {
        QFETCH(QString, kind);
        // Declared before `owner`, so the box is destroyed after the widget. The forum card is
        // given the box's path and must not outlive it.
        TestBox box;
        // Set before a widget exists, so one that starts fetching in its constructor already finds
        // the dead address.
        ConfigManager::instance().set_value(QStringLiteral("content_base"), dead_base());
        // Keeps the widget alive until the checks at the end. `label` and `tipped` are plain
        // pointers into it and own nothing.
        std::unique_ptr<QWidget> owner;
        const QLabel *label = nullptr;   // checked as a label
        const QWidget *tipped = nullptr; // checked by its tooltip

        if (kind == QLatin1String("section_title")) {
            // Both texts are hostile, and the label checked is whichever of them the search meets
            // first.
            owner = std::make_unique<games::SectionTitle>(HOSTILE, HOSTILE);
            label = label_with_text(owner.get());
        } else if (kind == QLatin1String("video_card")) {
            games::VzCategory category;
            category.card = QSize(200, 150);
            category.thumb = QSize(190, 110);
            owner =
                std::make_unique<games::VideoCard>(QJsonObject{{QStringLiteral("title"), HOSTILE}}, category);
            tipped = owner.get();
        } else if (kind == QLatin1String("article")) {
            owner = std::make_unique<games::ArticleDialog>(
                QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("title"), HOSTILE}});
            label = label_with_text(owner.get());
        } else if (kind == QLatin1String("lucky_wheel")) {
            owner =
                std::make_unique<games::WinDialog>(QJsonObject{{QStringLiteral("name"), HOSTILE}}, Qt::red);
            label = label_with_text(owner.get());
        } else if (kind == QLatin1String("forum_post")) {
            owner =
                std::make_unique<PostCard>(QJsonObject{{QStringLiteral("title"), HOSTILE},
                                                       {QStringLiteral("content"), QStringLiteral("正文")}},
                                           box.path());
            label = label_with_text(owner.get());
        } else if (kind == QLatin1String("dlc_tested")) {
            // Held by its own type at first, since set_dlc is not a QWidget method. Moving it into
            // `owner` hands over the pointer and leaves the widget where it is, so the label found
            // before stays valid.
            auto detail = std::make_unique<workbench::DlcTestedDetail>();
            detail->set_dlc(workbench::DlcRecord{{QStringLiteral("title"), HOSTILE},
                                                 {QStringLiteral("update_time"), HOSTILE}});
            label = label_with_text(detail.get());
            owner = std::move(detail);
        } else if (kind == QLatin1String("dlc_article")) {
            owner = std::make_unique<workbench::DlcArticleDialog>(
                workbench::DlcRecord{{QStringLiteral("title"), HOSTILE}}, dead_base());
            label = label_with_text(owner.get());
        } else if (kind == QLatin1String("waterfall_card")) {
            auto card = std::make_unique<workbench::WaterfallCard>();
            card->set_post(workbench::DlcRecord{{QStringLiteral("title"), HOSTILE}});
            owner = std::move(card);
            tipped = owner.get();
        } else if (kind == QLatin1String("software_name") || kind == QLatin1String("software_tooltip")) {
            SoftwareItem item;
            item.name = HOSTILE;
            item.desc = HOSTILE;
            owner = std::make_unique<SoftwareCard>(item);
            // Two rows share this card. Just one of the two pointers is set, so a failure names
            // either the label or the tooltip, not both.
            label = kind == QLatin1String("software_name") ? label_with_text(owner.get()) : nullptr;
            tipped = kind == QLatin1String("software_tooltip") ? owner.get() : nullptr;
        } else if (kind == QLatin1String("search_result")) {
            SearchResult result;
            result.name = HOSTILE;
            result.detail = QStringLiteral("说明");
            result.module = QStringLiteral("远程");
            result.column = QStringLiteral("栏目");
            owner = std::make_unique<SearchResultCard>(result);
            label = label_with_text(owner.get());
            // Guards the next line, which would otherwise read through a null pointer. QVERIFY
            // leaves the test function when it fails.
            QVERIFY(label);
            // This label carries a tooltip of its own besides its text. It has to equal the name
            // exactly, where the shared checks allow words around it.
            QCOMPARE(shown_tooltip(label), HOSTILE);
        } else if (kind == QLatin1String("elided_tooltip")) {
            owner = std::make_unique<ElidedLabel>(HOSTILE);
            tipped = owner.get();
        } else if (kind == QLatin1String("nickname")) {
            // The user is stored before the bar is built, so the bar can find the nickname from
            // its start.
            account::save_user(QJsonObject{{QStringLiteral("username"), HOSTILE},
                                           {QStringLiteral("token"), QStringLiteral("0123456789abcdef")}});
            auto bar = std::make_unique<account::UserCenterBar>();
            // The tooltip may arrive only after the event loop has run, hence the polling. It
            // waits for "X" alone, because an escaped tooltip holds "X&lt;/b&gt;" and would not
            // match "X</b>".
            QTRY_VERIFY(bar->status_button() &&
                        bar->status_button()->toolTip().contains(QStringLiteral("X")));
            tipped = bar->status_button();
            owner = std::move(bar);
        } else if (kind == QLatin1String("reply_name")) {
            // The user's own name is harmless here. The hostile one is the name replied to, passed
            // to start_reply, so a match can come only from there.
            account::save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("me")},
                                           {QStringLiteral("token"), QStringLiteral("0123456789abcdef")}});
            auto dialog = std::make_unique<account::MessageBoardDialog>();
            dialog->start_reply(QStringLiteral("7"), dead_base() + QStringLiteral("/message.php?action=post"),
                                HOSTILE);
            QTRY_VERIFY(dialog->reply_label()->text().contains(QStringLiteral("X</b>")));
            label = dialog->reply_label();
            owner = std::move(dialog);
        } else {
            QFAIL("unknown kind");
        }

        // Catches a branch whose label search found nothing. Without it such a row would pass with
        // nothing checked.
        QVERIFY(label || tipped);
        if (label) {
            // `contains` and not equality, since a widget may put its own words around the
            // server's text. The message prints what the user would have read.
            QVERIFY2(shown_label(label).contains(HOSTILE), qPrintable(shown_label(label)));
        }
        if (tipped) {
            // The message prints the raw tooltip, which shows whether the text was escaped at all.
            QVERIFY2(shown_tooltip(tipped).contains(HOSTILE), qPrintable(tipped->toolTip()));
        }
        // Two of the rows store a user. Clearing it lets the next row begin without one.
        account::clear_user();
    }
};

// The test class is declared in this source file, so the moc output has to be included here for
// its Q_OBJECT parts to link.
QTEST_MAIN(TestServerText)
#include "test_server_text.moc"
