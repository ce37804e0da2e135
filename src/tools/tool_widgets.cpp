// Registration of the utility widget kinds.
#include "tool_widgets.h"

#include "home/widget_registry.h"
#include "auto_backup_widget.h"
#include "auto_extract_widget.h"
#include "icon_extract_widget.h"
#include "quick_commands_widget.h"
#include "qr_code_widget.h"
#include "system_monitor_widget.h"
#include "task_countdown_widget.h"

namespace vexlo {

// Passes each widget class to the registry as a template argument, with no object or name given
// here; a new kind needs its header included above and its own call.
void register_tool_widgets()
{
    // With no arguments, a kind's details can come only from its class, such as
    // TaskCountdownWidget's static TYPE_NAME, "taskcountdown".
    register_widget<SystemMonitorWidget>();
    register_widget<QRCodeWidget>();
    register_widget<IconExtractWidget>();
    register_widget<TaskCountdownWidget>();
    register_widget<QuickCommandsWidget>();
    register_widget<AutoBackupWidget>();
    register_widget<AutoExtractWidget>();
}

} // namespace vexlo
