#pragma once

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Which annex days have been filled into a guard line already, remembered on this computer per
// project and line ("secu_annex_auto_<project or np>_<line id>", the day keys sorted), so a day
// the user later clears is not filled again.
class SecuAnnexAutoMemo {
public:
    static SecuAnnexAutoMemo &instance();

    static QString kulcs(const QString &project, qint64 lineId);
    // The remembered days of the line in the current project: empty when none are stored, none
    // when the preference store cannot be read.
    QCoro::Task<std::optional<QSet<QString>>> betolt(qint64 lineId);
    // Stores the days sorted; a failure is ignored.
    QCoro::Task<> ment(qint64 lineId, QSet<QString> days);

private:
    SecuAnnexAutoMemo() = default;
};

// The fill rule: every annex day not yet remembered becomes remembered and, when the line has no
// positive count on it, gets 1. Remembered days only grow; the inputs are not changed.
struct AnnexAutoFill {
    QList<QPair<QString, double>> counts;
    QSet<QString> remembered;
    bool changed = false;
};
AnnexAutoFill annexAutoKitoltes(const QStringList &annexDays, const QSet<QString> &remembered,
                                const QList<QPair<QString, double>> &counts);
