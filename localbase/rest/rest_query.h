#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace localbase {

// A request that cannot be served, with the PostgREST-shaped error it answers with.
struct RestError : std::runtime_error {
    RestError(int status, QString code, QString message, QString details = {}, QString hint = {})
        : std::runtime_error(message.toStdString()),
          status(status),
          code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)),
          hint(std::move(hint)) {}
    int status;
    QString code;
    QString message;
    QString details;
    QString hint;
};

// A column reference with an optional JSON path: data->a->>b.
struct ColumnRef {
    QString column;
    QStringList path;         // keys after the column
    bool lastAsText = false;  // the last arrow was ->>
};

struct SelectItem {
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    ColumnRef ref;
    QString alias;
    QString cast;
    // embeds
    QString relation;
    QString hint;
    bool inner = false;
    QList<SelectItem> children;
};

struct FilterLeaf {
    ColumnRef ref;
    QString op;        // eq, neq, gt, gte, lt, lte, like, ilike, match, imatch, is, in, cs, cd, ov,
                       // isdistinct
    QString value;     // single values
    QStringList list;  // in
};

struct Condition {
    enum class Kind { Leaf, And, Or };
    Kind kind = Kind::Leaf;
    bool negate = false;
    FilterLeaf leaf;
    QList<Condition> children;
};

struct OrderTerm {
    ColumnRef ref;
    bool desc = false;
    std::optional<bool> nullsFirst;
};

// Parsers of the PostgREST query syntax. They throw RestError (PGRST100) on malformed text.
namespace rest_syntax {
QList<SelectItem> parseSelect(const QString &text);
Condition parseFilter(const QString &key, const QString &value);             // "col", "eq.5"
Condition parseLogic(const QString &op, bool negate, const QString &value);  // "or", "(a.eq.1,...)"
QList<OrderTerm> parseOrder(const QString &text);
QStringList parseColumnsList(const QString &text);  // the `columns` and `on_conflict` parameters
ColumnRef parseColumnRef(const QString &text);
}  // namespace rest_syntax

}  // namespace localbase
