#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/team_member.h"
#include "widgets/day_matrix.h"

class QWidget;

// The crew tab's dialogs: the member editor, the extra item editor, the simple list dialogs of
// the row menu and the pattern copy, and the fill-by-phase dialog; and the rules they follow.
namespace crew_dialogs {

// A stored number as its field shows it: empty when absent or 0; whole without decimals, else
// the shortest text that reads back as the same number.
QString fieldText(std::optional<double> value);
// A typed number: every space removed (and "," read as "." when `commaIsPoint`); empty is 0;
// none when the text is no number.
std::optional<double> readNumber(const QString &text, bool commaIsPoint);
// The eight preset positions, then every trimmed non-blank position of the rows, no repeats.
QStringList positionSuggestions(const QList<TeamMember> &rows);
// The suggestions whose lower-cased text contains the lower-cased typed text (all when empty).
QStringList filterSuggestions(const QStringList &all, const QString &typed);
// "<ot> túlóra · <km> km", or the "nothing yet" line when both are 0.
QString actualsLine(double ot, double km);

// What the member editor saves.
struct MemberEdit {
    QString nev, pozicio;
    double napidij = 0, otRate = 0, fuelPerKm = 0, expectedOt = 0, expectedKm = 0;
};
QCoro::Task<std::optional<MemberEdit>> editMember(QWidget *parent, TeamMember member,
                                                  QStringList suggestions);

// What the extra item editor saves.
struct ExtraEdit {
    QString label;
    double amount = 0;
};
QCoro::Task<std::optional<ExtraEdit>> editExtra(QWidget *parent, std::optional<TeamMember> row);

// One option of a simple list dialog; `glyph` is an icon font code point, 0 for none.
struct Option {
    QString key, text;
    char16_t glyph = 0;
};
// A simple list dialog: one button per option; the chosen option's key, or none.
QCoro::Task<std::optional<QString>> choose(QWidget *parent, QString objectName, QString title,
                                           QList<Option> options);

// The row menu's entries for a row, in order.
QList<Option> rowMenuEntries(const TeamMember &m);
// A row may be deleted: no plan days and no actual overtime or kilometres.
bool mayDelete(const TeamMember &m);
// Whether the row holds anything typed into it (a name, a position, a rate, a lump sum, extras).
bool holdsTypedData(const TeamMember &m);

// The runs of days with one phase type other than "off", in order.
QList<QList<DayCol>> phaseRuns(const QList<DayCol> &cols);
// "<LABEL> (<m1>.<d1>. – <m2>.<d2>., <n> nap)".
QString runLabel(const QList<DayCol> &run);
// The run's days less the weekends and the holidays when asked.
QList<DayCol> fillDays(const QList<DayCol> &run, bool skipWeekends, bool skipHolidays,
                       const QMap<QString, QString> &holidays);
// The fill dialog: the chosen run's days to fill, or none.
QCoro::Task<std::optional<QList<DayCol>>> fillPhase(QWidget *parent, QList<DayCol> cols,
                                                    QMap<QString, QString> holidays);

}  // namespace crew_dialogs
