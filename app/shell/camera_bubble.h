// The app's round mark: a gradient disc with a ring and a white video camera.
#pragma once

#include "palette.h"

#include <QWidget>

namespace zorva {

class CameraBubble : public QWidget
{
    Q_OBJECT
public:
    CameraBubble(int diameter, const QColor &ring = accent, QWidget *parent = nullptr);

    void setRing(const QColor &ring);
    QColor ring() const { return m_ring; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_diameter;
    QColor m_ring;
};

// The camera bubble of the given diameter, with its ring.
inline CameraBubble *_cameraBubble(int diameter, const QColor &ring = accent, QWidget *parent = nullptr)
{
    return new CameraBubble(diameter, ring, parent);
}

} // namespace zorva
