// A small indeterminate progress ring.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace zorva {

// A 270 degree arc that turns while the widget is shown: each tick of m_timer moves m_angle on and
// asks for a repaint.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    Spinner(int size, int stroke, const QColor &color, QWidget *parent = nullptr);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_stroke;
    QColor m_color;
    // In degrees, kept from 0 to 359.
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace zorva
