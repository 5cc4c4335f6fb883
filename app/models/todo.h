#pragma once

#include <QColor>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// A row of `todos` that the to-do type cannot read (an id that is no integer, a column of the
// wrong kind). The read of the whole list fails with it.
class TodoFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One subtask of a to-do: what is to be done (`s`) and whether it is done (`k`). Subtasks are
// never changed in place: masol gives a copy with another done flag.
struct Reszfeladat {
    QString s;
    bool k = false;

    // {"s": …, "k": …}, the form inside the column `reszfeladatok`.
    QJsonObject toJson() const;
    Reszfeladat masol(bool done) const { return Reszfeladat{s, done}; }

    bool operator==(const Reszfeladat &) const = default;
};

// A priority of a to-do: its key, its label (Hungarian, shown through the translation table) and
// the colour every to-do view draws it in.
struct TodoPriority {
    QString key;
    QString label;
    QColor color;
};

// The priorities in display order: "surgos", "normal", "rarer".
const QList<TodoPriority> &todoPriorities();
// The priority of a key; none for an unknown key or none.
std::optional<TodoPriority> todoPriority(const std::optional<QString> &key);

// One to-do of the table `todos`. A to-do whose `recceId` and `locationId` are both set stands
// for every stop of that recce at that location.
struct Todo {
    qint64 id = -1;
    QString cim;
    std::optional<QString> leiras;
    std::optional<QString> kontakt;
    std::optional<QString> ido;
    // A plain date reads as local midnight of that day.
    std::optional<QDateTime> datum;
    std::optional<QString> assignedTo;
    QString status = QStringLiteral("open");
    std::optional<qint64> recceId;
    std::optional<qint64> locationId;
    int sorrend = 0;
    std::optional<QString> kategoria;
    std::optional<QString> prioritas;
    QList<Reszfeladat> reszfeladatok;

    // Reads one row. The id must be an integer, and every other column that is set must have
    // its kind (texts, integers), else TodoFormatError. Null title, status and order read as "",
    // "open" and 0; a date that does not parse reads as none; `reszfeladatok` is read leniently
    // (readReszfeladatok).
    static Todo fromMap(const QJsonObject &row);
    // The row form that fromMap reads back (`datum` as ISO 8601 text or null).
    QJsonObject toMap() const;

    // Anything that is not an array gives none; elements that are not objects are skipped; "s"
    // gives its text form ("" when missing or null), "k" is true only for the boolean true.
    static QList<Reszfeladat> readReszfeladatok(const QJsonValue &value);
    // A date or date-time in ISO 8601 ("2026-03-07" is local midnight); none when it does not
    // parse.
    static std::optional<QDateTime> readDatum(const QJsonValue &value);

    bool done() const { return status == QLatin1String("done"); }
    bool doing() const { return status == QLatin1String("doing"); }
    // Dated today (local time), whatever the status.
    bool maiE() const { return maiE(QDate::currentDate()); }
    bool maiE(const QDate &today) const;
    // Dated before today and not done.
    bool lejart() const { return lejart(QDate::currentDate()); }
    bool lejart(const QDate &today) const;
    int reszKesz() const;
    bool vanResz() const { return !reszfeladatok.isEmpty(); }
};
