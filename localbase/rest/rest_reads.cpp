/*
 * Answers a read on a table with one SQL statement. The Range header and the row cap are first
 * folded into the root node's offset and limit, and the statement is then built from that node, so
 * the two steps must keep their order. It runs in a read-only transaction as the caller, and its
 * single row carries the JSON text, the number of rows in it and, if counted, the total. Status,
 * body and Content-Range are worked out from these.
 */
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "localbase/rest/rest_handlers.h"
#include "localbase/rest/rest_reply.h"

namespace localbase {

namespace {

// Applies the Range header and the server's row cap to the root's offset and limit.
void applyRange(TableRequest &t) {
    qint64 offset = t.root.offset.value_or(0);
    std::optional<qint64> limit = t.root.limit;
    const QByteArray range = t.req.header("range").trimmed();
    if (!range.isEmpty()) {
        // A header of any other form is ignored. The end may be left out: "10-" moves the offset
        // and sets no limit.
        static const QRegularExpression re(QStringLiteral("^(?:items=)?(\\d+)-(\\d*)$"));
        auto m = re.match(QString::fromUtf8(range));
        if (m.hasMatch()) {
            const auto unsatisfiable = [] {
                return RestError(416, QStringLiteral("PGRST103"),
                                 QStringLiteral("Requested range not satisfiable"));
            };
            // Both ends must fit in 64 bits, and so must the offset they add up to.
            bool ok = false;
            const qint64 first = m.captured(1).toLongLong(&ok);
            // parseCount refuses negative offsets, so this subtraction cannot overflow.
            if (!ok || first > std::numeric_limits<qint64>::max() - offset) throw unsatisfiable();
            offset = offset + first;
            if (!m.captured(2).isEmpty()) {
                const qint64 lastRow = m.captured(2).toLongLong(&ok);
                // The largest 64-bit value is refused because the + 1 below would overflow when
                // first is 0.
                if (!ok || lastRow < first || lastRow == std::numeric_limits<qint64>::max())
                    throw unsatisfiable();
                // Both ends are inclusive: 10-19 gives 19 - 10 + 1 = 10 rows, and with offset=5 in
                // the query they start at offset 15.
                const qint64 n = lastRow - first + 1;
                limit = limit ? std::min(*limit, n) : n;
            }
        }
    }
    const qint64 maxRows = t.ctx.live(&ServerConfig::maxRows);
    // A cap of zero or less means no cap.
    if (maxRows > 0) limit = limit ? std::min<qint64>(*limit, maxRows) : maxRows;
    t.root.limit = limit;
    t.root.offset = offset;
}

// One statement answering the rows as a JSON array, their count and, when asked, the count of
// all matching rows.
QString readStatement(TableRequest &t) {
    QueryBuilder &qb = t.qb;
    const QString table = QStringLiteral("public.") + quoteIdent(t.table.name);
    const QString a = qb.newAlias();
    const QString where = qb.whereSql(t.root, a);
    QString inner = QStringLiteral("select ") + qb.selectListSql(t.root, a) +
                    QStringLiteral(" from ") + table + QStringLiteral(" as ") + a;
    if (!where.isEmpty()) inner += QStringLiteral(" where ") + where;
    inner += qb.orderSql(t.root, a) + qb.limitSql(t.root);
    QString countSql;
    // The count repeats the filters under its own alias but leaves out limit and offset, so it
    // also covers rows outside the page.
    if (t.prefs.countExact) {
        const QString ca = qb.newAlias();
        const QString cw = qb.whereSql(t.root, ca);
        countSql = QStringLiteral(", (select count(*) from ") + table + QStringLiteral(" as ") +
                   ca + (cw.isEmpty() ? QString() : QStringLiteral(" where ") + cw) +
                   QLatin1Char(')');
    }
    // json_agg gives NULL over no rows, hence the coalesce to an empty array. readRows reads these
    // columns by position: 0, 1 and, when counted, 2.
    return QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text, count(*)") + countSql +
           QStringLiteral(" from (") + inner + QStringLiteral(") _r");
}

}  // namespace

HttpReply readRows(TableRequest &t) {
    applyRange(t);
    const QString statement = readStatement(t);
    RequestTransaction tx(t.ctx.db, t.caller, t.req, true);
    PgResult res = t.ctx.db.exec(statement, t.sql.params);
    tx.commit();

    const qint64 offset = t.root.offset.value_or(0);
    const qint64 rows = res.value(0, 1).toLongLong();
    std::optional<qint64> total;
    if (t.prefs.countExact) total = res.value(0, 2).toLongLong();
    if (total && offset > 0 && offset > *total)
        return errorReply(
            416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
            QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                .arg(offset)
                .arg(*total));
    HttpReply r;
    // With offset 10, 5 rows and a total of 42, 15 < 42 gives 206. Without a count the status is
    // 200.
    r.status = (total && offset + rows < *total) ? 206 : 200;
    if (!shapeBody(t.req, res.value(0, 0), rows, r)) return r;
    r.addHeader("Content-Range", contentRange(offset, rows, total).toUtf8());
    if (!t.prefs.applied.isEmpty())
        r.addHeader("Preference-Applied", t.prefs.applied.join(QStringLiteral(", ")).toUtf8());
    if (t.req.method == "HEAD") r.body.clear();
    return r;
}

}  // namespace localbase
