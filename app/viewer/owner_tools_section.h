// The owner's tools in the viewer: trim, remove silence, and the link's share settings.
#pragma once

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QPushButton;

namespace zorva {

class Spinner;
class ViewerScreen;

// Seconds typed into a trim field as whole milliseconds (halves away from zero); text that is not
// a number counts as 0; nothing for a value that has no whole number of milliseconds (nan, inf,
// out of range).
std::optional<qint64> trimFieldMs(const QString &text);

class OwnerToolsSection : public QWidget
{
    Q_OBJECT
public:
    OwnerToolsSection(ViewerScreen &screen, QWidget *parent = nullptr);
    ~OwnerToolsSection() override;

    QCoro::Task<> _openTrim();
    QCoro::Task<> _removeSilence();
    QCoro::Task<> _openShareSettings();

    bool ownerBusy() const { return _ownerBusy; }

private:
    void redraw();

    ViewerScreen &m_screen;
    bool _ownerBusy = false;
    QPushButton *m_trim = nullptr;
    QPushButton *m_silence = nullptr;
    Spinner *m_spinner = nullptr;
};

} // namespace zorva
