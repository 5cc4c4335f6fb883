#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/sec_location.h"
#include "models/security_line.h"
#include "services/budget/security/security_service.h"

class QLineEdit;

// The phase fill of one schedule place: one count per guard line and phase, written into every
// prep, shoot or wrap day of the place.
namespace phase_fill {

extern const QStringList kPhases;  // "prep", "shoot", "wrap"

// The input's first text: the line's first count above 0 on the place's days of that kind, in
// date order, as stored (shortest form; a decimal comma in Hungarian); empty when there is none.
QString initialText(const SecurityLine &line, const SecLocation &loc, const QString &kind, bool hu);
// The row label: "Base" (+ " (" + base name + ")"), "Nappalos", or tr("Éjszakás").
QString rowLabel(const SecurityLine &line, const SecLocation &loc);
// The line's new counts: per schedule day the input of its kind (a hold day counts as empty),
// trimmed, comma to point; above 0 it is set, else the day is removed unless protected. With
// `only`, the days of the other phases keep their counts (hold days go with "shoot"). Days
// outside the schedule keep their counts. The result is in day-key order.
SecurityService::DayCounts apply(const SecurityLine &line, const SecLocation &loc,
                                 const QMap<QString, QString> &inputs,
                                 const QSet<QString> &protectedDays,
                                 const std::optional<QSet<QString>> &only = std::nullopt);

}  // namespace phase_fill

// The dialog: a header row, one row of three inputs per line, the note, "Mégse" and "Kitöltés".
class PhaseFillDialog : public QDialog {
    Q_OBJECT
public:
    struct LineRow {
        QString label;
        QMap<QString, QString> texts;  // phase -> initial text
    };
    PhaseFillDialog(const QString &placeName, const QList<LineRow> &rows, QWidget *parent = nullptr);

    QLineEdit *input(int row, const QString &phase) const;
    // The texts as typed, per row: phase -> text.
    QList<QMap<QString, QString>> texts() const;

private:
    QList<QMap<QString, QLineEdit *>> inputs_;
};
