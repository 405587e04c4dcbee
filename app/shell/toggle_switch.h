// An on/off switch: a rounded track with a sliding thumb.
#pragma once

#include "palette.h"

#include <QAbstractButton>

namespace zorva {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr, const QColor &onColor = accent);
    QSize sizeHint() const override { return {46, 26}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_on;
};

} // namespace zorva
