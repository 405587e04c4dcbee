// The keyboard focus, made visible: a ring in the accent colour around the control that has it,
// drawn over the window (so the app's own painted buttons, chips and rail entries need nothing of
// their own), shown when the focus came by keyboard and hidden once the mouse is used. Controls
// that show their focus themselves (text fields, lists) get no ring.
#pragma once

#include <QPointer>
#include <QWidget>

namespace zorva {

// Starts following the focus in every window of the application (once; later calls do nothing).
void installFocusRing();

// The ring of one window: a transparent overlay on top of it that paints around the target.
class FocusRing : public QWidget
{
    Q_OBJECT
public:
    explicit FocusRing(QWidget *window);
    // Rings target (nullptr: none), following it as it and its parents move.
    void follow(QWidget *target);
    QWidget *target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchChain(bool on);
    QRect ringRect() const;

    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace zorva
