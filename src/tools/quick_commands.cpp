// The quick batch commands' table.
#include "quick_commands.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTextCodec>

namespace vexlo {

using platform::SystemCommand;
using platform::TargetOs;

// Describes the quick buttons as data and supplies the helpers that carry out system commands. An
// entry either names a tool or, with QuickTool::None, a platform command; available() follows the
// same split to decide whether it can run on a given system. run_command_lines turns the runs of a
// command list into one readable report, and empty_folder does the deleting for the cache
// cleaning. Both block until done and poll an optional cancel flag, so they belong on a worker
// thread.
bool QuickCommand::available(TargetOs os) const
{
    switch (tool) {
    case QuickTool::None:
        return platform::system_command_available(command, os);
    case QuickTool::ShutdownTimer:
        return platform::system_command_available(SystemCommand::ShutdownTimer, os);
    case QuickTool::ToggleHidden:
    case QuickTool::CleanCaches:
    case QuickTool::RebuildIconCache:
        return os == TargetOs::Windows;
    default:
        // A new enumerator lands here too and counts as available on every system until it gets
        // its own case.
        return true; // file tools, the reminder and the clipboard export work everywhere
    }
}

// Built once on the first call and never changed, so references and indices into it stay valid.
// The widget identifies a button by its index here, so the order of entries is the order on
// screen.
const QList<QuickCommand> &quick_commands()
{
    // Entries that name a tool leave out the command; it then holds the default CancelShutdown,
    // which available() does not look at for them.
    static const QList<QuickCommand> table = {
        {QStringLiteral("⏰ 定时关机"), QStringLiteral("设置电脑在指定时间后自动关机"),
         QuickTool::ShutdownTimer},
        {QStringLiteral("⏱ 定时提醒"), QStringLiteral("设置N分钟后弹窗提醒（番茄钟）"), QuickTool::Reminder},
        {QStringLiteral("📝 批量重命名"), QStringLiteral("按 {n}{date} 等变量规则批量重命名文件"),
         QuickTool::BatchRename},
        {QStringLiteral("🔍 文本查找替换"), QStringLiteral("文件夹内批量查找替换文本内容，支持正则"),
         QuickTool::FindReplace},
        {QStringLiteral("📁 备份桌面"), QStringLiteral("将桌面文件复制到你选择的备份文件夹"),
         QuickTool::BackupDesktop},
        {QStringLiteral("📅 批量建文件夹"), QStringLiteral("按命名规则在桌面批量生成文件夹"),
         QuickTool::FolderGenerator},
        {QStringLiteral("🔐 生成密码"), QStringLiteral("自定义长度和字符类型，批量生成随机密码"),
         QuickTool::Passwords},
        {QStringLiteral("📊 文件列表"), QStringLiteral("导出目录下所有文件名/大小/日期到txt"),
         QuickTool::FileList},
        {QStringLiteral("📏 目录统计"), QStringLiteral("统计各类型文件数量和大小占比"),
         QuickTool::FolderStats},
        {QStringLiteral("🌲 目录树"), QStringLiteral("生成文件夹目录结构树状文本"), QuickTool::FolderTree},
        {QStringLiteral("❌ 取消关机"), QStringLiteral("取消已设置的定时关机任务"), QuickTool::None,
         SystemCommand::CancelShutdown},
        {QStringLiteral("😴 休眠"), QStringLiteral("电脑进入休眠状态，工作保留在内存中"), QuickTool::None,
         SystemCommand::Sleep},
        {QStringLiteral("🔒 锁定屏幕"), QStringLiteral("立即锁定电脑屏幕"), QuickTool::None,
         SystemCommand::Lock},
        {QStringLiteral("🔄 刷新DNS"), QStringLiteral("刷新DNS解析缓存，解决网页打不开"), QuickTool::None,
         SystemCommand::FlushDns},
        {QStringLiteral("🧹 清理缓存"), QStringLiteral("清理临时文件+Prefetch+DNS缓存"),
         QuickTool::CleanCaches},
        {QStringLiteral("🔁 重启桌面"), QStringLiteral("重启资源管理器（任务栏+桌面）"), QuickTool::None,
         SystemCommand::RestartShell},
        {QStringLiteral("📡 网络修复"), QStringLiteral("重置Winsock+刷新DNS+更新IP"), QuickTool::None,
         SystemCommand::NetworkRepair},
        {QStringLiteral("🖥 关闭显示器"), QStringLiteral("立即关闭显示器屏幕"), QuickTool::None,
         SystemCommand::ScreenOff},
        {QStringLiteral("💾 整理资源"), QStringLiteral("触发系统空闲任务处理，释放部分资源"), QuickTool::None,
         SystemCommand::IdleTasks},
        {QStringLiteral("🩹 修复图标"), QStringLiteral("重建图标缓存（图标显示异常时用）"),
         QuickTool::RebuildIconCache},
        {QStringLiteral("🔊 修复音量"), QStringLiteral("重启音频服务（没声音时用）"), QuickTool::None,
         SystemCommand::RestartAudio},
        {QStringLiteral("🔑 WiFi密码"), QStringLiteral("查看当前连接的WiFi密码"), QuickTool::None,
         SystemCommand::WifiPasswords},
        {QStringLiteral("👁 显示隐藏"), QStringLiteral("切换显示/隐藏系统隐藏文件和扩展名"),
         QuickTool::ToggleHidden},
        {QStringLiteral("🎥 步骤记录"), QStringLiteral("打开Windows步骤记录器（录屏截图生成文档）"),
         QuickTool::None, SystemCommand::StepsRecorder},
        {QStringLiteral("📋 导出剪贴板"), QStringLiteral("将当前剪贴板内容保存为txt文件到桌面"),
         QuickTool::ExportClipboard},
        {QStringLiteral("📂 最近文件"), QStringLiteral("打开最近使用的文件目录"), QuickTool::None,
         SystemCommand::OpenRecent},
        {QStringLiteral("📦 分类整理"), QStringLiteral("按扩展名或日期自动归类文件到子文件夹"),
         QuickTool::SortIntoFolders},
        {QStringLiteral("🖼 图片重命名"), QStringLiteral("读取EXIF拍摄日期批量重命名照片"),
         QuickTool::RenamePhotos},
    };
    return table;
}

// A failing line does not stop the ones after it: its outcome is noted in the text and the loop
// goes on. After a cancel the report so far is returned.
QString run_command_lines(const QList<platform::CommandLine> &lines, platform::CommandRunner &runner,
                          int timeout_ms, const std::atomic_bool *cancel)
{
    QStringList out;
    for (const platform::CommandLine &line : lines) {
        if (cancel && cancel->load())
            break;
        const platform::CommandRun r = runner.run(line, timeout_ms, cancel);
        QString head = QStringLiteral("> ") + line.program;
        if (!line.arguments.isEmpty())
            head += QLatin1Char(' ') + line.arguments.join(QLatin1Char(' '));
        out << head;
        // Console tools answer in the system's code page when not in UTF-8.
        QTextCodec::ConverterState st;
        // The converter state counts bytes that are not valid UTF-8, and any such byte switches
        // the whole output to GBK. The GBK pair D6 D0 (中) shows this: D6 opens a two-byte UTF-8
        // sequence, but D0 cannot continue it.
        QString text =
            QTextCodec::codecForName("UTF-8")->toUnicode(r.output.constData(), r.output.size(), &st);
        if (st.invalidChars)
            text = QTextCodec::codecForName("GBK")->toUnicode(r.output);
        if (!r.started) {
            // The system's own English reason is of no use here; say what is missing.
            out << QStringLiteral("（无法启动：未找到或无法运行 %1）").arg(line.program);
            continue;
        }
        if (!text.trimmed().isEmpty())
            out << text.trimmed();
        // The order decides the note: a timeout hides the exit code, and a detached program is
        // reported as started whatever its code. A waited-for program that exits with 2 gives （返回码
        // 2）.
        if (r.timed_out)
            out << QStringLiteral("（超时，已停止）");
        else if (!line.detached && r.exit_code != 0)
            out << QStringLiteral("（返回码 %1）").arg(r.exit_code);
        else if (line.detached)
            out << QStringLiteral("（已启动）");
        else
            out << QStringLiteral("（完成）");
    }
    return out.join(QLatin1Char('\n'));
}

int empty_folder(const QString &folder, const std::atomic_bool *cancel)
{
    // QDir treats an empty path as the current directory, so without the first test an empty
    // argument would clear the working directory.
    if (folder.isEmpty() || !QDir(folder).exists())
        return 0;
    int removed = 0;
    // Hidden and system files are included, and linked directories are not entered because
    // FollowSymlinks is absent.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (cancel && cancel->load())
            break;
        it.next();
        // A file that cannot be removed, for example one in use, is passed over and not counted.
        if (QFile::remove(it.filePath()))
            ++removed;
    }
    // NoDotAndDotDot is vital: with ".." in the list, the recursive removal below would reach the
    // parent folder.
    const QFileInfoList dirs = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &d : dirs) {
        // A link is left alone, since removing through it would empty the folder it points to.
        if (!d.isSymLink())
            QDir(d.absoluteFilePath()).removeRecursively();
    }
    return removed;
}

QString needs_windows_text()
{
    return QStringLiteral("需要 Windows");
}

} // namespace vexlo
