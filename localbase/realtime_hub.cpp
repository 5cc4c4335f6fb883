/*
 * Serves realtime channels over WebSockets: clients join topics, and row changes captured by
 * Postgres triggers go out to the channels whose bindings they fit. A socket passes admit before
 * its upgrade and addConnection after it; from then on onMessage handles each text, and join
 * checks a subscription before finishJoin puts it in place. Finding changes and looking up tables
 * is left to a RealtimeDelivery on its own thread, reached by queued calls, and its results come
 * back through sendChanges. Connections are found by id and channels by serial, so an answer that
 * arrives late for something already gone is dropped. While a connection is marked waiting, its
 * messages are queued and later replayed in order by resume.
 */
#include "localbase/realtime_hub.h"
#include "localbase/schema_catalog.h"

#include <libpq-fe.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <QUrlQuery>
#include <QUuid>
#include <limits>

#include "localbase/caller_transaction.h"
#include "localbase/jwt.h"

namespace localbase {

namespace {

// The stand-in's own capture machinery (not part of the schema a hosted project gets).
const char *kSetup = R"sql(
create schema if not exists localbase;
create table if not exists localbase.realtime_changes (
  id bigint generated always as identity primary key,
  schema_name text not null, table_name text not null, change_type text not null,
  record jsonb, old_record jsonb, committed_at timestamptz not null default now());
create or replace function localbase.realtime_capture() returns trigger
language plpgsql security definer set search_path = pg_catalog as $$
declare v_id bigint;
begin
  insert into localbase.realtime_changes (schema_name, table_name, change_type, record, old_record)
  values (TG_TABLE_SCHEMA, TG_TABLE_NAME, TG_OP,
          case when TG_OP <> 'DELETE' then to_jsonb(NEW) end,
          case when TG_OP <> 'INSERT' then to_jsonb(OLD) end)
  returning id into v_id;
  perform pg_notify('localbase_realtime', v_id::text);
  return null;
end $$;
create or replace function localbase.ensure_realtime_triggers() returns void
language plpgsql as $$
declare r record;
begin
  -- A table taken out of the publication loses its capture trigger: its changes reach nobody.
  for r in select n.nspname as schemaname, c.relname as tablename
             from pg_trigger t join pg_class c on c.oid = t.tgrelid
             join pg_namespace n on n.oid = c.relnamespace
            where t.tgname = 'localbase_realtime'
              and not exists (select 1 from pg_publication_tables p
                               where p.pubname = 'supabase_realtime'
                                 and p.schemaname = n.nspname and p.tablename = c.relname)
  loop
    execute format('drop trigger localbase_realtime on %I.%I', r.schemaname, r.tablename);
  end loop;
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then return; end if;
  for r in select p.schemaname, p.tablename from pg_publication_tables p
           where p.pubname = 'supabase_realtime'
             and not exists (select 1 from pg_trigger t where t.tgname = 'localbase_realtime'
                             and t.tgrelid = format('%I.%I', p.schemaname, p.tablename)::regclass)
  loop
    execute format('create trigger localbase_realtime after insert or update or delete on %I.%I '
                   'for each row execute function localbase.realtime_capture()',
                   r.schemaname, r.tablename);
  end loop;
end $$;
select localbase.ensure_realtime_triggers();
-- Whether each caller ({"role": ..., "claims": {...}}) may read the row of p_target whose columns
-- contain p_keys, under row-level security: one call for all callers of a change. Each check
-- runs in a block of its own, so a caller without rights to the table reads as false.
create or replace function localbase.visible_to_each(p_target regclass, p_keys jsonb,
                                                     p_callers jsonb) returns boolean[]
language plpgsql as $$
declare
  v_out boolean[] := '{}';
  v_seen boolean;
  v_caller jsonb;
begin
  perform set_config('search_path', 'public, extensions', true);
  for v_caller in select value from jsonb_array_elements(p_callers) loop
    v_seen := false;
    begin
      perform set_config('role', v_caller ->> 'role', true);
      perform set_config('request.jwt.claims', (v_caller -> 'claims')::text, true);
      execute format('select exists (select 1 from %s t where to_jsonb(t) @> $1)', p_target)
        into v_seen using p_keys;
      perform set_config('role', 'none', true);
    exception when others then
      v_seen := false;
    end;
    v_out := v_out || coalesce(v_seen, false);
  end loop;
  return v_out;
end $$;
)sql";

// A change of the publication makes or drops the capture triggers at once, and any change of a
// table's shape tells the hub to forget what it keeps of the tables: so a join or a change needs
// no query of the catalogue. Event triggers need a superuser; without them each join checks the
// publication as before.
const char *kWatch = R"sql(
create or replace function localbase.realtime_publication_changed() returns event_trigger
language plpgsql as $$
begin
  perform localbase.ensure_realtime_triggers();
end $$;
create or replace function localbase.realtime_schema_changed() returns event_trigger
language plpgsql as $$
begin
  perform pg_notify('localbase_realtime', 'schema');
end $$;
drop event trigger if exists localbase_realtime_publication;
create event trigger localbase_realtime_publication on ddl_command_end
  when tag in ('CREATE PUBLICATION', 'ALTER PUBLICATION')
  execute function localbase.realtime_publication_changed();
drop event trigger if exists localbase_realtime_schema;
create event trigger localbase_realtime_schema on ddl_command_end
  execute function localbase.realtime_schema_changed();
)sql";

// The filters of one change that are not decided in memory, in one call: each {"column", "op",
// "value"} compares the row's column with the value as a literal of the column's type (a value
// that does not read as one, or a missing column, counts as no match).
const char *kFilters = R"sql(
create or replace function localbase.filters_match(p_target regclass, p_row jsonb,
                                                   p_filters jsonb) returns boolean[]
language plpgsql as $$
declare
  v_out boolean[] := '{}';
  v_filter jsonb;
  v_match boolean;
  v_op text;
begin
  for v_filter in select value from jsonb_array_elements(p_filters) loop
    v_match := false;
    v_op := case v_filter ->> 'op' when 'eq' then '=' when 'neq' then '<>' when 'lt' then '<'
                                   when 'lte' then '<=' when 'gt' then '>' when 'gte' then '>='
                                   end;
    begin
      if v_filter ->> 'op' = 'in' then
        execute format('select coalesce((jsonb_populate_record(null::%s, $1)).%I::text = '
                       'any(string_to_array($2, '','')), false)', p_target, v_filter ->> 'column')
          into v_match using p_row, v_filter ->> 'value';
      elsif v_op is not null then
        execute format('select coalesce((jsonb_populate_record(null::%s, $1)).%I %s %L, false)',
                       p_target, v_filter ->> 'column', v_op, v_filter ->> 'value')
          into v_match using p_row;
      end if;
    exception when others then
      v_match := false;
    end;
    v_out := v_out || coalesce(v_match, false);
  end loop;
  return v_out;
end $$;
)sql";

// The response key is present even without an argument, as an empty object, so each ok reply has
// the same shape.
QJsonObject okReply(const QJsonObject &response = {}) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                       {QStringLiteral("response"), response}};
}

QJsonObject errorReply(const QString &reason) {
    return QJsonObject{
        {QStringLiteral("status"), QStringLiteral("error")},
        {QStringLiteral("response"), QJsonObject{{QStringLiteral("reason"), reason}}}};
}

}  // namespace

// The SQL scripts run first, then the delivery thread is started, and the timers last. An error in
// the first two scripts or in the delivery's start leaves the constructor as a PgError; one in the
// event trigger script does not.
RealtimeHub::RealtimeHub(BackendContext &ctx, const QString &conninfo, QObject *parent)
    : QObject(parent), ctx_(ctx) {
    // Both scripts can run on a database that already has them: they create with "if not exists"
    // or "or replace", so rows captured earlier stay in place.
    ctx_.db.execScript(QString::fromUtf8(kSetup));
    ctx_.db.execScript(QString::fromUtf8(kFilters));
    // If this script fails, watched_ is not set here, and join then sends even a join without
    // lookups through checkJoin with ensure set, as no event trigger keeps the capture triggers in
    // step with the publication.
    try {
        ctx_.db.execScript(QString::fromUtf8(kWatch));
        watched_ = true;
    } catch (const PgError &) {
    }
    // Changes and join lookups run on a thread of their own, over connections of its own.
    deliveryThread_ = new QThread(this);
    delivery_ = new RealtimeDelivery(ctx_, conninfo, this,
                                     [this](const QList<RealtimeOutgoing> &changes) { sendChanges(changes); });
    delivery_->moveToThread(deliveryThread_);
    connect(deliveryThread_, &QThread::finished, delivery_, &QObject::deleteLater);
    deliveryThread_->start();
    QString failed;
    // start runs on the delivery thread while this thread blocks, which is why the lambda may
    // write to the local variable failed by reference. The error is caught inside the lambda and
    // carried over as text, because an exception must not pass through the other thread's event
    // loop.
    QMetaObject::invokeMethod(
        delivery_,
        [this, &failed] {
            try {
                delivery_->start();
            } catch (const PgError &e) {
                failed = e.message;
            }
        },
        Qt::BlockingQueuedConnection);
    // The destructor does not run for an object whose constructor throws, so the thread is stopped
    // here. Destroying a QThread that is still running would end the program.
    if (!failed.isEmpty()) {
        stopDelivery();
        throw PgError(QStringLiteral("08000"), failed);
    }
    auto *expiry = new QTimer(this);
    connect(expiry, &QTimer::timeout, this, &RealtimeHub::closeExpiredChannels);
    // Expiry is looked at once a second, so a channel can outlive its token by about that long.
    expiry->start(1000);
    // Looked at a few times per heartbeat time-out (read again on each round, as it is a
    // setting of the running server).
    heartbeats_ = new QTimer(this);
    heartbeats_->setSingleShot(true);
    connect(heartbeats_, &QTimer::timeout, this, &RealtimeHub::closeSilentSockets);
    // A quarter of the time-out, kept between 20 ms and 1 s: a time-out of 200 ms gives a round
    // every 50 ms, one of 25000 ms gives 6250, which is cut to 1000. The timer fires once, and
    // closeSilentSockets starts it again.
    heartbeats_->start(std::clamp(ctx_.config.heartbeatTimeoutMs / 4, 20, 1000));
}

// Decides before the upgrade whether a socket may stay: nullopt admits it and records a Slot,
// anything else is the HTTP reply to refuse it with. The counts are made over slots_, so they
// include sockets that have not finished their upgrade.
std::optional<HttpReply> RealtimeHub::admit(QTcpSocket *socket, const HttpRequest &req) {
    const CallerCheck caller = identifyCaller(ctx_, req);
    if (!caller.caller) return caller.error;
    QString user;
    // Only the authenticated role is counted by user. Any other role, or a token with no sub,
    // leaves user empty and falls under the anonymous limits.
    if (caller.caller->role == QLatin1String("authenticated"))
        user = caller.caller->claims.value(QStringLiteral("sub")).toString();
    const QString address = socket->peerAddress().toString();
    int all = 0, anonymous = 0, fromAddress = 0, ofUser = 0;
    for (const Slot &slot : std::as_const(slots_)) {
        ++all;
        if (slot.user.isEmpty()) {
            ++anonymous;
            if (slot.address == address) ++fromAddress;
        } else if (slot.user == user) {
            ++ofUser;
        }
    }
    const ServerConfig &limits = ctx_.config;
    // The new socket is not in the counts yet, hence >=: with maxSocketsPerUser at 2, a user who
    // holds two slots is refused the third. Anonymous callers have two limits, one over all of
    // them and one for each address.
    const bool full = all >= limits.maxSockets ||
                      (user.isEmpty() ? anonymous >= limits.maxAnonymousSockets ||
                                            fromAddress >= limits.maxAnonymousSocketsPerAddress
                                      : ofUser >= limits.maxSocketsPerUser);
    if (full)
        return HttpReply::json(
            429, QJsonObject{{QStringLiteral("message"), QStringLiteral("Too many connections")},
                             {QStringLiteral("hint"),
                              user.isEmpty() ? QStringLiteral("Too many anonymous connections")
                                             : QStringLiteral("Too many connections of this user")}});
    // The place is given back when the connection ends, upgraded or not.
    slots_.insert(socket, Slot{address, socket->peerPort(), user});
    // The key is the plain QObject address, used for the lookup and never dereferenced, because by
    // the time destroyed is emitted the QTcpSocket part no longer exists.
    const auto release = [this, key = static_cast<const QObject *>(socket)] { slots_.remove(key); };
    connect(socket, &QAbstractSocket::disconnected, this, release);
    // Covers a socket deleted without having emitted disconnected. When both signals come, the
    // second removal finds nothing and does no harm.
    connect(socket, &QObject::destroyed, this, release);
    return std::nullopt;
}

// Moves an anonymous slot to a user once a join brings that user's token, so that connecting
// anonymously first does not get round the limit per user. False means the user has no place left,
// and the slot then stays anonymous.
bool RealtimeHub::claimForUser(const QWebSocket *socket, const QString &user) {
    if (user.isEmpty()) return true;
    const QString address = socket->peerAddress().toString();
    Slot *mine = nullptr;
    int ofUser = 0;
    for (Slot &slot : slots_) {
        if (slot.user == user) ++ofUser;
        // A QWebSocket does not give out its TCP socket, so the slot made by admit is found again
        // by the peer's address and port.
        if (slot.address == address && slot.port == socket->peerPort()) mine = &slot;
    }
    if (!mine || !mine->user.isEmpty()) return true;  // counted already (as this or another user)
    // The socket's own slot has an empty user here and is not part of ofUser, so the comparison is
    // with the user's other sockets only.
    if (ofUser >= ctx_.config.maxSocketsPerUser) return false;
    mine->user = user;
    return true;
}

// Closes connections whose last heartbeat is at least heartbeatTimeoutMs old. It works in two
// passes: the first marks and collects, the second closes.
void RealtimeHub::closeSilentSockets() {
    const qint64 timeout = ctx_.config.heartbeatTimeoutMs;
    QList<QPointer<QWebSocket>> silent;
    for (Connection *c : std::as_const(connections_)) {
        if (c->closing || c->sinceHeartbeat.elapsed() < timeout) continue;
        // Marked before the close, so that sendChanges stops writing to it and a later round does
        // not pick it again while the close is under way.
        c->closing = true;
        silent.append(c->socket);
    }
    // Closing may end a connection (and its entry) at once: the list is not walked meanwhile.
    for (const QPointer<QWebSocket> &socket : std::as_const(silent)) {
        if (!socket) continue;
        socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Heartbeat timeout"));
        // A peer that is gone never answers the close: the connection is cut after a while.
        if (socket)
            QTimer::singleShot(5000, socket, [socket] {
                // The socket is also the timer's context object, so if it is deleted within the
                // five seconds the call does not happen.
                if (socket) socket->abort();
            });
    }
    // The timer is single-shot: without this line there would be no further round.
    heartbeats_->start(std::clamp(ctx_.config.heartbeatTimeoutMs / 4, 20, 1000));
}

// closeAll comes first because it still posts to delivery_, which stopDelivery sets to null.
RealtimeHub::~RealtimeHub() {
    closeAll();
    stopDelivery();
}

// May be called more than once: the constructor uses it when the start fails, the destructor at
// the end, and a null thread means there is nothing left to stop.
void RealtimeHub::stopDelivery() {
    if (!deliveryThread_) return;
    deliveryThread_->quit();
    deliveryThread_->wait();  // the delivery object is deleted as its thread ends
    delete deliveryThread_;
    deliveryThread_ = nullptr;
    delivery_ = nullptr;
}

// Ends every connection without going through dropConnection. The list is copied and the members
// emptied first, so that nothing reached from abort finds a connection that is about to be
// deleted, and answers still under way for these ids find none.
void RealtimeHub::closeAll() {
    const auto list = connections_;
    connections_.clear();
    byId_.clear();
    if (delivery_) QMetaObject::invokeMethod(delivery_, [d = delivery_] { d->dropAll(); }, Qt::QueuedConnection);
    for (Connection *c : list) {
        // abort can emit disconnected at once, and that handler would use the connection while it
        // is being torn down here, so the hub's handlers are taken off beforehand.
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
        delete c;
    }
}

// Takes the key from the apikey query parameter, and from the header of that name only if the
// parameter is empty. The key is put into a request of its own so that checkApiKey can judge it;
// an empty result from that call means accepted.
bool RealtimeHub::apiKeyAccepted(const QWebSocket &socket) const {
    QByteArray key = QUrlQuery(socket.requestUrl())
                         .queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded)
                         .toUtf8();
    if (key.isEmpty()) key = socket.request().rawHeader("apikey");
    if (key.isEmpty()) return false;
    HttpRequest probe;
    probe.headers.insert("apikey", key);
    return !checkApiKey(ctx_, probe);
}

// Takes over the socket: the hub becomes its parent, and the Connection made here lives until
// dropConnection or closeAll deletes it.
void RealtimeHub::addConnection(std::unique_ptr<QWebSocket> socket) {
    // The key and the limits were checked before the upgrade (admit); this stays as a guard.
    if (!apiKeyAccepted(*socket)) {
        QWebSocket *refused = socket.release();
        // A refused socket gets no entry in connections_, so nothing else would free it; it
        // deletes itself once the close is done.
        refused->setParent(this);
        connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
        refused->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Invalid API key"));
        return;
    }
    auto *c = new Connection;
    // Ids only count up and are not given out again, so a lookup with the id of an ended
    // connection finds nothing instead of a newer one.
    c->id = nextConnection_++;
    byId_.insert(c->id, c);
    // The clock runs from the start, so a client that never sends a heartbeat is closed as well.
    c->sinceHeartbeat.start();
    c->socket = socket.release();
    c->socket->setParent(this);
    // This sets the form of the messages sent before the client has sent any; onMessage also
    // switches to arrays when an array comes in.
    c->arrays = QUrlQuery(c->socket->requestUrl()).queryItemValue(QStringLiteral("vsn")) ==
                QLatin1String("2.0.0");
    connections_.append(c);
    connect(c->socket, &QWebSocket::textMessageReceived, this,
            [this, c](const QString &text) { onMessage(c, text); });
    connect(c->socket, &QWebSocket::disconnected, this, [this, c] {
        // Only the first to take the connection off the list may free it; if it is no longer
        // there, it was handled elsewhere.
        if (!connections_.removeOne(c)) return;
        dropConnection(c);
    });
}

// The caller has already taken c out of connections_. The socket is deleted later because this
// runs inside one of its own signals; c itself is gone on return.
void RealtimeHub::dropConnection(Connection *c) {
    byId_.remove(c->id);
    for (const Channel &ch : std::as_const(c->channels)) dropChannel(ch);
    c->socket->deleteLater();
    delete c;
}

// Sends the delivery thread copies of the channel's values, so later changes to the Channel here
// do not touch what that thread reads. It is used for a new join and again, with the same serial,
// when an access_token message changes the role or claims.
void RealtimeHub::setChannel(Connection *c, const Channel &ch) {
    QMetaObject::invokeMethod(
        delivery_,
        [d = delivery_, serial = ch.serial, id = c->id, topic = ch.topic, role = ch.role,
         claims = ch.claims, bindings = ch.bindings] {
            d->setChannel(serial, id, topic, role, claims, bindings);
        },
        Qt::QueuedConnection);
}

// Names the channel by serial alone. Queued calls from this thread to the same object run in the
// order they were posted, so a drop cannot overtake the setChannel before it.
void RealtimeHub::dropChannel(const Channel &ch) {
    QMetaObject::invokeMethod(
        delivery_, [d = delivery_, serial = ch.serial] { d->dropChannel(serial); },
        Qt::QueuedConnection);
}

// The changes the delivery thread found for channels: each goes out unless its socket or its
// channel (this join of its topic) is gone meanwhile.
void RealtimeHub::sendChanges(const QList<RealtimeOutgoing> &changes) {
    for (const RealtimeOutgoing &change : changes) {
        Connection *c = byId_.value(change.connection);
        if (!c || c->closing) continue;
        const auto ch = c->channels.constFind(change.topic);
        // The topic alone is not enough: if a topic joined as serial 7 is joined again as serial
        // 8, a change found for 7 belongs to bindings that were replaced and is skipped.
        if (ch == c->channels.constEnd() || ch->serial != change.serial) continue;
        send(c, change.topic, QStringLiteral("postgres_changes"), change.payload, QJsonValue());
    }
}

// Writes one message in the form the client uses: an array of join ref, ref, topic, event and
// payload, or an object, which carries no join ref. An undefined ref is turned into null, as an
// undefined value would make Qt leave the key out of the object.
void RealtimeHub::send(Connection *c, const QString &topic, const QString &event,
                       const QJsonObject &payload, const QJsonValue &ref,
                       const QJsonValue &joinRef) {
    QByteArray text;
    if (c->arrays) {
        text =
            QJsonDocument(QJsonArray{joinRef.isUndefined() ? QJsonValue() : joinRef,
                                     ref.isUndefined() ? QJsonValue() : ref, topic, event, payload})
                .toJson(QJsonDocument::Compact);
    } else {
        text = QJsonDocument(
                   QJsonObject{{QStringLiteral("topic"), topic},
                               {QStringLiteral("event"), event},
                               {QStringLiteral("payload"), payload},
                               {QStringLiteral("ref"), ref.isUndefined() ? QJsonValue() : ref}})
                   .toJson(QJsonDocument::Compact);
    }
    c->socket->sendTextMessage(QString::fromUtf8(text));
}

// Checks a token's signature and expiry, then its role. On true, role and claims are filled and
// reason is untouched; on false it is the other way round, so a caller's old values survive a bad
// token.
bool RealtimeHub::tokenCaller(const QString &token, QString *role, QJsonObject *claims,
                              QString *reason) {
    const auto v =
        jwt::verify(token.toUtf8(), ctx_.config.jwtSecret, QDateTime::currentSecsSinceEpoch());
    if (v.error == jwt::VerifyError::Expired) {
        *reason = QStringLiteral("InvalidJWTToken: Token has expired");
        return false;
    }
    if (v.error != jwt::VerifyError::None) {
        *reason = QStringLiteral("InvalidJWTToken: The token provided is not a valid JWT");
        return false;
    }
    const QString r = v.claims.value(QStringLiteral("role")).toString();
    // A validly signed token is still refused if it has another role, such as service_role, or
    // none at all.
    if (r != QLatin1String("anon") && r != QLatin1String("authenticated")) {
        *reason = QStringLiteral("Unauthorized: role not allowed");
        return false;
    }
    *role = r;
    *claims = v.claims;
    return true;
}

// Entry point for each text of a client, and for queued ones replayed by resume. The connection
// may be gone after it returns, since a close can end it at once, so callers must look it up again
// before using it.
void RealtimeHub::onMessage(Connection *c, const QString &text) {
    // Nothing is handled out of turn: a leave sent right after a join must not run before that
    // join is finished.
    if (c->waiting) {
        c->queuedBytes += text.size();
        // Bounds what a client can pile up while it waits. The size is added here and taken off in
        // resume by the same measure, text.size().
        if (c->queuedBytes > kMaxQueuedBytes) {
            c->closing = true;
            c->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                             QStringLiteral("Too much sent before a join was answered"));
            return;
        }
        c->queued.append(text);
        return;
    }
    // Text that is not JSON gives an empty document, so topic and event stay empty and the message
    // ends at the error reply at the bottom.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QString topic, event;
    QJsonObject payload;
    QJsonValue ref, joinRef;
    if (doc.isArray()) {
        const QJsonArray a = doc.array();
        c->arrays = true;
        // Reading past the end of a QJsonArray gives an undefined value, so a short array yields
        // empty strings and an empty payload.
        joinRef = a.at(0);
        ref = a.at(1);
        topic = a.at(2).toString();
        event = a.at(3).toString();
        payload = a.at(4).toObject();
    } else {
        const QJsonObject o = doc.object();
        topic = o.value(QStringLiteral("topic")).toString();
        event = o.value(QStringLiteral("event")).toString();
        payload = o.value(QStringLiteral("payload")).toObject();
        ref = o.value(QStringLiteral("ref"));
        joinRef = o.value(QStringLiteral("join_ref"));
    }
    if (topic == QLatin1String("phoenix") && event == QLatin1String("heartbeat")) {
        // Only this message restarts the clock; other traffic does not count as a sign of life.
        c->sinceHeartbeat.restart();
        send(c, topic, QStringLiteral("phx_reply"), okReply(), ref);
        return;
    }
    if (event == QLatin1String("phx_join")) {
        if (const int wait = joinWait(c->socket); wait > 0) {
            // Past the join rate: this join and what follows wait for the next turn.
            c->waiting = true;
            // Put at the front, because during a replay by resume the queue may still hold later
            // messages, which must stay behind this join.
            c->queued.prepend(text);
            c->queuedBytes += text.size();
            // The id is captured, not the pointer, as the connection may end before the timer
            // fires. waiting must be cleared before resume, which stops at once otherwise. The
            // replayed join asks joinWait again and may have to wait once more.
            QTimer::singleShot(wait, this, [this, id = c->id] {
                if (Connection *w = byId_.value(id)) w->waiting = false;
                resume(id);
            });
            return;
        }
        join(c, topic, payload, ref, joinRef);
        return;
    }
    auto it = c->channels.find(topic);
    if (event == QLatin1String("access_token")) {
        QString role, reason;
        QJsonObject claims;
        // A token for a topic that is not joined is ignored without a reply.
        if (it == c->channels.end()) return;
        if (tokenCaller(payload.value(QStringLiteral("access_token")).toString(), &role, &claims,
                        &reason)) {
            // The channel keeps its serial, so changes already on their way to it are still
            // delivered.
            it->role = role;
            it->claims = claims;
            it->expiresAt = qint64(claims.value(QStringLiteral("exp")).toDouble());
            setChannel(c, *it);
        } else {
            // A bad token ends the channel but not the socket: the client gets the reason, then
            // phx_close. The channel name is the topic without its nine leading characters, so
            // "realtime:room" is reported as "room".
            send(c, topic, QStringLiteral("system"),
                 QJsonObject{{QStringLiteral("extension"), QStringLiteral("system")},
                             {QStringLiteral("status"), QStringLiteral("error")},
                             {QStringLiteral("message"), reason},
                             {QStringLiteral("channel"), topic.mid(9)}},
                 QJsonValue());
            // The delivery thread is told first, since the iterator's channel no longer exists
            // after the erase.
            dropChannel(*it);
            c->channels.erase(it);
            send(c, topic, QStringLiteral("phx_close"), {}, joinRef);
        }
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        // Leaving is answered with ok and phx_close even if the topic was not joined, so a
        // repeated leave does no harm.
        send(c, topic, QStringLiteral("phx_reply"), okReply(), ref);
        if (it != c->channels.end()) {
            dropChannel(*it);
            c->channels.erase(it);
        }
        send(c, topic, QStringLiteral("phx_close"), {}, joinRef);
        return;
    }
    send(c, topic, QStringLiteral("phx_reply"), errorReply(QStringLiteral("unmatched topic")), ref);
}

// Checks a join step by step and answers the first failure with an error reply. c->channels is not
// touched until finishJoin, so a refused join of a topic already joined leaves the earlier channel
// working.
void RealtimeHub::join(Connection *c, const QString &topic, const QJsonObject &payload,
                       const QJsonValue &ref, const QJsonValue &joinRef) {
    // The prefix is nine characters long and a name must follow it: "realtime:" is refused,
    // "realtime:a" is taken.
    if (!topic.startsWith(QLatin1String("realtime:")) || topic.size() <= 9) {
        send(c, topic, QStringLiteral("phx_reply"), errorReply(QStringLiteral("unmatched topic")),
             ref, joinRef);
        return;
    }
    // Counts over the whole life of the connection: refused joins count from here on, and leaving
    // a channel gives nothing back.
    if (++c->joins > kMaxJoinsPerSocket) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("ChannelRateLimitReached: Too many joins on this connection")), ref,
             joinRef);
        return;
    }
    // Joining a held topic again replaces its channel and adds none, so it is let through even at
    // the limit.
    if (!c->channels.contains(topic) && c->channels.size() >= kMaxChannelsPerSocket) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("ChannelRateLimitReached: Too many channels")), ref,
             joinRef);
        return;
    }
    Channel ch;
    ch.topic = topic;
    QString token = payload.value(QStringLiteral("access_token")).toString();
    // Without a token of its own the join uses the server's anon key, which goes through the same
    // check.
    if (token.isEmpty()) token = QString::fromUtf8(ctx_.config.anonKey);
    QString reason;
    if (!tokenCaller(token, &ch.role, &ch.claims, &reason)) {
        send(c, topic, QStringLiteral("phx_reply"), errorReply(reason), ref, joinRef);
        return;
    }
    // A token without exp gives 0, which closeExpiredChannels takes as no expiry.
    ch.expiresAt = qint64(ch.claims.value(QStringLiteral("exp")).toDouble());
    if (ch.role == QLatin1String("authenticated") &&
        !claimForUser(c->socket, ch.claims.value(QStringLiteral("sub")).toString())) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("ConnectionRateLimitReached: Too many connections of this user")), ref,
             joinRef);
        return;
    }
    const QJsonArray wanted = payload.value(QStringLiteral("config"))
                                  .toObject()
                                  .value(QStringLiteral("postgres_changes"))
                                  .toArray();
    qsizetype held = 0;  // the socket's bindings, those this join replaces aside
    for (auto it = c->channels.cbegin(); it != c->channels.cend(); ++it)
        if (it.key() != topic) held += it->bindings.size();
    if (held + wanted.size() > kMaxBindingsPerSocket) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("TooManyBindings: a connection takes at most %1 bindings")
                            .arg(kMaxBindingsPerSocket)),
             ref, joinRef);
        return;
    }
    if (wanted.size() > kMaxBindingsPerChannel) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("TooManyBindings: a channel takes at most %1 bindings")
                            .arg(kMaxBindingsPerChannel)),
             ref, joinRef);
        return;
    }
    QJsonArray answered;
    // Tables the catalogue does not hold (another schema, or one made since it was read) are
    // looked up together, in one query for the whole join.
    QJsonArray lookups;
    QList<int> lookedUp;  // the binding of each lookup
    // The table and column pointers taken from the catalogue in the loop are used only while this
    // pin is held.
    const SchemaCatalog::Pin pin(ctx_.catalog);
    for (const QJsonValue &v : wanted) {
        const QJsonObject w = v.toObject();
        Binding b;
        b.id = nextBindingId_++;
        // A missing value, or one that is not a string, falls back to every event and the public
        // schema. A missing table stays empty, and then the filter column is not checked here.
        b.event = w.value(QStringLiteral("event")).toString(QStringLiteral("*"));
        b.schema = w.value(QStringLiteral("schema")).toString(QStringLiteral("public"));
        b.table = w.value(QStringLiteral("table")).toString();
        b.filter = w.value(QStringLiteral("filter")).toString();
        b.filterSent = w.contains(QStringLiteral("filter"));
        static const QStringList events{"*", "INSERT", "UPDATE", "DELETE"};
        static const QStringList ops{"eq", "neq", "lt", "lte", "gt", "gte", "in"};
        // The comparison is case-sensitive: "insert" is refused, "INSERT" is taken.
        bool ok = events.contains(b.event);
        if (!b.filter.isEmpty()) {
            const qsizetype eq = b.filter.indexOf(QLatin1Char('='));
            // The dot is looked for after the equals sign, so one in the column name does not
            // count. "id=eq.5" has the sign at 2 and the dot at 5, which gives column "id",
            // operator "eq" and value "5"; in "price=gt.1.5" the value keeps its own dot, "1.5".
            const qsizetype dot = b.filter.indexOf(QLatin1Char('.'), eq + 1);
            b.filterColumn = b.filter.left(eq);
            // Without a dot or a column the operator is left empty, which is not in ops, so the
            // filter is refused below.
            b.filterOp = eq > 0 && dot > eq ? b.filter.mid(eq + 1, dot - eq - 1) : QString();
            b.filterValue = dot > eq ? b.filter.mid(dot + 1) : QString();
            ok = ok && eq > 0 && ops.contains(b.filterOp);
            if (b.filterOp == QLatin1String("in")) {
                ok = ok && b.filterValue.startsWith(QLatin1Char('(')) &&
                     b.filterValue.endsWith(QLatin1Char(')'));
                // Takes off the parentheses: "id=in.(1,2,3)" leaves "1,2,3", the form that
                // filters_match splits at the commas.
                b.filterValue = b.filterValue.mid(1, b.filterValue.size() - 2);
            }
        }
        if (ok && !b.table.isEmpty()) {
            // The exposed tables and their columns are held in memory: a join costs no query.
            // Another schema, or a table made since the catalogue was read, is looked up.
            bool known = false;
            if (b.schema == QLatin1String("public")) {
                if (const CatalogTable *t = ctx_.catalog.table(b.table)) {
                    known = true;
                    const CatalogColumn *column =
                        b.filterColumn.isEmpty() ? nullptr : t->column(b.filterColumn);
                    // ok was true on entry, so it may simply be set again: a known table fails
                    // only when the filter names a column it does not have.
                    ok = b.filterColumn.isEmpty() || column;
                    if (column) b.filterType = column->type;
                }
            }
            if (!known) {
                // A binding that takes this way gets no filterType here, as its column is not
                // known in memory.
                lookups.append(QJsonObject{{QStringLiteral("s"), b.schema},
                                           {QStringLiteral("t"), b.table},
                                           {QStringLiteral("c"), b.filterColumn}});
                // The binding is appended further down, so the present size is the index it will
                // get. If bindings 1 and 3 of four are looked up, the list is {1, 3}, and a
                // missing lookup 1 means binding 3.
                lookedUp.append(int(ch.bindings.size()));
            }
        }
        // One bad binding refuses the whole join. An unknown event ends here too, with the same
        // message.
        if (!ok) {
            send(c, topic, QStringLiteral("phx_reply"),
                 errorReply(QStringLiteral("Error parsing `filter` params: ") + b.filter), ref,
                 joinRef);
            return;
        }
        ch.bindings.append(b);
        // The client gets its own object back with the id and the filled-in defaults added, in the
        // order it asked, so it can tie each id to its request.
        QJsonObject echo = w;
        echo.insert(QStringLiteral("id"), double(b.id));
        echo.insert(QStringLiteral("event"), b.event);
        echo.insert(QStringLiteral("schema"), b.schema);
        answered.append(echo);
    }
    // Finished at once only if nothing needs the database: no table to look up, and event triggers
    // that keep the capture triggers current.
    if (lookups.isEmpty() && watched_) {
        finishJoin(c, std::move(ch), answered, ref, joinRef, -1);
        return;
    }
    // The lookup runs on the delivery thread; the socket's later messages wait for its answer.
    QList<int> lookedUpBindings = lookedUp;
    // Set before the call is posted, so that messages arriving in the meantime go to the queue and
    // not past this join.
    c->waiting = true;
    QPointer<QWebSocket> socket = c->socket;
    const quint64 id = c->id;
    QMetaObject::invokeMethod(
        delivery_,
        [this, d = delivery_, lookups, ensure = !watched_, socket, id, ch = std::move(ch), answered,
         ref, joinRef, lookedUpBindings]() mutable {
            d->checkJoin(lookups, ensure, [=, this](int missing) mutable {
                // The connection may have ended while the lookup ran, so it is found again by id;
                // without it there is nobody to answer.
                Connection *c = byId_.value(id);
                if (!socket || !c) return;
                // missing counts within the lookups, while finishJoin wants the place among the
                // bindings; a negative number means that everything was found.
                finishJoin(c, std::move(ch), answered, ref, joinRef,
                           missing < 0 ? -1 : lookedUpBindings.value(missing));
                // Cleared only after the join has been answered, so the first queued message
                // already sees the new channel.
                c->waiting = false;
                resume(id);
            });
        },
        Qt::QueuedConnection);
}

// Replays queued messages until the queue is empty or one of them makes the connection wait again.
// The connection is looked up anew on each turn, because the message just handled may have closed
// and deleted it.
void RealtimeHub::resume(quint64 id) {
    for (Connection *c = byId_.value(id); c && !c->waiting && !c->queued.isEmpty();
         c = byId_.value(id)) {
        const QString next = c->queued.takeFirst();
        // Taken off before the message is handled, since a join that has to wait again is put back
        // by onMessage and counted once more.
        c->queuedBytes -= next.size();
        onMessage(c, next);
    }
}

// Limits joins with a budget that refills over time: returns 0 and takes one token, or returns the
// milliseconds until one is there. A socket whose slot has a user shares that user's budget with
// the user's other sockets; the others share one for each address.
int RealtimeHub::joinWait(const QWebSocket *socket) {
    QString key = QStringLiteral("address:") + socket->peerAddress().toString();
    for (const Slot &slot : std::as_const(slots_))
        if (slot.port == socket->peerPort() && !slot.user.isEmpty() &&
            slot.address == socket->peerAddress().toString())
            key = QStringLiteral("user:") + slot.user;
    if (!clock_.isValid()) clock_.start();
    const qint64 now = clock_.elapsed();
    const double rate = ctx_.config.maxJoinsPerSecond;
    auto it = joinBudgets_.find(key);
    // A new key starts with a full budget, which is why dropping a full one changes nothing for
    // its owner.
    if (it == joinBudgets_.end()) {
        // Budgets that are full again say nothing: they go once there are many.
        if (joinBudgets_.size() > 2 * qMax(1, ctx_.config.maxSockets))
            joinBudgets_.removeIf([&](const auto &b) {
                return b.value().tokens + double(now - b.value().at) * rate / 1000 >= rate;
            });
        it = joinBudgets_.insert(key, JoinBudget{rate, now});
    }
    // Refills by the time passed, at most up to one second's worth: at a rate of 10, 2 tokens
    // after 300 ms become 5, and a long pause ends at 10.
    it->tokens = qMin(rate, it->tokens + double(now - it->at) * rate / 1000);
    // Moved on even when the join is refused, as the time up to now has just been credited and
    // would otherwise count twice.
    it->at = now;
    if (it->tokens >= 1) {
        it->tokens -= 1;
        return 0;
    }
    // The time until the missing part has refilled: at a rate of 10 with 0.5 tokens left, 50 ms.
    // One more is added because the cast cuts off fractions, and a wait too short would only send
    // the join round again.
    return qMax(1, int((1 - it->tokens) * 1000 / rate) + 1);
}

// Last step of a join, reached directly or after the lookup. A missing of 0 or more is the index
// of the binding whose table or column was not found and refuses the join; -1 accepts it.
void RealtimeHub::finishJoin(Connection *c, Channel ch, const QJsonArray &answered,
                             const QJsonValue &ref, const QJsonValue &joinRef, int missing) {
    // A copy, because ch is moved into the map below while the topic is still needed for the
    // replies.
    const QString topic = ch.topic;
    if (missing >= 0) {
        send(c, topic, QStringLiteral("phx_reply"),
             errorReply(QStringLiteral("Error parsing `filter` params: ") +
                        ch.bindings.value(missing).filter),
             ref, joinRef);
        return;
    }
    // A second join of the same topic replaces the first: the delivery thread drops the old
    // serial, and the client gets no phx_close for it.
    if (const auto old = c->channels.constFind(topic); old != c->channels.constEnd())
        dropChannel(*old);
    ch.serial = nextSerial_++;
    setChannel(c, ch);
    // Read before the move, after which ch.bindings can no longer be relied on. A join without
    // bindings gets no message about a database subscription.
    const bool any = !ch.bindings.isEmpty();
    c->channels.insert(topic, std::move(ch));
    send(c, topic, QStringLiteral("phx_reply"),
         okReply(QJsonObject{{QStringLiteral("postgres_changes"), answered}}), ref, joinRef);
    if (any)
        send(c, topic, QStringLiteral("system"),
             QJsonObject{{QStringLiteral("extension"), QStringLiteral("postgres_changes")},
                         {QStringLiteral("status"), QStringLiteral("ok")},
                         {QStringLiteral("message"), QStringLiteral("Subscribed to PostgreSQL")},
                         {QStringLiteral("channel"), topic.mid(9)}},
             QJsonValue(), joinRef);
}

// Closes each channel whose token has run out; the socket and its other channels stay. A channel
// lasts until a new token moves expiresAt on through an access_token message.
void RealtimeHub::closeExpiredChannels() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (Connection *c : std::as_const(connections_)) {
        for (auto it = c->channels.begin(); it != c->channels.end();) {
            // An expiry of 0 or less means none. The second itself counts as expired: with
            // expiresAt at 1000 the channel is closed once now is 1000.
            if (it->expiresAt <= 0 || it->expiresAt > now) {
                ++it;
                continue;
            }
            // Copied because phx_close is sent after the erase, when the channel that held the
            // topic is gone.
            const QString topic = it->topic;
            send(c, topic, QStringLiteral("system"),
                 QJsonObject{{QStringLiteral("extension"), QStringLiteral("system")},
                             {QStringLiteral("status"), QStringLiteral("error")},
                             {QStringLiteral("message"),
                              QStringLiteral("InvalidJWTToken: Token has expired")},
                             {QStringLiteral("channel"), topic.mid(9)}},
                 QJsonValue());
            dropChannel(*it);
            // erase gives the next channel, so the loop goes on from there without a step of its
            // own.
            it = c->channels.erase(it);
            send(c, topic, QStringLiteral("phx_close"), {}, QJsonValue());
        }
    }
}

}  // namespace localbase
