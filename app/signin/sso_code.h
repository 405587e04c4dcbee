// The one-time sign-in code and the reply of its exchange.
#pragma once

#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace zorva {

// Trimmed and upper-cased.
QString normalizeSsoCode(const QString &text);

// Exactly eight characters of A-Z and 2-9 (0 and 1 are not code characters).
const QRegularExpression &_ssoCodePattern();
bool isValidSsoCode(const QString &text);

struct SsoTokens
{
    QString accessToken; // never empty
    QString userId;
    QString role;
    QString displayName;
    bool displayNameAuto = false;
};

// Reads the exchange reply; nothing when "access_token" is not a non-empty text
// ("sso-exchange response has no access_token").
std::optional<SsoTokens> parseSsoExchange(const QJsonObject &object);

} // namespace zorva
