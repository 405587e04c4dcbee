// Video thumbnails for the cards: fetched with the session's headers when a card first shows,
// decoded off the UI thread at the size the card paints them, kept within a memory budget.
//
// - Fetches run behind the service's own calls (low priority, at most kMaxFetches at a time) and
//   the most recently asked go first; those no card shows any more can be cancelled.
// - The picture bytes of a video are kept (small), its decoded pictures per painted size too, each
//   in a cache bounded by bytes: scrolling thousands of cards keeps memory flat.
// - A failure (no picture yet while a video uploads, any error) is remembered only until
//   forgetFailures(): a reload or Refresh asks again.
#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>

#include <optional>

namespace zorva {

class QuarnApi;

class ThumbnailCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxFetches = 3;
    static constexpr qint64 kEncodedBudget = 8 * 1024 * 1024;
    static constexpr qint64 kDecodedBudget = 24 * 1024 * 1024;

    // One decoded form of a video's picture.
    struct Form
    {
        QSize size;
        int topRadius = 0;
        friend bool operator==(const Form &, const Form &) = default;
    };

    explicit ThumbnailCache(QuarnApi &api, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // The thumbnail of a video filling size (device pixels; cropped to it), its top corners cut
    // round by topRadius (device pixels; transparent outside), so that a card draws it without a
    // clip: a picture, a null picture when it cannot be shown, or nothing yet (it is fetched or
    // decoded now; ready() follows).
    std::optional<QImage> get(const QString &videoId, QSize size, int topRadius = 0);

    // Stops fetching thumbnails of videos that are not in wanted (their cards left the view).
    void keepOnly(const QSet<QString> &wanted);
    // The next get of a video that failed asks the service again.
    void forgetFailures();

    // How many thumbnails were requested from the service.
    int requests() const { return m_requests; }
    // Bytes the caches hold now.
    qint64 cachedBytes() const { return m_encoded.totalCost() + m_decoded.totalCost(); }

signals:
    void ready(const QString &videoId);

private:
    struct Flight
    {
        quint64 serial = 0;
        QObject *token = nullptr; // deleting it cancels the request
    };
    friend struct ThumbnailJobs;
    void pump();
    void fetched(const QString &videoId, quint64 serial, bool ok, const QByteArray &bytes);
    void decode(const QString &videoId, Form form, const QByteArray &bytes);
    void decoded(const QString &videoId, Form form, const QImage &image);

    QuarnApi &m_api;
    QCache<QString, QByteArray> m_encoded;
    QCache<QString, QImage> m_decoded; // key: id + form
    QSet<QString> m_failed;
    QSet<QString> m_decoding; // id + form
    QList<QString> m_queue;   // waiting to be fetched, most recent last
    QHash<QString, Flight> m_inFlight;
    QHash<QString, QList<Form>> m_wantedForms; // forms to decode once the bytes are here
    quint64 m_serial = 0;
    int m_requests = 0;
};

} // namespace zorva
