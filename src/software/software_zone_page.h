// The page of a "software_zone" column: the catalog as category buttons over a grid of program
// cards. A grey card downloads and installs on double click, a ready one starts its program; the
// card menu runs, updates, uninstalls or opens the folder. One download at a time; uninstalls queue
// and each is watched until its program folder is empty.
#pragma once

#include "core/nav_model.h"
#include "software_catalog.h"
#include "software_install.h"
#include "software_uninstall.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace vexlo {

namespace platform {
class ProcessTree;
}

class SoftwareCard;

class SoftwareZonePage : public QWidget
{
    Q_OBJECT
public:
    // `cache_root` is the software cache (empty: "<box>/software_cache"). Reads the state and starts
    // refresh().
    explicit SoftwareZonePage(const NavItemPtr &nav, const QString &cache_root = QString(),
                              QWidget *parent = nullptr);
    ~SoftwareZonePage() override;

    // Fetches the catalog again (also the "🔄 刷新列表" button).
    void refresh();
    // Shows the cards of one category.
    void show_category(const QString &name);

    // Actions of the cards (public for the shell's search and for tests).
    void on_card_double(SoftwareCard *card);
    void run_program(SoftwareCard *card);
    void open_program_dir(SoftwareCard *card);
    void request_uninstall(const SoftwareItem &item);

    const QList<SoftwareCard *> &cards() const { return m_cards; }
    const QList<SoftwareItem> &items() const { return m_items; }
    QStringList category_names() const;
    const QJsonObject &state() const { return m_state; }
    QString cache_root() const { return m_root; }
    QString notice_text() const;
    bool is_refreshing() const { return m_catalog_job != nullptr; }
    bool is_downloading() const { return m_download != nullptr; }
    bool is_uninstalling() const { return m_uninstalls.busy(); }
    int uninstalls_waiting() const { return m_uninstalls.waiting(); }
    // Work that must not be cut off: the window keeps a busy page through a column sync.
    Q_INVOKABLE bool is_busy() const { return is_downloading() || is_uninstalling(); }

    // Watch timing of uninstalls (tick, give-up time) and the clean-up's pause between rounds;
    // the defaults are 500 ms, 20 s and 1 s.
    void set_uninstall_timing(int tick_ms, int limit_ms, int cleanup_pause_ms);
    // Download stall limits handed to the install worker (defaults 45 s + 30 s per retry).
    void set_download_idle_timeout(int first_ms, int step_ms);

Q_SIGNALS:
    // After a catalog refresh ended (either way), a download/install ended, an uninstall ended.
    void catalog_loaded(bool ok);
    void install_finished(bool ok);
    void uninstall_done(const QString &name);

private:
    void build_ui();
    void apply_catalog(const SoftwareCatalog &catalog);
    void clear_grid();
    void apply_card_state(SoftwareCard *card);
    void request_picture(SoftwareCard *card, const QString &fallback_exe);
    void picture_ready(const QString &item_key, const QString &path);
    SoftwareCard *card_for(const QString &item_key) const;
    void start_download(SoftwareCard *card);
    void on_install_progress(InstallPhase phase, qint64 done, qint64 total);
    void on_install_finished(const InstallOutcome &outcome);
    void launch(const QString &exe);
    bool save_state_file();

    void begin_uninstall(const SoftwareItem &item);
    void watch_tick();
    void finish_watch(bool ok);
    void start_cleanup(const SoftwareItem &item, const QString &folder);
    void uninstall_ended(const SoftwareItem &item, const QString &message);
    void next_in_queue();

    // Message boxes open without blocking and delete themselves; `done` gets whether Yes was chosen.
    void inform(const QString &title, const QString &text, bool warning = false);
    void ask(const QString &title, const QString &text, std::function<void(bool)> done);

    NavItemPtr m_nav;
    QString m_root;
    QJsonObject m_state;
    QList<SoftwareItem> m_items;
    QStringList m_category_order;
    QList<SoftwareCard *> m_cards;
    QString m_current_category;

    QPushButton *m_refresh = nullptr;
    QHBoxLayout *m_category_row = nullptr;
    QButtonGroup *m_category_group = nullptr;
    QList<QPushButton *> m_category_buttons;
    QWidget *m_grid_host = nullptr;
    QGridLayout *m_grid = nullptr;
    QLabel *m_notice = nullptr;

    QPointer<ResultJob> m_catalog_job;
    QPointer<InstallWorker> m_download;
    QString m_download_key; // item_key of the card being downloaded
    SoftwareItem m_download_item;
    QSet<QString> m_pictures_pending; // item keys
    int m_idle_first_ms = 45000;
    int m_idle_step_ms = 30000;

    UninstallQueue m_uninstalls;
    SoftwareItem m_uninstall_item;
    QString m_uninstall_folder;
    std::unique_ptr<platform::ProcessTree> m_uninstall_tree;
    int m_waited_ms = 0;
    QTimer *m_watch = nullptr;
    QPointer<ResultJob> m_cleanup_job;
    int m_tick_ms = 500;
    int m_limit_ms = 20000;
    int m_cleanup_pause_ms = 1000;
};

} // namespace vexlo
