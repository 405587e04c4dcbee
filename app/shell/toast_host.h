// Transient messages at the bottom of the window, one at a time, 2 seconds each.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace zorva {

class ToastHost : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 2000;

    // Covers parent (the app's root) without taking its mouse events.
    explicit ToastHost(QWidget *parent);

    // The toast host of the window that holds context, or nullptr.
    static ToastHost *of(const QWidget *context);

    // Hides the toast shown, if any, and shows this one.
    void showToast(const QString &text, const QColor &bg);

    // The toast on screen: its text, empty when none is shown.
    QString currentText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QLabel *m_label;
    QTimer m_timer;
};

} // namespace zorva
