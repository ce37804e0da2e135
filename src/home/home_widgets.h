// Registration of the widget kinds that live in this folder (notepad, to-do list, countdown, date
// and time, quick launch). Call once at start-up, before the home page is built.
#pragma once

namespace vexlo {

void register_home_widgets();

} // namespace vexlo
