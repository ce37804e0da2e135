// Theme resolution, palettes, style sheet lookup and loading, the chooser and font substitution.
#include "test_box.h"

#include "ui/theme.h"
#include "ui/theme_chooser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

using namespace vexlo;

namespace {
// Exercises the path from a stored theme value to a styled application: the value becomes a theme
// name and a palette, then a sheet in the style folder, and that sheet is loaded with its image
// references rewritten. Tests that touch files create a TestBox first and ask style_dir() for the
// folder afterwards, and extra sheets are written before anything lists or resolves them. The
// application's style sheet and the current theme outlive a single test, so a test that depends on
// them sets its own starting state. The chooser tests close the loop by storing a selection and
// resolving it again.
void write_file(const QString &path, const QByteArray &data)
{
    // Opening a QFile for writing does not create folders, and some targets, such as
    // elsewhere/my_red_look.qss, lie in a folder of their own.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

// Qt Test runs the slots in declaration order. A slot with the suffix _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row.
class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theme_name_data();
    void theme_name();
    void palettes_follow_theme();
    void resolve_file_data();
    void resolve_file();
    void url_rewrite_data();
    void url_rewrite();
    void apply_uses_style_folder();
    void missing_sheet_keeps_default_look();
    void chooser_lists_and_preselects();
    void chooser_applies_selection();
    void fonts_substituted();
};

void TestTheme::theme_name_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short green") << "green"
                                 << "green";
    QTest::newRow("short mist") << "mist_blue"
                                << "mist_blue";
    QTest::newRow("file name") << "mist_blue_theme.qss"
                               << "mist_blue";
    // The name holds both "green" and "red", so this row pins the order of the checks: a match on
    // green must not win merely because it comes first in the text.
    QTest::newRow("red wins over green") << "green_red_theme.qss"
                                         << "red";
    QTest::newRow("teal before mist") << "teal_mist_blue"
                                      << "teal";
    // Matching ignores case, and a Windows path must give its theme on Linux too, where the
    // backslash is no separator.
    QTest::newRow("uppercase path") << "C:\\styles\\TEAL_THEME.QSS"
                                    << "teal";
    // The folder "red" would win if the whole path were searched; only mist_blue_theme.qss may
    // decide.
    QTest::newRow("only last component") << "/home/red/styles/mist_blue_theme.qss"
                                         << "mist_blue";
    QTest::newRow("empty") << ""
                           << "green";
    QTest::newRow("unknown") << "ocean"
                             << "green";
}

void TestTheme::theme_name()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QCOMPARE(theme_name_from_value(stored), expected);
}

void TestTheme::palettes_follow_theme()
{
    QCOMPARE(tc(QStringLiteral("red")).value(QStringLiteral("accent")), QStringLiteral("#e8786a"));
    QCOMPARE(tc(QStringLiteral("mist_blue")).value(QStringLiteral("input_bg")), QStringLiteral("#cdd2da"));
    // A name that matches no theme still yields a filled palette, so callers need not check the
    // name first.
    QCOMPARE(tc(QStringLiteral("anything")).value(QStringLiteral("danger")), QStringLiteral("#e74c3c"));
    QCOMPARE(tc(QStringLiteral("green")).size(), 15);
    QCOMPARE(drag_colors(QStringLiteral("teal")).value(QStringLiteral("over_bg")), QStringLiteral("#d8f0d8"));
    QCOMPARE(drag_colors(QStringLiteral("green")).size(), 9);

    // The overloads without an argument read the current theme. It is set here from a file name,
    // so the value has to be reduced to mist_blue before the lookup.
    set_current_theme_value(QStringLiteral("mist_blue_theme.qss"));
    QCOMPARE(tc().value(QStringLiteral("accent")), QStringLiteral("#5a7a9a"));
    QCOMPARE(drag_colors().value(QStringLiteral("success_text")), QStringLiteral("#1a1f25"));
    // An empty value selects green, as the accent below shows, and leaves the light default behind
    // for later tests.
    set_current_theme_value(QString());
    QCOMPARE(tc().value(QStringLiteral("accent")), QStringLiteral("#4CAF50"));
    QVERIFY(!is_dark_theme());
}

void TestTheme::resolve_file_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected"); // relative to the style folder, or "<abs>" for the extra file
    QTest::newRow("absent") << ""
                            << "green_theme.qss";
    QTest::newRow("short red") << "red"
                               << "red_theme.qss";
    QTest::newRow("short mist") << "mist_blue"
                                << "mist_blue_theme.qss";
    QTest::newRow("unknown") << "ocean_night"
                             << "green_theme.qss";
    // The table is filled before the test body creates its box, so the real path is unknown here;
    // resolve_file() swaps the marker for it.
    QTest::newRow("existing path") << "<abs>"
                                   << "<abs>";
    // The file name says red, yet a path that does not exist gives the green sheet. This differs
    // from theme_name_from_value(), which looks at the name alone.
    QTest::newRow("missing path") << "/no/such/dir/red_theme.qss"
                                  << "green_theme.qss";
    // A short name is completed with "_theme.qss", so "paper" finds paper_theme.qss although it is
    // no built-in theme.
    QTest::newRow("extra by short name") << "paper"
                                         << "paper_theme.qss";
    QTest::newRow("extra by file name") << "plain.qss"
                                        << "plain.qss";
    QTest::newRow("no escape by relative path") << "../outside.qss"
                                                << "green_theme.qss";
}

void TestTheme::resolve_file()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    TestBox box;
    const QString dir = style_dir();
    QVERIFY(materialise_style_files(dir));
    write_file(dir + QStringLiteral("/paper_theme.qss"), "QWidget{}");
    write_file(dir + QStringLiteral("/plain.qss"), "QWidget{}");
    // Gives the "../outside.qss" row an existing file above the style folder, so that its green
    // result comes from refusing the path and not from a missing file.
    write_file(box.file(QStringLiteral("launcher/outside.qss")), "QWidget{}");
    // "red" is part of this name on purpose: an existing path must come back unchanged and not be
    // mapped to red_theme.qss.
    const QString abs = box.file(QStringLiteral("elsewhere/my_red_look.qss"));
    write_file(abs, "QWidget{}");
    if (stored == QLatin1String("<abs>"))
        stored = abs;
    // For "red" the wanted path is the style folder plus "/red_theme.qss"; the marker stands for
    // the absolute path alone.
    const QString want = expected == QLatin1String("<abs>") ? abs : dir + QLatin1Char('/') + expected;
    QCOMPARE(resolve_style_file(stored, dir), want);
}

void TestTheme::url_rewrite_data()
{
    QTest::addColumn<QString>("qss");
    QTest::addColumn<QString>("expected");
    QTest::newRow("image") << "a { image: url(launcher/style/check.png); }"
                           << "a { image: url(<dir>/check.png); }";
    // Subfolders are dropped: img/down.svg becomes down.svg directly in the style folder.
    QTest::newRow("nested folder keeps only name") << "b{x:url(launcher/style/img/down.svg)}"
                                                   << "b{x:url(<dir>/down.svg)}";
    QTest::newRow("two refs") << "url(launcher/style/a.png) url(launcher/style/b.png)"
                              << "url(<dir>/a.png) url(<dir>/b.png)";
    QTest::newRow("other folders untouched") << "url(icons/a.png) url(:/x.png)"
                                             << "url(icons/a.png) url(:/x.png)";
    // ".." is no file name, so the reference stays as written instead of pointing above the style
    // folder.
    QTest::newRow("parent reference untouched") << "url(launcher/style/..)"
                                                << "url(launcher/style/..)";
}

void TestTheme::url_rewrite()
{
    QFETCH(QString, qss);
    QFETCH(QString, expected);
    // The space in the folder name checks that the path is inserted as it is, without
    // percent-encoding.
    const QString dir = QStringLiteral("/box dir/launcher/style");
    expected.replace(QStringLiteral("<dir>"), dir);
    QCOMPARE(rewrite_style_urls(qss, dir), expected);
}

void TestTheme::apply_uses_style_folder()
{
    TestBox box;
    // First start: the built-in sheets are written to the style folder and the stored one applied.
    QVERIFY(apply_theme(nullptr, QStringLiteral("red")));
    const QString dir = style_dir();
    for (const ThemeInfo &t : builtin_themes())
        QVERIFY2(QFile::exists(dir + QLatin1Char('/') + t.file_name), qPrintable(t.file_name));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("#e8786a")));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton#SidebarBtn:checked")));
    QCOMPARE(current_theme_name(), QStringLiteral("red"));

    // A sheet edited by the user is kept, not overwritten, and its image references are made absolute.
    write_file(dir + QStringLiteral("/teal_theme.qss"),
               "QWidget#TopBar { border-image: url(launcher/style/bar.png); }");
    QVERIFY(apply_theme(nullptr, QStringLiteral("teal")));
    // Comparing the whole sheet proves two things at once: the file on disk was not replaced by
    // the built-in one, and nothing but the reference was changed.
    QCOMPARE(
        qApp->styleSheet(),
        QStringLiteral("QWidget#TopBar { border-image: url(%1/bar.png); }").arg(QDir(dir).absolutePath()));
    // The edited sheet does not contain this colour, so the palette follows the theme's name and
    // not the sheet's content.
    QCOMPARE(tc().value(QStringLiteral("accent")), QStringLiteral("#3da55d"));
}

void TestTheme::missing_sheet_keeps_default_look()
{
    TestBox box;
    // The application is shared by the tests, and a sheet applied earlier would hide whether the
    // failed load left the look alone.
    qApp->setStyleSheet(QString());
    QVERIFY(!apply_style_file(box.file(QStringLiteral("nothing.qss")), QStringLiteral("green")));
    QVERIFY(qApp->styleSheet().isEmpty());
}

void TestTheme::chooser_lists_and_preselects()
{
    TestBox box;
    QVERIFY(materialise_style_files(style_dir()));
    write_file(style_dir() + QStringLiteral("/ocean_night.qss"), "QWidget{}");
    const QList<ThemeInfo> themes = list_theme_files(style_dir());
    QStringList names;
    for (const ThemeInfo &t : themes)
        names << t.display_name;
    // Sorted by file name; extra sheets get a derived name.
    QCOMPARE(names,
             (QStringList{QStringLiteral("默认"), QStringLiteral("雾蓝灰"), QStringLiteral("Ocean Night"),
                          QStringLiteral("桃夭"), QStringLiteral("春芽青绿")}));
    // The indexes follow the file names: green_theme 0, mist_blue_theme 1, ocean_night 2,
    // red_theme 3, teal_theme 4. Adding a sheet therefore shifts those sorted after it.
    QCOMPARE(preselect_theme_index(themes, QStringLiteral("red")), 3);
    QCOMPARE(preselect_theme_index(themes, QStringLiteral("/x/y/teal_theme.qss")), 4);
    QCOMPARE(preselect_theme_index(themes, QStringLiteral("ocean_night.qss")), 2);
    // An unmatched value selects the first entry, which here is the default theme.
    QCOMPARE(preselect_theme_index(themes, QStringLiteral("nonsense")), 0);
    // Built-in sheets are stored by short name and extra ones by full file name;
    // resolve_style_file() accepts both forms.
    QCOMPARE(theme_value_for_file(QStringLiteral("mist_blue_theme.qss")), QStringLiteral("mist_blue"));
    QCOMPARE(theme_value_for_file(QStringLiteral("ocean_night.qss")), QStringLiteral("ocean_night.qss"));

    // The chooser gets only the stored value and finds the sheets in the style folder itself, so
    // the files must exist before it is built.
    ThemeChooser chooser(QStringLiteral("red"));
    QCOMPARE(chooser.currentText(), QStringLiteral("桃夭"));
    QCOMPARE(chooser.selected_value(), QStringLiteral("red"));
}

void TestTheme::chooser_applies_selection()
{
    TestBox box;
    ConfigManager &config = ConfigManager::instance();
    // Starts from another theme, so the stored value checked below can only come from the
    // selection.
    config.set_theme(QStringLiteral("green"));
    materialise_style_files(style_dir());
    write_file(style_dir() + QStringLiteral("/ocean_night.qss"),
               "QWidget#MainWindow { background: #010203; }");
    ThemeChooser chooser(config.theme());
    chooser.setCurrentIndex(chooser.findText(QStringLiteral("Ocean Night")));
    QVERIFY(chooser.apply_selection(config));
    QCOMPARE(config.theme(), QStringLiteral("ocean_night.qss"));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("#010203")));
    // The extra sheet is found again at the next start.
    QCOMPARE(resolve_style_file(config.theme(), style_dir()),
             style_dir() + QStringLiteral("/ocean_night.qss"));
}

void TestTheme::fonts_substituted()
{
    // Must run before the fonts below are created, because a substitution takes effect when a
    // family is looked up.
    install_font_substitutions();
    const QStringList families = QFontDatabase().families();
    if (!families.contains(QStringLiteral("Noto Sans CJK SC")))
        QSKIP("the CJK font of the distribution is not installed");
    // A substitute is required only where the real family is absent; an installed Microsoft YaHei
    // is used directly.
    if (!families.contains(QStringLiteral("Microsoft YaHei")))
        QVERIFY(QFont::substitutes(QStringLiteral("Microsoft YaHei"))
                    .contains(QStringLiteral("Noto Sans CJK SC"), Qt::CaseInsensitive));
    // QFontInfo reports the family actually chosen, whereas QFont::family() would just return the
    // requested name.
    const QFontInfo info(QFont(QStringLiteral("Microsoft YaHei"), 11));
    QVERIFY2(info.family() == QStringLiteral("Microsoft YaHei") ||
                 info.family() == QStringLiteral("Noto Sans CJK SC"),
             qPrintable(info.family()));
    if (families.contains(QStringLiteral("Noto Color Emoji")) &&
        !families.contains(QStringLiteral("Segoe UI Emoji")))
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Segoe UI Emoji"))).family(),
                 QStringLiteral("Noto Color Emoji"));
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
