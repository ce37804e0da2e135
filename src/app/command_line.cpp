/*
 * Turns the program's arguments into one action and, unless that action is the GUI, carries it out
 * in the terminal. parse_command_line only checks and records: it touches no data and reports bad
 * input through the action and error text of its result. run_command_line prints that error or the
 * requested text, sets the data folder, and then runs an export or an import. One option table
 * feeds both the parser and the help text. Results go to stdout, progress and errors to stderr, so
 * that piped output holds results alone.
 */
#include "command_line.h"

#include "core/paths.h"
#include "platform/platform.h"
#include "transfer/data_transfer.h"
#include "vexlo_version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace vexlo {

namespace {

// One row of the table that both usage_text and parse_command_line walk, so the help lists what
// the parser accepts.
struct OptionSpec
{
    // Without dashes: usage_text puts one dash before a single-letter name and two before a longer
    // one.
    QStringList names;
    // Read as Latin-1, unlike help, which is read as UTF-8, so a placeholder has to stay plain
    // ASCII.
    const char *value; // nullptr for a flag
    const char *help;
};

// Built at the first call and kept. A new row is parsed and listed in the help at once, but has no
// effect until parse_command_line asks for it by name.
const QList<OptionSpec> &option_specs()
{
    static const QList<OptionSpec> specs{
        {{QStringLiteral("h"), QStringLiteral("help")}, nullptr, "显示本帮助并退出"},
        {{QStringLiteral("v"), QStringLiteral("version")}, nullptr, "显示版本并退出"},
        {{QStringLiteral("box")}, "DIR", "使用 DIR 作为数据文件夹（与环境变量 VEXLO_BOX_DIR 相同）"},
        {{QStringLiteral("export")}, "FILE", "把全部数据导出到 ZIP 文件 FILE 后退出"},
        {{QStringLiteral("import")}, "FILE", "从 ZIP 文件 FILE 导入数据后退出"},
        {{QStringLiteral("mode")}, "MODE", "导入方式：merge（合并，默认）或 replace（替换）"},
        {{QStringLiteral("with-caches")}, nullptr, "导出时同时导出缓存"},
        {{QStringLiteral("with-server-settings")},
         nullptr,
         "导入时同时采用数据文件中的服务器地址（默认保留当前地址）"},
    };
    return specs;
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    // Flushed on each call so that progress shows at once and lines on stdout and stderr keep
    // their order when both go to the same place.
    std::fflush(stream);
}

} // namespace

QString usage_text()
{
    QString text = QStringLiteral("用法: vexlo [选项]\n"
                                  "       vexlo --run-tool 脚本 [参数…]   （运行一个 Python 工具脚本）\n\n"
                                  "选项:\n");
    for (const OptionSpec &o : option_specs()) {
        QStringList forms;
        for (const QString &n : o.names)
            forms << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        QString left = forms.join(QStringLiteral(", "));
        if (o.value)
            left += QLatin1Char(' ') + QLatin1String(o.value);
        // The left part is padded to 24 characters but never cut: "-h, --help" has 10 and gets 14
        // spaces, while a longer form just pushes its help text to the right.
        text += QStringLiteral("  ") + left.leftJustified(24) + QLatin1Char(' ') + QString::fromUtf8(o.help) +
                QLatin1Char('\n');
    }
    return text;
}

QString version_text()
{
    return QStringLiteral("Vexlo ") + QStringLiteral(VEXLO_VERSION);
}

// The first entry of args must be the program name, which the parser skips. Checks run in order
// and the first failure decides the message.
CommandLine parse_command_line(const QStringList &args)
{
    CommandLine cl;
    QCommandLineParser parser;
    // Makes "-platform xcb" one long option; by default the parser would split it into the letters
    // p, l, a and so on. It also lets "-box DIR" work like "--box DIR".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionSpec &o : option_specs()) {
        QCommandLineOption opt(o.names, QString::fromUtf8(o.help));
        if (o.value)
            opt.setValueName(QLatin1String(o.value));
        parser.addOption(opt);
    }
    // The standard options of Qt's own application object are left to it.
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "style", "stylesheet",
          "qwindowgeometry", "qwindowtitle", "qwindowicon", "session", "display", "geometry"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    // Flags are declared apart from the options above because those take the next argument as
    // their value. Both groups are declared only so that the parser does not reject them as
    // unknown; their values are not read here.
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    const auto fail = [&cl](const QString &error) {
        cl.action = CommandLine::Action::Error;
        cl.error = error;
        return cl;
    };
    if (!parser.parse(args))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("多余的参数：%1").arg(parser.positionalArguments().join(QLatin1Char(' '))));
    // value() would quietly return the last of several values, so a repeated option is refused
    // instead. Repeating a flag changes nothing and is let through.
    for (const QString &name :
         {QStringLiteral("box"), QStringLiteral("export"), QStringLiteral("import"), QStringLiteral("mode")})
        if (parser.values(name).size() > 1)
            return fail(QStringLiteral("选项 --%1 只能给一次").arg(name));
    // Help wins over version, and both come before the checks of how options combine: "--help
    // --mode x" shows the help, not an error.
    if (parser.isSet(QStringLiteral("help"))) {
        cl.action = CommandLine::Action::Help;
        return cl;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        cl.action = CommandLine::Action::Version;
        return cl;
    }
    if (parser.isSet(QStringLiteral("box"))) {
        cl.box = parser.value(QStringLiteral("box"));
        // "--box=" gives an empty value. It has to fail here, because run_command_line takes an
        // empty box as the option not being given.
        if (cl.box.isEmpty())
            return fail(QStringLiteral("--box 需要一个文件夹"));
    }
    const bool exp = parser.isSet(QStringLiteral("export"));
    const bool imp = parser.isSet(QStringLiteral("import"));
    if (exp && imp)
        return fail(QStringLiteral("--export 和 --import 不能同时使用"));
    if (parser.isSet(QStringLiteral("mode"))) {
        const QString mode = parser.value(QStringLiteral("mode"));
        if (!imp)
            return fail(QStringLiteral("--mode 只用于 --import"));
        if (mode != QStringLiteral("merge") && mode != QStringLiteral("replace"))
            return fail(QStringLiteral("未知的导入方式：%1（应为 merge 或 replace）").arg(mode));
        cl.replace = mode == QStringLiteral("replace");
    }
    if (parser.isSet(QStringLiteral("with-caches"))) {
        if (!exp)
            return fail(QStringLiteral("--with-caches 只用于 --export"));
        cl.include_caches = true;
    }
    if (parser.isSet(QStringLiteral("with-server-settings"))) {
        if (!imp)
            return fail(QStringLiteral("--with-server-settings 只用于 --import"));
        cl.with_server_settings = true;
    }
    // With neither command the action stays as CommandLine initialises it, so "--box DIR" alone
    // only carries the folder along.
    if (exp || imp) {
        cl.action = exp ? CommandLine::Action::Export : CommandLine::Action::Import;
        cl.file = parser.value(exp ? QStringLiteral("export") : QStringLiteral("import"));
        if (cl.file.isEmpty())
            return fail(QStringLiteral("需要一个文件名"));
    }
    return cl;
}

// Returns -1 when no command was asked for and the GUI should start; otherwise the exit code: 0
// for success, 1 for a failed export or import, 2 for a wrong command line.
int run_command_line(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = parse_command_line(args);
    switch (cl.action) {
    case CommandLine::Action::Error:
        print(stderr, QStringLiteral("vexlo: ") + cl.error + QLatin1Char('\n'));
        print(stderr, usage_text());
        return 2;
    case CommandLine::Action::Help:
        print(stdout, usage_text());
        return 0;
    case CommandLine::Action::Version:
        print(stdout, version_text());
        return 0;
    default:
        break;
    }
    // Set before the GUI return and before get_app_dir(), so the folder applies to the GUI and to
    // both commands. It is made absolute now, so a later change of the working directory cannot
    // shift it.
    if (!cl.box.isEmpty())
        qputenv("VEXLO_BOX_DIR", QDir::cleanPath(QDir(cl.box).absolutePath()).toLocal8Bit());
    if (cl.action == CommandLine::Action::Gui)
        return -1;

    const QString box = get_app_dir();
    QString last_stage;
    int last_percent = 0;
    // A line per stage; within the writing of the archive (one report per file) a line per 5 %.
    const ProgressFn progress = [&last_stage, &last_percent](const TransferProgress &p) {
        const QChar dots(0x2026);
        const bool same_stage = p.stage.section(dots, 0, 0) == last_stage.section(dots, 0, 0);
        // Stages count as the same when their text before the "…" matches. After a line at 10 %,
        // 14 % is dropped and 15 % printed; 100 % gets through unless its text repeats the last
        // line. A new stage prints at any percentage and restarts the count from there.
        if (p.stage == last_stage || (same_stage && p.percent < last_percent + 5 && p.percent < 100))
            return;
        last_stage = p.stage;
        last_percent = p.percent;
        print(stderr, p.stage);
    };
    const QString file = QFileInfo(cl.file).absoluteFilePath();
    if (cl.action == CommandLine::Action::Export) {
        ExportOptions o;
        o.include_caches = cl.include_caches;
        o.progress = progress;
        const ExportResult r = export_data(box, file, o);
        if (!r.ok) {
            print(stderr, QStringLiteral("导出失败：") + r.error);
            return 1;
        }
        // Both texts go into a single arg() call, which substitutes in one pass. Chained calls
        // would replace the "%2" in a file named "a%2.zip" with the counts.
        print(stdout,
              QStringLiteral("已导出到 %1：%2").arg(QDir::toNativeSeparators(file), counts_text(r.counts)));
        return 0;
    }

    // The running program would write its own configuration over the imported one.
    const auto lock = platform::current().acquire_instance_lock(QStringLiteral("VXLO_App_Mutex"));
    // The lock object lives until this function returns, so it spans the inspection as well as the
    // import itself. An export does not take it.
    if (!lock) {
        print(stderr, QStringLiteral("Vexlo 正在运行，请先退出再导入。"));
        return 1;
    }
    // The folder given with --box may not exist yet; parents are created too, and an existing
    // folder is left as it is.
    QDir().mkpath(box);
    ImportOptions o;
    o.progress = progress;
    // The preview is also the input of apply_import below, which is not reached when the
    // inspection fails.
    const ImportPreview p = inspect_import(file, box, o);
    if (!p.ok) {
        print(stderr, QStringLiteral("无法导入：%1（现有数据没有改动）").arg(p.error));
        return 1;
    }
    print(stdout, QStringLiteral("数据文件（版本 %1，%2）：%3")
                      .arg(p.program_version, p.created, counts_text(p.counts)));
    if (!p.ignored_trust_keys.isEmpty())
        print(stdout, ignored_trust_text(p.ignored_trust_keys));
    // Only the keys put in here are offered for adoption; without the flag none are added, and the
    // lines below report each current address as kept.
    ImportChoices choices;
    if (cl.with_server_settings)
        choices.server_keys = server_setting_keys();
    for (const ServerAddressChange &c : p.server_changes)
        print(
            stdout,
            cl.with_server_settings
                ? QStringLiteral("%1地址改为 %2（原为 %3）").arg(setting_label(c.key), c.incoming, c.current)
                : QStringLiteral("%1地址保持 %2，未采用数据文件中的 %3（要采用请加 --with-server-settings）")
                      .arg(setting_label(c.key), c.current, c.incoming));
    const ApplyResult r = apply_import(p, box, cl.replace ? ImportMode::Replace : ImportMode::Merge, choices);
    if (!r.ok) {
        print(stderr, QStringLiteral("导入失败：%1（现有数据没有改动）").arg(r.error));
        return 1;
    }
    // Replace names the folder holding the former data; merge reports counts instead. Each chained
    // arg() fills the lowest marker left, so the calls must stay in the order %1 to %7.
    if (cl.replace)
        print(stdout,
              QStringLiteral("替换完成，原有数据保存在 %1").arg(QDir::toNativeSeparators(r.backup_folder)));
    else
        print(stdout,
              QStringLiteral(
                  "合并完成：新增栏目 %1、项目 %2、小组件 %3、书签 %4、文件 %5；保留已有记录 %6、同名文件 %7")
                  .arg(r.merge.columns_added)
                  .arg(r.merge.items_added)
                  .arg(r.merge.widgets_added)
                  .arg(r.merge.bookmarks_added)
                  .arg(r.files_added)
                  .arg(r.merge.kept)
                  .arg(r.files_kept));
    return 0;
}

} // namespace vexlo
