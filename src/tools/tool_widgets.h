// Registration of the utility widget kinds with the home page's widget registry.
#pragma once

namespace vexlo {

// Registers every kind of this folder; called once at start-up on the GUI thread.
void register_tool_widgets();

} // namespace vexlo
