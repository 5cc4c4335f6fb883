#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/security_line.h"

// Which annex days have been filled into a guard line already, so a day the user later clears
// is not filled again: kept with the line (`annex_auto_napok`), so every colleague's load sees
// it. Lines filled before it was kept there have this computer's memory of them
// ("secu_annex_auto_<project or np>_<line id>" in the preferences, the day keys sorted).
class SecuAnnexAutoMemo {
public:
    static QString kulcs(const QString &project, qint64 lineId);
    // The line's remembered days: those kept with it, else this computer's of the current
    // project (empty when none are stored); none when the line keeps none and the preference
    // store cannot be read.
    static std::optional<QSet<QString>> betolt(const SecurityLine &line);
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
