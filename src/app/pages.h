// Registers the page constructor of every page kind this build has with the main window's routing.
#pragma once

namespace vexlo {

void register_pages();

} // namespace vexlo
