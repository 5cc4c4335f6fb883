#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "models/budget_version.h"
#include "models/budget_version_data.h"

namespace backend {
class BackendClient;
}

// One public link of a shared version.
struct BudgetShareLink {
    qint64 id = 0;
    QString token;
    std::optional<QDateTime> createdAt;  // local time
    // The public share site's page of the token: <web/public_address>/share/budget.html?t=<token>.
    QString url() const;
};

// A closed version as the read-only viewers show it, its public links, and the arguments of a
// viewer window.
namespace BudgetVersionViewer {

// The version's row read into a viewer record: the trimmed custom name, else the name, else the
// label as title; the row's module, the caller's for "all"; the project's name, rate (400
// unless above 0) and currency ("EUR" when none). A missing row fails.
QCoro::Task<BudgetVersionData> loadData(backend::BackendClient &client, BudgetVersion version,
                                        QString module);
// The current project's rate when above 0, else 400.
double projektFxRateBiztos();
// A closing time as the local date "yyyy. MM. dd."; empty when it does not read.
QString datum(const QJsonValue &closedAt);

// Renders the version's page, stores it under a new random token and returns its link.
QCoro::Task<QString> share(backend::BackendClient &client, BudgetVersion version, QString module);
// The version's links of the module, newest first.
QCoro::Task<QList<BudgetShareLink>> shares(backend::BackendClient &client, qint64 versionId,
                                           QString module);
// Deletes the link: its page stops answering at once.
QCoro::Task<> revoke(backend::BackendClient &client, qint64 id);
// 24 lowercase hexadecimal digits from the system's secure random source.
QString newToken();
// The public link of a token.
QString shareUrl(const QString &token);

// The key of a location snapshot that names the locations of its lines ({"<location id>":
// name}); snapshots closed before it was kept do not have it.
inline constexpr char kLocationNamesKey[] = "location_names";
// The sheets of a location snapshot's locations: location id -> the sheet name the tab showed
// (the first non-empty stored sheet name among the location's lines, else the location's name).
// Empty for a snapshot without kLocationNamesKey: its lines group by their stored names alone.
QHash<QString, QString> locationSheets(const QJsonObject &snapshot);
// The sheet a snapshot line is shown on: its location's sheet when `sheets` knows it, else its
// stored sheet name, else "Budget".
QString sheetOf(const QJsonObject &line, const QHash<QString, QString> &sheets);

}  // namespace BudgetVersionViewer

// The viewer window's argument text: {"data": data.toJson(), "lang": lang, "opener": the id of
// this process}.
QString encodeViewerArgs(const BudgetVersionData &data, const QString &lang);

// The argument text kept in an owner-only file of the temporary folder for a viewer window to
// read (and delete): the file's path, or none when it could not be written.
std::optional<QString> writeViewerArgsFile(const QString &text);
// Whether a path is one writeViewerArgsFile makes (a viewer reads and deletes nothing else).
bool isViewerArgsFile(const QString &path);
