#pragma once

// Readers of single columns of a backend row, shared by the model types. A column that is absent
// or null reads as none; one of the wrong type calls `fail(column, what)`, which throws the
// model's own format error.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace row_fields {

// "a text", "a number", ... for error messages.
QString typeName(const QJsonValue &v);

inline bool absent(const QJsonValue &v) {
    return v.isUndefined() || v.isNull();
}

template <typename Fail>
std::optional<QString> text(const QJsonObject &row, const QString &column, Fail fail) {
    const QJsonValue v = row.value(column);
    if (absent(v)) return std::nullopt;
    if (!v.isString()) fail(column, typeName(v) + QStringLiteral(" where a text belongs"));
    return v.toString();
}

template <typename Fail>
std::optional<double> real(const QJsonObject &row, const QString &column, Fail fail) {
    const QJsonValue v = row.value(column);
    if (absent(v)) return std::nullopt;
    if (!v.isDouble()) fail(column, typeName(v) + QStringLiteral(" where a number belongs"));
    return v.toDouble();
}

// A number cut to its whole part; it must fit the target type (and 2^53, beyond which a double
// no longer holds every integer).
template <typename T, typename Fail>
std::optional<T> whole(const QJsonObject &row, const QString &column, Fail fail) {
    const std::optional<double> d = real(row, column, fail);
    if (!d) return std::nullopt;
    const double t = std::trunc(*d);
    constexpr double limit = std::min(double(std::numeric_limits<T>::max()), 9.007199254740992e15);
    if (!std::isfinite(t) || std::abs(t) > limit)
        fail(column, QStringLiteral("the number %1 is out of range").arg(*d));
    return T(t);
}

// An integer column: none for null, a number without a fractional part (within 2^53), else
// `fail`.
template <typename Fail>
std::optional<qint64> integer(const QJsonObject &row, const QString &column, Fail fail) {
    const QJsonValue v = row.value(column);
    if (absent(v)) return std::nullopt;
    const double d = v.toDouble();
    if (!v.isDouble() || d != std::trunc(d) || std::abs(d) > 9.007199254740992e15)
        fail(column, typeName(v) + QStringLiteral(" where an integer belongs"));
    return qint64(d);
}

// The row's integer "id"; anything else fails.
template <typename Fail>
qint64 id(const QJsonObject &row, Fail fail) {
    const QJsonValue v = row.value(QStringLiteral("id"));
    if (!v.isDouble() || v.toDouble() != std::trunc(v.toDouble()) ||
        std::abs(v.toDouble()) > 9.007199254740992e15) {
        fail(QStringLiteral("id"), typeName(v) + QStringLiteral(" where an integer belongs"));
    }
    return v.toInteger();
}

}  // namespace row_fields
