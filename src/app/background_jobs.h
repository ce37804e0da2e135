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

// The start-up jobs of the window: the account strip and the automatic check-in, and the update
// check (a newer release opens the update dialog).
void start_background_jobs(MainWindow *window);

} // namespace vexlo
