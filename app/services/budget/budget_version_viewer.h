#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "models/budget_version.h"
#include "models/budget_version_data.h"

namespace backend {
class BackendClient;
}

// A closed version as the read-only viewers show it, and the arguments of a viewer window.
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

}  // namespace BudgetVersionViewer

// The viewer window's argument text: {"data": data.toJson(), "lang": lang}.
QString encodeViewerArgs(const BudgetVersionData &data, const QString &lang);

// The argument text kept in an owner-only file of the temporary folder for a viewer window to
// read (and delete): the file's path, or none when it could not be written.
std::optional<QString> writeViewerArgsFile(const QString &text);
// Whether a path is one writeViewerArgsFile makes (a viewer reads and deletes nothing else).
bool isViewerArgsFile(const QString &path);
