/*
 * Reads and writes the signed-in user's row in `profiles` and lists the teams that user belongs
 * to. Each request starts at requireUser(), so a missing session ends it before anything is sent;
 * the id found there then narrows the query or marks the row to write. Rows come back as JSON and
 * ProfileRow::fromJson() turns them into typed fields, while saveAppSettings() goes through
 * save().
 */
#include "services/session/profile_service.h"

#include <QJsonArray>

#include "platform/backend/backend_error.h"

namespace {

// A missing key, a JSON null and a value of another type all become a null string, so a number in
// one of these columns reads as empty.
QString text(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

}  // namespace

ProfileRow ProfileRow::fromJson(const QJsonObject &row) {
    ProfileRow p;
    p.teljesNev = text(row, "teljes_nev");
    p.telefon = text(row, "telefon");
    p.cegnev = text(row, "cegnev");
    p.titulus = text(row, "titulus");
    p.szerep = text(row, "szerep");
    p.defaultPosition = text(row, "default_position");
    p.cim = text(row, "cim");
    p.adoszam = text(row, "adoszam");
    p.bankszamla = text(row, "bankszamla");
    // The stand-in and the hosted service send a numeric column as a number; a text is read too.
    const QJsonValue rate = row.value(QStringLiteral("default_daily_rate"));
    // The number 120.5 and the text "120.5" both give 120.5. An empty or non-numeric text leaves
    // the rate unset, which keeps "no rate" apart from a rate of 0.
    if (rate.isDouble()) {
        p.defaultDailyRate = rate.toDouble();
    } else if (rate.isString()) {
        bool ok = false;
        const double v = rate.toString().toDouble(&ok);
        if (ok) p.defaultDailyRate = v;
    }
    // Null, an array or a plain value leaves appSettings unset; an empty object counts as
    // settings.
    const QJsonValue settings = row.value(QStringLiteral("app_settings"));
    if (settings.isObject()) p.appSettings = settings.toObject();
    return p;
}

const QString &ProfileService::columns() {
    // These names must match the keys read in ProfileRow::fromJson(): a column left out here is
    // not requested, and its field silently stays empty.
    static const QString c = QStringLiteral(
        "teljes_nev,telefon,cegnev,titulus,szerep,default_position,default_daily_rate,cim,adoszam,"
        "bankszamla,app_settings");
    return c;
}

ProfileService::ProfileService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &ProfileService::client() const {
    return backend::requireClient(client_);
}

QString ProfileService::userId() const {
    // client_ turns null by itself when the client is destroyed, and that case reads as nobody
    // signed in.
    return client_ ? client_->auth().currentUser().id : QString();
}

QString ProfileService::email() const {
    return client_ ? client_->auth().currentUser().email : QString();
}

// The empty id is the only sign of a missing session. The callers are coroutines, so the exception
// reaches whoever awaits their task.
QString ProfileService::requireUser() const {
    const QString uid = userId();
    if (uid.isEmpty())
        throw backend::AuthError(0, QStringLiteral("session_not_found"),
                                 QStringLiteral("Nincs bejelentkezett felhasználó."));
    return uid;
}

QCoro::Task<std::optional<ProfileRow>> ProfileService::fetch() {
    const QString uid = requireUser();
    const std::optional<QJsonObject> row = co_await client()
                                               .from(QStringLiteral("profiles"))
                                               .select(columns())
                                               .eq(QStringLiteral("id"), uid)
                                               .limit(1)
                                               .maybeSingle();
    if (!row) co_return std::nullopt;
    co_return ProfileRow::fromJson(*row);
}

// `columns` is taken by value because the coroutine changes it and still needs it after the
// caller's expression has ended.
QCoro::Task<> ProfileService::save(QJsonObject columns) {
    // The caller's own row, whatever the columns say.
    columns.insert(QStringLiteral("id"), requireUser());
    co_await client().from(QStringLiteral("profiles")).upsert(columns, QStringLiteral("id")).execute();
}

QCoro::Task<QList<ProfileMembership>> ProfileService::memberships() {
    const QString uid = requireUser();
    // Rows with the same created_at are ordered by team_id, so the list does not change its order
    // between reads.
    const QJsonArray rows = co_await client()
                                .from(QStringLiteral("team_members"))
                                .select(QStringLiteral("szerep,teams(nev)"))
                                .eq(QStringLiteral("user_id"), uid)
                                .order(QStringLiteral("created_at"))
                                .order(QStringLiteral("team_id"))
                                .rows();
    QList<ProfileMembership> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        ProfileMembership m;
        m.szerep = row.value(QStringLiteral("szerep")).toString();
        // When no team is joined, each step of the chain falls back to an empty value and the name
        // becomes "".
        m.teamName = row.value(QStringLiteral("teams")).toObject().value(QStringLiteral("nev")).toString();
        out << m;
    }
    co_return out;
}

QCoro::Task<> ProfileService::saveAppSettings(QJsonObject snapshot) {
    QJsonObject columns;
    columns.insert(QStringLiteral("app_settings"), snapshot);
    QCoro::Task<> writing = save(columns);
    co_await writing;
}

QCoro::Task<std::optional<QJsonObject>> ProfileService::fetchAppSettings() {
    const QString uid = requireUser();
    const std::optional<QJsonObject> row = co_await client()
                                               .from(QStringLiteral("profiles"))
                                               .select(QStringLiteral("app_settings"))
                                               .eq(QStringLiteral("id"), uid)
                                               .limit(1)
                                               .maybeSingle();
    if (!row) co_return std::nullopt;
    const QJsonValue v = row->value(QStringLiteral("app_settings"));
    // A stored {} is returned as an empty object, so a caller can tell it from no snapshot.
    if (!v.isObject()) co_return std::nullopt;
    co_return v.toObject();
}
