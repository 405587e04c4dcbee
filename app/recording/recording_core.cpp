/*
 * Turns the capture probe, the recorder's reply and recorder error codes into the English
 * sentences the user reads. The functions keep no state and touch no file, so they can be called
 * in any order. For validateRecording and endedEarlyNotice an empty optional is the good outcome:
 * there is nothing to report. _mmss formats the times that endedEarlyNotice mentions.
 */
#include "recording_core.h"

namespace zorva {

// The checks run in a fixed order and the first that fails decides the sentence, so a reply with
// neither a path nor frames is reported as a missing file only. It judges the figures alone and
// opens nothing; scanRecordings therefore puts the size found on disk into bytes before it asks.
std::optional<QString> validateRecording(const RecordingResult &r)
{
    if (r.path.isEmpty())
        return QStringLiteral("Recording failed: the recorder returned no output file.");
    if (r.frames < 1)
        return QStringLiteral("Recording failed: no video frames were captured. Nothing was uploaded.");
    if (r.durationMs < 1)
        return QStringLiteral("Recording failed: captured duration was zero. Nothing was uploaded.");
    if (r.width < 1 || r.height < 1)
        return QStringLiteral("Recording failed: invalid capture dimensions (%1x%2). Nothing was uploaded.")
            .arg(r.width)
            .arg(r.height);
    // The limit is inclusive: 8191 bytes are refused, 8192 pass.
    if (r.bytes <= 8191)
        return QStringLiteral(
                   "Recording failed: output file is only %1 bytes -- not a usable video. Nothing was "
                   "uploaded.")
            .arg(r.bytes);
    return std::nullopt;
}

QString recorderErrorMessage(const QString &code, const std::optional<QString> &message)
{
    // Absent and empty text both give no suffix, so empty brackets are never shown.
    const QString suffix = message && !message->isEmpty() ? QStringLiteral(" (%1)").arg(*message) : QString();
    QString sentence;
    if (code == u"no_screen")
        sentence = QStringLiteral("No screen is available to record on this machine.");
    else if (code == u"encoder_missing")
        sentence =
            QStringLiteral("The Windows H.264 encoder (Media Foundation) is missing. On Windows Server, "
                           "install the \"Media Foundation\" feature.");
    else if (code == u"already_recording")
        sentence = QStringLiteral("A recording is already running. Stop it first.");
    else if (code == u"not_recording")
        sentence = QStringLiteral("No recording is running.");
    else if (code == u"unsupported_platform")
        sentence = QStringLiteral("Native screen recording is only implemented on Windows in this build.");
    else
        sentence = QStringLiteral("Recording failed [%1]").arg(code);
    // Joined on after the arg() calls, so a percent sign in the recorder's text is not read as a
    // placeholder.
    return sentence + suffix;
}

QString partialFileSentence(const QString &path)
{
    return QStringLiteral("What was recorded until then is kept in %1").arg(path);
}

std::optional<QString> endedEarlyNotice(const RecordingResult &result)
{
    // Milliseconds are cut to whole seconds: 83900 gives 83, shown as 01:23, with the reason in
    // brackets when there is one.
    const auto when = [](qint64 ms, const std::optional<QString> &why) {
        const QString at = _mmss(ms / 1000);
        return why ? QStringLiteral("%1 (%2)").arg(at, *why) : at;
    };
    // The picture goes first: when both sources ended early, only the end of the video is told.
    if (result.videoEndedAtMs)
        return QStringLiteral("The screen capture stopped at %1; the video ends there.")
            .arg(when(*result.videoEndedAtMs, result.videoError));
    if (result.audioEndedAtMs)
        return QStringLiteral("The sound stopped at %1; the rest of the recording is silent.")
            .arg(when(*result.audioEndedAtMs, result.audioError));
    return std::nullopt;
}

QString captureStatusLine(const std::optional<CaptureProbe> &probe)
{
    if (!probe)
        return QStringLiteral("Detecting screen and microphone...");
    if (!probe->screenAvailable) {
        const QString line =
            QStringLiteral("No screen detected -- recording is unavailable on this machine.");
        // The recorder's reason, when it gives one (no desktop portal, a Wayland session it cannot
        // record), as a sentence of its own.
        if (!probe->screenError)
            return line;
        QString why = *probe->screenError;
        why[0] = why[0].toUpper();
        return line + u' ' + why;
    }
    const QString dims = QStringLiteral("%1x%2").arg(probe->screenWidth).arg(probe->screenHeight);
    // Both values go in through one arg() call, which replaces in a single pass, so a microphone
    // name that contains %1 or %2 stays as it is.
    if (probe->micName)
        return QStringLiteral("Primary screen (%1) + microphone (%2)").arg(dims, *probe->micName);
    if (!probe->micError)
        return QStringLiteral(
                   "Primary screen (%1) -- no microphone detected. Recording SCREEN ONLY, no audio.")
            .arg(dims);
    return QStringLiteral(
               "Primary screen (%1) -- microphone unavailable (%2). Recording SCREEN ONLY, no audio.")
        .arg(dims, *probe->micError);
}

QString computerAudioStatusLine(const std::optional<CaptureProbe> &probe)
{
    if (!probe)
        return QStringLiteral("Checking for a playback device...");
    if (probe->systemAudioAvailable) {
        if (!probe->systemAudioName)
            return QStringLiteral("Captures your computer audio (system sound).");
        return QStringLiteral("Captures your computer audio (%1).").arg(*probe->systemAudioName);
    }
    if (!probe->systemAudioError)
        return QStringLiteral("No playback device on this machine -- nothing to capture.");
    return QStringLiteral("No computer audio: ") + *probe->systemAudioError;
}

QString _mmss(qint64 seconds)
{
    // The width of 2 is a minimum filled with zeros, and minutes do not roll over into hours: 3725
    // seconds give 62 and 5, so 62:05.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace zorva
