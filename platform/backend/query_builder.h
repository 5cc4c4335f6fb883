#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

namespace backend {

class BackendClient;

enum class Order { Ascending, Descending };
enum class Nulls { Default, First, Last };
enum class Count { None, Exact, Planned, Estimated };

// What a query returned: the HTTP status, the decoded body (an array of rows, one object, an RPC
// value, or null for an empty body) and, when a count was asked for, the total from
// `Content-Range`.
struct QueryResult {
    int status = 0;
    QJsonValue data;
    std::optional<qint64> count;

    // The body as rows: an array as it is, one object as a one-row array, anything else empty.
    QJsonArray rows() const;
};

// A request to the REST data interface (`/rest/v1`, PostgREST syntax), built step by step and
// sent by one of the awaitable terminals at the end. Made by BackendClient::from() or ::rpc():
//
//     QJsonArray rows = co_await client.from("locations")
//         .select("id,nev,location_status(statusz)")
//         .eq("team_id", teamId).isFilter("deleted_at", QJsonValue::Null)
//         .order("nev", Order::Ascending, Nulls::Last)
//         .fetchAll();
//     QJsonObject row = co_await client.from("recces").insert(values).select("id").single();
//     co_await client.from("folders").update({{"nev", name}}).eq("id", id).execute();
//
// Values are written into the query string as PostgREST reads them (quoted and escaped where
// it matters, percent-encoded), so a value can never add a filter or end its parameter early.
// The builder is a plain value: copy it, add filters in branches, send it several times. The
// terminals copy it into the request, so a temporary builder may be awaited directly. Every
// terminal throws the error types of backend_error.h; a request whose access token has expired
// (401 with PGRST301/PGRST303) refreshes the session and is sent once more.
class Query {
public:
    Query(BackendClient *client, QString table, bool isRpc = false, QJsonObject rpcParams = {});

    // ---- What to do. Without any of these the query is a select of "*".
    // Columns to return, with embedded resources ("id,nev,teams(id,nev)"). White space outside
    // double quotes is dropped. After a write it asks for the written rows back.
    Query &select(const QString &columns = QStringLiteral("*"));
    // One object or an array of objects. With an array, keys missing from some objects are sent
    // as null (`defaultToNull`) or take the column default.
    Query &insert(const QJsonValue &rows, bool defaultToNull = true);
    // Insert, or on a conflict of the primary key or of the unique columns `onConflict`
    // ("team_id,nev") update the sent columns, or with `ignoreDuplicates` leave the row alone.
    Query &upsert(const QJsonValue &rows, const QString &onConflict = {},
                  bool ignoreDuplicates = false, bool defaultToNull = true);
    // Changes the given columns of every row that the filters match. Refused without a filter.
    Query &update(const QJsonObject &values);
    // Deletes every row that the filters match. Refused without a filter.
    Query &deleteRows();

    // ---- Filters (ANDed). `column` may name an embedded resource's column ("teams.nev") to
    // filter the embedded rows, or a JSON path ("data->>key").
    Query &eq(const QString &column, const QJsonValue &value);
    Query &neq(const QString &column, const QJsonValue &value);
    Query &gt(const QString &column, const QJsonValue &value);
    Query &gte(const QString &column, const QJsonValue &value);
    Query &lt(const QString &column, const QJsonValue &value);
    Query &lte(const QString &column, const QJsonValue &value);
    // `*` (or `%`) matches any run of characters.
    Query &like(const QString &column, const QString &pattern);
    Query &ilike(const QString &column, const QString &pattern);
    // IS null / true / false.
    Query &isFilter(const QString &column, const QJsonValue &value);
    Query &inFilter(const QString &column, const QJsonArray &values);
    // Array column contains every value (an array), or a JSON column contains the object.
    Query &contains(const QString &column, const QJsonValue &value);
    // Any of the comma-separated terms holds: "status.eq.open,nev.ilike.*mill*". Write values
    // with postgrest::term() so that they are quoted. `referencedTable` applies it to an embed.
    Query &orFilter(const QString &filters, const QString &referencedTable = {});
    // The negation of `column op value` ("not.eq.5", "not.in.(1,2)", "not.is.null"); an array
    // value for "in" becomes a list, for "cs" an array literal.
    Query &notFilter(const QString &column, const QString &op, const QJsonValue &value);
    // Any PostgREST operator with its value written as given ("fts", "(english).cat").
    Query &filter(const QString &column, const QString &op, const QString &rawValue);
    // eq on every key of the object.
    Query &match(const QJsonObject &values);

    // ---- Modifiers. Several order() calls sort by the first, then the next.
    Query &order(const QString &column, Order direction = Order::Ascending,
                 Nulls nulls = Nulls::Default, const QString &referencedTable = {});
    Query &limit(qint64 count, const QString &referencedTable = {});
    // Rows `from` to `to`, both inclusive, counted from 0.
    Query &range(qint64 from, qint64 to);
    // Ask for the total number of matching rows (QueryResult::count).
    Query &count(Count mode = Count::Exact);

    // ---- Terminals.
    // Sends the request and returns what came back.
    QCoro::Task<QueryResult> execute() const;
    // The returned rows (for a write, the written rows when select() was called; else none).
    QCoro::Task<QJsonArray> rows() const;
    // Exactly one row; none or several throw QueryError with code "PGRST116" (status 406).
    QCoro::Task<QJsonObject> single() const;
    // One row or none; several throw QueryError "PGRST116".
    QCoro::Task<std::optional<QJsonObject>> maybeSingle() const;
    // Every matching row of a read, fetched page by page: the service returns at most a capped
    // number of rows per response (1,000 on the hosted service) and says so only in
    // `Content-Range`. Order by a unique column so that the pages do not overlap.
    QCoro::Task<QJsonArray> fetchAll() const;
    // The exact number of matching rows, without fetching them (HEAD).
    QCoro::Task<qint64> exactCount() const;
    // The value an RPC returned (bare JSON; null for a function returning void).
    QCoro::Task<QJsonValue> value() const;

    // The request as it would be sent, for tests and logs: the path with the encoded query.
    QByteArray encodedPathAndQuery() const;
    QList<QPair<QString, QString>> queryParams() const;

private:
    enum class Mode { Select, Insert, Upsert, Update, Delete, Rpc };
    Query &addFilter(const QString &column, const QString &opAndValue);
    QString preferHeader() const;
    QString path() const;  // decoded: "/rest/v1/<table>" or "/rest/v1/rpc/<function>"
    static QCoro::Task<QueryResult> run(Query query, bool singleObject, bool head);
    static QCoro::Task<QJsonArray> runFetchAll(Query query);

    BackendClient *client_;
    QString table_;
    Mode mode_ = Mode::Select;
    QString select_;
    bool selectGiven_ = false;
    QJsonValue body_;
    QString onConflict_;
    bool ignoreDuplicates_ = false;
    bool defaultToNull_ = true;
    QList<QPair<QString, QString>> filters_;  // decoded key/value pairs, in the order given
    QList<QPair<QString, QString>> orders_;   // referenced table -> "col.desc.nullslast,..."
    QList<QPair<QString, qint64>> limits_;    // referenced table -> n
    std::optional<qint64> offset_;
    Count count_ = Count::None;
};

}  // namespace backend
