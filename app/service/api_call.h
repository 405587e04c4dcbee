// One request to the service, described as data, and the one path that sends every request.
//
// Every endpoint of QuarnApi is a short declaration on top of this: its method, path, header kind,
// body, accepted statuses and time limit. The shared conventions live here, once:
//  - the address is the base address followed by the path; only a query is URL-encoded;
//  - header kinds: public GET none, public POST Content-Type only, private GET Authorization,
//    private write Authorization and Content-Type, upload Authorization and Content-Type video/mp4;
//  - JSON bodies are UTF-8 text with the content type "application/json", no charset;
//  - statuses outside the accepted list, redirects included, are failures;
//  - a time limit counts from the start of the call, and reaching it is a failure; a call without
//    one ends when nothing moves for kIdleLimit (a service that never answers is not waited for
//    forever, and a long upload that keeps moving is not cut);
//  - a reply body larger than the call's limit (kReplyLimit unless the call says otherwise) is
//    not read on: the call fails;
//  - nothing is retried.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace zorva {

// The one error that reaches callers of the calls that let transport and decode errors through.
class ApiError : public std::runtime_error
{
public:
    enum class Kind { Transport, Decode, Status };
    ApiError(Kind kind, const QString &what) : std::runtime_error(what.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

enum class HeaderKind {
    None,        // public GET: no header of ours
    JsonOnly,    // public POST: Content-Type only
    Auth,        // private GET: Authorization
    JsonAuth,    // private write: Authorization and Content-Type
    UploadVideo, // recording upload: Authorization and Content-Type video/mp4
};

// A call whose transfer stands still this long ends as a transport failure.
inline constexpr std::chrono::milliseconds kIdleLimit{30'000};
// The largest reply body read by default: far above any record or page of records, far below
// what would hurt the app's memory.
inline constexpr qint64 kReplyLimit = 8 * 1024 * 1024;
// Lists of videos may be long: a library of 50,000 videos is about 30 MB of JSON.
inline constexpr qint64 kVideoListReplyLimit = 96 * 1024 * 1024;

struct ApiCall
{
    QByteArray method = "GET";
    QString path;
    QUrlQuery query;
    HeaderKind headers = HeaderKind::Auth;
    std::optional<QJsonObject> body; // sent as JSON
    QString uploadFile;              // streamed from disk as the body, with its length
    QList<int> accepted{200};
    std::chrono::milliseconds limit{0}; // 0: none of its own; the transfer may not stand still
    qint64 maxReplyBytes = kReplyLimit;
    // Transport errors and undecodable bodies end the call with ApiError instead of the
    // failure value.
    bool errorsReachCaller = false;
    // Waits behind the service's own calls on the shared connections (thumbnails).
    bool background = false;
    // When set, destroying this object cancels the request (it then fails as a transport error).
    QPointer<QObject> cancelToken;

    static ApiCall get(QString path, HeaderKind headers = HeaderKind::Auth);
    static ApiCall post(QString path, QJsonObject body, HeaderKind headers = HeaderKind::JsonAuth);
    static ApiCall patch(QString path, QJsonObject body, HeaderKind headers = HeaderKind::JsonAuth);
    ApiCall &accept(QList<int> statuses);
    ApiCall &within(std::chrono::milliseconds timeLimit);
    ApiCall &upTo(qint64 replyBytes);
    ApiCall &strict();
};

// What came back: reached is false for transport errors and time-outs.
struct HttpResult
{
    bool reached = false;
    int status = 0;
    QByteArray body;
    QString error; // for logs: what went wrong in transport
};

} // namespace zorva
