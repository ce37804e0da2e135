// A one-line label that shows as much of its text as fits and ends the rest with "…"; the whole
// text is its tooltip. It may shrink below its text's width instead of pushing its card wider.
// While it is not on screen it holds the whole text (its width is not known yet); text() is what
// is shown.
#pragma once

#include <QLabel>

namespace vexlo {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);

    void set_full_text(const QString &text);
    QString full_text() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void update_shown();

    QString m_full;
};

} // namespace vexlo
