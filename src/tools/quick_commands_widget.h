// The quick batch commands widget ("quickbatch"): 28 buttons, two per row. Every button asks first;
// system commands run through the platform layer off the GUI thread with a time limit and show
// their output; file tools take their input from their own dialogs and do their work off the GUI
// thread too. Commands without an equivalent on this system are shown disabled.
#pragma once

#include "home/base_content_widget.h"
#include "quick_commands.h"

#include <QList>
#include <QPointer>

class QDialog;
class QGridLayout;
class QPushButton;

namespace vexlo {

class QuickCommandsWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "quickbatch";
    static constexpr const char *DISPLAY_NAME = "⚡ 快捷批处理";
    static constexpr const char *ICON = "⚡";

    QuickCommandsWidget(WidgetRecordPtr record, QWidget *parent = nullptr);

    void refresh_theme() override;
    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;

    // The folder the reports go to and the folder choosers start in (the desktop; tests set one).
    static QString desktop_folder();
    static void set_desktop_folder(const QString &dir);

    QList<QPushButton *> buttons() const { return m_buttons; }
    // The dialog currently open (confirmation, tool dialog or result), for tests.
    QDialog *open_dialog() const { return m_dialog; }
    // Runs the entry's action as if confirmed (tests; the button goes through the question first).
    void run_entry(int index);

Q_SIGNALS:
    // An action ended; `text` is what the result dialog shows.
    void finished(const QString &title, const QString &text);

protected:
    void init_ui() override;

private:
    void confirm_and_run(int index);
    void run_system(const QList<platform::CommandLine> &lines, const QString &title);
    void run_tool(QuickTool tool);
    void choose_folder(const QString &title, const std::function<void(const QString &)> &then);
    void show_result(const QString &title, const QString &text, bool failure = false);
    // Runs `work` on a worker thread and shows its text when it ends.
    void run_in_background(const QString &title, const std::function<QString()> &work);
    void track(QDialog *dialog);

    QList<QPushButton *> m_buttons;
    QGridLayout *m_grid = nullptr;
    QPointer<QDialog> m_dialog;
    bool m_full = false;
};

} // namespace vexlo
