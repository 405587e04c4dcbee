// An endpoint's result as short text, so one table can name what every row should give:
// "list:N", "count:N", "true", "false", "none".
#pragma once

#include "app/service/api_call.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zorva::testing {

inline QCoro::Task<QString> listText(QCoro::Task<QList<QJsonObject>> task)
{
    const auto items = co_await std::move(task);
    co_return QStringLiteral("list:%1").arg(items.size());
}

// A list call that lets failures through: "list:N", or "error" when it threw ApiError.
inline QCoro::Task<QString> strictListText(QCoro::Task<QList<QJsonObject>> task)
{
    try {
        const auto items = co_await std::move(task);
        co_return QStringLiteral("list:%1").arg(items.size());
    } catch (const ApiError &) {
        co_return QStringLiteral("error");
    }
}

inline QCoro::Task<QString> maybeListText(QCoro::Task<std::optional<QList<QJsonObject>>> task)
{
    const auto items = co_await std::move(task);
    co_return items ? QStringLiteral("list:%1").arg(items->size()) : QStringLiteral("none");
}

inline QCoro::Task<QString> countText(QCoro::Task<std::optional<qint64>> task)
{
    const auto count = co_await std::move(task);
    co_return count ? QStringLiteral("count:%1").arg(*count) : QStringLiteral("none");
}

inline QCoro::Task<QString> boolText(QCoro::Task<bool> task)
{
    co_return (co_await std::move(task)) ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace zorva::testing
