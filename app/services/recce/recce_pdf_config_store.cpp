/*
 * Keeps the layout settings as one JSON text in two places, a backend row and the local preference
 * store, and settles which of the two counts. apply reads the row, chooses between it and the
 * local copy by comparing the row's update time with the time in the unsent mark, then copies the
 * chosen object into the settings and lays the project's names on top. save writes the local copy
 * and its mark first and removes the mark once the backend has taken the row, so the mark carries
 * an unsent save over to a later apply. The preference keys depend on the team and project current
 * at the call, so both coroutines take them before their first co_await.
 */
#include "services/recce/recce_pdf_config_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/app_paths.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

using backend::BackendClient;

namespace {

const QString kTable = QStringLiteral("team_pdf_config");

QString orX(const std::optional<QString> &id) {
    return id ? *id : QStringLiteral("x");
}

// QJsonDocument writes an array or object at the top level, so the text is wrapped in a
// one-element array and the two brackets are cut off again. The text a"b becomes ["a\"b"] and then
// "a\"b", quotes included and escaping done by Qt.
QByteArray jsonString(const QString &text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// A real as a JSON number that reads back as a real: 22 is written "22.0".
QByteArray jsonReal(double v) {
    // NaN and the infinities have no JSON form. The null written instead counts as missing when
    // read back, so copyInto leaves that field as it was.
    if (!std::isfinite(v)) return QByteArrayLiteral("null");
    // Whole values below 1e15 get exactly one decimal. Fractions and larger values fall through to
    // the shortest digits that read back as the same double, so 0.5 stays 0.5.
    if (v == std::trunc(v) && std::abs(v) < 1e15) return QByteArray::number(v, 'f', 1);
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray jsonBool(bool v) {
    return v ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

// Stops the copy at a value of the wrong type.
struct WrongType {};

// The value of a key, none when it is missing or null.
std::optional<QJsonValue> present(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    // Treating null like a missing key lets the "logo":null that toJsonText writes for no logo
    // pass without stopping the copy.
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return v;
}

// Three outcomes: none for a missing or null key, the text for a string, and WrongType for
// anything else. realAt and flagAt follow the same pattern, and copyInto relies on the throw to
// end its pass.
std::optional<QString> textAt(const QJsonObject &o, const QString &key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isString()) throw WrongType{};
    return v->toString();
}

// Qt reports every JSON number as a double, so both 22 and 22.0 are accepted here.
std::optional<double> realAt(const QJsonObject &o, const QString &key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isDouble()) throw WrongType{};
    return v->toDouble();
}

// Only JSON true and false pass; a stored 0 or 1 is a number and throws WrongType.
std::optional<bool> flagAt(const QJsonObject &o, const QString &key) {
    const auto v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isBool()) throw WrongType{};
    return v->toBool();
}

std::optional<QByteArray> storedText(const QString &key) {
    const auto settings = AppPaths::settings();
    const QVariant v = settings->value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString().toUtf8();
}

// A stored settings text and the object it holds.
struct StoredConfig {
    QJsonObject object;
    // Kept beside the object because an upload sends this text as it stands; writing the object
    // out again would turn 22.0 into 22.
    QByteArray text;
};

// The object of a JSON text, none when the text is not a JSON object.
std::optional<StoredConfig> parsedConfig(const QByteArray &text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return StoredConfig{doc.object(), text};
}

// The local copy, none when absent or not a JSON object.
std::optional<StoredConfig> localCopy() {
    const std::optional<QByteArray> text = storedText(ReccePdfConfigStore::key());
    if (!text) return std::nullopt;
    return parsedConfig(*text);
}

// When the local copy was saved without reaching the backend; none when it is in step.
std::optional<QDateTime> unsentSince() {
    const std::optional<QByteArray> text = storedText(ReccePdfConfigStore::unsentKey());
    if (!text) return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromUtf8(*text), Qt::ISODateWithMs);
    // An unreadable mark still means the copy was never sent, but its age is unknown. The epoch
    // makes it lose to a row with any later update time, while it still wins over a row without
    // one.
    if (!at.isValid()) return QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    return at;
}

// Makes the edit and commits it through the shared preferences save, which reports a store that
// cannot be written or a file the disk cut short (the last good file is kept then); the failure
// is thrown.
void writeSettings(const std::function<void(QSettings &)> &edit) {
    const auto settings = AppPaths::settings();
    edit(*settings);
    // The edit only changes the settings object; this commit decides whether it counts. Throwing
    // here lets save stop before it sends anything and keeps nextExportVersion from returning a
    // number that was not stored.
    if (!AppPaths::commitSettings(*settings))
        throw std::runtime_error("the preference store could not be written");
}

// The same, with failures ignored (apply never reports one).
void writeSettingsQuietly(const std::function<void(QSettings &)> &edit) {
    try {
        writeSettings(edit);
    } catch (...) {
    }
}

// UTC with milliseconds, used for both the unsent mark and the row's updated_at, so that apply can
// compare the two directly.
QString nowUtcIso() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The local copy, marked unsent (with the save time) until the backend has taken it; without a
// team there is no row for it to reach. A failure of the write is thrown.
void storeLocalCopy(const QString &localKey, const QString &markKey, const QString &text,
                    bool markUnsent) {
    const QString savedAt = nowUtcIso();
    // Text and mark change in one edit and one commit, so a failure is reported for both together.
    writeSettings([&](QSettings &s) {
        s.setValue(localKey, text);
        if (markUnsent)
            s.setValue(markKey, savedAt);
        else
            s.remove(markKey);
    });
}

}  // namespace

ReccePdfConfigStore::ReccePdfConfigStore()
    : client_(BackendClient::hasInstance() ? &BackendClient::instance() : nullptr) {}

// The client is not owned. client_ is a QPointer and turns null by itself when the client is
// destroyed, which is why the remote methods test it before use.
ReccePdfConfigStore::ReccePdfConfigStore(BackendClient &client) : client_(&client) {}

// Team t1 without a project gives recce_pdf_cfg_t1_x, so each combination of team and project has
// its own copy and, through unsentKey, its own mark.
QString ReccePdfConfigStore::key() {
    return QStringLiteral("recce_pdf_cfg_") + orX(currentTeamId()) + QLatin1Char('_') +
           orX(pid());
}

QString ReccePdfConfigStore::unsentKey() {
    return key() + QStringLiteral("_unsent");
}

std::optional<QString> ReccePdfConfigStore::pid() {
    return currentProjectId();
}

int ReccePdfConfigStore::nextExportVersion(qint64 recceId) {
    const QString counterKey = QStringLiteral("recce_export_ver_") + QString::number(recceId);
    int next = 0;
    // A missing counter reads as 0 and gives 1; a stored 4 is replaced by 5 and 5 is returned. The
    // edit runs before writeSettings returns, so next is set by the time it is read.
    writeSettings([&](QSettings &s) {
        next = s.value(counterKey, 0).toInt() + 1;
        s.setValue(counterKey, next);
    });
    return next;
}

// Built by hand because QJsonObject would sort the keys and drop the fraction of whole reals. Each
// name here has its counterpart in copyInto; a name added in one place only is either written and
// never restored, or looked for and never found.
QByteArray ReccePdfConfigStore::toJsonText(const RecceePdfConfig &c) {
    QList<QPair<const char *, QByteArray>> members{
        {"companyName", jsonString(c.companyName)},
        {"projectName", jsonString(c.projectName)},
        {"preparedBy", jsonString(c.preparedBy)},
        {"accentHex", jsonString(c.accentHex)},
        {"headerBgHex", jsonString(c.headerBgHex)},
        {"fontFamily", jsonString(c.fontFamily)},
        {"titleSize", jsonReal(c.titleSize)},
        {"bodySize", jsonReal(c.bodySize)},
        {"photoHeight", jsonReal(c.photoHeight)},
        {"cellPadV", jsonReal(c.cellPadV)},
        {"titleBlockPadV", jsonReal(c.titleBlockPadV)},
        {"weatherPadV", jsonReal(c.weatherPadV)},
        {"dayHeaderPadV", jsonReal(c.dayHeaderPadV)},
        {"freeRowPadV", jsonReal(c.freeRowPadV)},
        {"contactsPadV", jsonReal(c.contactsPadV)},
        {"borderWidth", jsonReal(c.borderWidth)},
        {"headerBorderWidth", jsonReal(c.headerBorderWidth)},
        {"colTime", jsonReal(c.colTime)},
        {"colName", jsonReal(c.colName)},
        {"colScene", jsonReal(c.colScene)},
        {"colAddress", jsonReal(c.colAddress)},
        {"colPhoto", jsonReal(c.colPhoto)},
        {"notesRow", jsonBool(c.notesRow)},
        {"showTime", jsonBool(c.showTime)},
        {"showStatus", jsonBool(c.showStatus)},
        {"showTravel", jsonBool(c.showTravel)},
        {"showScene", jsonBool(c.showScene)},
        {"showAddress", jsonBool(c.showAddress)},
        {"includeImages", jsonBool(c.includeImages)},
        {"includeSunWeather", jsonBool(c.includeSunWeather)},
        {"includeContacts", jsonBool(c.includeContacts)},
        {"logo", c.logo ? jsonString(QString::fromLatin1(c.logo->toBase64()))
                        : QByteArrayLiteral("null")},
    };
    QByteArray out = "{";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        out += '"';
        // Names go in without escaping, so they have to stay plain ASCII without quotes or
        // backslashes. The values arrive as finished JSON.
        out += members[i].first;
        out += "\":";
        out += members[i].second;
    }
    out += '}';
    return out;
}

// The *At helpers throw WrongType and the catch at the end swallows it, so fields already copied
// keep their new values and later ones keep the caller's. Text under "bodySize", for example,
// leaves titleSize copied but photoHeight and all that follows untouched. The order of the blocks
// is therefore part of the behaviour.
void ReccePdfConfigStore::copyInto(RecceePdfConfig &c, const QJsonObject &o) {
    try {
        // Both names are read before either is assigned, so a wrong type in projectName leaves
        // companyName alone too. Empty names are skipped and the caller's stay.
        const auto company = textAt(o, QStringLiteral("companyName"));
        const auto project = textAt(o, QStringLiteral("projectName"));
        if (company && !company->isEmpty()) c.companyName = *company;
        if (project && !project->isEmpty()) c.projectName = *project;

        const std::pair<const char *, QString *> texts[] = {{"preparedBy", &c.preparedBy},
                                                            {"accentHex", &c.accentHex},
                                                            {"headerBgHex", &c.headerBgHex},
                                                            {"fontFamily", &c.fontFamily}};
        // Unlike the two names above, an empty string is a value here and overwrites the field.
        for (const auto &[name, field] : texts)
            if (const auto v = textAt(o, QLatin1String(name))) *field = *v;

        const std::pair<const char *, double *> sizes[] = {{"titleSize", &c.titleSize},
                                                           {"bodySize", &c.bodySize},
                                                           {"photoHeight", &c.photoHeight},
                                                           {"cellPadV", &c.cellPadV}};
        for (const auto &[name, field] : sizes)
            if (const auto v = realAt(o, QLatin1String(name))) *field = *v;

        const std::pair<const char *, double *> pads[] = {{"titleBlockPadV", &c.titleBlockPadV},
                                                          {"weatherPadV", &c.weatherPadV},
                                                          {"dayHeaderPadV", &c.dayHeaderPadV},
                                                          {"freeRowPadV", &c.freeRowPadV}};
        // Each pad takes its own key first, then "headerPadV", and otherwise stays as it is. With
        // headerPadV 6 and weatherPadV 3, the weather pad becomes 3 and the other three become 6.
        // A pad stored as null also falls back to the older key.
        for (const auto &[name, field] : pads) {
            if (const auto v = realAt(o, QLatin1String(name)))
                *field = *v;
            else if (const auto old = realAt(o, QStringLiteral("headerPadV")))
                *field = *old;
        }

        const std::pair<const char *, double *> reals[] = {
            {"contactsPadV", &c.contactsPadV}, {"borderWidth", &c.borderWidth},
            {"headerBorderWidth", &c.headerBorderWidth}, {"colTime", &c.colTime},
            {"colName", &c.colName}, {"colScene", &c.colScene},
            {"colAddress", &c.colAddress}, {"colPhoto", &c.colPhoto}};
        for (const auto &[name, field] : reals)
            if (const auto v = realAt(o, QLatin1String(name))) *field = *v;

        const std::pair<const char *, bool *> flags[] = {
            {"notesRow", &c.notesRow}, {"showTime", &c.showTime},
            {"showStatus", &c.showStatus}, {"showTravel", &c.showTravel},
            {"showScene", &c.showScene}, {"showAddress", &c.showAddress},
            {"includeImages", &c.includeImages}, {"includeSunWeather", &c.includeSunWeather},
            {"includeContacts", &c.includeContacts}};
        // The condition tests whether a value is present, not the value itself, so a stored false
        // does switch a flag off.
        for (const auto &[name, field] : flags)
            if (const auto v = flagAt(o, QLatin1String(name))) *field = *v;

        if (const auto logo = textAt(o, QStringLiteral("logo")); logo && !logo->isEmpty()) {
            const auto decoded = QByteArray::fromBase64Encoding(
                logo->toLatin1(),
                QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
            // toLatin1 cannot represent every character, so the original text is checked
            // separately. Non-ASCII characters or broken Base64 count as a wrong type and keep the
            // previous logo; since the logo comes last, nothing else is lost.
            bool ascii = true;
            for (const QChar ch : *logo) ascii = ascii && ch.unicode() < 128;
            if (!decoded || !ascii) throw WrongType{};
            c.logo = *decoded;
        }
    } catch (const WrongType &) {
    }
}

// Has to run after copyInto, because the project's names are meant to replace the stored ones.
void ReccePdfConfigStore::applyProject(RecceePdfConfig &c) {
    const std::optional<Project> &project = currentProject().value();
    if (!project) return;
    QStringList lines;
    // Absent and blank parts are dropped before joining, so "A", " " and "B" give two lines, A and
    // B, with no gap. If nothing remains, companyName is left alone.
    for (const std::optional<QString> &part : {project->cegnev, project->cegcim, project->adoszam}) {
        if (!part) continue;
        const QString t = part->trimmed();
        if (!t.isEmpty()) lines << t;
    }
    if (!lines.isEmpty()) c.companyName = lines.join(QLatin1Char('\n'));
    const QString title = project->nev.trimmed();
    if (!title.isEmpty()) c.projectName = title;
}

namespace {

// Arguments are taken by value so that they live in the coroutine across the await. A client that
// has gone throws, which fetchRemote turns into a failed read.
QCoro::Task<std::optional<QJsonObject>> readRow(QPointer<BackendClient> client, QString team,
                                                std::optional<QString> projectId) {
    if (!client) throw std::runtime_error("the backend client is gone");
    backend::Query q = client->from(kTable).select(QStringLiteral("config, updated_at"));
    q.eq(QStringLiteral("team_id"), team);
    // In SQL nothing equals NULL, so the team-wide row has to be found with an "is null" filter
    // instead of eq.
    if (projectId)
        q.eq(QStringLiteral("project_id"), *projectId);
    else
        q.isFilter(QStringLiteral("project_id"), QJsonValue::Null);
    std::optional<QJsonObject> row = co_await q.maybeSingle();
    co_return row;
}

// A failure leaves the mark behind. save takes the mark's time before the time it sends with the
// row, so as long as the clock runs forward and the row keeps that time, a leftover mark does not
// outrank the row.
void removeMark(const QString &markKey) {
    writeSettingsQuietly([markKey](QSettings &s) { s.remove(markKey); });
}

// The row's text becomes the local copy as it is.
void keepLocally(const QString &localKey, const QString &markKey, const QByteArray &config) {
    const QString text = QString::fromUtf8(config);
    writeSettingsQuietly([localKey, markKey, text](QSettings &s) {
        s.setValue(localKey, text);
        s.remove(markKey);
    });
}

}  // namespace

QCoro::Task<ReccePdfConfigStore::RemoteRead> ReccePdfConfigStore::fetchRemote() {
    RemoteRead out;
    const std::optional<QString> team = currentTeamId();
    const std::optional<QString> project = pid();
    if (!team || !client_) co_return out;
    std::optional<QJsonObject> row;
    bool failed = false;
    try {
        row = co_await readRow(client_, *team, project);
        // The team-wide row is tried only when the project's read succeeded and found nothing. If
        // this second read throws, the whole fetch counts as failed.
        if (!row && project) row = co_await readRow(client_, *team, std::nullopt);
    } catch (...) {
        failed = true;  // no connection, several rows, a refusal
    }
    // A failed read must stay distinct from "no row": apply uploads the local copy only when the
    // backend answered.
    if (failed) co_return out;
    out.answered = true;
    if (row) {
        // The column holds the settings' object; a row that holds its text still reads.
        const QJsonValue config = row->value(QStringLiteral("config"));
        // Stays none when config is neither an object nor the text of one. The result is then
        // answered without a config, which apply handles like a missing row.
        std::optional<StoredConfig> stored;
        if (config.isString()) {
            stored = parsedConfig(config.toString().toUtf8());
        } else if (config.isObject()) {
            // Its text in the program's own form, so that the local copy (and a later upload
            // of it) keeps whole reals as reals (Qt's reader gives 22.0 back as 22).
            RecceePdfConfig read{QString(), QString()};
            copyInto(read, config.toObject());
            stored = StoredConfig{config.toObject(), toJsonText(read)};
        }
        if (stored) {
            out.config = stored->object;
            out.text = stored->text;
            // An unreadable time leaves updatedAt empty, and apply then prefers any unsent local
            // copy.
            const auto at = parseIsoDateTime(row->value(QStringLiteral("updated_at")).toString());
            if (at) out.updatedAt = *at;
        }
    }
    co_return out;
}

QCoro::Task<bool> ReccePdfConfigStore::saveRemote(QByteArray text) {
    const std::optional<QString> team = currentTeamId();
    if (!team || !client_) co_return false;
    const std::optional<QString> project = pid();
    QJsonObject row;
    row.insert(QStringLiteral("team_id"), *team);
    row.insert(QStringLiteral("project_id"),
               project ? QJsonValue(*project) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("updated_at"), nowUtcIso());
    // The settings go as an object, in their own text: Qt's writer would write the real 22.0
    // as 22, and the column keeps numbers as they are written.
    QByteArray body = QJsonDocument(row).toJson(QJsonDocument::Compact);
    // Removes the closing brace so that the settings can be spliced in as the last member:
    // {"team_id":"t1"} becomes {"team_id":"t1","config":{...}}. The text is not checked here, so
    // it has to be a complete JSON object already.
    body.chop(1);
    body += QByteArrayLiteral(",\"config\":") + text + '}';
    backend::HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    // on_conflict together with the merge-duplicates preference below makes this POST an upsert:
    // an existing row with the same team and project is updated instead of rejected.
    request.url = client_->serviceUrl(QStringLiteral("/rest/v1/") + kTable,
                                      QByteArrayLiteral("on_conflict=team_id,project_id"));
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    request.headers.append(
        {QByteArrayLiteral("Prefer"), QByteArrayLiteral("return=minimal,resolution=merge-duplicates")});
    request.body = body;
    // Failures come back as false, not as exceptions: apply carries on with the settings it has,
    // and save reports BackendFailed with the mark still in place.
    bool ok = true;
    try {
        co_await client_->sendRest(std::move(request));
    } catch (...) {
        ok = false;
    }
    co_return ok;
}

QCoro::Task<RecceePdfConfig> ReccePdfConfigStore::apply(RecceePdfConfig cfg) {
    // The keys are fixed before anything is awaited; nothing is uploaded when the team or
    // project changed meanwhile, so one project's copy never becomes another's row.
    const QString localKey = key();
    const QString markKey = unsentKey();
    const RemoteRead remote = co_await fetchRemote();
    const bool sameScope = key() == localKey;
    std::optional<StoredConfig> use;
    bool upload = false;
    if (!remote.answered || !remote.config) {
        use = localCopy();
        if (!use) co_return cfg;  // nothing stored anywhere: the object stays as it came
        // Only a backend that answered and has no row gets the local copy; after a failed
        // read the copy serves this call alone.
        upload = remote.answered && sameScope;
    } else {
        const std::optional<QDateTime> unsent = unsentSince();
        // Without a mark the local copy is not even read, since it is then in step with the
        // backend or older than the row.
        const std::optional<StoredConfig> local = unsent ? localCopy() : std::nullopt;
        // A mark of 10:05 beats a row of 10:00 and the local copy is used; at equal times the row
        // wins.
        if (local && (!remote.updatedAt || *unsent > *remote.updatedAt)) {
            // A save that never reached the backend, newer than the row.
            use = local;
            upload = sameScope;
        } else {
            use = StoredConfig{*remote.config, remote.text};
            if (sameScope) keepLocally(localKey, markKey, remote.text);
        }
    }
    if (upload) {
        // saveRemote reads the team and project itself. Nothing is awaited between the sameScope
        // check and this call, so it addresses the scope that was checked.
        const bool sent = co_await saveRemote(use->text);
        if (sent) removeMark(markKey);
    }
    // Copies onto the object handed in, so keys the stored object lacks keep the caller's values.
    copyInto(cfg, use->object);
    applyProject(cfg);
    co_return cfg;
}

QCoro::Task<ReccePdfConfigStore::SaveResult> ReccePdfConfigStore::save(RecceePdfConfig cfg) {
    const QByteArray text = toJsonText(cfg);
    const QString localKey = key();
    // Taken before the upload is awaited, so the mark removed afterwards belongs to the project
    // that was saved even if another one has become current.
    const QString markKey = unsentKey();
    const bool hasTeam = currentTeamId().has_value();
    storeLocalCopy(localKey, markKey, QString::fromUtf8(text), hasTeam);
    if (!hasTeam) co_return SaveResult::LocalOnly;
    const bool sent = co_await saveRemote(text);
    if (!sent) co_return SaveResult::BackendFailed;
    removeMark(markKey);
    co_return SaveResult::Saved;
}
