// "notepad": a plain-text note kept in the widget record's `content`, saved half a second after
// the last edit and whenever the widget goes away.
#pragma once

#include "base_content_widget.h"

class QPlainTextEdit;
class QTimer;

namespace vexlo {

class NotepadWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "notepad";
    static constexpr const char *DISPLAY_NAME = "📝 记事本";
    static constexpr const char *ICON = "📝";
    static constexpr int SAVE_DELAY_MS = 500;

    using BaseContentWidget::BaseContentWidget;
    ~NotepadWidget() override;

    QPlainTextEdit *editor() const { return m_editor; }
    bool save_pending() const;
    void flush_pending() override;
    void add_card_menu_entries(QMenu *menu) override;
    // Writes the note as UTF-8 to `path`; false when the file cannot be written.
    bool export_text(const QString &path) const;

protected:
    void init_ui() override;

private:
    void store_now();

    QPlainTextEdit *m_editor = nullptr;
    QTimer *m_save_timer = nullptr;
};

} // namespace vexlo
