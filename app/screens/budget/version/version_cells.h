#pragma once

#include <QColor>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

class QLabel;
class QWidget;

// Reading and showing the cells of a closed version's snapshot, shared by every page of the
// read-only version view. Numbers show in the Hungarian pattern (no-break-space groups, a
// decimal comma, at most three decimals) whatever the interface language.
namespace version_cells {

// The snapshot's rows of `table`: every element that is an object; none for a missing table.
QList<QJsonObject> rows(const QJsonObject &snapshot, const QString &table);
// A cell's text form: a text as it is, a number in its shortest form, nothing for null.
QString text(const QJsonValue &value);
// A number from a cell: its text form read as a decimal number with a point; 0 when absent or
// when it does not read ("12,5" too).
double d(const QJsonValue &value);
// A whole number as an integer, else with at most three decimals.
QString n(double x);
// Rounded (halves away from zero), then " HUF".
QString huf(double amount);
// Over `rate`, rounded, then " " and the currency; "—" unless the rate is above 0.
QString fx(double amount, double rate, const QString &currency);

// The page colour of the version view.
QColor pageColour();

// A label of the pages: the text at `size` points, bold or in the muted colour when asked.
QLabel *label(const QString &text, QWidget *parent, qreal size, bool bold = false, bool muted = false);

// One chip under a line: its text and colours; `border` draws it framed in the line colour.
struct Chip {
    QString text;
    QColor background;
    QColor colour;
    bool border = false;
    bool highlighted = false;
    bool operator==(const Chip &) const = default;
};
// The chips of a line's note: "pd:<class>[:<purpose>]" gives the rate table chip, the class and
// the five purposes (the note's highlighted); "req:" the request chip and its two speeds ("req:U"
// urgent, any other normal); any other note none.
QList<Chip> pdMetaSor(const QString &note);

}  // namespace version_cells
