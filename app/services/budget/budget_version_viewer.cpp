#include "services/budget/budget_version_viewer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "platform/files/kept_file.h"
#include "services/session/project_context.h"

namespace BudgetVersionViewer {

double projektFxRateBiztos() {
    const std::optional<Project> p = currentProject().value();
    if (p && p->fxRate && *p->fxRate > 0) return *p->fxRate;
    return 400;
}

QString datum(const QJsonValue &closedAt) {
    if (!closedAt.isString()) return QString();
    QString text = closedAt.toString().trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) {
        static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
        text.replace(fraction, QStringLiteral("\\1"));
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!t.isValid()) return QString();
    return t.toLocalTime().date().toString(QStringLiteral("yyyy. MM. dd."));
}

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
    d.module = rowModule.isEmpty() || rowModule == QLatin1String("all") ? module : rowModule;
    const QString custom = row.value(QStringLiteral("custom_name")).toString().trimmed();
    const QJsonValue nev = row.value(QStringLiteral("nev"));
    d.cim = !custom.isEmpty() ? custom : nev.isString() ? nev.toString() : version.label();
    d.label = version.label();
    d.kikuldve = row.value(QStringLiteral("kikuldve")).isBool() &&
                 row.value(QStringLiteral("kikuldve")).toBool();
    const QJsonValue sent = row.value(QStringLiteral("kikuldott_verzio"));
    if (sent.isDouble()) d.kikuldottVerzio = int(sent.toInteger());
    d.stage = row.value(QStringLiteral("stage")).toString();
    d.datum = datum(row.value(QStringLiteral("closed_at")));
    const std::optional<Project> project = currentProject().value();
    d.projekt = project ? project->nev : QString();
    d.fxRate = projektFxRateBiztos();
    d.fxCurrency = project && project->fxCurrency && !project->fxCurrency->isEmpty()
                       ? *project->fxCurrency
                       : QStringLiteral("EUR");
    d.snapshot = row.value(QStringLiteral("snapshot")).toObject();
    co_return d;
}

}  // namespace BudgetVersionViewer

QString encodeViewerArgs(const BudgetVersionData &data, const QString &lang) {
    QJsonObject args;
    args.insert(QStringLiteral("data"), data.toJson());
    args.insert(QStringLiteral("lang"), lang);
    return QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
}

namespace {

const QString kPrefix = QStringLiteral("budget_viewer_");
const QString kSuffix = QStringLiteral(".json");

}  // namespace

std::optional<QString> writeViewerArgsFile(const QString &text) {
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
    return name.match(info.fileName()).hasMatch() &&
           QDir(info.absolutePath()).canonicalPath() == QDir(AppPaths::tempDir()).canonicalPath();
}
