#include "update_gate.h"

#include <QVBoxLayout>

namespace zorva {

UpdateGate::UpdateGate(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("updateGate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

} // namespace zorva
