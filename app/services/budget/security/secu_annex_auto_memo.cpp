/*
 * Finds the annex days of a guard line that still need a count. `betolt` supplies the days handled
 * before, and `annexAutoKitoltes` fills the rest into copies. Neither stores its result, so
 * keeping the returned counts and days is up to the caller.
 */
#include "services/budget/security/secu_annex_auto_memo.h"

#include <QSettings>
#include <algorithm>
#include <memory>

#include "core/app_paths.h"
#include "services/session/project_context.h"

QString SecuAnnexAutoMemo::kulcs(const QString &project, qint64 lineId) {
    return QStringLiteral("secu_annex_auto_") + (project.isEmpty() ? QStringLiteral("np") : project) +
           QLatin1Char('_') + QString::number(lineId);
}

std::optional<QSet<QString>> SecuAnnexAutoMemo::betolt(const SecurityLine &line) {
    if (line.annexAutoNapok)
        return QSet<QString>(line.annexAutoNapok->begin(), line.annexAutoNapok->end());
    const std::unique_ptr<QSettings> store = AppPaths::settings();
    // None is kept apart from an empty set: an empty set would make every annex day look new and
    // fill cleared days again.
    if (!store || store->status() != QSettings::NoError) return std::nullopt;
    const QStringList days =
        store->value(kulcs(currentProjectId().value_or(QString()), line.id)).toStringList();
    return QSet<QString>(days.begin(), days.end());
}

AnnexAutoFill annexAutoKitoltes(const QStringList &annexDays, const QSet<QString> &remembered,
                                const QList<QPair<QString, double>> &counts) {
    AnnexAutoFill out{counts, remembered, false};
    for (const QString &day : annexDays) {
        if (remembered.contains(day)) continue;
        // Remembered before its count is checked, so a day already holding 2 is not filled after a
        // later clearing. `changed` stays false for it, as it reports the counts only.
        out.remembered.insert(day);
        auto it = std::find_if(out.counts.begin(), out.counts.end(),
                               [&](const QPair<QString, double> &c) { return c.first == day; });
        if (it != out.counts.end() && it->second > 0) continue;
        if (it != out.counts.end())
            it->second = 1;
        else
            out.counts.append({day, 1});
        out.changed = true;
    }
    return out;
}
