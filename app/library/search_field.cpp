/*
 * Draws a rounded search box from an icon, a frameless line edit and a clear button, and leaves
 * the searching to its owner. The owner reads the text through lineEdit(), decides with
 * setClearVisible() when the clear button shows, and handles clearRequested, since a click on that
 * button changes nothing here. The colours are set in restyle(), which runs for theme changes and
 * when the edit gains or loses focus.
 */
#include "search_field.h"

#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace zorva {

SearchField::SearchField(QWidget *parent)
    : QFrame(parent), m_icon(new PlainLabel(this)), m_edit(new QLineEdit(this)),
      m_clear(new QToolButton(this))
{
    setObjectName(QStringLiteral("searchBox"));
    setFixedHeight(40);
    setMaximumWidth(360);
    setMinimumWidth(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(8);

    m_icon->setFont(iconFont(20));
    m_icon->setText(iconText(QStringLiteral("search")));
    row->addWidget(m_icon);

    m_edit->setObjectName(QStringLiteral("searchField"));
    m_edit->setPlaceholderText(QStringLiteral("Search videos..."));
    m_edit->setAccessibleName(QStringLiteral("Search videos..."));
    m_edit->setFrame(false);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);

    m_clear->setObjectName(QStringLiteral("searchClearBtn"));
    m_clear->setToolTip(QStringLiteral("Clear"));
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    m_clear->setIconSize(QSize(18, 18));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->hide();
    connect(m_clear, &QToolButton::clicked, this, &SearchField::clearRequested);
    row->addWidget(m_clear);

    onThemeChanged(this, [this] { restyle(); });
}

void SearchField::setClearVisible(bool visible)
{
    m_clear->setVisible(visible);
}

bool SearchField::eventFilter(QObject *watched, QEvent *event)
{
    // Qt moves the focus before it sends either event, so hasFocus() in restyle() already gives
    // the new state. The event is only observed; the edit still handles it.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        restyle();
    return QFrame::eventFilter(watched, event);
}

void SearchField::restyle()
{
    const QColor outline = m_edit->hasFocus() ? accent : borderOf(this);
    // The selectors match the object names set in the constructor, so a renamed widget loses its
    // look. The radius of 20 is half the fixed height of 40, which rounds the ends fully.
    setStyleSheet(QStringLiteral("#searchBox { background: %1; border: 1px solid %2; border-radius: 20px; }"
                                 "#searchField { background: transparent; border: none; color: %3;"
                                 " font-size: 14px; }")
                      .arg(canvasOf(this).name(), outline.name(), inkOf(this).name()));
    m_icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(mutedOf(this).name()));
    m_clear->setIcon(materialIcon(QStringLiteral("close"), mutedOf(this), 18));
}

} // namespace zorva
