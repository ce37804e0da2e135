// The image batch processor widget of the home page: a compact card (count, drop area) and a full
// view (preview pages, settings tabs, run with progress and cancel) shown in the enlarged window.
#pragma once

#include "batch_runner.h"
#include "home/base_content_widget.h"

#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace vexlo {

class ImageBatchWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "imagebatch";
    static constexpr const char *DISPLAY_NAME = "Vexlo图片批处理";
    static constexpr const char *ICON = "🖼";

    ImageBatchWidget(WidgetRecordPtr record, QWidget *parent = nullptr);
    ~ImageBatchWidget() override;

    void refresh_theme() override;
    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;

    // For tests and the views.
    bool is_full_view() const { return m_full; }
    void show_full_view();
    const QStringList &file_list() const { return m_files; }
    // Appends the paths that are images by extension and not yet listed; returns how many.
    int add_files(const QStringList &paths);
    bool running() const;
    bool is_busy() const override { return running(); }
    // The settings as the controls show them (the stored ones in the compact view).
    imaging::BatchSettings current_settings() const;
    // Starts a run on a snapshot of the list and settings; false (with the warning shown) when the
    // list is empty or a run is going.
    bool start_run();
    void cancel_run();
    QString status_text() const;
    int progress_value() const;
    // The names the rename group previews for the first listed file.
    QString rename_preview() const;
    // The widgets of the full view by name, for tests.
    QWidget *control(const QString &name) const;
    // The single-image tab's chosen file and its actions, for tests.
    void choose_single(int index);
    void single_cut_nine();
    void single_strip_exif_confirmed();
    void single_process();
    void single_blend_with(const QString &second);

protected:
    void init_ui() override;
    void mousePressEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void choose_view();
    void build_compact();
    void build_full();
    void clear_layout();
    QWidget *build_basic_tab();
    QWidget *build_filter_tab();
    QWidget *build_border_tab();
    QWidget *build_single_tab();
    void refresh_single_chooser();
    void update_single_thumb();
    QString single_chosen() const;
    QString single_folder() const;
    void show_info(const QString &text);
    // Runs `work` on a worker and shows its message (errors as warnings) when it ends.
    void run_single_tool(const std::function<QString(bool *ok)> &work,
                         const std::function<void(bool)> &after = {});
    void apply_saved_config();
    void save_config_now();
    void file_list_changed();
    void update_count();
    void update_visibility();
    void update_rename_preview();
    void update_schematics();
    void schedule_preview();
    void render_preview();
    void poll_run();
    void finish_run();
    void attach_run(std::shared_ptr<imaging::BatchRun> run);
    void on_width_changed(int value);
    void on_height_changed(int value);
    void on_resize_mode_changed(int mode);
    void pick_color(QPushButton *button, const QString &title);
    void set_color_button(QPushButton *button, const QString &color);
    void show_warning(const QString &title, const QString &text);
    QSize first_image_size() const;

    QStringList m_files;
    bool m_full = false;
    bool m_view_chosen = false;
    std::shared_ptr<imaging::BatchRun> m_run;
    QTimer *m_poll = nullptr;
    QTimer *m_preview_timer = nullptr;
    int m_preview_page = 0;
    quint64 m_preview_generation = 0;
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    bool m_restoring = false;
    QString m_last_text = QStringLiteral("上次：--");

    // Compact view.
    QLabel *m_compact_count = nullptr;
    QLabel *m_compact_drop = nullptr;
    QLabel *m_compact_last = nullptr;
    QLabel *m_compact_title = nullptr;

    // Full view.
    QLineEdit *m_out_dir = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_page_label = nullptr;
    QPushButton *m_prev_page = nullptr;
    QPushButton *m_next_page = nullptr;
    QTabWidget *m_tabs = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_cancel = nullptr;
    QComboBox *m_format = nullptr;
    QSlider *m_quality = nullptr;
    QComboBox *m_resize_mode = nullptr;
    QSpinBox *m_resize_w = nullptr;
    QSpinBox *m_resize_h = nullptr;
    QCheckBox *m_aspect_lock = nullptr;
    QCheckBox *m_rot[3] = {nullptr, nullptr, nullptr};
    QSpinBox *m_rotate_custom = nullptr;
    QCheckBox *m_flip_h = nullptr;
    QCheckBox *m_flip_v = nullptr;
    QCheckBox *m_overwrite = nullptr;
    QLineEdit *m_prefix = nullptr;
    QLineEdit *m_suffix = nullptr;
    QSpinBox *m_start_num = nullptr;
    QSpinBox *m_digits = nullptr;
    QLabel *m_rename_preview = nullptr;
    QComboBox *m_filter = nullptr;
    QSlider *m_strength = nullptr;
    QComboBox *m_effect = nullptr;
    QSlider *m_enh[4] = {nullptr, nullptr, nullptr, nullptr};
    QCheckBox *m_auto_crop = nullptr;
    QSpinBox *m_corner = nullptr;
    QComboBox *m_channel = nullptr;
    QComboBox *m_stitch_mode = nullptr;
    QSpinBox *m_stitch_gap = nullptr;
    QSpinBox *m_stitch_cols = nullptr;
    QPushButton *m_stitch_bg = nullptr;
    QLabel *m_stitch_schematic = nullptr;
    QComboBox *m_split_mode = nullptr;
    QSpinBox *m_split_count = nullptr;
    QSpinBox *m_split_rows = nullptr;
    QSpinBox *m_split_cols = nullptr;
    QLabel *m_split_schematic = nullptr;
    QSpinBox *m_border[4] = {nullptr, nullptr, nullptr, nullptr};
    QPushButton *m_border_color[4] = {nullptr, nullptr, nullptr, nullptr};
    QLineEdit *m_wm_text = nullptr;
    QSpinBox *m_wm_font = nullptr;
    QSlider *m_wm_opacity = nullptr;
    QPushButton *m_wm_color = nullptr;
    QComboBox *m_wm_position = nullptr;
    QLineEdit *m_wm_img = nullptr;
    QSpinBox *m_wm_img_scale = nullptr;
    QSpinBox *m_wm_img_opacity = nullptr;
    QComboBox *m_wm_img_position = nullptr;
    QLineEdit *m_single_out = nullptr;
    QComboBox *m_single_chooser = nullptr;
    QLabel *m_single_thumb = nullptr;
    QList<QWidget *> m_gap_row, m_cols_row, m_count_row, m_grid_row;
};

void register_imaging_widgets();

} // namespace vexlo
