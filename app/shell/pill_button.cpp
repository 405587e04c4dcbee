/*
 * Draws the button from a stored text, icon name and busy flag: the setters change that state,
 * then refresh() rebuilds what QPushButton shows. The spinner is a child outside any layout, so it
 * is centred by hand.
 */
#include "pill_button.h"
#include "helpers.h"
#include "icons.h"
#include "spinner.h"

namespace zorva {

PillButton::PillButton(const QString &text, QWidget *parent, const QColor &bg, const QColor &fg)
    : QPushButton(text, parent), m_text(text), m_fg(fg), m_spinner(new Spinner(16, 2, Qt::white, this))
{
    _pill(this, bg, fg);
    setAccessibleName(text);
    m_spinner->hide();
    setMinimumHeight(40);
}

void PillButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

void PillButton::setIconName(const QString &name)
{
    m_iconName = name;
    refresh();
}

void PillButton::refresh()
{
    // Keep the width while the text is swapped for the spinner.
    if (m_busy)
        setMinimumWidth(width());
    setEnabled(!m_busy);
    // Restored from m_text, because the button's own text is emptied while busy.
    setText(m_busy ? QString() : m_text);
    setIcon(m_busy || m_iconName.isEmpty() ? QIcon() : materialIcon(m_iconName, m_fg, 18));
    m_spinner->setVisible(m_busy);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void PillButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // At a width of 120 the 16 pixel spinner sits at x = 52.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

} // namespace zorva
