#include "services/budget/budget_version_service.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {

const QString kTable = QStringLiteral("budget_versions");

void projectFilter(backend::Query &query) {
    if (const auto project = currentProjectId()) query.eq(QStringLiteral("project_id"), *project);
}

QString textOf(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return QString();
    if (v.isString()) return v.toString();
    return v.toVariant().toString();
}

}  // namespace

BudgetVersionService::BudgetVersionService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &BudgetVersionService::client() const {
    return backend::requireClient(client_);
}

QStringList BudgetVersionService::moduleTables(const QString &module) {
    if (module == QLatin1String("loc")) return {QStringLiteral("budget_items")};
    if (module == QLatin1String("secu"))
        return {QStringLiteral("security_params"), QStringLiteral("security_locations"),
                QStringLiteral("security_fees")};
    if (module == QLatin1String("team"))
        return {QStringLiteral("budget_team"), QStringLiteral("budget_phases")};
    if (module == QLatin1String("top")) return {QStringLiteral("budget_extras")};
    return {};
}

bool BudgetVersionService::isAutomaticName(const QString &nev) {
    const QString n = nev.trimmed();
    if (n.isEmpty() || n == QLatin1String("Main budget") || n == QStringLiteral("Fő budget") ||
        n == QLatin1String("V$kov"))
        return true;
    static const QRegularExpression label(QStringLiteral("^V\\d+[a-z]?$"));
    return label.match(n).hasMatch();
}

QString BudgetVersionService::newDocName(const QDate &today) {
    return kestrova::tr(QStringLiteral("Új budget")) + QLatin1Char(' ') +
           today.toString(QStringLiteral("MM.dd.")) ;
}

QCoro::Task<int> BudgetVersionService::nextMajor(QString module) {
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("version_major"))
        .eq(QStringLiteral("status"), QStringLiteral("closed"))
        .inFilter(QStringLiteral("module"), QJsonArray{module, QStringLiteral("all")});
    projectFilter(query);
    query.order(QStringLiteral("version_major"), backend::Order::Descending, backend::Nulls::Last)
        .limit(1);
    const QJsonArray rows = co_await query.rows();
    if (rows.isEmpty()) co_return 1;
    co_return int(rows.first().toObject().value(QStringLiteral("version_major")).toInteger(0)) + 1;
}

QCoro::Task<std::optional<QString>> BudgetVersionService::labelOf(std::optional<qint64> id) {
    if (!id) co_return std::nullopt;
    try {
        backend::Query query = client().from(kTable);
        query.select(QStringLiteral("version_major, version_suffix"))
            .eq(QStringLiteral("id"), *id)
            .limit(1);
        const QJsonArray rows = co_await query.rows();
        if (rows.isEmpty()) co_return std::nullopt;
        const QJsonObject row = rows.first().toObject();
        co_return QStringLiteral("V") +
            QString::number(row.value(QStringLiteral("version_major")).toInteger(0)) +
            textOf(row.value(QStringLiteral("version_suffix")));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> BudgetVersionService::renameFoToNext(QString module) {
    try {
        backend::Query query = client().from(kTable);
        query.select(QStringLiteral("id, nev"))
            .eq(QStringLiteral("status"), QStringLiteral("draft"))
            .eq(QStringLiteral("module"), module)
            .eq(QStringLiteral("fo"), true);
        projectFilter(query);
        query.limit(1);
        const QJsonArray rows = co_await query.rows();
        if (rows.isEmpty()) co_return;
        const QJsonObject row = rows.first().toObject();
        const QString nev = textOf(row.value(QStringLiteral("nev"))).trimmed();
        if (!isAutomaticName(nev)) co_return;
        const QString target = QStringLiteral("V") + QString::number(co_await nextMajor(module));
        if (nev == target) co_return;
        QJsonObject patch;
        patch.insert(QStringLiteral("nev"), target);
        backend::Query update = client().from(kTable);
        update.update(patch).eq(QStringLiteral("id"), row.value(QStringLiteral("id")));
        co_await update.execute();
    } catch (...) {
        // The automatic name waits for the next listing.
    }
}

QCoro::Task<QList<BudgetDoc>> BudgetVersionService::listDocs(QString module) {
    co_await renameFoToNext(module);
    backend::Query query = client().from(kTable);
    query.select(QStringLiteral("id, nev, fo, nyitva, based_on_version_id"))
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    projectFilter(query);
    query.order(QStringLiteral("id"));
    const QJsonArray rows = co_await query.rows();
    QList<BudgetDoc> docs;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        BudgetDoc d;
        d.id = row.value(QStringLiteral("id")).toInteger();
        d.nev = textOf(row.value(QStringLiteral("nev")));
        d.fo = row.value(QStringLiteral("fo")).toBool(false);
        const QJsonValue open = row.value(QStringLiteral("nyitva"));
        d.nyitva = !(open.isBool() && !open.toBool());
        const QJsonValue based = row.value(QStringLiteral("based_on_version_id"));
        if (based.isDouble()) d.basedOnLabel = co_await labelOf(based.toInteger());
        docs.append(d);
    }
    std::stable_sort(docs.begin(), docs.end(), [](const BudgetDoc &a, const BudgetDoc &b) {
        if (a.fo != b.fo) return a.fo;
        return a.id < b.id;
    });
    co_return docs;
}

QCoro::Task<qint64> BudgetVersionService::createDoc(QString module, std::optional<QString> nev) {
    const QString name = nev && !nev->trimmed().isEmpty() ? nev->trimmed()
                                                          : newDocName(QDate::currentDate());
    QJsonObject row;
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue(QJsonValue::Null));
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), name);
    row.insert(QStringLiteral("status"), QStringLiteral("draft"));
    row.insert(QStringLiteral("module"), module);
    row.insert(QStringLiteral("version_major"), 0);
    row.insert(QStringLiteral("snapshot"), QJsonObject());
    row.insert(QStringLiteral("fo"), false);
    row.insert(QStringLiteral("nyitva"), true);
    backend::Query insert = client().from(kTable);
    insert.insert(row).select(QStringLiteral("id"));
    const QJsonObject created = co_await insert.single();
    co_return created.value(QStringLiteral("id")).toInteger();
}

QCoro::Task<> BudgetVersionService::renameDoc(qint64 id, QString nev) {
    QJsonObject patch;
    patch.insert(QStringLiteral("nev"), nev.trimmed());
    backend::Query update = client().from(kTable);
    update.update(patch).eq(QStringLiteral("id"), id);
    co_await update.execute();
}

QCoro::Task<> BudgetVersionService::setFoDoc(QString module, qint64 id) {
    QJsonObject off;
    off.insert(QStringLiteral("fo"), false);
    backend::Query clear = client().from(kTable);
    clear.update(off)
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    projectFilter(clear);
    co_await clear.execute();
    QJsonObject on;
    on.insert(QStringLiteral("fo"), true);
    backend::Query set = client().from(kTable);
    set.update(on).eq(QStringLiteral("id"), id);
    co_await set.execute();
}

QCoro::Task<> BudgetVersionService::setDocOpen(qint64 id, bool open) {
    QJsonObject patch;
    patch.insert(QStringLiteral("nyitva"), open);
    backend::Query update = client().from(kTable);
    update.update(patch).eq(QStringLiteral("id"), id);
    co_await update.execute();
}

QCoro::Task<> BudgetVersionService::deleteDoc(qint64 id) {
    backend::BackendClient &c = client();
    try {
        backend::Query places = c.from(QStringLiteral("security_locations"));
        places.select(QStringLiteral("id")).eq(QStringLiteral("draft_id"), id);
        const QJsonArray rows = co_await places.rows();
        QJsonArray ids;
        for (const QJsonValue &v : rows) ids.append(v.toObject().value(QStringLiteral("id")));
        if (!ids.isEmpty()) {
            backend::Query lines = c.from(QStringLiteral("security_lines"));
            lines.deleteRows().inFilter(QStringLiteral("sec_location_id"), ids);
            co_await lines.execute();
        }
    } catch (...) {
    }
    const QStringList tables{QStringLiteral("budget_items"),   QStringLiteral("security_params"),
                             QStringLiteral("security_locations"), QStringLiteral("security_fees"),
                             QStringLiteral("budget_team"),    QStringLiteral("budget_phases"),
                             QStringLiteral("budget_extras")};
    for (const QString &table : tables) {
        try {
            backend::Query del = c.from(table);
            del.deleteRows().eq(QStringLiteral("draft_id"), id);
            co_await del.execute();
        } catch (...) {
        }
    }
    // The backend's references remove whatever is left of the document's rows with its row.
    backend::Query doc = c.from(kTable);
    doc.deleteRows().eq(QStringLiteral("id"), id);
    co_await doc.execute();
}

QCoro::Task<BudgetVersion> BudgetVersionService::ensureDraft(QString module) {
    backend::BackendClient &c = client();
    backend::Query query = c.from(kTable);
    query.select(QStringLiteral("id, version_major, version_suffix, based_on_version_id"))
        .eq(QStringLiteral("status"), QStringLiteral("draft"))
        .eq(QStringLiteral("module"), module);
    projectFilter(query);
    query.limit(1);
    const QJsonArray rows = co_await query.rows();
    BudgetVersion v;
    if (!rows.isEmpty()) {
        const QJsonObject row = rows.first().toObject();
        v.id = row.value(QStringLiteral("id")).toInteger();
        const QJsonValue major = row.value(QStringLiteral("version_major"));
        v.versionMajor = major.isDouble() ? int(major.toInteger()) : 1;
        const QJsonValue suffix = row.value(QStringLiteral("version_suffix"));
        if (suffix.isString()) v.versionSuffix = suffix.toString();
        const QJsonValue based = row.value(QStringLiteral("based_on_version_id"));
        if (based.isDouble()) v.basedOnLabel = co_await labelOf(based.toInteger());
        co_return v;
    }
    const int n = co_await nextMajor(module);
    QJsonObject row;
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue(QJsonValue::Null));
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), QStringLiteral("V") + QString::number(n));
    row.insert(QStringLiteral("status"), QStringLiteral("draft"));
    row.insert(QStringLiteral("module"), module);
    row.insert(QStringLiteral("version_major"), n);
    row.insert(QStringLiteral("snapshot"), QJsonObject());
    backend::Query insert = c.from(kTable);
    insert.insert(row).select(QStringLiteral("id"));
    const QJsonObject created = co_await insert.single();
    v.id = created.value(QStringLiteral("id")).toInteger();
    v.versionMajor = n;
    co_return v;
}

QCoro::Task<std::optional<int>> BudgetVersionService::adoptRows(QString module, qint64 draft) {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return std::nullopt;
    backend::BackendClient &c = client();
    try {
        QJsonObject args;
        args.insert(QStringLiteral("p_project"), *project);
        args.insert(QStringLiteral("p_module"), module);
        args.insert(QStringLiteral("p_draft"), draft);
        backend::Query call = c.rpc(QStringLiteral("budget_adopt_rows"), args);
        const QJsonValue n = co_await call.value();
        co_return n.isDouble() ? std::optional<int>(int(n.toInteger())) : std::nullopt;
    } catch (const backend::QueryError &e) {
        if (!e.isMissingProcedure()) throw;
    }
    // A backend without the procedure: one filtered update per table of the module.
    int adopted = 0;
    QJsonObject patch;
    patch.insert(QStringLiteral("draft_id"), draft);
    for (const QString &table : moduleTables(module)) {
        backend::Query update = c.from(table);
        update.update(patch)
            .eq(QStringLiteral("project_id"), *project)
            .isFilter(QStringLiteral("draft_id"), QJsonValue::Null)
            .select(QStringLiteral("id"));
        adopted += int((co_await update.rows()).size());
    }
    co_return adopted;
}
