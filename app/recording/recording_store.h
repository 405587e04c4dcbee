// Where recordings are kept until they are safely on the service, and what the app knows of each.
//
// Every recording has a folder of its own, "quarn_rec_" + a unique suffix, under the recordings
// folder in the user's data folder (<XDG data home>/zorva/recordings). Beside the recorder's
// "rec.mp4" a small state file ("state.json") tells how far it got: recording, stopped, video
// created, uploaded, completed. A recording is deleted only a grace period after its completion.
//
// The functions that touch the disk run on the store's one thread (onStoreThread), in the order
// they were asked for, so the UI thread never waits on the disk and the writes to one state file
// never overtake each other.
#pragma once

#include "native_recorder.h"

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <optional>

namespace zorva {

struct RecordingState
{
    QString folder; // absolute; not stored in the file
    QDateTime created;
    // The recorder finished the file (or the file of a recording cut short was finalised).
    bool stopped = false;
    bool recovered = false; // cut short, finalised at a later start
    qint64 durationMs = 0, width = 0, height = 0, frames = 0, bytes = 0;
    QString videoId, shareSlug, shareUrl; // once the video was created
    qint64 uploadedBytes = 0;             // the file's size once its upload landed
    std::optional<QDateTime> completed;   // when the service completed the video

    QString filePath() const;
    RecordingResult result() const;
    QJsonObject toJson() const;
    static std::optional<RecordingState> fromJson(const QJsonObject &json, const QString &folder);
};

// <XDG data home>/zorva/recordings (QStandardPaths' generic data location).
QString recordingsRoot();

// The grace period after completion, from the settings.
qint64 keepSeconds();

// --- on the store's thread --------------------------------------------------------------------

// Runs work on the store's one thread, after everything asked for before it; the future's result
// is delivered through the event queue of whoever awaits it.
template <typename T> QFuture<T> onStoreThread(std::function<T()> work);

std::optional<RecordingState> readState(const QString &folder);
// Replaces the state file whole (written beside it, then renamed over it).
bool writeState(const RecordingState &state, QString *error);
// Reads the state of folder, lets change edit it and writes it back; false when there is none.
bool updateState(const QString &folder, const std::function<void(RecordingState &)> &change);

struct NewRecording
{
    std::optional<RecordingState> state;
    QString error;
};
// A new recording folder under root, with its state file, held by this process until released.
NewRecording createRecording(const QString &root, const QDateTime &now);
// This process no longer writes the recording of folder: a later start may finalise it.
void releaseRecording(const QString &folder);

// The recorder's reply of a finished recording goes into its state; the folder is released.
void noteStopped(const QString &folder, const RecordingResult &result);

struct ScanResult
{
    QList<RecordingState> unfinished; // to offer, oldest first
    QStringList removed;              // folders deleted: completed (or unusable) past the grace period
};
// Looks at every recording under root: a recording cut short is finalised (its torn end cut off)
// and described from its file; completed recordings and unusable ones older than keep seconds
// are deleted; the others that never completed are returned. Folders without a readable state
// file, and recordings another running process writes, are left alone.
ScanResult scanRecordings(const QString &root, const QDateTime &now, qint64 keep);

// Deletes a recording's folder; only a "quarn_rec_" folder directly under root.
bool removeRecording(const QString &root, const QString &folder);

// --- implementation -------------------------------------------------------------------------

// One thread, so the store's work runs in the order it was asked for.
QThreadPool *storeThread();

template <typename T> QFuture<T> onStoreThread(std::function<T()> work)
{
    return QtConcurrent::run(storeThread(), std::move(work));
}

} // namespace zorva
