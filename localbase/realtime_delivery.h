#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

#include "localbase/pg_connection.h"

typedef struct pg_conn PGconn;
class QSocketNotifier;

namespace localbase {

struct BackendContext;

// One `postgres_changes` binding of a channel, as the join read it.
struct RealtimeBinding {
    qint64 id = 0;
    QString event, schema, table, filter;
    QString filterColumn, filterOp, filterValue;
    QString filterType;  // the filtered column's type where the catalogue knows it
    bool filterSent = false;  // the join reply echoes the binding as it was sent
};

// A change ready for one channel: the socket, the channel's topic and serial (a rejoin or a leave
// since makes it stale), and the payload of its "postgres_changes" message.
struct RealtimeOutgoing {
    quint64 connection = 0;
    quint64 serial = 0;
    QString topic;
    QJsonObject payload;
};

// The database side of realtime, on a thread of its own with connections of its own, so that no
// change and no join lookup runs SQL on the thread that answers HTTP requests. It listens for the
// capture triggers' notifications, reads each change, finds the channels it may reach through an
// index of their bindings (a table, and for equality filters the compared value: a change reaches
// in memory only the channels filtered on its own values), decides the remaining filters and each
// subscriber's right to the row in one call each, and hands the messages back to the hub.
//
// The hub tells it of every channel joined, changed or left; all its calls are queued to its thread
// (QMetaObject::invokeMethod), in order. What it hands back goes through `sink`, queued to the
// hub's thread.
class RealtimeDelivery : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QList<RealtimeOutgoing> &)>;
    RealtimeDelivery(const BackendContext &ctx, QString conninfo, QObject *hub, Sink sink);
    ~RealtimeDelivery() override;

    // Opens the connections (on the delivery thread); throws PgError.
    void start();
    // A channel joined, or one whose token changed (same serial), and one left.
    void setChannel(quint64 serial, quint64 connection, const QString &topic, const QString &role,
                    const QJsonObject &claims, const QList<RealtimeBinding> &bindings);
    void dropChannel(quint64 serial);
    void dropAll();
    // The tables a join names that the catalogue does not hold ({"s", "t", "c"} each), looked up
    // in one query; `done` is called on the hub's thread with the first one missing (-1 for
    // none). With `ensureTriggers` the capture triggers are brought in step with the publication
    // first (no event triggers watch it).
    void checkJoin(const QJsonArray &lookups, bool ensureTriggers,
                   const std::function<void(int)> &done);

    // Decides a filter on the row's value where the column's type makes that exact: text, uuid,
    // integer and boolean columns, compared as PostgreSQL compares them; anything else (and a
    // value that would not read as the column's type) is left to the database.
    static std::optional<bool> matchInMemory(const RealtimeBinding &b, const QJsonValue &field);

private:
    struct Subscription {
        quint64 connection = 0;
        QString topic;
        QString role;
        QJsonObject claims;
        QList<RealtimeBinding> bindings;
    };
    void index(quint64 serial, const Subscription &sub, bool add);
    void onNotify();
    void deliver(const QList<qint64> &ids);
    void deliverOne(const QString &schema, const QString &table, const QString &type,
                    const QJsonObject &record, const QJsonObject &fullOld, const QString &at,
                    QList<RealtimeOutgoing> *out);
    QList<bool> matchInDatabase(const QString &schema, const QString &table,
                                const QJsonObject &row, const QList<const RealtimeBinding *> &bindings);
    // Whether each caller of `callers` ({"role", "claims"}) may read the row of `target` (a quoted
    // table name) whose columns hold `keys`: one database call for them all.
    QList<bool> visibleToEach(const QString &target, const QJsonObject &keys,
                              const QJsonArray &callers);
    // The distinct callers of the subscriptions (added to `callers`) and each one's place there.
    static QHash<quint64, int> callersOf(const QHash<quint64, const Subscription *> &subs,
                                         QJsonArray *callers);
    // Whether each subscription's user could read the deleted row `old`: checked with the row put
    // back for a moment inside a transaction that is rolled back, so row-level security decides.
    QHash<quint64, bool> deletedVisibility(const QHash<quint64, const Subscription *> &subs,
                                           const QString &schema, const QString &table,
                                           const QJsonObject &old, const QJsonObject &keys);
    QStringList keyColumns(const QString &schema, const QString &table);
    QJsonArray columnsOf(const QString &schema, const QString &table);
    void checkTablesCurrent();

    const BackendContext &ctx_;
    QString conninfo_;
    QObject *hub_;
    Sink sink_;
    PgConnection db_;
    PGconn *listen_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;

    QHash<quint64, Subscription> subs_;
    // By "schema\ntable" ("schema\n" for bindings without a table): every subscription with a
    // binding there, those not reached through `equal_`, and for equality filters on a column of
    // a known type "column\ntype" -> the compared value in its canonical text -> subscriptions.
    QHash<QString, QSet<quint64>> byTable_;
    QHash<QString, QSet<quint64>> unindexed_;
    QHash<QString, QHash<QString, QHash<QString, QSet<quint64>>>> equal_;

    QHash<QString, QStringList> keyColumns_;
    QHash<QString, QJsonArray> columns_;
    quint64 tablesGeneration_ = 0;
};

}  // namespace localbase
