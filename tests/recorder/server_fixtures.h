// Private servers for the backend tests: an Xvfb of a chosen size and a PulseAudio with a chosen set
// of devices. Each points this process at itself (DISPLAY, PULSE_SERVER) while it runs.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

struct _XDisplay;

namespace zorva::recorder::test {

class PrivateXvfb
{
public:
    ~PrivateXvfb();
    // Starts Xvfb on a free display number with one screen of width x height x 24 and sets DISPLAY.
    bool start(int width, int height, QString *error);

    // Test drawing on the display (its own connection): a window over the whole screen filled with
    // rgb, whose cursor is a solid red size x size square with its hot spot at (hotX, hotY).
    bool showBackdrop(unsigned long rgb, int size, int hotX, int hotY);
    void movePointer(int x, int y);

private:
    QProcess m_process;
    QByteArray m_oldDisplay;
    bool m_hadDisplay = false;
    _XDisplay *m_display = nullptr;
};

class PrivatePulse
{
public:
    ~PrivatePulse();
    // Starts a PulseAudio with a null sink "test_sink" ("Test_Sink") and/or a sine source "test_mic"
    // (880 Hz, mono, micRate Hz) as the defaults, and sets PULSE_SERVER.
    bool start(bool withSink, bool withMic, QString *error, int micRate = 48'000);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_oldServer;
    bool m_hadServer = false;
};

// Points PULSE_SERVER at nothing while it lives.
class NoPulseServer
{
public:
    NoPulseServer();
    ~NoPulseServer();

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace zorva::recorder::test
