/*
 * Wraps a libpq connection: it opens and closes it, runs statements and copies the results into Qt
 * types, so no libpq result outlives a call. Failures are thrown as `PgError` with an SQLSTATE.
 * The connection handle is the one piece of shared state, and `open` must come before the first
 * statement.
 */
#include "localbase/pg_connection.h"

#include <libpq-fe.h>

namespace localbase {

namespace {

// Without a result, or without a message in it, the text comes from the connection, and a missing
// state becomes 08006 (connection failure). Call it before PQclear, which frees the fields read
// here.
PgError errorFrom(PGconn *conn, PGresult *res) {
    auto field = [res](int code) {
        const char *v = res ? PQresultErrorField(res, code) : nullptr;
        return v ? QString::fromUtf8(v) : QString();
    };
    QString state = field(PG_DIAG_SQLSTATE);
    QString message = field(PG_DIAG_MESSAGE_PRIMARY);
    if (message.isEmpty()) message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (state.isEmpty()) state = QStringLiteral("08006");
    return PgError(state, message, field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

}  // namespace

PgConnection::~PgConnection() {
    close();
}

void PgConnection::open(const QString &conninfo) {
    close();
    conn_ = PQconnectdb(conninfo.toUtf8().constData());
    // A failed attempt usually still returns a handle that has to be freed. The message is copied
    // out first because it belongs to that handle.
    if (PQstatus(conn_) != CONNECTION_OK) {
        QString msg = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
        close();
        throw PgError(QStringLiteral("08001"), msg);
    }
    PQsetClientEncoding(conn_, "UTF8");
    // Notices (e.g. "relation already exists, skipping") are of no interest here.
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
}

void PgConnection::close() {
    if (conn_) PQfinish(conn_);
    // Clearing the pointer makes a second call harmless, such as the destructor's after an
    // explicit close.
    conn_ = nullptr;
}

bool PgConnection::isOpen() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

PgResult PgConnection::exec(const QString &sql, const PgParams &params) {
    if (!conn_) throw PgError(QStringLiteral("08003"), QStringLiteral("no database connection"));
    // Reconnects with the same parameters after the link was lost; temporary tables, settings and
    // an open transaction of the old session are gone. If this fails, the statement below fails
    // and throws.
    if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
    QByteArray text = sql.toUtf8();
    // These pointers refer to the bytes in `params` without copying them. A null pointer is sent
    // as SQL NULL, which keeps it distinct from an empty string.
    std::vector<const char *> values;
    std::vector<int> lengths;
    values.reserve(params.size());
    for (const auto &p : params) {
        values.push_back(p ? p->constData() : nullptr);
        lengths.push_back(p ? int(p->size()) : 0);
    }
    // Null types leave the server to infer each parameter's type; parameters and results travel as
    // text.
    PGresult *res = PQexecParams(conn_, text.constData(), int(params.size()), nullptr,
                                 values.data(), lengths.data(), nullptr, 0);
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
        PgError err = errorFrom(conn_, res);
        PQclear(res);
        throw err;
    }
    PgResult out;
    const int nf = PQnfields(res);
    const int nt = PQntuples(res);
    for (int c = 0; c < nf; ++c) out.columns.append(QByteArray(PQfname(res, c)));
    out.rows.resize(nt);
    for (int r = 0; r < nt; ++r) {
        out.rows[r].reserve(nf);
        for (int c = 0; c < nf; ++c) {
            // PQgetvalue returns an empty string for NULL as well, so this test is what tells the
            // two apart.
            if (PQgetisnull(res, r, c))
                out.rows[r].emplace_back(std::nullopt);
            else
                out.rows[r].emplace_back(QByteArray(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
    }
    // PQcmdTuples gives an empty string for commands that count no rows, such as CREATE TABLE,
    // which becomes 0.
    out.affected = QByteArray(PQcmdTuples(res)).toLongLong();
    PQclear(res);
    return out;
}

// PQexec takes several statements separated by semicolons, which PQexecParams does not. They run
// as one transaction unless the script has its own BEGIN and COMMIT, and an error stops the rest.
void PgConnection::execScript(const QString &sql) {
    if (!conn_) throw PgError(QStringLiteral("08003"), QStringLiteral("no database connection"));
    PGresult *res = PQexec(conn_, sql.toUtf8().constData());
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
        PgError err = errorFrom(conn_, res);
        PQclear(res);
        throw err;
    }
    PQclear(res);
}

QString pgConnInfo(const QList<QPair<QString, QString>> &pairs) {
    QStringList parts;
    for (const auto &[k, v] : pairs) {
        QString val = v;
        // Backslashes are doubled first; the other way round, those added before quotes would be
        // doubled too. The value a'b\c becomes 'a\'b\\c'. Keys are written as given.
        val.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        val.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        parts << k + QStringLiteral("='") + val + QLatin1Char('\'');
    }
    return parts.join(QLatin1Char(' '));
}

// The whole name becomes one identifier with its case kept: my"t gives "my""t", and a.b gives
// "a.b", not a table in a schema.
QString quoteIdent(const QString &name) {
    QString n = name;
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

}  // namespace localbase
