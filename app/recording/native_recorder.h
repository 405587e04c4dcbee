// The UI side of the recorder channel: typed calls and the two records of its replies.
#pragma once

#include "engine/encodable_value.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace zorva {

// An error answered by the native recorder (or made here for a missing one): a code and an
// optional message.
class PlatformException : public std::runtime_error
{
public:
    PlatformException(QString code, std::optional<QString> message, std::optional<QString> partialFile = {})
        : std::runtime_error(code.toStdString()), code(std::move(code)), message(std::move(message)),
          partialFile(std::move(partialFile))
    {}
    QString code;
    std::optional<QString> message;
    // A stop that failed names the file it leaves (what was written up to the failure).
    std::optional<QString> partialFile;
};

struct CaptureProbe
{
    bool screenAvailable = false;
    qint64 screenWidth = 0;
    qint64 screenHeight = 0;
    std::optional<QString> screenError; // why there is no screen, when the recorder knows
    std::optional<QString> micName;
    std::optional<QString> micError;
    bool systemAudioAvailable = false;
    std::optional<QString> systemAudioName;
    std::optional<QString> systemAudioError;

    static CaptureProbe fromMap(const engine::EncodableMap &map);
    // A probe that found nothing, explained by micError.
    static CaptureProbe unavailable(QString why);
};

struct RecordingResult
{
    QString path;
    qint64 durationMs = 0;
    qint64 width = 0;
    qint64 height = 0;
    qint64 frames = 0;
    qint64 bytes = 0;
    // Where a source ended before the stop (the screen or the sound went away), in ms of the
    // recording, and why; absent when it ran to the stop.
    std::optional<qint64> videoEndedAtMs;
    std::optional<QString> videoError;
    std::optional<qint64> audioEndedAtMs;
    std::optional<QString> audioError;

    static RecordingResult fromMap(const engine::EncodableMap &map);
};

struct StartResult
{
    bool audio = false;
    std::optional<QString> micError;
    std::optional<QString> systemAudioError;
};

class NativeRecorder
{
public:
    static constexpr const char *kMissingRecorder = "no native recorder in this build (Windows-only feature)";

    // Never fails for channel reasons: a missing recorder or an error gives a probe that says so.
    QCoro::Task<CaptureProbe> probe();
    // Throws PlatformException: the native side's errors as they are, "unsupported_platform" when
    // there is no recorder.
    QCoro::Task<StartResult> start(QString path, bool systemAudio);
    // Throws PlatformException as start does; "stop_failed" when the reply is empty.
    QCoro::Task<RecordingResult> stop();
};

} // namespace zorva
