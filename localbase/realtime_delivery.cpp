/*
 * Turns changes recorded in a database table into per-channel messages. start opens one connection
 * for queries and one that listens; a notification there runs onNotify, which collects change ids
 * for deliver, and deliver passes the rows one by one to deliverOne. That step narrows the
 * channels through the in-memory index, applies their filters, checks who may read the row and
 * appends the messages, which go to the hub in one queued call. The subscriptions, their index and
 * the table caches have no locks, so calls must stay on the thread that ran start.
 */
#include "localbase/realtime_delivery.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QUuid>
#include <limits>

#include "localbase/backend_context.h"

namespace localbase {

namespace {

// The newline keeps the two names apart: without it "ab" with "c" and "a" with "bc" would give the
// same key. An empty table gives "public\n", the key for bindings on a whole schema.
QString tableKey(const QString &schema, const QString &table) {
    return schema + QLatin1Char('\n') + table;
}

// The prefix test also accepts a type with a length, such as "character varying(20)".
bool isTextual(const QString &type) {
    return type == QLatin1String("text") || type.startsWith(QLatin1String("character varying"));
}

bool isInteger(const QString &type) {
    return type == QLatin1String("integer") || type == QLatin1String("bigint") ||
           type == QLatin1String("smallint");
}

// These are full words only. PostgreSQL also reads unique prefixes such as "tr", which are found
// in neither list and so go to the database.
const QStringList &yesWords() {
    static const QStringList yes{"t", "true", "y", "yes", "on", "1"};
    return yes;
}

const QStringList &noWords() {
    static const QStringList no{"f", "false", "n", "no", "off", "0"};
    return no;
}

// The canonical text of an equality filter's value for the column's type, where two values the
// database holds equal have the same text; none where the comparison is left to the database.
std::optional<QString> filterKey(const QString &type, const QString &value) {
    // Text is kept exactly as given, since spaces and letter case count in the comparison; the
    // other types are trimmed first.
    if (isTextual(type)) return value;
    if (type == QLatin1String("uuid")) {
        const QUuid u = QUuid::fromString(value.trimmed());
        if (u.isNull()) return std::nullopt;
        // QUuid writes lower-case digits, so an upper-case or braced spelling of the same uuid
        // ends as the same key.
        return u.toString(QUuid::WithoutBraces);
    }
    if (isInteger(type)) {
        bool ok = false;
        const qint64 n = value.trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
        // Printing the parsed number removes differences of spelling: " 007 " and "7" both become
        // "7".
        return QString::number(n);
    }
    if (type == QLatin1String("boolean")) {
        const QString text = value.trimmed().toLower();
        if (yesWords().contains(text)) return QStringLiteral("t");
        if (noWords().contains(text)) return QStringLiteral("f");
    }
    return std::nullopt;
}

// The same canonical text of a row's value of a column of that type.
std::optional<QString> fieldKey(const QString &type, const QJsonValue &field) {
    // For each type the text built here must match what filterKey builds, or the lookup in equal_
    // would miss a subscription whose filter holds.
    if (isTextual(type)) return field.isString() ? std::optional<QString>(field.toString()) : std::nullopt;
    if (type == QLatin1String("uuid")) {
        if (!field.isString()) return std::nullopt;
        const QUuid u = QUuid::fromString(field.toString());
        if (u.isNull()) return std::nullopt;
        return u.toString(QUuid::WithoutBraces);
    }
    if (isInteger(type)) {
        if (!field.isDouble()) return std::nullopt;
        // The smallest 64-bit integer stands for "no exact integer": toInteger returns it for a
        // fraction or a number out of range.
        const qint64 n = field.toInteger(std::numeric_limits<qint64>::min());
        if (n == std::numeric_limits<qint64>::min()) return std::nullopt;
        return QString::number(n);
    }
    if (type == QLatin1String("boolean") && field.isBool())
        return field.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    return std::nullopt;
}

// Reads a boolean array in PostgreSQL's text form. The result has exactly size entries and those
// without a "t" stay false: "{t,f}" with size 3 gives true, false, false.
QList<bool> boolArray(const QByteArray &text, qsizetype size) {  // "{t,f,...}"
    QList<bool> out(size, false);
    const QList<QByteArray> flags = text.mid(1, text.size() - 2).split(',');
    for (qsizetype i = 0; i < size && i < flags.size(); ++i) out[i] = flags[i] == "t";
    return out;
}

}  // namespace

RealtimeDelivery::RealtimeDelivery(const BackendContext &ctx, QString conninfo, QObject *hub,
                                   Sink sink)
    : ctx_(ctx), conninfo_(std::move(conninfo)), hub_(hub), sink_(std::move(sink)) {}

RealtimeDelivery::~RealtimeDelivery() {
    // The notifier watches the socket that PQfinish closes, so it has to go first. It has no
    // parent object that would delete it.
    delete notifier_;
    if (listen_) PQfinish(listen_);
}

void RealtimeDelivery::start() {
    db_.open(conninfo_);
    // The last argument, false, makes the setting hold for the whole session rather than for one
    // transaction.
    db_.exec(QStringLiteral("select set_config('jit', 'off', false)"));
    // A timeout of zero or less leaves the session's own setting as it is. The number goes without
    // a unit, which PostgreSQL reads as milliseconds.
    if (ctx_.config.statementTimeoutMs > 0)
        db_.exec(QStringLiteral("select set_config('statement_timeout', $1, false)"),
                 {QByteArray::number(ctx_.config.statementTimeoutMs)});
    // Notifications get a raw libpq connection because PgConnection has no call that returns them.
    listen_ = PQconnectdb(conninfo_.toUtf8().constData());
    if (PQstatus(listen_) != CONNECTION_OK) {
        // The message belongs to the connection object, so it is copied before PQfinish frees it.
        // A failed attempt still returns an object that must be finished.
        const QString message = QString::fromUtf8(PQerrorMessage(listen_));
        PQfinish(listen_);
        listen_ = nullptr;
        throw PgError(QStringLiteral("08000"), message);
    }
    PQclear(PQexec(listen_, "listen localbase_realtime"));
    // A socket notifier works in the thread that creates it, which is why this belongs in start,
    // on the delivery thread, and not in the constructor.
    notifier_ = new QSocketNotifier(PQsocket(listen_), QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, &RealtimeDelivery::onNotify);
}

// Adds or removes one subscription in the index, following the same path both ways. Removal must
// therefore get the bindings that were added, or entries would stay behind. The lookups with []
// create what is absent, so on removal emptied sets and maps are erased again, even when two
// bindings share a table.
void RealtimeDelivery::index(quint64 serial, const Subscription &sub, bool add) {
    const auto put = [&](QSet<quint64> &set) {
        if (add) set.insert(serial);
        else set.remove(serial);
    };
    for (const RealtimeBinding &b : sub.bindings) {
        const QString table = tableKey(b.schema, b.table);
        put(byTable_[table]);
        const std::optional<QString> key =
            b.filterOp == QLatin1String("eq") && !b.filterType.isEmpty()
                ? filterKey(b.filterType, b.filterValue)
                : std::nullopt;
        // Without a canonical key the binding can't be found by value, so its channel becomes a
        // candidate for each insert or update of the table. This covers bindings with no filter,
        // operators other than "eq", and values filterKey can't read.
        if (!key) {
            put(unindexed_[table]);
            if (!add && unindexed_[table].isEmpty()) unindexed_.remove(table);
        } else {
            auto &columns = equal_[table];
            auto &values = columns[b.filterColumn + QLatin1Char('\n') + b.filterType];
            put(values[*key]);
            if (!add) {
                if (values[*key].isEmpty()) values.remove(*key);
                if (values.isEmpty()) columns.remove(b.filterColumn + QLatin1Char('\n') + b.filterType);
                if (columns.isEmpty()) equal_.remove(table);
            }
        }
        if (!add && byTable_[table].isEmpty()) byTable_.remove(table);
    }
}

void RealtimeDelivery::setChannel(quint64 serial, quint64 connection, const QString &topic,
                                  const QString &role, const QJsonObject &claims,
                                  const QList<RealtimeBinding> &bindings) {
    // The old entry goes first, while its old bindings are still stored. A serial left in the
    // index without its entry in subs_ would break deliverOne, which looks serials up without
    // checking for absence.
    dropChannel(serial);
    Subscription sub{connection, topic, role, claims, bindings};
    // Indexing comes before the insert because the insert moves sub away.
    index(serial, sub, true);
    subs_.insert(serial, std::move(sub));
}

void RealtimeDelivery::dropChannel(quint64 serial) {
    const auto it = subs_.constFind(serial);
    if (it == subs_.constEnd()) return;
    // The index is cleaned from the stored bindings, so this has to precede the erase.
    index(serial, *it, false);
    subs_.erase(it);
}

void RealtimeDelivery::dropAll() {
    // The subscriptions and the three index maps are cleared together to stay in agreement; the
    // cached table shapes don't depend on channels and are kept.
    subs_.clear();
    byTable_.clear();
    unindexed_.clear();
    equal_.clear();
}

void RealtimeDelivery::checkJoin(const QJsonArray &lookups, bool ensureTriggers,
                                 const std::function<void(int)> &done) {
    if (ensureTriggers) {
        // A failure here doesn't stop the join; the lookups below still run.
        try {
            db_.exec(QStringLiteral("select localbase.ensure_realtime_triggers()"));
        } catch (const PgError &) {
        }
    }
    int missing = -1;
    if (!lookups.isEmpty()) {
        try {
            PgResult r = db_.exec(
                QStringLiteral(
                    "select min(w.n) from jsonb_array_elements($1::jsonb) with ordinality as w(v, n) "
                    "where not exists (select 1 from information_schema.columns where "
                    "table_schema = w.v ->> 's' and table_name = w.v ->> 't' and "
                    "(w.v ->> 'c' = '' or column_name = w.v ->> 'c'))"),
                {QJsonDocument(lookups).toJson(QJsonDocument::Compact)});
            // Ordinality counts from 1 and the callback from 0: if the third lookup is the first
            // one missing, n is 3 and missing is 2. The minimum is null when nothing is missing,
            // which leaves -1.
            if (!r.rows.empty() && !r.isNull(0, 0)) missing = r.text(0, 0).toInt() - 1;
        } catch (const PgError &) {
            // When the query fails, the first lookup is reported missing, so an unanswered
            // question isn't taken for success.
            missing = 0;
        }
    }
    // The callback is copied into the queued call because the reference may be gone by the time
    // the hub's thread runs it.
    QMetaObject::invokeMethod(hub_, [done, missing] { done(missing); }, Qt::QueuedConnection);
}

void RealtimeDelivery::onNotify() {
    if (!listen_) return;
    // The channels the hub told of before this change was made are known before it is handed on.
    QCoreApplication::sendPostedEvents(this);
    PQconsumeInput(listen_);
    QList<qint64> ids;
    // One wake-up can bring several notifications, so the queue is drained. libpq hands over
    // ownership of each, hence the PQfreemem at the end of the loop.
    while (PGnotify *n = PQnotifies(listen_)) {
        const QByteArray extra(n->extra);
        // The payload is either the word "schema" or the id of a recorded change. Since delivery
        // starts after the loop, a schema notice anywhere in the batch empties the caches before
        // its changes are handled.
        if (extra == "schema") {
            keyColumns_.clear();
            columns_.clear();
        } else {
            ids.append(extra.toLongLong());
        }
        PQfreemem(n);
    }
    if (ids.isEmpty()) return;
    // Exceptions are stopped here because they must not pass from a slot into Qt's event loop.
    try {
        deliver(ids);
    } catch (const std::exception &) {
    }
}

// The changes notified together are read and removed in one statement, oldest first.
void RealtimeDelivery::deliver(const QList<qint64> &ids) {
    QByteArray array = "{";
    // Ids 7 and 9 give "{7,9," and the last comma then becomes the closing brace. An empty list
    // would lose its opening brace instead; onNotify returns before that.
    for (qint64 id : ids) array += QByteArray::number(id) + ',';
    array[array.size() - 1] = '}';
    // Rows from "returning" have no promised order, so the outer select sorts by id. An id whose
    // row is already gone yields nothing.
    PgResult r = db_.exec(
        QStringLiteral("with gone as (delete from localbase.realtime_changes where id = any($1::bigint[]) "
                       "returning id, schema_name, table_name, change_type, record, old_record, "
                       "committed_at) select schema_name, table_name, change_type, record::text, "
                       "old_record::text, to_char(committed_at at time zone 'UTC', "
                       "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') from gone order by id"),
        {array});
    QList<RealtimeOutgoing> out;
    for (int i = 0; i < int(r.rows.size()); ++i)
        deliverOne(r.text(i, 0), r.text(i, 1), r.text(i, 2),
                   QJsonDocument::fromJson(r.value(i, 3)).object(),
                   QJsonDocument::fromJson(r.value(i, 4)).object(), r.text(i, 5), &out);
    if (out.isEmpty()) return;
    // The sink is copied and the list moved into the call, so the hub's thread doesn't reach into
    // this object.
    QMetaObject::invokeMethod(hub_, [sink = sink_, out = std::move(out)] { sink(out); },
                              Qt::QueuedConnection);
}

// Works from cheap to costly: index lookup, filters in memory, filters in the database, then the
// right to read the row. It returns as soon as no channel is left.
void RealtimeDelivery::deliverOne(const QString &schema, const QString &table,
                                  const QString &type, const QJsonObject &record,
                                  const QJsonObject &fullOld, const QString &at,
                                  QList<RealtimeOutgoing> *out) {
    const bool isDelete = type == QLatin1String("DELETE");
    // The subscriptions that may be reached. A delete is filtered only on its key columns, so
    // every binding of its table is looked at; otherwise those filtered on a value equal to
    // another the row holds are not.
    QSet<quint64> candidates;
    const QString here = tableKey(schema, table), anyTable = tableKey(schema, QString());
    for (const QString &key : {here, anyTable}) {
        const auto &from = isDelete ? byTable_ : unindexed_;
        if (auto it = from.constFind(key); it != from.constEnd()) candidates.unite(*it);
    }
    if (!isDelete) {
        if (auto columns = equal_.constFind(here); columns != equal_.constEnd())
            for (auto column = columns->cbegin(); column != columns->cend(); ++column) {
                // The inner key is the column name, a newline and the type. For "qty\ninteger" and
                // a row with qty 42, the lookup is for "42".
                const qsizetype cut = column.key().indexOf(QLatin1Char('\n'));
                const std::optional<QString> value =
                    fieldKey(column.key().mid(cut + 1), record.value(column.key().left(cut)));
                if (!value) continue;
                if (auto subs = column->constFind(*value); subs != column->constEnd())
                    candidates.unite(*subs);
            }
    }
    // A change nobody can receive ends here, before any further query.
    if (candidates.isEmpty()) return;

    const QStringList keys = keyColumns(schema, table);
    QJsonObject keyValues;
    const QJsonObject &source = isDelete ? fullOld : record;
    for (const QString &k : keys) keyValues.insert(k, source.value(k));
    // A table without a primary key has nothing shorter to identify a row by, so the whole row is
    // used.
    if (keys.isEmpty()) keyValues = source;
    const QJsonObject oldRecord = type == QLatin1String("INSERT") ? QJsonObject() : keyValues;

    // A delete exposes only the key columns: a filter on another column is not applied to it.
    // Filters are decided in memory where the column's type allows, the rest in one call.
    const QJsonObject &row = isDelete ? keyValues : record;
    // The keys are addresses of bindings inside subs_, so subs_ must not change until this method
    // ends. Calls from the hub wait in the event queue meanwhile.
    QHash<const RealtimeBinding *, bool> passes;
    QList<const RealtimeBinding *> askDatabase;
    for (quint64 serial : std::as_const(candidates)) {
        const Subscription &sub = *subs_.constFind(serial);
        for (const RealtimeBinding &b : sub.bindings) {
            // The index finds channels, not bindings: one matching binding makes its channel a
            // candidate, so the others are still checked for schema, table and event.
            if (b.schema != schema || (!b.table.isEmpty() && b.table != table)) continue;
            if (b.event != QLatin1String("*") && b.event != type) continue;
            if (b.filterColumn.isEmpty() || (isDelete && !keys.contains(b.filterColumn))) {
                passes.insert(&b, true);
            } else if (const std::optional<bool> m = matchInMemory(b, row.value(b.filterColumn))) {
                // An answer of false also lands here, because the condition tests whether there is
                // an answer. Only an undecided filter goes on to the database.
                passes.insert(&b, *m);
            } else {
                askDatabase.append(&b);
            }
        }
    }
    if (!askDatabase.isEmpty()) {
        const QList<bool> decided = matchInDatabase(schema, table, row, askDatabase);
        for (qsizetype i = 0; i < askDatabase.size(); ++i) passes.insert(askDatabase[i], decided[i]);
    }
    QHash<quint64, const Subscription *> targets;
    QHash<quint64, QJsonArray> idsOf;
    for (quint64 serial : std::as_const(candidates)) {
        const Subscription &sub = *subs_.constFind(serial);
        QJsonArray ids;
        // Bindings skipped above have no entry in passes and count as false. A channel gets one
        // message listing the ids of all its bindings that matched.
        for (const RealtimeBinding &b : sub.bindings)
            if (passes.value(&b)) ids.append(double(b.id));
        if (ids.isEmpty()) continue;
        targets.insert(serial, &sub);
        idsOf.insert(serial, ids);
    }
    if (targets.isEmpty()) return;

    QHash<quint64, bool> visible;
    if (isDelete) {
        visible = deletedVisibility(targets, schema, table, fullOld, keyValues);
    } else {
        // Every subscriber's right to the row in one call.
        QJsonArray callers;
        const QHash<quint64, int> callerOf = callersOf(targets, &callers);
        QList<bool> seen;
        try {
            db_.execScript(QStringLiteral("begin read only"));
            seen = visibleToEach(quoteIdent(schema) + QLatin1Char('.') + quoteIdent(table),
                                 keyValues, callers);
            db_.execScript(QStringLiteral("rollback"));
        } catch (const PgError &) {
            // visibleToEach handles its own query errors, so the rollback above runs after those
            // too. This second attempt is for a failure of begin or of that rollback.
            try {
                db_.execScript(QStringLiteral("rollback"));
            } catch (const PgError &) {
            }
        }
        // A missing answer counts as false, so after a failure seen is empty and no channel gets
        // the change.
        for (auto it = targets.cbegin(); it != targets.cend(); ++it)
            visible.insert(it.key(), seen.value(callerOf.value(it.key()), false));
    }

    QJsonArray columns;
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        if (!visible.value(it.key())) continue;
        // Fetched for the first channel that may see the row and reused for the rest.
        if (columns.isEmpty()) columns = columnsOf(schema, table);
        QJsonObject data{{QStringLiteral("schema"), schema},
                         {QStringLiteral("table"), table},
                         {QStringLiteral("commit_timestamp"), at},
                         {QStringLiteral("type"), type},
                         {QStringLiteral("columns"), columns},
                         {QStringLiteral("errors"), QJsonValue()}};
        // An insert carries "record", a delete "old_record", and an update both.
        if (!isDelete) data.insert(QStringLiteral("record"), record);
        if (type != QLatin1String("INSERT")) data.insert(QStringLiteral("old_record"), oldRecord);
        out->append(RealtimeOutgoing{
            (*it)->connection, it.key(), (*it)->topic,
            QJsonObject{{QStringLiteral("ids"), idsOf.value(it.key())}, {QStringLiteral("data"), data}}});
    }
}

std::optional<bool> RealtimeDelivery::matchInMemory(const RealtimeBinding &b, const QJsonValue &field) {
    const QString &type = b.filterType;
    const QString &op = b.filterOp;
    if (type.isEmpty()) return std::nullopt;
    // A comparison with null is never true; a value the type cannot read is no match either.
    if (field.isNull() || field.isUndefined()) return false;
    // An empty list matches nothing; split alone would give one empty entry that equals an empty
    // text. Entries aren't trimmed, so "1, 2" matches 1 but not 2.
    const auto anyOf = [&](const QString &text) {  // "in" compares the column's text form
        return !b.filterValue.isEmpty() && b.filterValue.split(QLatin1Char(',')).contains(text);
    };
    const bool textual = isTextual(type);
    if (textual || type == QLatin1String("uuid")) {
        if (!field.isString()) return std::nullopt;
        const QString value = field.toString();
        if (op == QLatin1String("in")) return anyOf(value);
        // Ordering of text depends on the database's collation, so operators such as "lt" are left
        // to it.
        if (op != QLatin1String("eq") && op != QLatin1String("neq")) return std::nullopt;
        bool same = false;
        if (textual) {
            same = value == b.filterValue;
        } else {
            const QUuid wanted = QUuid::fromString(b.filterValue.trimmed());
            if (wanted.isNull()) return std::nullopt;
            same = wanted == QUuid::fromString(value);
        }
        return op == QLatin1String("eq") ? same : !same;
    }
    if (isInteger(type)) {
        if (!field.isDouble()) return std::nullopt;
        const qint64 value = field.toInteger(std::numeric_limits<qint64>::min());
        if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
        if (op == QLatin1String("in")) return anyOf(QString::number(value));
        bool ok = false;
        const qint64 wanted = b.filterValue.trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
        if (op == QLatin1String("eq")) return value == wanted;
        if (op == QLatin1String("neq")) return value != wanted;
        if (op == QLatin1String("lt")) return value < wanted;
        if (op == QLatin1String("lte")) return value <= wanted;
        if (op == QLatin1String("gt")) return value > wanted;
        if (op == QLatin1String("gte")) return value >= wanted;
        return std::nullopt;
    }
    if (type == QLatin1String("boolean")) {
        if (!field.isBool()) return std::nullopt;
        const bool value = field.toBool();
        // The full words are compared here, so a list holding "t" doesn't match a true value.
        if (op == QLatin1String("in")) return anyOf(value ? QStringLiteral("true") : QStringLiteral("false"));
        if (op != QLatin1String("eq") && op != QLatin1String("neq")) return std::nullopt;
        const QString text = b.filterValue.trimmed().toLower();
        if (!yesWords().contains(text) && !noWords().contains(text)) return std::nullopt;
        // The text is known to be a yes or a no word by now. For a false value and the filter
        // "off", both sides are false, so they are the same.
        const bool same = value == yesWords().contains(text);
        return op == QLatin1String("eq") ? same : !same;
    }
    return std::nullopt;
}

// Sends repeated filters once and spreads the answers back. Bindings with filters A, B, A send two
// filters and get slots 0, 1, 0, so the third takes the first one's answer. On an error or an
// empty result, all stay false.
QList<bool> RealtimeDelivery::matchInDatabase(const QString &schema, const QString &table,
                                              const QJsonObject &row,
                                              const QList<const RealtimeBinding *> &bindings) {
    QList<bool> out(bindings.size(), false);
    // One check per distinct filter.
    QHash<QString, int> index;
    QJsonArray filters;
    QList<int> slot;
    for (const RealtimeBinding *b : bindings) {
        const QString key = b->filterColumn + QLatin1Char('\n') + b->filterOp + QLatin1Char('\n') +
                            b->filterValue;
        auto known = index.constFind(key);
        if (known == index.constEnd()) {
            known = index.insert(key, int(filters.size()));
            filters.append(QJsonObject{{QStringLiteral("column"), b->filterColumn},
                                       {QStringLiteral("op"), b->filterOp},
                                       {QStringLiteral("value"), b->filterValue}});
        }
        slot.append(*known);
    }
    try {
        PgResult r = db_.exec(
            QStringLiteral("select localbase.filters_match($1::regclass, $2::jsonb, $3::jsonb)::text"),
            {(quoteIdent(schema) + QLatin1Char('.') + quoteIdent(table)).toUtf8(),
             QJsonDocument(row).toJson(QJsonDocument::Compact),
             QJsonDocument(filters).toJson(QJsonDocument::Compact)});
        if (r.rows.empty()) return out;
        const QList<bool> flags = boolArray(r.value(0, 0), filters.size());
        for (qsizetype i = 0; i < out.size(); ++i) out[i] = flags.value(slot[i]);
    } catch (const PgError &) {
    }
    return out;
}

QList<bool> RealtimeDelivery::visibleToEach(const QString &target, const QJsonObject &keys,
                                            const QJsonArray &callers) {
    if (callers.isEmpty()) return {};
    try {
        PgResult r = db_.exec(
            QStringLiteral("select localbase.visible_to_each($1::regclass, $2::jsonb, "
                           "$3::jsonb)::text"),
            {target.toUtf8(), QJsonDocument(keys).toJson(QJsonDocument::Compact),
             QJsonDocument(callers).toJson(QJsonDocument::Compact)});
        if (!r.rows.empty()) return boolArray(r.value(0, 0), callers.size());
    } catch (const PgError &) {
    }
    // A failed check denies the row to all callers while keeping one entry for each.
    return QList<bool>(callers.size(), false);
}

QHash<quint64, int> RealtimeDelivery::callersOf(const QHash<quint64, const Subscription *> &subs,
                                                QJsonArray *callers) {
    QHash<QByteArray, int> byClaims;  // one check per distinct caller
    QHash<quint64, int> out;
    for (auto it = subs.cbegin(); it != subs.cend(); ++it) {
        QJsonObject claims = (*it)->claims;
        // The subscription's role replaces any "role" in its claims, so the two can't disagree in
        // what the database receives.
        claims.insert(QStringLiteral("role"), (*it)->role);
        const QByteArray key = (*it)->role.toUtf8() + '\n' +
                               QJsonDocument(claims).toJson(QJsonDocument::Compact);
        auto known = byClaims.constFind(key);
        if (known == byClaims.constEnd()) {
            // The size before the append is the new caller's place. With two callers listed, the
            // next gets 2, and later subscriptions with the same role and claims share it.
            known = byClaims.insert(key, int(callers->size()));
            callers->append(QJsonObject{{QStringLiteral("role"), (*it)->role},
                                        {QStringLiteral("claims"), claims}});
        }
        out.insert(it.key(), *known);
    }
    return out;
}

QHash<quint64, bool> RealtimeDelivery::deletedVisibility(
    const QHash<quint64, const Subscription *> &subs, const QString &schema, const QString &table,
    const QJsonObject &old, const QJsonObject &keys) {
    QHash<quint64, bool> out;
    const QString target = quoteIdent(schema) + QLatin1Char('.') + quoteIdent(table);
    QJsonArray callers;
    const QHash<quint64, int> callerOf = callersOf(subs, &callers);
    try {
        db_.execScript(QStringLiteral("begin"));
        // The row goes back without firing triggers (no change is recorded, no cascade runs).
        db_.execScript(QStringLiteral("set local session_replication_role = replica"));
        // The target is spliced into the statement, so it must already be quoted; the row's values
        // travel as a parameter. "overriding system value" lets the old value of an
        // always-generated identity column be written.
        db_.exec(QStringLiteral("insert into %1 overriding system value select * from "
                                "jsonb_populate_record(null::%1, $1::jsonb)")
                     .arg(target),
                 {QJsonDocument(old).toJson(QJsonDocument::Compact)});
        const QList<bool> seen = visibleToEach(target, keys, callers);
        for (auto it = subs.cbegin(); it != subs.cend(); ++it)
            out.insert(it.key(), seen.value(callerOf.value(it.key()), false));
    } catch (const PgError &) {
        // The row cannot be put back: nobody is told of the delete.
        out.clear();
    }
    try {
        // Runs after success and failure alike: it takes the reinserted row out again and ends the
        // replica setting, which was local to the transaction.
        db_.execScript(QStringLiteral("rollback"));
    } catch (const PgError &) {
    }
    return out;
}

// What is kept of a table lives until its shape changes (the schema notification) or the
// catalogue is read again.
void RealtimeDelivery::checkTablesCurrent() {
    const quint64 generation = ctx_.catalog.generation();
    // The two caches are counted together: at 1999 entries they are kept, at 2000 both are emptied
    // and fill again on demand.
    if (generation == tablesGeneration_ && keyColumns_.size() + columns_.size() < 2000) return;
    tablesGeneration_ = generation;
    keyColumns_.clear();
    columns_.clear();
}

QStringList RealtimeDelivery::keyColumns(const QString &schema, const QString &table) {
    checkTablesCurrent();
    const QString name = tableKey(schema, table);
    // An empty list is cached too, so a table without a primary key isn't queried each time.
    if (auto known = keyColumns_.constFind(name); known != keyColumns_.constEnd()) return *known;
    PgResult r = db_.exec(
        QStringLiteral("select a.attname from pg_index i join pg_attribute a on a.attrelid = "
                       "i.indrelid and a.attnum = any(i.indkey) where i.indisprimary and "
                       "i.indrelid = format('%I.%I', $1::text, $2::text)::regclass"),
        {schema.toUtf8(), table.toUtf8()});
    QStringList keys;
    for (size_t i = 0; i < r.rows.size(); ++i) keys << r.text(int(i), 0);
    keyColumns_.insert(name, keys);
    return keys;
}

QJsonArray RealtimeDelivery::columnsOf(const QString &schema, const QString &table) {
    checkTablesCurrent();
    const QString name = tableKey(schema, table);
    if (auto known = columns_.constFind(name); known != columns_.constEnd()) return *known;
    // Positive numbers leave out system columns, and dropped columns keep a catalogue entry that
    // must be skipped. typname gives the internal name, such as "int4" for integer.
    PgResult r = db_.exec(
        QStringLiteral(
            "select a.attname, t.typname from pg_attribute a join pg_type t on t.oid = "
            "a.atttypid where a.attrelid = format('%I.%I', $1::text, $2::text)::regclass "
            "and a.attnum > 0 and not a.attisdropped order by a.attnum"),
        {schema.toUtf8(), table.toUtf8()});
    QJsonArray columns;
    for (size_t i = 0; i < r.rows.size(); ++i)
        columns.append(QJsonObject{{QStringLiteral("name"), r.text(int(i), 0)},
                                   {QStringLiteral("type"), r.text(int(i), 1)}});
    columns_.insert(name, columns);
    return columns;
}

}  // namespace localbase
