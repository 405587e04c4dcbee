/*
 * Carries calls to the service over HTTP and turns the replies into JSON data, a yes or no, or a
 * message to show. An ApiCall goes to one of the fetch methods, which awaits send and maps its
 * HttpResult to a value or, where the call asks for it, to an ApiError. send reads the session's
 * token at the moment a request is built, so ssoExchange must have succeeded before calls that
 * need a signed-in user. One process-wide client is made on first use or installed from outside,
 * and it is destroyed with the application, which ends the requests still open.
 */
#include "quarn_api.h"

#include "app/shell/helpers.h"
#include "app/shell/settings.h"
#include "app/signin/sso_code.h"

#include "app/shell/await_signal.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

// The category starts at warnings, so the debug line send writes for a finished request appears
// only when a logging rule turns it on.
Q_LOGGING_CATEGORY(lcApi, "zorva.api", QtWarningMsg)

namespace zorva {

namespace {

std::unique_ptr<QuarnApi> &instance()
{
    static std::unique_ptr<QuarnApi> client;
    return client;
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The reply as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> decodeObject(const QByteArray &body)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(body, &error);
    // Parsing without an error is not enough: the body [1] is valid JSON but no object, so it
    // gives nothing, as an empty body does.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

namespace {
// The client ends with the application (not after it, when its network thread is gone), while
// requests still open can end their waits.
void endWithTheApplication()
{
    static bool registered = false;
    // Without an application object nothing is registered and the flag stays false, so the next
    // call of api or installApi tries again.
    if (!registered && QCoreApplication::instance()) {
        registered = true;
        // The routine looks the client up when it runs, so one registration also covers a client
        // installed later.
        qAddPostRoutine([] { instance().reset(); });
    }
}
} // namespace

// The reference is good only until installApi replaces the client or the application ends, so it
// should not be kept for long.
QuarnApi &api()
{
    auto &client = instance();
    if (!client)
        client = std::make_unique<QuarnApi>(settings().baseUrl);
    endWithTheApplication();
    return *client;
}

void installApi(std::unique_ptr<QuarnApi> client)
{
    // The former client is destroyed here and its open requests end as cancelled. The new one is
    // already in place by then, so code resumed by this gets the new client from api(). After a
    // null client, the next api() builds one from the settings.
    instance() = std::move(client);
    endWithTheApplication();
}

QuarnApi::QuarnApi(QString baseUrl, QObject *parent) : QObject(parent), m_baseUrl(std::move(baseUrl))
{
    // Call paths begin with a slash and are appended as they are, so "host//" is cut down to
    // "host" first.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

QuarnApi::~QuarnApi()
{
    // Requests still open end now, as cancelled, while this object is whole: their waits resume.
    const auto open = m_network.findChildren<QNetworkReply *>();
    // Left to the destructor of m_network, this would come too late: that member is declared first
    // and destroyed last, when m_baseUrl is gone, and ssoExchange and updateDisplayName read
    // m_baseUrl once their wait resumes.
    for (QNetworkReply *reply : open)
        delete reply;
}

Headers QuarnApi::authHeaders() const
{
    return {{"Authorization", "Bearer " + m_accessToken.toUtf8()}};
}

Headers QuarnApi::jsonAuthHeaders() const
{
    auto headers = authHeaders();
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return headers;
}

// Network failures are not thrown but returned with reached false and a text in error. A result
// with reached true only means that an HTTP status came: a 404 or 500 counts too, and judging it
// is left to the fetch methods.
QCoro::Task<HttpResult> QuarnApi::send(ApiCall call)
{
    QUrl url(m_baseUrl + call.path);
    if (!call.query.isEmpty())
        url.setQuery(call.query);
    QNetworkRequest request(url);
    // A redirect is an unexpected status like any other.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A service that accepts the connection and then says nothing is not waited for forever.
    request.setTransferTimeout(int(m_idleLimit.count()));
    // The service's own calls go before pictures queued on the same connections.
    request.setPriority(call.background ? QNetworkRequest::LowPriority : QNetworkRequest::HighPriority);

    Headers headers;
    switch (call.headers) {
    case HeaderKind::None:
        break;
    case HeaderKind::JsonOnly:
        headers = {{"Content-Type", "application/json"}};
        break;
    case HeaderKind::Auth:
        headers = authHeaders();
        break;
    case HeaderKind::JsonAuth:
        headers = jsonAuthHeaders();
        break;
    case HeaderKind::UploadVideo:
        headers = authHeaders();
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("video/mp4")));
        break;
    }
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QElapsedTimer took;
    took.start();
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QFile> upload;
    // A file to upload takes precedence over a JSON body. The QFile belongs to this coroutine's
    // frame because the network code reads from it until the reply has finished.
    if (!call.uploadFile.isEmpty()) {
        upload = std::make_unique<QFile>(call.uploadFile);
        if (!upload->open(QIODevice::ReadOnly)) {
            // An unreadable file is reported like a service that was not reached, and no request
            // is sent.
            HttpResult failed;
            failed.error = QStringLiteral("cannot read %1: %2").arg(call.uploadFile, upload->errorString());
            co_return failed;
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
        reply = m_network.sendCustomRequest(request, call.method, upload.get());
    } else if (call.body) {
        reply = m_network.sendCustomRequest(request, call.method, jsonBytes(*call.body));
    } else {
        reply = m_network.sendCustomRequest(request, call.method);
    }

    // Deleting the token is how a caller cancels. With the reply as receiver, the connection goes
    // away by itself when the reply is deleted first.
    if (call.cancelToken)
        QObject::connect(call.cancelToken, &QObject::destroyed, reply, &QNetworkReply::abort);
    // A body past the call's limit is not read on; a length announced past it is not waited for.
    bool tooLarge = false;
    const qint64 maxBytes = call.maxReplyBytes;
    const auto checkSize = [reply, maxBytes, &tooLarge](qint64 bytes) {
        // The limit itself still passes: with 4194304 bytes allowed, 4194305 is the first size
        // that aborts. The flag is set before the abort, so further size signals do not abort
        // again.
        if (bytes > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    // A reply without a Content-Length gets past this check; the count of received bytes below
    // then enforces the limit.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, checkSize] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            checkSize(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [checkSize](qint64 received, qint64) { checkSize(received); });

    // An abort ends in the finished signal too, and a status may have arrived before it, so this
    // flag and tooLarge decide what is reported rather than the reply alone.
    bool timedOut = false;
    QTimer deadline;
    // A limit of 0 sets no deadline; the idle limit on the request still holds.
    if (call.limit.count() > 0) {
        deadline.setSingleShot(true);
        // Never before the limit: a coarse timer may fire up to 5 % early.
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut] {
            timedOut = true;
            reply->abort();
        });
        // A limit of 12000 ms with a scale of 0.5 fires after 6000 ms; the error text below still
        // names the 12000.
        deadline.start(std::chrono::milliseconds(qint64(double(call.limit.count()) * m_limitScale)));
    }

    // The wait also resumes when the destructor deletes the reply. The QPointer is null then, and
    // neither the reply nor this client may be touched on that path.
    QPointer<QNetworkReply> alive(reply);
    co_await awaitSignal(reply, &QNetworkReply::finished);
    if (!alive) {
        // The client is going away with the request still open.
        HttpResult cancelled;
        cancelled.error = QStringLiteral("the request was cancelled");
        co_return cancelled;
    }
    deadline.stop();
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!timedOut && !tooLarge && status.isValid()) {
        result.reached = true;
        result.status = status.toInt();
        result.body = reply->readAll();
    } else if (tooLarge) {
        result.error = QStringLiteral("the reply is larger than %1 bytes").arg(maxBytes);
    } else {
        result.error = timedOut ? QStringLiteral("no answer within %1 ms").arg(call.limit.count())
                                : reply->errorString();
    }
    // Not deleted directly, because this code may be running inside the reply's own finished
    // signal.
    reply->deleteLater();
    qCDebug(lcApi) << call.method << call.path << "->"
                   << (result.reached ? QString::number(result.status) : result.error) << "in"
                   << took.elapsed() << "ms";
    co_return result;
}

namespace {

// A list reply read: nothing when the body is no object or key holds neither an array nor null.
// Bodies past this are checked on a worker thread: a library of tens of thousands of videos is
// megabytes of text.
constexpr qsizetype kReadOffThread = 512 * 1024;

} // namespace

QCoro::Task<JsonRecords> QuarnApi::fetchRecords(ApiCall call, QString key)
{
    // In a strict call each of the three failures below throws its own kind of ApiError, which
    // reaches the caller where it awaits the task; otherwise all three give an empty list.
    const bool strict = call.errorsReachCaller;
    const QString path = call.path;
    const HttpResult r = co_await send(call);
    if (!r.reached) {
        if (strict)
            throw ApiError(ApiError::Kind::Transport, r.error);
        co_return {};
    }
    if (!call.accepted.contains(r.status)) {
        // A list that could not be read must not look like an empty one to a caller who can tell.
        if (strict)
            throw ApiError(ApiError::Kind::Status, QStringLiteral("%1: HTTP %2").arg(path).arg(r.status));
        co_return {};
    }
    std::optional<JsonRecords> list;
    // A body of exactly 524288 bytes is still read here; one byte more goes to a worker.
    if (r.body.size() > kReadOffThread) {
        // The lambda holds its own copies of body and key, so the worker depends on neither this
        // frame nor the client.
        QFuture<std::optional<JsonRecords>> reading =
            QtConcurrent::run([body = r.body, key] { return JsonRecords::fromReply(body, key); });
        list = co_await reading;
    } else {
        list = JsonRecords::fromReply(r.body, key);
    }
    // Nothing here means a reply of the wrong shape; a list with no entries is a valid result and
    // passes.
    if (!list) {
        if (strict)
            throw ApiError(ApiError::Kind::Decode, QStringLiteral("%1: unexpected reply").arg(path));
        co_return {};
    }
    co_return std::move(*list);
}

// Adds no failure rules of its own: an ApiError from fetchRecords passes through, and an empty
// result stays empty. toList gives up the parsing on demand, so large lists are cheaper as
// records.
QCoro::Task<QList<QJsonObject>> QuarnApi::fetchList(ApiCall call, QString key)
{
    const JsonRecords records = co_await fetchRecords(std::move(call), std::move(key));
    co_return records.toList();
}

QCoro::Task<std::optional<QJsonObject>> QuarnApi::fetchObject(ApiCall call, int *status)
{
    const bool strict = call.errorsReachCaller;
    const QString path = call.path;
    const HttpResult r = co_await send(call);
    // Written before anything is thrown, so a caller that catches ApiError can still read it. It
    // is written after the wait, so the pointer must stay valid until the task ends.
    if (status)
        *status = r.reached ? r.status : 0;
    if (!r.reached) {
        if (strict)
            throw ApiError(ApiError::Kind::Transport, r.error);
        co_return std::nullopt;
    }
    // Unlike fetchRecords, a refused status gives nothing even in a strict call; only the status
    // pointer tells it from other failures.
    if (!call.accepted.contains(r.status))
        co_return std::nullopt;
    auto object = decodeObject(r.body);
    if (!object && strict)
        throw ApiError(ApiError::Kind::Decode, QStringLiteral("%1: unexpected reply").arg(path));
    co_return object;
}

QCoro::Task<bool> QuarnApi::fetchOk(ApiCall call)
{
    const HttpResult r = co_await send(call);
    co_return r.reached &&call.accepted.contains(r.status);
}

// Throws when no answer came, whether or not the call is marked strict. A 503 that is not accepted
// returns false and leaves 503 in status.
QCoro::Task<bool> QuarnApi::fetchOkStrict(ApiCall call, int *status)
{
    const HttpResult r = co_await send(call);
    if (status)
        *status = r.reached ? r.status : 0;
    if (!r.reached)
        throw ApiError(ApiError::Kind::Transport, r.error);
    co_return call.accepted.contains(r.status);
}

QCoro::Task<std::optional<QString>> QuarnApi::ssoExchange(QString code)
{
    const QString normalized = normalizeSsoCode(code);
    QJsonObject body; // not brace-initialised: GCC 12 mishandles such temporaries in coroutines
    body.insert(QStringLiteral("code"), normalized);
    // JsonOnly sends no Authorization header, so a token from an earlier session does not go along
    // with the code.
    const ApiCall call = ApiCall::post(QStringLiteral("/auth/sso-exchange"), body, HeaderKind::JsonOnly);
    const HttpResult r = co_await send(call);
    if (!r.reached)
        co_return QStringLiteral("Could not reach %1 -- check your connection and try again.").arg(m_baseUrl);
    if (r.status == 401)
        co_return QStringLiteral("Invalid or expired code -- try Sign in again.");
    if (r.status != 200)
        co_return QStringLiteral("Sign in failed (HTTP %1).").arg(r.status);
    const auto object = decodeObject(r.body);
    const auto tokens = object ? parseSsoExchange(*object) : std::nullopt;
    if (!tokens)
        co_return QStringLiteral("Sign in failed -- unexpected response from the server.");
    // The session changes only here, after every check, so a failed exchange leaves the former one
    // as it was. There is no wait between the assignments, so no other coroutine on this thread
    // sees half a session.
    m_accessToken = tokens->accessToken;
    m_userId = tokens->userId;
    m_role = tokens->role;
    m_displayName = tokens->displayName;
    m_displayNameAuto = tokens->displayNameAuto;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> QuarnApi::updateDisplayName(QString name)
{
    QJsonObject body;
    body.insert(QStringLiteral("display_name"), name);
    const ApiCall call = ApiCall::patch(QStringLiteral("/auth/me"), body);
    const HttpResult r = co_await send(call);
    if (!r.reached)
        co_return QStringLiteral("Could not reach %1 -- your name was not saved.").arg(m_baseUrl);
    if (r.status != 200)
        co_return QStringLiteral("Could not save your name (HTTP %1).").arg(r.status);
    const auto object = decodeObject(r.body);
    if (!object)
        throw ApiError(ApiError::Kind::Decode, QStringLiteral("/auth/me: reply is not a JSON object"));
    const QJsonValue saved = object->value(QStringLiteral("display_name"));
    // The service's version of the name wins over the one sent. A reply of {} keeps the sent name,
    // {"display_name": "Ann"} stores "Ann", and a number throws below before m_displayName is
    // changed.
    const QJsonValue chosen = (saved.isUndefined() || saved.isNull()) ? QJsonValue(name) : saved;
    if (!chosen.isString())
        throw ApiError(ApiError::Kind::Decode, QStringLiteral("/auth/me: display_name is not text"));
    m_displayName = chosen.toString();
    m_displayNameAuto = false;
    co_return std::nullopt;
}

} // namespace zorva
