/*
 * Keeps each recording in its own folder, with a JSON state file that says how far it got and a
 * lock file that says a running process is writing it. createRecording takes the lock and writes
 * the first state, noteStopped adds the figures and lets the lock go, and updateState carries
 * later changes. scanRecordings then sorts what it finds: it finalises recordings cut short,
 * deletes old ones and returns those still to be uploaded. Changes to a state are a read followed
 * by a write, so they rely on running one after another on the single thread of storeThread.
 */
#include "recording_store.h"

#include "app/shell/helpers.h"
#include "app/shell/settings.h"
#include "mp4_scan.h"
#include "recording_core.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcStore, "zorva.recording.store", QtWarningMsg)

namespace zorva {

namespace {

const QLatin1String kPrefix("quarn_rec_");
const QLatin1String kStateFile("state.json");
// Held by the process that writes the recording; a process that died holds it no more.
const QLatin1String kLockFile("recording.lock");

// Stored in UTC, so a change of the machine's time zone does not shift the ages that
// scanRecordings computes.
QString isoText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// A missing key reads as an empty string, which is no valid date, so absent and malformed times
// both come back as nothing.
std::optional<QDateTime> timeOf(const QJsonObject &json, const char *key)
{
    const QDateTime t = QDateTime::fromString(json.value(QLatin1String(key)).toString(), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// The locks this process holds, by folder. Used on the store's thread only, but kept under a
// mutex all the same: nothing else stops a caller from another thread.
struct HeldLocks
{
    QMutex mutex;
    std::map<QString, std::unique_ptr<QLockFile>> byFolder;
};
HeldLocks &heldLocks()
{
    static HeldLocks locks;
    return locks;
}

bool heldHere(const QString &folder)
{
    QMutexLocker lock(&heldLocks().mutex);
    return heldLocks().byFolder.count(folder) > 0;
}

// Takes the lock without waiting and keeps the lock object in the map, because a QLockFile unlocks
// when it is destroyed. The caller must pair it with releaseRecording under the same folder text,
// which is the key.
bool hold(const QString &folder)
{
    auto file = std::make_unique<QLockFile>(QDir(folder).filePath(kLockFile));
    file->setStaleLockTime(0); // stale only when its process is gone, never by age
    if (!file->tryLock(0))
        return false;
    QMutexLocker lock(&heldLocks().mutex);
    heldLocks().byFolder[folder] = std::move(file);
    return true;
}

// Another running process writes this recording.
bool heldElsewhere(const QString &folder)
{
    if (heldHere(folder))
        return true; // and so does this one
    // Tests the lock by trying to take it. Only a refusal because someone holds it counts as held;
    // failing for another reason, such as a folder that cannot be written, answers false.
    QLockFile probe(QDir(folder).filePath(kLockFile));
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return probe.error() == QLockFile::LockFailedError;
    probe.unlock(); // a dead process's lock: taken and given back
    return false;
}

// A recording cut short: its torn end is cut off in place (never copied) and what the file
// holds becomes its description.
void finaliseCutShort(RecordingState &state)
{
    QFile file(state.filePath());
    // Set before the file is opened, so a recording whose file cannot be opened is also written
    // back as stopped and is not finalised again by the next scan.
    state.stopped = true;
    state.recovered = true;
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        qCWarning(lcStore) << "cannot open the recording cut short at" << state.filePath()
                           << file.errorString();
        return;
    }
    const Mp4Scan scan = scanMp4(file);
    if (scan.torn()) {
        qCInfo(lcStore) << "cutting the torn end of" << state.filePath() << "at" << scan.completeEnd << "of"
                        << scan.size;
        if (!file.resize(scan.completeEnd))
            qCWarning(lcStore) << "cannot cut the torn end of" << state.filePath() << file.errorString();
    }
    state.durationMs = scan.durationMs;
    state.width = scan.width;
    state.height = scan.height;
    state.frames = scan.videoSamples;
    // Read after the cut, so it is the length that remains: a file of 1000 bytes whose last
    // complete part ends at 900 is described with 900. Should the cut fail, it is still the real
    // size.
    state.bytes = file.size();
}

} // namespace

QString RecordingState::filePath() const
{
    return QDir(folder).filePath(QStringLiteral("rec.mp4"));
}

RecordingResult RecordingState::result() const
{
    RecordingResult r;
    r.path = filePath();
    r.durationMs = durationMs;
    r.width = width;
    r.height = height;
    r.frames = frames;
    r.bytes = bytes;
    return r;
}

QJsonObject RecordingState::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("created"), isoText(created));
    json.insert(QStringLiteral("stopped"), stopped);
    if (recovered)
        json.insert(QStringLiteral("recovered"), true);
    // The figures are known only once the recorder has stopped or the file was finalised, so a
    // running recording has none in its file.
    if (stopped) {
        json.insert(QStringLiteral("duration_ms"), durationMs);
        json.insert(QStringLiteral("width"), width);
        json.insert(QStringLiteral("height"), height);
        json.insert(QStringLiteral("frames"), frames);
        json.insert(QStringLiteral("bytes"), bytes);
    }
    // The id stands for all three: the slug and the address are written only together with it.
    if (!videoId.isEmpty()) {
        json.insert(QStringLiteral("video_id"), videoId);
        json.insert(QStringLiteral("share_slug"), shareSlug);
        json.insert(QStringLiteral("share_url"), shareUrl);
    }
    json.insert(QStringLiteral("uploaded_bytes"), uploadedBytes);
    if (completed)
        json.insert(QStringLiteral("completed"), isoText(*completed));
    return json;
}

std::optional<RecordingState> RecordingState::fromJson(const QJsonObject &json, const QString &folder)
{
    // The creation time is the one field a state cannot do without: scanRecordings sorts and ages
    // by it. The folder comes from the caller, so the file stays valid when the recordings move.
    const auto created = timeOf(json, "created");
    if (!created)
        return std::nullopt;
    RecordingState s;
    s.folder = folder;
    s.created = *created;
    s.stopped = json.value(QLatin1String("stopped")).toBool();
    s.recovered = json.value(QLatin1String("recovered")).toBool();
    s.durationMs = _asInt(json.value(QLatin1String("duration_ms")));
    s.width = _asInt(json.value(QLatin1String("width")));
    s.height = _asInt(json.value(QLatin1String("height")));
    s.frames = _asInt(json.value(QLatin1String("frames")));
    s.bytes = _asInt(json.value(QLatin1String("bytes")));
    s.videoId = _textOf(json, "video_id");
    s.shareSlug = _textOf(json, "share_slug");
    s.shareUrl = _textOf(json, "share_url");
    s.uploadedBytes = _asInt(json.value(QLatin1String("uploaded_bytes")));
    s.completed = timeOf(json, "completed");
    return s;
}

QString recordingsRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("zorva/recordings"));
}

qint64 keepSeconds()
{
    // Widened before the multiplication, so the product is computed in 64 bits: 7 days give 604800
    // seconds.
    return qint64(settings().keepUploadedDays) * 24 * 60 * 60;
}

QThreadPool *storeThread()
{
    // Owned by the application, so it ends (after its queued work) before the application does.
    static QPointer<QThreadPool> pool;
    // The QPointer turns null when the application object deletes the pool, so a later application
    // object in the same process gets a new one.
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

std::optional<RecordingState> readState(const QString &folder)
{
    QFile file(QDir(folder).filePath(kStateFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 KiB are read; a larger file is cut there, no longer parses and counts as no
    // state.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(64 * 1024));
    if (!doc.isObject())
        return std::nullopt;
    return RecordingState::fromJson(doc.object(), folder);
}

bool writeState(const RecordingState &state, QString *error)
{
    // QSaveFile replaces the old file only in commit(), so a failure at any step leaves the
    // previous state readable. On failure the text goes through error, which must not be null.
    QSaveFile file(QDir(state.folder).filePath(kStateFile));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state.toJson()).toJson()) < 0 ||
        !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Fields that change does not touch keep what the file holds, so the recorder's figures and the
// upload's progress can be written by separate callers. Nothing may write the same state between
// the read and the write, hence the store's thread.
bool updateState(const QString &folder, const std::function<void(RecordingState &)> &change)
{
    std::optional<RecordingState> state = readState(folder);
    if (!state) {
        qCWarning(lcStore) << "no state to update in" << folder;
        return false;
    }
    change(*state);
    QString error;
    if (!writeState(*state, &error)) {
        qCWarning(lcStore) << "cannot write the state of" << folder << error;
        return false;
    }
    return true;
}

NewRecording createRecording(const QString &root, const QDateTime &now)
{
    NewRecording made;
    if (!QDir().mkpath(root)) {
        made.error = QStringLiteral("cannot create %1").arg(root);
        return made;
    }
    // A new folder of the platform's own naming, kept: the recording stays until it is uploaded.
    QTemporaryDir dir(QDir(root).filePath(kPrefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        made.error = dir.errorString();
        return made;
    }
    // Without this the QTemporaryDir would delete the folder when it goes out of scope on return.
    dir.setAutoRemove(false);
    RecordingState state;
    state.folder = dir.path();
    state.created = now;
    // The lock comes before the state file: a scan in another process skips folders without a
    // state, so once it can see this one the lock is already held.
    if (!hold(state.folder) || !writeState(state, &made.error)) {
        if (made.error.isEmpty())
            made.error = QStringLiteral("cannot lock %1").arg(state.folder);
        // The lock file lies inside the folder, so it is let go before the folder is deleted.
        // Releasing a folder that was never locked does nothing.
        releaseRecording(state.folder);
        QDir(state.folder).removeRecursively(); // nothing was recorded in it
        return made;
    }
    made.state = state;
    return made;
}

void releaseRecording(const QString &folder)
{
    QMutexLocker lock(&heldLocks().mutex);
    heldLocks().byFolder.erase(folder); // unlocks
}

void noteStopped(const QString &folder, const RecordingResult &result)
{
    updateState(folder, [&result](RecordingState &s) {
        s.stopped = true;
        s.durationMs = result.durationMs;
        s.width = result.width;
        s.height = result.height;
        s.frames = result.frames;
        s.bytes = result.bytes;
    });
    // Released after the state is written. The other way round, another process could find the
    // folder unlocked and not yet stopped, and finalise it as cut short.
    releaseRecording(folder);
}

ScanResult scanRecordings(const QString &root, const QDateTime &now, qint64 keep)
{
    ScanResult found;
    const QFileInfoList folders =
        QDir(root).entryInfoList({kPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : folders) {
        const QString folder = info.absoluteFilePath();
        std::optional<RecordingState> state = readState(folder);
        if (!state || heldElsewhere(folder))
            continue;
        // Completed recordings are settled here and never offered again. With keep at 86400, one
        // completed 86399 seconds ago stays and one second later it goes.
        if (state->completed) {
            if (state->completed->secsTo(now) >= keep && removeRecording(root, folder))
                found.removed << folder;
            continue;
        }
        // Not stopped and locked by nobody means that its writer ended before noteStopped. The
        // result is written back, so the next scan finds it stopped and skips this step.
        if (!state->stopped) {
            finaliseCutShort(*state);
            QString error;
            if (!writeState(*state, &error))
                qCWarning(lcStore) << "cannot write the state of" << folder << error;
        }
        RecordingResult result = state->result();
        // The size on disk replaces the one in the state, so a file that vanished or shrank below
        // the limit is caught by validateRecording.
        result.bytes = QFileInfo(result.path).size(); // 0 when the file is gone
        if (validateRecording(result)) {
            // Nothing to play (cut short in its first seconds, or refused when it stopped): never
            // offered, removed once as old as a completed one would be.
            if (state->created.secsTo(now) >= keep && removeRecording(root, folder))
                found.removed << folder;
            continue;
        }
        found.unfinished << *state;
    }
    // Folders were listed by name, and the stable sort keeps that order for equal creation times.
    std::stable_sort(found.unfinished.begin(), found.unfinished.end(),
                     [](const RecordingState &a, const RecordingState &b) { return a.created < b.created; });
    return found;
}

bool removeRecording(const QString &root, const QString &folder)
{
    const QFileInfo info(folder);
    // Two guards before a recursive delete: the name must carry the prefix, and the parent must be
    // root itself. Canonical paths are compared, so a root reached through a symbolic link still
    // matches.
    if (!info.fileName().startsWith(kPrefix) ||
        QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(root).canonicalFilePath()) {
        qCWarning(lcStore) << "not a recording folder, left alone:" << folder;
        return false;
    }
    releaseRecording(info.absoluteFilePath());
    if (!QDir(folder).removeRecursively()) {
        qCWarning(lcStore) << "cannot remove" << folder;
        return false;
    }
    return true;
}

} // namespace zorva
