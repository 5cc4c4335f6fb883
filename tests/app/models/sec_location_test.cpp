// Reading security schedule places, their days and names, the day key, and the line and rates
// values the top sheet's tests leave out.
#include <QTimeZone>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/budget_format_error.h"
#include "models/day_key.h"
#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "support/env_guard.h"

namespace {

// The check travels with its JSON, so a case can look at one field or at many.
struct PlaceCase {
    const char *name;
    const char *json;
    std::function<void(const SecLocation &)> check;
};

// Flattens each day to a text such as "2026-05-02 prep", so that one list comparison covers the
// order, the dates, the kinds and the number of days.
QStringList keysAndKinds(const QList<SecDay> &days) {
    QStringList out;
    for (const SecDay &d : days) out << d.key() + QLatin1Char(' ') + d.kind;
    return out;
}

}  // namespace

TEST(SecLocation, FromMapTable) {
    const PlaceCase cases[] = {
        {"an empty own hold list wins over the pool's",
         R"({"id": 1, "hold_napok": [], "locations": {"nev": "A", "hold_napok": ["2026-05-05"]}})",
         [](const SecLocation &l) { EXPECT_TRUE(l.holdNapok.isEmpty()); }},
        {"a null own hold list takes the pool's, duplicates once, numbers by their text",
         R"({"id": 1, "hold_napok": null, "locations": {"nev": "A", "hold_napok": ["2026-05-05", "2026-05-05", 7]}})",
         [](const SecLocation &l) { EXPECT_EQ(l.holdNapok, (QStringList{"2026-05-05", "7"})); }},
        {"shoot days null -> 1", R"({"id": 1, "shoot_days": null})",
         [](const SecLocation &l) { EXPECT_EQ(l.shootDays, 1); }},
        {"shoot days \"3\" -> 3", R"({"id": 1, "shoot_days": "3"})",
         [](const SecLocation &l) { EXPECT_EQ(l.shootDays, 3); }},
        {"shoot days 2.9 -> 2", R"({"id": 1, "shoot_days": 2.9})",
         [](const SecLocation &l) { EXPECT_EQ(l.shootDays, 2); }},
        {"shoot days \"x\" -> 1", R"({"id": 1, "shoot_days": "x"})",
         [](const SecLocation &l) { EXPECT_EQ(l.shootDays, 1); }},
        {"shoot days \"2.0\" -> 1", R"({"id": 1, "shoot_days": "2.0", "prep_days": " -2 "})",
         [](const SecLocation &l) {
             // A text has to be a whole number to count: "2.0" falls back to 1, while the JSON
             // number 2.9 above is cut to 2. Blanks are trimmed and a negative count is kept as it
             // is.
             EXPECT_EQ(l.shootDays, 1);
             EXPECT_EQ(l.prepDays, -2);
         }},
        {"has_base \"true\" as text is no", R"({"id": 1, "has_base": "true"})",
         [](const SecLocation &l) { EXPECT_FALSE(l.hasBase); }},
        {"the embedded names and the start", 
         R"({"id": 4, "location_id": 9, "nev": "x", "shoot_start": "2026-05-04", "has_base": true, "base_nev": "B", "locations": {"nev": "Malom", "set_nev": 12}})",
         [](const SecLocation &l) {
             EXPECT_EQ(l.id, 4);
             EXPECT_EQ(l.locationId, 9);
             // The name comes from the embedded place, not from the row's own nev, which is "x"
             // here.
             EXPECT_EQ(l.locationNev, "Malom");
             // A numeric set_nev becomes its text, whereas a numeric nev in the same embedded
             // object throws, as the last of the bad rows shows.
             EXPECT_EQ(l.setNev, "12");
             EXPECT_EQ(l.shootStart, QDate(2026, 5, 4));
             EXPECT_TRUE(l.hasBase);
             EXPECT_EQ(l.baseNev, "B");
         }},
        {"an unreadable start is none", R"({"id": 1, "shoot_start": "soon"})",
         [](const SecLocation &l) { EXPECT_FALSE(l.shootStart); }},
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(SecLocation::fromMap(row(c.json)));
    }
    for (const char *bad : {R"({"id": "1"})", R"({"id": 1, "location_id": "7"})",
                            R"({"id": 1, "nev": 5})", R"({"id": 1, "base_nev": true})",
                            R"({"id": 1, "locations": {"nev": 3}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SecLocation::fromMap(row(bad)), BudgetFormatError);
    }
}

// The embedded name wins whenever it is present, even when empty, and then no dash replaces it.
// The row's own name is used if the embedded one is missing, and the dash appears if that is
// missing or empty too. The set name is trimmed and joined with a dot, or left out when blank.
TEST(SecLocation, DisplayNameTable) {
    const struct {
        const char *json;
        const char *name;
    } cases[] = {
        {R"({"id": 1, "nev": "Raktár"})", "Raktár"},
        {R"({"id": 1, "nev": "Raktár", "locations": {"nev": ""}})", ""},
        {R"({"id": 1})", "—"},
        {R"({"id": 1, "nev": ""})", "—"},
        {R"({"id": 1, "locations": {"nev": "A", "set_nev": " B "}})", "A · B"},
        {R"({"id": 1, "nev": "A", "locations": {"set_nev": "  "}})", "A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(SecLocation::fromMap(row(c.json)).displayName(), QString::fromUtf8(c.name));
    }
}

TEST(SecLocation, DaysByKindAndCalendarDate) {
    // After the id come 2 prep days, 3 shoot days, the first shoot date and 1 wrap day, which
    // gives 2 + 3 + 1 = 6 dates with prep counted back from the start.
    SecLocation place(1, 2, 3, QDate(2026, 5, 4), 1);
    // The first hold date falls inside the shoot and changes that day's kind without adding a day;
    // the second lies outside the range and must not appear.
    place.holdNapok = {QStringLiteral("2026-05-05"), QStringLiteral("2026-06-01")};
    EXPECT_EQ(keysAndKinds(place.days()),
              (QStringList{"2026-05-02 prep", "2026-05-03 prep", "2026-05-04 shoot",
                           "2026-05-05 hold", "2026-05-06 shoot", "2026-05-07 wrap"}));
    // Without a start there is nothing to count from, so the list is empty whatever the day counts
    // say.
    place.shootStart.reset();
    EXPECT_TRUE(place.days().isEmpty());

    // Over the end of summer time each date comes once.
    EnvGuard tz("TZ", QStringLiteral("Europe/Budapest"));
    // Makes the C library pick up the changed TZ; without this call it could go on using the zone
    // it read earlier.
    tzset();
    // The days run from 21 to 29 October: 3 prep, 4 shoot and 2 wrap. The clocks go back on the
    // 25th, which lasts 25 hours, so stepping by 24 hours of local time would give that date
    // twice.
    SecLocation autumn(2, 3, 4, QDate(2026, 10, 24), 2);
    const QList<SecDay> days = autumn.days();
    // The fixed size also makes the at(3) and at(4) lookups below valid.
    ASSERT_EQ(days.size(), 9);
    for (int i = 1; i < days.size(); ++i) EXPECT_EQ(days.at(i - 1).date.daysTo(days.at(i).date), 1);
    EXPECT_EQ(days.at(3).key(), "2026-10-24");
    EXPECT_EQ(days.at(4).key(), "2026-10-25");

    EXPECT_EQ(dayKey(QDate(2026, 5, 1)), "2026-05-01");
    EXPECT_TRUE(dayKey(QDate(987, 3, 9)).startsWith("0987-"));
}

TEST(SecurityLineAndRates, ValuesTheTopSheetLeavesOut) {
    const SecurityLine line = SecurityLine::fromMap(row(R"({"id": 1, "guard_type": null, "muszakdij": "abc"})"));
    EXPECT_EQ(line.guardType, "day");
    // An amount that is no number counts as 0 instead of failing the row.
    EXPECT_EQ(line.muszakdij, 0);
    // Null and unreadable hours are not the same: null takes the default and gives the usual base
    // rate, while a text that is no number brings the rate down to 0.
    EXPECT_EQ(SecurityParams::fromMap(row(R"({"base_shift_hours": null})")).baseRate(), 91200);
    EXPECT_EQ(SecurityParams::fromMap(row(R"({"base_shift_hours": "x"})")).baseRate(), 0);
    EXPECT_EQ(SecurityParams().rateFor("night"), 45600);
}
