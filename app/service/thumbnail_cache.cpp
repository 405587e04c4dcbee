#include "thumbnail_cache.h"
#include "quarn_api.h"

#include <QPointer>

namespace zorva {

namespace {

// A card's picture is a few tens of kilobytes; anything near this is no thumbnail.
constexpr qint64 kThumbnailLimit = 4 * 1024 * 1024;

QCoro::Task<> fetch(QPointer<ThumbnailCache> cache, QuarnApi *api, QString videoId,
                    std::function<void(const QString &, QImage)> store)
{
    const ApiCall call =
        ApiCall::get(QStringLiteral("/api/videos/%1/thumbnail").arg(videoId)).upTo(kThumbnailLimit);
    const HttpResult r = co_await api->send(call);
    if (!cache)
        co_return;
    QImage image;
    if (r.reached && r.status == 200)
        image.loadFromData(r.body); // a body that is no image stays null: the placeholder shows
    store(videoId, image);
}

} // namespace

ThumbnailCache::ThumbnailCache(QuarnApi &api, QObject *parent) : QObject(parent), m_api(api)
{}

std::optional<QImage> ThumbnailCache::get(const QString &videoId)
{
    if (auto it = m_images.constFind(videoId); it != m_images.constEnd())
        return *it;
    if (videoId.isEmpty())
        return QImage();
    if (!m_pending.contains(videoId)) {
        m_pending.insert(videoId);
        ++m_requests;
        fetch(this, &m_api, videoId, [this](const QString &id, QImage image) {
            m_pending.remove(id);
            m_images.insert(id, std::move(image));
            emit ready(id);
        });
    }
    return std::nullopt;
}

} // namespace zorva
