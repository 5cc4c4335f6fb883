#include "platform/backend/query_builder.h"

#include <optional>

#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "platform/backend/backend_client.h"
#include "platform/backend/postgrest_encoding.h"
#include "platform/backend/write_epoch.h"

namespace backend {
namespace {

QString refKey(const QString &referencedTable, const QString &key) {
    return referencedTable.isEmpty() ? key : referencedTable + QLatin1Char('.') + key;
}

// The `columns` parameter of a bulk write: the quoted union of the objects' keys, so objects
// with different key sets can share one request.
QString columnsOf(const QJsonArray &rows) {
    QStringList names;
    QSet<QString> seen;
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!seen.contains(it.key())) {
                seen.insert(it.key());
                names << QLatin1Char('"') +
                             QString(it.key()).replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
                             QLatin1Char('"');
            }
        }
    }
    return names.join(QLatin1Char(','));
}

QByteArray compactJson(const QJsonValue &v) {
    if (v.isArray()) return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    if (v.isObject()) return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return QByteArrayLiteral("null");
}

}  // namespace

QJsonArray QueryResult::rows() const {
    if (data.isArray()) return data.toArray();
    if (data.isObject()) return QJsonArray{data};
    return {};
}

Query::Query(BackendClient *client, QString table, bool isRpc, QJsonObject rpcParams)
    : client_(client), table_(std::move(table)) {
    if (isRpc) {
        mode_ = Mode::Rpc;
        body_ = rpcParams;
    }
}

Query &Query::select(const QString &columns) {
    select_ = postgrest::compactSelect(columns);
    selectGiven_ = true;
    return *this;
}

Query &Query::insert(const QJsonValue &rows, bool defaultToNull) {
    mode_ = Mode::Insert;
    body_ = rows;
    defaultToNull_ = defaultToNull;
    return *this;
}

Query &Query::upsert(const QJsonValue &rows, const QString &onConflict, bool ignoreDuplicates,
                     bool defaultToNull) {
    mode_ = Mode::Upsert;
    body_ = rows;
    onConflict_ = postgrest::compactSelect(onConflict);
    ignoreDuplicates_ = ignoreDuplicates;
    defaultToNull_ = defaultToNull;
    return *this;
}

Query &Query::update(const QJsonObject &values) {
    mode_ = Mode::Update;
    body_ = values;
    return *this;
}

Query &Query::deleteRows() {
    mode_ = Mode::Delete;
    body_ = QJsonValue();
    return *this;
}

Query &Query::addFilter(const QString &column, const QString &opAndValue) {
    filters_.append({column, opAndValue});
    return *this;
}

Query &Query::eq(const QString &c, const QJsonValue &v) {
    return addFilter(c, "eq." + postgrest::plainValue(v));
}
Query &Query::neq(const QString &c, const QJsonValue &v) {
    return addFilter(c, "neq." + postgrest::plainValue(v));
}
Query &Query::gt(const QString &c, const QJsonValue &v) {
    return addFilter(c, "gt." + postgrest::plainValue(v));
}
Query &Query::gte(const QString &c, const QJsonValue &v) {
    return addFilter(c, "gte." + postgrest::plainValue(v));
}
Query &Query::lt(const QString &c, const QJsonValue &v) {
    return addFilter(c, "lt." + postgrest::plainValue(v));
}
Query &Query::lte(const QString &c, const QJsonValue &v) {
    return addFilter(c, "lte." + postgrest::plainValue(v));
}
Query &Query::like(const QString &c, const QString &p) {
    return addFilter(c, "like." + p);
}
Query &Query::ilike(const QString &c, const QString &p) {
    return addFilter(c, "ilike." + p);
}
Query &Query::isFilter(const QString &c, const QJsonValue &v) {
    return addFilter(c, "is." + postgrest::plainValue(v));
}
Query &Query::inFilter(const QString &c, const QJsonArray &v) {
    return addFilter(c, "in." + postgrest::inList(v));
}

Query &Query::contains(const QString &c, const QJsonValue &v) {
    if (v.isArray()) return addFilter(c, "cs." + postgrest::arrayLiteral(v.toArray()));
    return addFilter(c, "cs." + postgrest::plainValue(v));
}

Query &Query::orFilter(const QString &filters, const QString &referencedTable) {
    return addFilter(refKey(referencedTable, QStringLiteral("or")),
                     QLatin1Char('(') + filters + QLatin1Char(')'));
}

Query &Query::notFilter(const QString &c, const QString &op, const QJsonValue &v) {
    QString value;
    if (op == QLatin1String("in") && v.isArray()) {
        value = postgrest::inList(v.toArray());
    } else if ((op == QLatin1String("cs") || op == QLatin1String("cd")) && v.isArray()) {
        value = postgrest::arrayLiteral(v.toArray());
    } else {
        value = postgrest::plainValue(v);
    }
    return addFilter(c, "not." + op + QLatin1Char('.') + value);
}

Query &Query::filter(const QString &c, const QString &op, const QString &rawValue) {
    return addFilter(c, op + QLatin1Char('.') + rawValue);
}

Query &Query::match(const QJsonObject &values) {
    for (auto it = values.begin(); it != values.end(); ++it) eq(it.key(), it.value());
    return *this;
}

Query &Query::order(const QString &column, Order direction, Nulls nulls,
                    const QString &referencedTable) {
    QString item = column + (direction == Order::Descending ? QStringLiteral(".desc")
                                                            : QStringLiteral(".asc"));
    if (nulls == Nulls::First) item += QStringLiteral(".nullsfirst");
    if (nulls == Nulls::Last) item += QStringLiteral(".nullslast");
    for (auto &[table, text] : orders_) {
        if (table == referencedTable) {
            text += QLatin1Char(',') + item;
            return *this;
        }
    }
    orders_.append({referencedTable, item});
    return *this;
}

Query &Query::limit(qint64 count, const QString &referencedTable) {
    for (auto &[table, n] : limits_) {
        if (table == referencedTable) {
            n = count;
            return *this;
        }
    }
    limits_.append({referencedTable, count});
    return *this;
}

Query &Query::range(qint64 from, qint64 to) {
    offset_ = from;
    limit(to - from + 1);
    return *this;
}

Query &Query::count(Count mode) {
    count_ = mode;
    return *this;
}

QList<QPair<QString, QString>> Query::queryParams() const {
    QList<QPair<QString, QString>> params;
    if (mode_ == Mode::Select) {
        params.append({QStringLiteral("select"), selectGiven_ ? select_ : QStringLiteral("*")});
    } else if (selectGiven_) {
        // After a write or an RPC: the columns of the returned rows.
        params.append({QStringLiteral("select"), select_});
    }
    if ((mode_ == Mode::Insert || mode_ == Mode::Upsert) && body_.isArray()) {
        params.append({QStringLiteral("columns"), columnsOf(body_.toArray())});
    }
    if (mode_ == Mode::Upsert && !onConflict_.isEmpty()) {
        params.append({QStringLiteral("on_conflict"), onConflict_});
    }
    params.append(filters_);
    for (const auto &[table, text] : orders_)
        params.append({refKey(table, QStringLiteral("order")), text});
    if (offset_) params.append({QStringLiteral("offset"), QString::number(*offset_)});
    for (const auto &[table, n] : limits_)
        params.append({refKey(table, QStringLiteral("limit")), QString::number(n)});
    return params;
}

QString Query::path() const {
    return (mode_ == Mode::Rpc ? QStringLiteral("/rest/v1/rpc/") : QStringLiteral("/rest/v1/")) +
           table_;
}

QByteArray Query::encodedPathAndQuery() const {
    const QByteArray path = QUrl::toPercentEncoding(this->path(), "/");
    const QByteArray query = postgrest::encodeQuery(queryParams());
    return query.isEmpty() ? path : path + '?' + query;
}

QString Query::preferHeader() const {
    QStringList prefer;
    switch (mode_) {
        case Mode::Insert:
        case Mode::Upsert:
        case Mode::Update:
        case Mode::Delete:
            prefer << (selectGiven_ ? QStringLiteral("return=representation")
                                    : QStringLiteral("return=minimal"));
            break;
        default:
            break;
    }
    if (mode_ == Mode::Upsert) {
        prefer << (ignoreDuplicates_ ? QStringLiteral("resolution=ignore-duplicates")
                                     : QStringLiteral("resolution=merge-duplicates"));
    }
    if ((mode_ == Mode::Insert || mode_ == Mode::Upsert) && !defaultToNull_) {
        prefer << QStringLiteral("missing=default");
    }
    switch (count_) {
        case Count::Exact:
            prefer << QStringLiteral("count=exact");
            break;
        case Count::Planned:
            prefer << QStringLiteral("count=planned");
            break;
        case Count::Estimated:
            prefer << QStringLiteral("count=estimated");
            break;
        case Count::None:
            break;
    }
    return prefer.join(QLatin1Char(','));
}

QCoro::Task<QueryResult> Query::run(Query q, bool singleObject, bool head) {
    if ((q.mode_ == Mode::Update || q.mode_ == Mode::Delete) && q.filters_.isEmpty()) {
        // Without a filter PostgREST changes every row the user can see.
        throw QueryError(
            0, {},
            q.mode_ == Mode::Update
                ? QStringLiteral("Refused an update of %1 without a filter").arg(q.table_)
                : QStringLiteral("Refused a delete from %1 without a filter").arg(q.table_));
    }
    HttpRequest request;
    request.url = q.client_->serviceUrl(q.path(), postgrest::encodeQuery(q.queryParams()));
    switch (q.mode_) {
        case Mode::Select:
            request.method = head ? "HEAD" : "GET";
            break;
        case Mode::Insert:
        case Mode::Upsert:
        case Mode::Rpc:
            request.method = "POST";
            break;
        case Mode::Update:
            request.method = "PATCH";
            break;
        case Mode::Delete:
            request.method = "DELETE";
            break;
    }
    request.headers.append(qMakePair(QByteArrayLiteral("Accept"),
                                     singleObject
                                         ? QByteArrayLiteral("application/vnd.pgrst.object+json")
                                         : QByteArrayLiteral("application/json")));
    if (request.method != "GET" && request.method != "HEAD" && request.method != "DELETE") {
        request.headers.append(
            qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
        request.body = compactJson(
            q.body_.isUndefined() || q.body_.isNull() ? QJsonValue(QJsonObject()) : q.body_);
    }
    const QString prefer = q.preferHeader();
    if (!prefer.isEmpty())
        request.headers.append(qMakePair(QByteArrayLiteral("Prefer"), prefer.toUtf8()));

    // A procedure counts as a write: many of them write (a new order of stops, a day set on
    // many rows), and a read that follows one must not be answered by a copy kept before it.
    const bool writes = q.mode_ == Mode::Insert || q.mode_ == Mode::Upsert ||
                        q.mode_ == Mode::Update || q.mode_ == Mode::Delete || q.mode_ == Mode::Rpc;
    HttpResponse response;
    try {
        response = co_await q.client_->sendRest(request);
    } catch (...) {
        // A write whose answer was lost may still have landed.
        if (writes) backend::noteWriteEnded();
        throw;
    }
    if (writes) backend::noteWriteEnded();
    QueryResult result;
    result.status = response.status;
    if (!response.body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
        if (error.error != QJsonParseError::NoError) {
            // Scalars ("3", "\"x\"", "null") are not documents: wrap them.
            const QJsonDocument wrapped =
                QJsonDocument::fromJson("[" + response.body + "]", &error);
            if (error.error != QJsonParseError::NoError) {
                // The service sends whole JSON; a body sent in chunks that breaks off is a
                // connection cut before its last chunk (the network layer does not always
                // say so), not an answer.
                if (response.header("Content-Length").isEmpty())
                    throw NetworkError(QNetworkReply::RemoteHostClosedError,
                                       QStringLiteral("The reply ended before its end: %1")
                                           .arg(error.errorString()));
                throw QueryError(
                    response.status, {},
                    QStringLiteral("The reply is not JSON: %1").arg(error.errorString()));
            }
            result.data = wrapped.array().at(0);
        } else {
            result.data = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        }
    }
    const postgrest::ContentRange range =
        postgrest::parseContentRange(response.header("Content-Range"));
    if (q.count_ != Count::None && range.total >= 0) result.count = range.total;
    co_return result;
}

QCoro::Task<QueryResult> Query::execute() const {
    return run(*this, false, false);
}

QCoro::Task<QJsonArray> Query::rows() const {
    return [](Query q) -> QCoro::Task<QJsonArray> {
        const QueryResult r = co_await run(std::move(q), false, false);
        co_return r.rows();
    }(*this);
}

QCoro::Task<QJsonObject> Query::single() const {
    return [](Query q) -> QCoro::Task<QJsonObject> {
        const QueryResult r = co_await run(std::move(q), true, false);
        co_return r.data.toObject();
    }(*this);
}

QCoro::Task<std::optional<QJsonObject>> Query::maybeSingle() const {
    return [](Query q) -> QCoro::Task<std::optional<QJsonObject>> {
        const QueryResult r = co_await run(std::move(q), false, false);
        const QJsonArray rows = r.rows();
        if (rows.isEmpty()) co_return std::nullopt;
        if (rows.size() > 1) {
            throw QueryError(
                406, QStringLiteral("PGRST116"),
                QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                QStringLiteral("The result contains %1 rows").arg(rows.size()));
        }
        co_return rows.first().toObject();
    }(*this);
}

QCoro::Task<qint64> Query::exactCount() const {
    return [](Query q) -> QCoro::Task<qint64> {
        q.count_ = Count::Exact;
        const bool head = q.mode_ == Mode::Select;
        const QueryResult r = co_await run(std::move(q), false, head);
        co_return r.count.value_or(0);
    }(*this);
}

QCoro::Task<QJsonValue> Query::value() const {
    return [](Query q) -> QCoro::Task<QJsonValue> {
        const QueryResult r = co_await run(std::move(q), false, false);
        co_return r.data;
    }(*this);
}

QCoro::Task<QJsonArray> Query::fetchAll() const {
    return runFetchAll(*this);
}

namespace {

// One column of a read's order, as PostgREST sorts it.
struct OrderKey {
    QString column;
    bool descending = false;
    bool nullsFirst = false;
};

// The columns of "col.desc.nullslast,other" in order; `ok` false for a column the keyset cannot
// follow (a JSON path, a cast).
QList<OrderKey> parseOrder(const QString &text, bool *ok) {
    QList<OrderKey> keys;
    if (text.isEmpty()) return keys;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QStringList parts = item.trimmed().split(QLatin1Char('.'));
        OrderKey key;
        key.column = parts.value(0);
        if (key.column.isEmpty() || key.column.contains(QLatin1String("->")) ||
            key.column.contains(QLatin1String("::")))
            *ok = false;
        key.descending = parts.contains(QStringLiteral("desc"));
        key.nullsFirst = parts.contains(QStringLiteral("nullsfirst"))  ? true
                         : parts.contains(QStringLiteral("nullslast")) ? false
                                                                       : key.descending;
        keys.append(key);
    }
    return keys;
}

// A value in a logic tree: texts in double quotes (with \ and \" escaped), so that commas,
// dots and brackets in them stay part of the value.
std::optional<QString> logicLiteral(const QJsonValue &v) {
    if (v.isString()) {
        QString text = v.toString();
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        text.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == double(qint64(d))) return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    return std::nullopt;
}

// The condition "comes after `last`" in the order of `keys` (from key `i` on, the keys before
// it being equal); empty when nothing can come after it. nullopt: a value it cannot compare.
std::optional<QString> afterRow(const QList<OrderKey> &keys, const QJsonObject &last, int i) {
    const OrderKey &key = keys[i];
    const QJsonValue v = last.value(key.column);
    QString rest;
    if (i + 1 < keys.size()) {
        const std::optional<QString> r = afterRow(keys, last, i + 1);
        if (!r) return std::nullopt;
        rest = *r;
    }
    QStringList alternatives;
    if (v.isNull()) {
        if (!key.nullsFirst) {
            // Nulls come last: after a null only nulls follow.
            if (rest.isEmpty()) return QString();
            return QStringLiteral("and(%1.is.null,%2)").arg(key.column, rest);
        }
        alternatives << key.column + QStringLiteral(".not.is.null");
        if (!rest.isEmpty())
            alternatives << QStringLiteral("and(%1.is.null,%2)").arg(key.column, rest);
    } else {
        const std::optional<QString> literal = logicLiteral(v);
        if (!literal) return std::nullopt;
        alternatives << key.column + (key.descending ? QStringLiteral(".lt.") : QStringLiteral(".gt.")) +
                            *literal;
        if (!key.nullsFirst) alternatives << key.column + QStringLiteral(".is.null");
        if (!rest.isEmpty())
            alternatives << QStringLiteral("and(%1.eq.%2,%3)").arg(key.column, *literal, rest);
    }
    if (alternatives.size() == 1) return alternatives.first();
    return QStringLiteral("or(") + alternatives.join(QLatin1Char(',')) + QLatin1Char(')');
}

}  // namespace

QCoro::Task<QJsonArray> Query::runFetchAll(Query q) {
    // What the caller asked for: rows from `start`, at most `wanted` of them (-1: all).
    const qint64 start = q.offset_.value_or(0);
    qint64 wanted = -1;
    for (auto it = q.limits_.begin(); it != q.limits_.end(); ++it) {
        if (it->first.isEmpty()) {
            wanted = it->second;
            q.limits_.erase(it);
            break;
        }
    }

    // Paging by key: the order of the read with the id as its last tie-breaker, each page asking
    // for the rows after the last one read. Rows inserted or deleted between pages shift no
    // page, so every row that stays is read exactly once. The first page also asks for the
    // total, so that a list read whole in one page costs one request; its size tells the cap,
    // and a page shorter than that is the last one. A page that fails fails the read.
    if (start == 0 && wanted < 0 && q.mode_ == Mode::Select) {
        bool followable = true;
        QString *topOrder = nullptr;
        for (auto &[table, text] : q.orders_)
            if (table.isEmpty()) topOrder = &text;
        QList<OrderKey> keys = parseOrder(topOrder ? *topOrder : QString(), &followable);
        bool hasId = false;
        for (const OrderKey &k : keys) hasId = hasId || k.column == QLatin1String("id");
        if (followable && !hasId) {
            keys.append({QStringLiteral("id"), false, false});
            if (topOrder)
                *topOrder += QStringLiteral(",id.asc");
            else
                q.orders_.append({QString(), QStringLiteral("id.asc")});
        }
        if (followable) {
            Query first = q;
            if (first.count_ == Count::None) first.count_ = Count::Exact;
            const QueryResult r = co_await run(first, false, false);
            QJsonArray all = r.rows();
            if (all.isEmpty() || (r.count && all.size() >= *r.count)) co_return all;
            const qint64 pageSize = all.size();
            for (;;) {
                const QJsonObject last = all.last().toObject();
                bool carriesKeys = true;
                for (const OrderKey &k : keys) carriesKeys = carriesKeys && last.contains(k.column);
                const std::optional<QString> after =
                    carriesKeys ? afterRow(keys, last, 0) : std::nullopt;
                if (!after) break;  // rows without their keys: read by offset below
                if (after->isEmpty()) co_return all;
                Query page = q;
                page.filters_.append({QStringLiteral("and"), QLatin1Char('(') + *after + QLatin1Char(')')});
                const QueryResult p = co_await run(page, false, false);
                const QJsonArray rows = p.rows();
                for (const QJsonValue &row : rows) all.append(row);
                if (rows.size() < pageSize) co_return all;
            }
        }
    }
    auto pageAt = [&q](qint64 offset, qint64 limit) {
        Query page = q;
        page.offset_ = offset;
        if (limit >= 0) page.limit(limit);
        return page;
    };

    // The first page also asks for the total, so the reader knows when it has every row even
    // though the service caps a page silently; its size tells the cap.
    Query first = pageAt(start, wanted);
    if (first.count_ == Count::None) first.count_ = Count::Exact;
    const QueryResult r = co_await run(first, false, false);
    QJsonArray all = r.rows();
    const qint64 pageSize = all.size();
    qint64 next = start + pageSize;
    qint64 end = r.count ? *r.count : -1;  // one past the last row to fetch; -1: unknown
    if (wanted >= 0) end = end < 0 ? start + wanted : std::min(end, start + wanted);
    if (pageSize == 0 || (end >= 0 && next >= end)) co_return all;

    while (end < 0 || next < end) {
        // With the end known, the next few pages are asked for at once. A page that comes back
        // short (rows deleted meanwhile) makes the pages after it misaligned: they are dropped
        // and reading goes on from where the short page ended.
        std::vector<QCoro::Task<QueryResult>> batch;
        std::vector<qint64> asked;
        for (qint64 off = next; batch.size() < (end < 0 ? 1u : 4u) && (end < 0 || off < end);
             off += pageSize) {
            const qint64 n = end < 0 ? pageSize : std::min(pageSize, end - off);
            batch.push_back(run(pageAt(off, n), false, false));
            asked.push_back(n);
        }
        bool shortPage = false;
        bool gotNothing = false;
        std::exception_ptr failure;
        for (size_t i = 0; i < batch.size(); ++i) {
            // Every request is awaited, also those whose rows are dropped, so none outlives
            // this reader.
            QueryResult page;
            try {
                page = co_await std::move(batch[i]);
            } catch (const QueryError &e) {
                // PGRST103: rows deleted meanwhile moved the end before the offset.
                if (e.code() != QLatin1String("PGRST103") && !shortPage && !failure) {
                    failure = std::current_exception();
                }
                if (!shortPage) gotNothing = true;
                shortPage = true;
                continue;
            } catch (...) {
                if (!shortPage && !failure) failure = std::current_exception();
                shortPage = true;
                continue;
            }
            if (shortPage) continue;
            const QJsonArray rows = page.rows();
            for (const QJsonValue &row : rows) all.append(row);
            next += rows.size();
            if (rows.size() < asked[i]) {
                shortPage = true;
                gotNothing = rows.isEmpty();
            }
        }
        if (failure) std::rethrow_exception(failure);
        if (gotNothing) break;
    }
    co_return all;
}

}  // namespace backend

namespace backend {
namespace {
std::atomic<quint64> endedWrites{0};
}  // namespace

quint64 writesEnded() {
    return endedWrites.load();
}

void noteWriteEnded() {
    ++endedWrites;
}

}  // namespace backend
