#include "thumbnail_cache.h"
#include "quarn_api.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <sys/resource.h>
#include <unistd.h>

namespace zorva {

namespace {

// A card's picture is a few tens of kilobytes; anything near this is no thumbnail.
constexpr qint64 kThumbnailLimit = 4 * 1024 * 1024;

QString formKey(const QString &videoId, ThumbnailCache::Form form)
{
    return videoId +
           QStringLiteral("@%1x%2r%3").arg(form.size.width()).arg(form.size.height()).arg(form.topRadius);
}

// The picture in bytes, scaled to cover the form's size and cropped to it around its centre, its
// top corners cut round; null when the bytes are no picture. Runs on a worker thread: it touches
// nothing shared.
QImage decodeFilling(QByteArray bytes, ThumbnailCache::Form form)
{
    const QSize size = form.size;
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatioByExpanding)); // JPEG decodes smaller
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() < size.width() || image.height() < size.height() ||
        (image.width() > size.width() && image.height() > size.height()))
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop(QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2), size);
    image = image.copy(crop).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (form.topRadius > 0) {
        // What lies outside the rounded top is cleared (the bottom corners stay square).
        const int r = form.topRadius;
        QPainterPath outside;
        outside.addRect(QRectF(0, 0, size.width(), r));
        QPainterPath keep;
        keep.addRoundedRect(QRectF(0, 0, size.width(), size.height() + 2 * r), r, r);
        outside = outside.subtracted(keep);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(outside, Qt::black);
    }
    return image;
}

// Decoding runs on threads of its own at a lower priority (nice 10): a burst of arriving thumbnails
// never takes a core the UI thread wants while it paints a scroll. Two threads keep up with a
// scroll; each thread lowers itself when it first runs.
QThreadPool *decodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(qApp);
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}

QImage decodeAtLowPriority(QByteArray bytes, ThumbnailCache::Form form)
{
    static thread_local const bool lowered = [] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); // a hint: failing changes nothing
        return true;
    }();
    Q_UNUSED(lowered);
    return decodeFilling(std::move(bytes), form);
}

} // namespace

// The cache's waits, as free coroutines: they own their arguments and touch the cache only while it
// exists.
struct ThumbnailJobs
{
    static QCoro::Task<> fetch(QPointer<ThumbnailCache> cache, QuarnApi *api, QString videoId, quint64 serial,
                               QObject *token)
    {
        ApiCall call =
            ApiCall::get(QStringLiteral("/api/videos/%1/thumbnail").arg(videoId)).upTo(kThumbnailLimit);
        call.background = true;
        call.cancelToken = token;
        const HttpResult r = co_await api->send(call);
        if (!cache)
            co_return;
        cache->fetched(videoId, serial, r.reached && r.status == 200, r.body);
    }

    static QCoro::Task<> decode(QPointer<ThumbnailCache> cache, QString videoId, ThumbnailCache::Form form,
                                QByteArray bytes)
    {
        QFuture<QImage> work = QtConcurrent::run(decodePool(), decodeAtLowPriority, bytes, form);
        const QImage image = co_await work;
        if (!cache)
            co_return;
        cache->decoded(videoId, form, image);
    }
};

ThumbnailCache::ThumbnailCache(QuarnApi &api, QObject *parent) : QObject(parent), m_api(api)
{
    m_encoded.setMaxCost(kEncodedBudget);
    m_decoded.setMaxCost(kDecodedBudget);
}

ThumbnailCache::~ThumbnailCache() = default; // the tokens, our children, cancel what is in flight

std::optional<QImage> ThumbnailCache::get(const QString &videoId, QSize size, int topRadius)
{
    if (videoId.isEmpty() || m_failed.contains(videoId) || size.isEmpty())
        return QImage();
    const Form form{size, std::max(0, topRadius)};
    if (const QImage *image = m_decoded.object(formKey(videoId, form)))
        return *image;
    if (const QByteArray *bytes = m_encoded.object(videoId)) {
        decode(videoId, form, *bytes);
        return std::nullopt;
    }
    QList<Form> &forms = m_wantedForms[videoId];
    if (!forms.contains(form))
        forms.append(form);
    if (!m_inFlight.contains(videoId)) {
        m_queue.removeOne(videoId);
        m_queue.append(videoId); // the most recently shown card goes first
        pump();
    }
    return std::nullopt;
}

void ThumbnailCache::pump()
{
    while (m_inFlight.size() < kMaxFetches && !m_queue.isEmpty()) {
        const QString videoId = m_queue.takeLast();
        Flight flight{++m_serial, new QObject(this)};
        m_inFlight.insert(videoId, flight);
        ++m_requests;
        ThumbnailJobs::fetch(this, &m_api, videoId, flight.serial, flight.token);
    }
}

void ThumbnailCache::fetched(const QString &videoId, quint64 serial, bool ok, const QByteArray &bytes)
{
    const auto it = m_inFlight.constFind(videoId);
    if (it == m_inFlight.constEnd() || it->serial != serial)
        return; // cancelled meanwhile
    delete it->token;
    m_inFlight.erase(it);
    const QList<Form> forms = m_wantedForms.take(videoId);
    if (!ok || bytes.isEmpty()) {
        m_failed.insert(videoId);
        emit ready(videoId);
    } else {
        m_encoded.insert(videoId, new QByteArray(bytes), bytes.size());
        for (const Form &form : forms)
            decode(videoId, form, bytes);
    }
    pump();
}

void ThumbnailCache::decode(const QString &videoId, Form form, const QByteArray &bytes)
{
    const QString key = formKey(videoId, form);
    if (m_decoding.contains(key))
        return;
    m_decoding.insert(key);
    ThumbnailJobs::decode(this, videoId, form, bytes);
}

void ThumbnailCache::decoded(const QString &videoId, Form form, const QImage &image)
{
    const QString key = formKey(videoId, form);
    m_decoding.remove(key);
    if (image.isNull())
        m_failed.insert(videoId); // bytes that are no picture
    else
        m_decoded.insert(key, new QImage(image), image.sizeInBytes());
    emit ready(videoId);
}

void ThumbnailCache::keepOnly(const QSet<QString> &wanted)
{
    m_queue.removeIf([&](const QString &id) { return !wanted.contains(id); });
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        delete it->token; // aborts the request
        m_wantedForms.remove(it.key());
        it = m_inFlight.erase(it);
    }
    pump();
}

void ThumbnailCache::forgetFailures()
{
    m_failed.clear();
}

} // namespace zorva
