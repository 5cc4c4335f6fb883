#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

// The rules of route planning that do not touch the backend: how a pinned time is read, how the
// optimised visiting order is split into days by the working time, and how each day is ordered
// around its pinned times. The recce editor's "Optimális útvonal" and the assistant's route
// tools both plan with these.
namespace RoutePlan {

// A stop's pin: an arrival time text and a day, each optional.
struct Pin {
    std::optional<QString> ido;
    std::optional<int> nap;
};

// What the planner is asked: the working hours per day, the minutes spent at a stop without
// visiting minutes of its own, and the pin of every stop offered (by stop id; a stop without a
// pin has an entry with neither value).
struct Criteria {
    double hoursPerDay = 8;
    double minutesPerLocation = 45;
    QMap<qint64, Pin> pins;
};

// The planner's time reader: none, or a text without ":", gives -1; otherwise the hours before
// the first ":" as a whole number (-99 when they do not read) times 60 plus the minutes after it
// (0 when they do not read). Any negative result stands for no time.
double parseHM(const std::optional<QString> &text);

// One point of the optimised visiting order.
struct Point {
    double driveMin = 0;  // drive from the point before it in the optimised order
    double visit = 0;     // minutes spent there
    Pin pin;
};

// The day of each load (minutes) in visiting order: a new day starts before a load (never the
// first) that would take the day's running sum beyond limitMin, until day maxDays is reached,
// which takes the rest. A load that alone exceeds the limit still gets a day of its own.
QList<int> splitByLimit(const QList<double> &loads, double limitMin, int maxDays);

// The day of each point: a new day starts before a point (never the first) whose drive and
// visit would take the day's running sum beyond hoursPerDay × 60.
QList<int> splitIntoDays(const QList<Point> &points, double hoursPerDay);

struct Placed {
    int point = 0;  // index into the visiting order
    int day = 1;
};

struct Plan {
    QList<Placed> order;  // day 1's points first, each day in the order it is visited
    int days = 1;
};

// Flat minutes between two stops while a day is ordered (the real drives come later).
constexpr double kFlatTravelMin = 15;
// Start of a day without a readable pick-up time: 8:00.
constexpr double kDefaultDayStart = 480;

// The split into days, then pinned days win (the plan grows to the largest pinned day), then
// each day is ordered: untimed points in visiting order fill the time before each pinned time,
// pinned points keep their times (or come 15 minutes after the one before, when later).
// `pickupIdoOfDay` gives the pick-up time text of a day.
Plan plan(const QList<Point> &points, double hoursPerDay,
          const std::function<QString(int)> &pickupIdoOfDay);

}  // namespace RoutePlan
