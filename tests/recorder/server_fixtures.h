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
    // Starts Xvfb on a free display number with one screen of width x height x depth and sets DISPLAY.
    bool start(int width, int height, QString *error, int depth = 24);

    // Test drawing on the display (its own connection): a window over the whole screen filled with
    // rgb (0xRRGGBB, in the screen's own format), whose cursor is a solid red size x size square with
    // its hot spot at (hotX, hotY).
    bool showBackdrop(unsigned long rgb, int size, int hotX, int hotY);
    void movePointer(int x, int y);
    // Fills the whole screen (24-bit) with noise from seed: a picture that does not compress.
    bool showNoise(unsigned seed);
    // Ends the server at once (as a crash would). Nothing of this fixture uses the display afterwards.
    void kill();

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
    // Starts a PulseAudio whose devices are made by the script lines given (load-module ...,
    // set-default-...), and sets PULSE_SERVER.
    bool startWith(const QString &devices, QString *error);
    // The devices of a microphone that delivers in real time what is played into the sink "mic_sink"
    // (the source "real_mic", the default microphone), beside the null sink "test_sink".
    static QString realTimeMicrophone();

    // Runs pactl against this server; true when it succeeded.
    bool pactl(const QStringList &arguments);
    // Ends the server at once.
    void kill();
    // The server's address, for child processes (PULSE_SERVER).
    QByteArray address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_oldServer;
    QByteArray m_address;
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
