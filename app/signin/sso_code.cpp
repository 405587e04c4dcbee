/*
 * Checks one-time codes and reads the exchange reply. The pattern knows capitals only, so text
 * must be normalised before it is validated. In the reply only the access token is required; other
 * fields fall back to empty or false.
 */
#include "sso_code.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSignIn, "zorva.signin", QtWarningMsg)

namespace zorva {

QString normalizeSsoCode(const QString &text)
{
    return text.trimmed().toUpper();
}

const QRegularExpression &_ssoCodePattern()
{
    // The digits 0 and 1 are not accepted: ABCD2345 passes, ABCD2340 does not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z2-9]{8}$"));
    return pattern;
}

bool isValidSsoCode(const QString &text)
{
    return _ssoCodePattern().match(text).hasMatch();
}

std::optional<SsoTokens> parseSsoExchange(const QJsonObject &object)
{
    const QJsonValue token = object.value(QStringLiteral("access_token"));
    if (!token.isString() || token.toString().isEmpty()) {
        qCWarning(lcSignIn) << "sso-exchange response has no access_token";
        return std::nullopt;
    }
    const auto text = [&object](const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    SsoTokens tokens;
    tokens.accessToken = token.toString();
    tokens.userId = text("user_id");
    tokens.role = text("role");
    tokens.displayName = text("display_name");
    const QJsonValue isAuto = object.value(QStringLiteral("display_name_auto"));
    // Only a JSON true counts; the string "true" or the number 1 reads as false.
    tokens.displayNameAuto = isAuto.isBool() && isAuto.toBool();
    return tokens;
}

} // namespace zorva
