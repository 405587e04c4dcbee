// The one client of the service: its address, the signed-in session, and every endpoint call.
// Calls give data or their fixed failure value; only the calls marked strict let transport and
// decode errors reach the caller, as ApiError.
#pragma once

#include "api_call.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>

#include <memory>
#include <optional>

namespace zorva {

using Headers = QList<QPair<QByteArray, QByteArray>>;

class QuarnApi : public QObject
{
    Q_OBJECT
public:
    explicit QuarnApi(QString baseUrl, QObject *parent = nullptr);

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &accessToken() const { return m_accessToken; }
    const QString &userId() const { return m_userId; }
    const QString &role() const { return m_role; }
    const QString &displayName() const { return m_displayName; }
    bool displayNameAuto() const { return m_displayNameAuto; }

    // Authorization: "Bearer " + token (also while the token is empty).
    Headers authHeaders() const;
    // authHeaders plus Content-Type: application/json.
    Headers jsonAuthHeaders() const;

    // Exchanges a one-time code for a session. Nothing on success, else the message to show.
    QCoro::Task<std::optional<QString>> ssoExchange(QString code);
    // Saves an already normalised display name. Nothing on success, else the message to show.
    // A 200 reply that is not a JSON object with a text name throws ApiError.
    QCoro::Task<std::optional<QString>> updateDisplayName(QString name);

    // The request path every endpoint goes through.
    QCoro::Task<HttpResult> send(ApiCall call);
    // A list under key of the reply object; empty list on failure. A missing or null key is an
    // empty list; a key that is not a list is a failure.
    QCoro::Task<QList<QJsonObject>> fetchList(ApiCall call, QString key);
    // The reply object; nothing on failure.
    QCoro::Task<std::optional<QJsonObject>> fetchObject(ApiCall call);
    // True when the status is accepted.
    QCoro::Task<bool> fetchOk(ApiCall call);

private:
    QNetworkAccessManager m_network;
    QString m_baseUrl;
    QString m_accessToken;
    QString m_userId;
    QString m_role;
    QString m_displayName;
    bool m_displayNameAuto = false;
};

// The process-wide client, created on first use with the base address of the settings.
QuarnApi &api();
// Replaces the process-wide client (tests point it at their own server).
void installApi(std::unique_ptr<QuarnApi> client);

} // namespace zorva
