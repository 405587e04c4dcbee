// Video thumbnails, fetched with the session's headers the first time a card asks, kept for the run.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include <optional>

namespace zorva {

class QuarnApi;

class ThumbnailCache : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailCache(QuarnApi &api, QObject *parent = nullptr);

    // The thumbnail of a video: an image, a null image when it cannot be shown (any failure), or
    // nothing yet (the first call starts its fetch; ready() follows).
    std::optional<QImage> get(const QString &videoId);

    // How many thumbnails were requested from the service.
    int requests() const { return m_requests; }

signals:
    void ready(const QString &videoId);

private:
    QuarnApi &m_api;
    QHash<QString, QImage> m_images;
    QSet<QString> m_pending;
    int m_requests = 0;
};

} // namespace zorva
