/*
 * Reads a stored budget version into the record a read-only viewer shows, publishes versions as
 * web pages behind random tokens, and packs the arguments a viewer window starts with. loadData
 * and share each fetch the version's row and add details of the current project. A public link is
 * one budget_share row, which share inserts, shares lists and revoke deletes by its id. For a
 * location snapshot, locationSheets builds the map once and sheetOf then places each line with it.
 * The argument text goes from encodeViewerArgs to writeViewerArgsFile, and isViewerArgsFile
 * recognises the resulting path by its name and folder.
 */
#include "services/budget/budget_version_viewer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <QRandomGenerator>

#include "core/app_paths.h"
#include "core/config.h"
#include "services/budget/budget_share_page.h"
#include "platform/backend/backend_client.h"
#include "platform/files/kept_file.h"
#include "services/session/project_context.h"

namespace BudgetVersionViewer {

double projektFxRateBiztos() {
    const std::optional<Project> p = currentProject().value();
    // A missing rate and one of zero or below are treated alike, so callers can count on a result
    // above 0.
    if (p && p->fxRate && *p->fxRate > 0) return *p->fxRate;
    return 400;
}

QString datum(const QJsonValue &closedAt) {
    if (!closedAt.isString()) return QString();
    QString text = closedAt.toString().trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) {
        // Fraction digits past the third are cut before the second try: "10:20:30.123456+00:00"
        // becomes "10:20:30.123+00:00". The time zone after the fraction stays in place.
        static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
        text.replace(fraction, QStringLiteral("\\1"));
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!t.isValid()) return QString();
    // The change to local time comes before the date is taken, because the day can differ: 23:30
    // UTC is already the next day one hour further east.
    return t.toLocalTime().date().toString(QStringLiteral("yyyy. MM. dd."));
}

// The version and module are taken by value so the coroutine keeps its own copies across co_await.
// The client is a reference and has to outlive the task.
QCoro::Task<BudgetVersionData> loadData(backend::BackendClient &client, BudgetVersion version,
                                        QString module) {
    backend::Query query = client.from(QStringLiteral("budget_versions"));
    query
        .select(QStringLiteral("snapshot, nev, custom_name, note, stage, kikuldve, "
                               "kikuldott_verzio, closed_at, module"))
        .eq(QStringLiteral("id"), version.id);
    const QJsonObject row = co_await query.single();
    BudgetVersionData d;
    d.versionId = version.id;
    const QString rowModule = row.value(QStringLiteral("module")).toString();
    // A row without a module is treated like one for "all": both take the caller's module.
    d.module = rowModule.isEmpty() || rowModule == QLatin1String("all") ? module : rowModule;
    const QString custom = row.value(QStringLiteral("custom_name")).toString().trimmed();
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    // The custom name is trimmed first, so one of spaces alone counts as none. The label is
    // reached only when nev is no string, as with a null column.
    d.cim = !custom.isEmpty() ? custom : nev.isString() ? nev.toString() : version.label();
    d.label = version.label();
    d.kikuldve = row.value(QStringLiteral("kikuldve")).isBool() &&
                 row.value(QStringLiteral("kikuldve")).toBool();
    const QJsonValue sent = row.value(QStringLiteral("kikuldott_verzio"));
    // A null here leaves the record's own default in place instead of writing a 0 that would read
    // as a version number.
    if (sent.isDouble()) d.kikuldottVerzio = int(sent.toInteger());
    d.stage = row.value(QStringLiteral("stage")).toString();
    d.datum = datum(row.value(QStringLiteral("closed_at")));
    const std::optional<Project> project = currentProject().value();
    d.projekt = project ? project->nev : QString();
    d.fxRate = projektFxRateBiztos();
    d.fxCurrency = project && project->fxCurrency && !project->fxCurrency->isEmpty()
                       ? *project->fxCurrency
                       : QStringLiteral("EUR");
    // A snapshot that is no JSON object gives an empty one, so the record is still returned.
    d.snapshot = row.value(QStringLiteral("snapshot")).toObject();
    co_return d;
}

QString newToken() {
    static const char digits[] = "0123456789abcdef";
    QString token;
    // bounded(16) gives 0 to 15, one index for each digit. At 4 bits a digit, 24 digits carry 96
    // random bits.
    for (int i = 0; i < 24; ++i) token += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    return token;
}

QString shareUrl(const QString &token) {
    // Trailing slashes are removed, so a configured address with or without them gets exactly one
    // slash before "share".
    QString base = AppConfig::webPublicAddress();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/share/budget.html?t=") + token;
}

// The page is rendered once and stored as finished HTML, so a link serves the state at the time of
// sharing. Each call makes a new token and a new row, so links to the same version can be revoked
// separately.
QCoro::Task<QString> share(backend::BackendClient &client, BudgetVersion version, QString module) {
    backend::Query read = client.from(QStringLiteral("budget_versions"));
    read.select(QStringLiteral("snapshot, nev, custom_name, note, stage, kikuldve, "
                               "kikuldott_verzio, closed_at, module"))
        .eq(QStringLiteral("id"), version.id);
    const QJsonObject row = co_await read.single();
    // The project is copied once after the await, so the name on the page and the stored
    // project_id belong to the same project even if the current one changes during the insert.
    const std::optional<Project> project = currentProject().value();
    const QString page = BudgetSharePage::html(version, module, row,
                                               row.value(QStringLiteral("snapshot")).toObject(),
                                               project ? project->nev : QString());
    const QString token = newToken();
    QJsonObject insert;
    insert.insert(QStringLiteral("token"), token);
    insert.insert(QStringLiteral("html"), page);
    const QJsonValue custom = row.value(QStringLiteral("custom_name"));
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    insert.insert(QStringLiteral("cim"), custom.isString() ? custom.toString()
                                         : nev.isString()  ? nev.toString()
                                                           : version.label());
    insert.insert(QStringLiteral("version_id"), version.id);
    insert.insert(QStringLiteral("module"), module);
    if (project) insert.insert(QStringLiteral("project_id"), project->id);
    backend::Query store = client.from(QStringLiteral("budget_share"));
    store.insert(insert);
    // The link is built only after the store has been awaited, so the caller does not get it
    // before the insert has finished.
    co_await store.execute();
    co_return shareUrl(token);
}

QCoro::Task<QList<BudgetShareLink>> shares(backend::BackendClient &client, qint64 versionId,
                                           QString module) {
    backend::Query query = client.from(QStringLiteral("budget_share"));
    // The html column is left out, so listing the links does not load every stored page.
    query.select(QStringLiteral("id, token, created_at"))
        .eq(QStringLiteral("version_id"), versionId)
        .eq(QStringLiteral("module"), module)
        .order(QStringLiteral("id"), backend::Order::Descending);
    const QJsonArray rows = co_await query.rows();
    QList<BudgetShareLink> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject r = v.toObject();
        BudgetShareLink link;
        link.id = r.value(QStringLiteral("id")).toInteger();
        link.token = r.value(QStringLiteral("token")).toString();
        QString text = r.value(QStringLiteral("created_at")).toString();
        QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!t.isValid()) {
            static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
            text.replace(fraction, QStringLiteral("\\1"));
            t = QDateTime::fromString(text, Qt::ISODateWithMs);
        }
        // A time that does not read leaves createdAt empty, but the link is still listed and can
        // be revoked.
        if (t.isValid()) link.createdAt = t.toLocalTime();
        out.append(link);
    }
    co_return out;
}

QCoro::Task<> revoke(backend::BackendClient &client, qint64 id) {
    backend::Query del = client.from(QStringLiteral("budget_share"));
    // The id filter confines the deletion to one link; without it the request would name no
    // particular row.
    del.deleteRows().eq(QStringLiteral("id"), id);
    co_await del.execute();
}

// A JSON id as text ("12" for 12 and 12.0), empty for null or a missing value.
static QString idText(const QJsonValue &v) {
    // Location names are keyed by text in the snapshot, so a numeric id must become the same
    // digits to find its name.
    if (v.isDouble()) return QString::number(v.toInteger());
    if (v.isString()) return v.toString();
    return QString();
}

QHash<QString, QString> locationSheets(const QJsonObject &snapshot) {
    QHash<QString, QString> out;
    const QJsonValue names = snapshot.value(QLatin1String(kLocationNamesKey));
    // The empty map makes sheetOf fall back to the stored names of the lines.
    if (!names.isObject()) return out;
    const QJsonObject byId = names.toObject();
    QSet<QString> storedName;  // locations whose sheet name is a stored one
    // The location's own name is only provisional until a line with a stored name turns up. If
    // three lines of one location store "", "A" and "B", the first enters the location's name, the
    // second replaces it with "A" and the third is skipped. A location without lines gets no
    // entry.
    for (const QJsonValue &v : snapshot.value(QStringLiteral("budget_items")).toArray()) {
        const QJsonObject line = v.toObject();
        const QString loc = idText(line.value(QStringLiteral("location_id")));
        if (loc.isEmpty() || storedName.contains(loc)) continue;
        const QString stored = line.value(QStringLiteral("lap_nev")).toString().trimmed();
        if (!stored.isEmpty()) {
            out.insert(loc, stored);
            storedName.insert(loc);
        } else if (!out.contains(loc)) {
            const QString own = byId.value(loc).toString().trimmed();
            out.insert(loc, own.isEmpty() ? QStringLiteral("Budget") : own);
        }
    }
    return out;
}

QString sheetOf(const QJsonObject &line, const QHash<QString, QString> &sheets) {
    const QString loc = idText(line.value(QStringLiteral("location_id")));
    if (!loc.isEmpty()) {
        const auto it = sheets.constFind(loc);
        // The location's sheet wins over the line's own stored name, which keeps all lines of a
        // location on one sheet even when their stored names differ.
        if (it != sheets.constEnd()) return *it;
    }
    const QString stored = line.value(QStringLiteral("lap_nev")).toString().trimmed();
    return stored.isEmpty() ? QStringLiteral("Budget") : stored;
}

}  // namespace BudgetVersionViewer

QString BudgetShareLink::url() const {
    return BudgetVersionViewer::shareUrl(token);
}

QString encodeViewerArgs(const BudgetVersionData &data, const QString &lang) {
    QJsonObject args;
    args.insert(QStringLiteral("data"), data.toJson());
    args.insert(QStringLiteral("lang"), lang);
    // The viewer ends once it is hidden and this process has quit.
    args.insert(QStringLiteral("opener"), QCoreApplication::applicationPid());
    return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
}

namespace {

// The pattern in isViewerArgsFile spells out this prefix and suffix again, so a change here has to
// be made there too.
const QString kPrefix = QStringLiteral("budget_viewer_");
const QString kSuffix = QStringLiteral(".json");

}  // namespace

std::optional<QString> writeViewerArgsFile(const QString &text) {
    // A fresh UUID for each call keeps two viewer windows from sharing a file. Without braces it
    // has the 8-4-4-4-12 form of lowercase hexadecimal digits that isViewerArgsFile expects.
    const QString path = QDir(AppPaths::tempDir())
                             .filePath(kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                       kSuffix);
    if (!kept_file::writeAtomically(path, text.toUtf8())) return std::nullopt;
    return path;
}

bool isViewerArgsFile(const QString &path) {
    const QFileInfo info(path);
    static const QRegularExpression name(QStringLiteral(
        "^budget_viewer_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.json$"));
    // Both the name and the folder must match. canonicalPath resolves symbolic links and "..", so
    // the folders compare equal however the path was spelled.
    return name.match(info.fileName()).hasMatch() &&
           QDir(info.absolutePath()).canonicalPath() == QDir(AppPaths::tempDir()).canonicalPath();
}
