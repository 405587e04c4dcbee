// The hub once the user is signed in: header bar, navigation rail and the selected section.
#pragma once

#include <QWidget>

class QLabel;

namespace zorva {

class LibraryScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LibraryScreen(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();

    QLabel *m_title;
};

} // namespace zorva
