#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

typedef struct pg_conn PGconn;

namespace localbase {

// An error reported by PostgreSQL, with the fields the REST layer passes on to its callers.
struct PgError : std::runtime_error {
    PgError(QString sqlState, QString message, QString detail = {}, QString hint = {})
        : std::runtime_error(message.toStdString()),
          sqlState(std::move(sqlState)),
          message(std::move(message)),
          detail(std::move(detail)),
          hint(std::move(hint)) {}
    QString sqlState;
    QString message;
    QString detail;
    QString hint;
};

// One bound parameter: a text value or SQL NULL. Every value from outside reaches PostgreSQL
// this way, never as part of the statement text.
using PgParam = std::optional<QByteArray>;
using PgParams = std::vector<PgParam>;

// The result of one statement: text cells, NULL as an empty optional.
struct PgResult {
    QList<QByteArray> columns;
    std::vector<std::vector<PgParam>> rows;
    qint64 affected = 0;

    bool isNull(int row, int col) const { return !rows[row][col].has_value(); }
    QByteArray value(int row, int col) const { return rows[row][col].value_or(QByteArray()); }
    QString text(int row, int col) const { return QString::fromUtf8(value(row, col)); }
};

// A synchronous libpq connection. Statements run with text parameters ($1, $2, ...).
class PgConnection {
public:
    PgConnection() = default;
    explicit PgConnection(const QString &conninfo) { open(conninfo); }
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;
    PgConnection(PgConnection &&other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

    // Opens the connection; throws PgError when it fails.
    void open(const QString &conninfo);
    void close();
    bool isOpen() const;

    // Runs one statement (or, without parameters, a script of several).
    PgResult exec(const QString &sql, const PgParams &params = {});
    // Runs a script of several statements (no parameters).
    void execScript(const QString &sql);

private:
    PGconn *conn_ = nullptr;
};

// Builds a libpq connection string from key/value pairs, quoting each value.
QString pgConnInfo(const QList<QPair<QString, QString>> &pairs);

// Quotes an identifier that has already been checked against the catalogue.
QString quoteIdent(const QString &name);

}  // namespace localbase
