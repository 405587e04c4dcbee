/*
 * Fills in ApiCall descriptions; nothing is sent here. The setters change the call in place and
 * return a reference to it, so a chain begun on a temporary has to be copied into a value before
 * its statement ends.
 */
#include "api_call.h"

namespace zorva {

ApiCall ApiCall::get(QString path, HeaderKind headers)
{
    ApiCall call;
    call.method = "GET";
    call.path = std::move(path);
    call.headers = headers;
    return call;
}

ApiCall ApiCall::post(QString path, QJsonObject body, HeaderKind headers)
{
    ApiCall call;
    call.method = "POST";
    call.path = std::move(path);
    call.headers = headers;
    call.body = std::move(body);
    return call;
}

ApiCall ApiCall::patch(QString path, QJsonObject body, HeaderKind headers)
{
    ApiCall call = post(std::move(path), std::move(body), headers);
    call.method = "PATCH";
    return call;
}

ApiCall &ApiCall::accept(QList<int> statuses)
{
    // Replaces the list instead of adding to it: after accept({201}), a 200 counts as a failure.
    accepted = std::move(statuses);
    return *this;
}

ApiCall &ApiCall::within(std::chrono::milliseconds timeLimit)
{
    limit = timeLimit;
    return *this;
}

ApiCall &ApiCall::upTo(qint64 replyBytes)
{
    maxReplyBytes = replyBytes;
    return *this;
}

ApiCall &ApiCall::strict()
{
    errorsReachCaller = true;
    return *this;
}

} // namespace zorva
