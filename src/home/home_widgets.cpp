// Registers the small widget kinds of the home column.
#include "home_widgets.h"

#include "announcement_widget.h"
#include "countdown_widget.h"
#include "date_display_widget.h"
#include "notepad_widget.h"
#include "quick_launch_widget.h"
#include "todo_widget.h"
#include "widget_registry.h"

namespace vexlo {

void register_home_widgets()
{
    register_widget<NotepadWidget>();
    register_widget<TodoWidget>();
    register_widget<CountdownWidget>();
    register_widget<DateDisplayWidget>();
    register_widget<AnnouncementWidget>();
    register_widget<QuickLaunchWidget>();
}

} // namespace vexlo
