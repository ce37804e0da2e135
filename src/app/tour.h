// A scripted walk through the program for the latency bench: with VEXLO_TOUR set, the window visits
// every module and every column, waits for the software module's column sync, switches the theme
// there and back, downloads and installs (extracts) the first program of the software catalog, and
// quits. Each step is announced on standard error ("[tour] ..."); with VEXLO_LATENCY_PROBE set the
// probe's reports show the stalls of each step. Meant for a scratch box directory: it installs a
// program into the box's software cache.
#pragma once

namespace vexlo {

class MainWindow;

// Starts the tour when the environment asks for it.
void start_tour_if_asked(MainWindow *window);

} // namespace vexlo
