// Wraps the sign-in screen: shows it at once. The update check after the first frame joins here.
#pragma once

#include <QWidget>

namespace zorva {

class UpdateGate : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateGate(QWidget *child, QWidget *parent = nullptr);
};

} // namespace zorva
