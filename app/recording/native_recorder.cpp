/*
 * Asks the native recorder to probe, start and stop over a method channel and turns its untyped
 * replies into typed records. Each call sends its method name, waits for the outcome and checks in
 * turn for a missing plugin, an error and a map. A text or flag that is absent or of the wrong
 * type reads as missing or false. Probing reports trouble inside its record, while starting and
 * stopping throw PlatformException, so callers must catch it from those two. No state is kept
 * between calls.
 */
#include "native_recorder.h"

#include "app/shell/helpers.h"
#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QJsonValue>

#include <algorithm>

namespace zorva {

using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodOutcome;

namespace {

engine::MethodChannel channel()
{
    return engine::MethodChannel(engine::Binding::ensureInitialized().messenger(),
                                 QString::fromLatin1(channels::kRecorder));
}

// A channel value as JSON, so integers of any kind, fractions and texts read like service data.
QJsonValue asJson(const EncodableValue *v)
{
    // An absent key becomes Undefined, while a value of a kind not tested below, such as a list or
    // a map, becomes Null.
    if (!v)
        return QJsonValue(QJsonValue::Undefined);
    if (const auto *b = v->getIf<bool>())
        return *b;
    // int32_t and int64_t are separate alternatives of the value, so each needs its own test; both
    // widen to qint64, and 1920 reads the same from either.
    if (const auto *i = v->getIf<int32_t>())
        return qint64(*i);
    if (const auto *i = v->getIf<int64_t>())
        return qint64(*i);
    if (const auto *d = v->getIf<double>())
        return *d;
    if (const auto *s = v->getIf<std::string>())
        return QString::fromStdString(*s);
    return QJsonValue(QJsonValue::Null);
}

qint64 intOf(const EncodableMap &map, const char *key)
{
    auto it = map.find(key);
    return _asInt(asJson(it == map.end() ? nullptr : &it->second));
}

bool trueOf(const EncodableMap &map, const char *key)
{
    auto it = map.find(key);
    // The type is tested before the value is taken, so an absent key or a value of another kind,
    // such as the number 1, gives false.
    return it != map.end() && it->second.is<bool>() && it->second.as<bool>();
}

// An empty text counts as absent, so a reason or a name that is present has something to show.
std::optional<QString> nonEmptyText(const EncodableMap &map, const char *key)
{
    auto it = map.find(key);
    if (it == map.end() || !it->second.is<std::string>() || it->second.as<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(it->second.as<std::string>());
}

std::optional<QString> messageOf(const MethodOutcome &o)
{
    if (!o.message)
        return std::nullopt;
    return QString::fromStdString(*o.message);
}

PlatformException unsupported()
{
    return PlatformException(QStringLiteral("unsupported_platform"),
                             QString::fromLatin1(NativeRecorder::kMissingRecorder));
}

} // namespace

CaptureProbe CaptureProbe::fromMap(const EncodableMap &map)
{
    CaptureProbe p;
    p.screenWidth = intOf(map, "screenWidth");
    p.screenHeight = intOf(map, "screenHeight");
    // The sizes must be read first, because a screen counts as available only with both sides
    // positive: a reply of true with 0 x 1080 gives false.
    p.screenAvailable = trueOf(map, "screenAvailable") && p.screenWidth > 0 && p.screenHeight > 0;
    p.screenError = nonEmptyText(map, "screenError");
    p.micName = nonEmptyText(map, "micName");
    p.micError = nonEmptyText(map, "micError");
    p.systemAudioAvailable = trueOf(map, "systemAudioAvailable");
    p.systemAudioName = nonEmptyText(map, "systemAudioName");
    p.systemAudioError = nonEmptyText(map, "systemAudioError");
    return p;
}

CaptureProbe CaptureProbe::unavailable(QString why)
{
    CaptureProbe p;
    p.micError = std::move(why);
    return p;
}

RecordingResult RecordingResult::fromMap(const EncodableMap &map)
{
    RecordingResult r;
    auto path = map.find("path");
    if (path != map.end() && path->second.is<std::string>())
        r.path = QString::fromStdString(path->second.as<std::string>());
    r.durationMs = intOf(map, "durationMs");
    r.width = intOf(map, "width");
    r.height = intOf(map, "height");
    r.frames = intOf(map, "frames");
    r.bytes = intOf(map, "bytes");
    // The key's presence says that the source ended early: 0 means it ended at the very start, no
    // key means it ran to the stop. A negative time is clamped, so -40 becomes 0.
    if (map.find("videoEndedAtMs") != map.end())
        r.videoEndedAtMs = std::max<qint64>(0, intOf(map, "videoEndedAtMs"));
    r.videoError = nonEmptyText(map, "videoError");
    if (map.find("audioEndedAtMs") != map.end())
        r.audioEndedAtMs = std::max<qint64>(0, intOf(map, "audioEndedAtMs"));
    r.audioError = nonEmptyText(map, "audioError");
    return r;
}

QCoro::Task<CaptureProbe> NativeRecorder::probe()
{
    auto recorder = channel();
    // Named locals live in the coroutine's frame, so the channel and the method name last until
    // the reply arrives.
    const std::string method = "probe";
    const MethodOutcome o = co_await recorder.call(method);
    if (o.isMissingPlugin())
        co_return CaptureProbe::unavailable(QString::fromLatin1(kMissingRecorder));
    if (o.isError())
        co_return CaptureProbe::unavailable(QString::fromStdString(o.code) + QStringLiteral(": ") +
                                            messageOf(o).value_or(QString()));
    if (const auto *map = o.value.getIf<EncodableMap>())
        co_return CaptureProbe::fromMap(*map);
    co_return CaptureProbe::unavailable(QStringLiteral("probe returned nothing"));
}

QCoro::Task<StartResult> NativeRecorder::start(QString path, bool systemAudio)
{
    EncodableMap arguments;
    arguments["path"] = path.toStdString();
    arguments["systemAudio"] = systemAudio;
    auto recorder = channel();
    const std::string method = "start";
    const MethodOutcome o = co_await recorder.call(method, std::move(arguments));
    if (o.isMissingPlugin())
        throw unsupported();
    if (o.isError())
        throw PlatformException(QString::fromStdString(o.code), messageOf(o));
    // A successful reply without a map leaves audio false and both reasons empty, which the screen
    // treats as a recording without sound.
    StartResult r;
    if (const auto *map = o.value.getIf<EncodableMap>()) {
        r.audio = trueOf(*map, "audio");
        r.micError = nonEmptyText(*map, "micError");
        r.systemAudioError = nonEmptyText(*map, "systemAudioError");
    }
    co_return r;
}

QCoro::Task<RecordingResult> NativeRecorder::stop()
{
    auto recorder = channel();
    const std::string method = "stop";
    const MethodOutcome o = co_await recorder.call(method);
    if (o.isMissingPlugin())
        throw unsupported();
    if (o.isError()) {
        // The error's details may name the file written so far; an empty or non-text path is
        // dropped, and partialFile stays absent.
        std::optional<QString> partial;
        if (const auto *details = o.details.getIf<EncodableMap>())
            partial = nonEmptyText(*details, "path");
        throw PlatformException(QString::fromStdString(o.code), messageOf(o), std::move(partial));
    }
    if (const auto *map = o.value.getIf<EncodableMap>())
        co_return RecordingResult::fromMap(*map);
    // Unlike in start, an empty reply is an error here, since without a map there is no path,
    // duration or size to hand on.
    throw PlatformException(QStringLiteral("stop_failed"), QStringLiteral("stop returned nothing"));
}

} // namespace zorva
