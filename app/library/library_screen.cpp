#include "library_screen.h"

#include "app/shell/camera_bubble.h"
#include "app/shell/helpers.h"
#include "app/shell/theme_toggle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva {

LibraryScreen::LibraryScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("libraryScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addStretch();
}

QWidget *LibraryScreen::buildHeader()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("libraryHeader"));
    bar->setFixedHeight(64);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(12);
    row->addWidget(_cameraBubble(26, accent, bar));
    m_title = new QLabel(QStringLiteral("ZORVA  -  My Library"), bar);
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    QFont font = m_title->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    m_title->setFont(font);
    row->addWidget(m_title);
    row->addStretch();
    row->addWidget(_themeToggle(QStringLiteral("libraryThemeToggle"), bar));
    onThemeChanged(bar,
                   [this] { m_title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name())); });
    return bar;
}

void LibraryScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), canvasOf(this));
}

} // namespace zorva
