// Wires the main window to the background jobs of the feature layers (the shell itself depends on
// none of them): the column sync of the software module, and later the start-up jobs.
#pragma once

namespace vexlo {

class MainWindow;

// Every time the window asks for a column sync, a new sync runs in the background; each run that
// finishes without error and with data is applied to the window. Runs still under way when the
// window goes away are cancelled and their results dropped.
void connect_column_sync(MainWindow *window);

// The search sources of the feature layers: the synced posts of the software columns.
void connect_search_sources(MainWindow *window);

// The parts of the window that come from feature layers and are on screen from the start: the
// account strip at the foot of the sidebar.
void add_window_parts(MainWindow *window);

// The start-up jobs of the window: the automatic check-in, the update check (a newer release opens
// the update dialog), the game center sync. Started once the window has painted for the first
// time, so that none of them delays it.
void start_background_jobs(MainWindow *window);

} // namespace vexlo
