// A filled, fully rounded button that can show a small white spinner in place of its text while
// its action runs.
#pragma once

#include "palette.h"

#include <QPushButton>

namespace zorva {

class Spinner;

class PillButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PillButton(const QString &text, QWidget *parent = nullptr, const QColor &bg = accent,
                        const QColor &fg = Qt::white);

    // Busy: disabled, spinner instead of text and icon.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    void setIconName(const QString &name);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    QString m_text;
    QString m_iconName;
    QColor m_fg;
    bool m_busy = false;
    Spinner *m_spinner;
};

} // namespace zorva
