// Entry points of the entertainment center for the application: the start-up sync with the cache
// size watch, the hooks it installs (favourites dialog of the account strip, account watch, the
// pipeline's settings) and the orderly stop at exit.
#pragma once

#include "game_cache.h"

class QObject;
class QWidget;

namespace vexlo::games {

class GameCenterWorker;

// Creates the load-time folders, sets the video pipeline's settings, schedules the size watch 3 s
// later and starts the marquee sync with video pre-caching. The worker is owned by `owner` (the
// main window), which keeps it for the life of the window. `env` is read on the GUI thread.
GameCenterWorker *start_background_sync(QWidget *owner, const SyncEnv &env);

// The size watch: lists the two caches off the GUI thread, shows the notice (non-blocking) and/or
// deletes the oldest files, never one that is being written or played.
void check_cache_and_cleanup(QWidget *owner, const QString &box_dir);

// The "我的收藏" dialog for the account strip and the favourites' account watch.
void install_entertainment_hooks();

// Stops the video queues and waits for abandoned worker threads (program exit).
void shut_down_entertainment();

} // namespace vexlo::games
