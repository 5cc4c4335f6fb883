/*
 * Checks how a JSON row becomes a Project, how date texts are parsed and which rows a list read
 * drops. The row helper turns JSON text into the object that Project::fromMap takes, and the
 * optional it returns is asserted before its members are read. Dates are tested twice, through the
 * project's two date columns and directly through parseIsoDateTime. The last test runs a mixed
 * array through Project::listFromRows and then gives one rejected row to fromMap, tying the two
 * results together.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "models/project.h"

namespace {

// Malformed JSON gives an empty object here instead of an error, so a typo in a test's text shows
// up as a row without an id.
QJsonObject row(const QByteArray &json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

TEST(ProjectRow, ReadsEveryColumnByItsRule) {
    const auto p = Project::fromMap(row(R"({
        "id": "p1", "munkacim": "Night Shift", "cegnev": "Film Kft.", "cegcim": null,
        "adoszam": "12345678-2-42", "team_id": "t1", "fx_rate": 400, "fx_currency": "EUR",
        "kezdo_datum": "2026-03-01", "veg_datum": "2026-04-15T18:30:00Z", "created_at": "x",
        "extra": {"ignored": true}})"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->id, QStringLiteral("p1"));
    EXPECT_EQ(p->nev, QStringLiteral("Night Shift"));
    EXPECT_EQ(p->cegnev, QStringLiteral("Film Kft."));
    EXPECT_FALSE(p->cegcim.has_value());
    EXPECT_EQ(p->adoszam, QStringLiteral("12345678-2-42"));
    EXPECT_EQ(p->teamId, QStringLiteral("t1"));
    ASSERT_TRUE(p->fxRate.has_value());
    EXPECT_DOUBLE_EQ(*p->fxRate, 400.0);
    EXPECT_EQ(p->fxCurrency, QStringLiteral("EUR"));
    ASSERT_TRUE(p->kezdoDatum.has_value());
    // A date without a time or zone means midnight local time, whereas the end date below carries
    // a Z and is compared in UTC.
    EXPECT_EQ(*p->kezdoDatum, QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
    ASSERT_TRUE(p->vegDatum.has_value());
    EXPECT_EQ(p->vegDatum->toUTC(), QDateTime(QDate(2026, 4, 15), QTime(18, 30), Qt::UTC));
}

TEST(ProjectRow, NullsAndBadValuesGiveNone) {
    // A bad column costs just its own value, not the project. The text "400" is not converted to a
    // rate, and 2026-02-30 has the right shape but is no calendar day.
    const auto p = Project::fromMap(row(R"({"id": "p2", "munkacim": null, "fx_rate": "400",
        "kezdo_datum": "next spring", "veg_datum": "2026-02-30"})"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->nev, QString());
    EXPECT_FALSE(p->teamId.has_value());
    EXPECT_FALSE(p->fxRate.has_value());
    EXPECT_FALSE(p->kezdoDatum.has_value());
    EXPECT_FALSE(p->vegDatum.has_value());
    const auto withNull = Project::fromMap(row(R"({"id": "p3", "fx_rate": null})"));
    ASSERT_TRUE(withNull.has_value());
    EXPECT_FALSE(withNull->fxRate.has_value());
}

TEST(ProjectRow, DateTextForms) {
    struct Case {
        const char *text;
        std::optional<QDateTime> expected;
    };
    // Texts without a zone are expected as local time, those with one as the UTC instant:
    // 08:30:00.250 at +01:00 is 07:30:00.250 UTC. A space instead of the T, an offset of hours
    // alone and a time without seconds are accepted too.
    const Case cases[] = {
        {"2026-03-01", QDateTime(QDate(2026, 3, 1), QTime(0, 0))},
        {"2026-03-01T08:30:00", QDateTime(QDate(2026, 3, 1), QTime(8, 30))},
        {"2026-03-01 08:30:00+00", QDateTime(QDate(2026, 3, 1), QTime(8, 30), Qt::UTC)},
        {"2026-03-01T08:30:00.250+01:00",
         QDateTime(QDate(2026, 3, 1), QTime(7, 30, 0, 250), Qt::UTC)},
        {"2026-03-01T08:30Z", QDateTime(QDate(2026, 3, 1), QTime(8, 30), Qt::UTC)},
        {"", std::nullopt},
        {"01/03/2026", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-03-01T25:00:00", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIsoDateTime(QString::fromUtf8(c.text));
        // This must stop the test on a mismatch, since the comparison below dereferences the
        // expected value whenever something was parsed.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
}

TEST(ProjectRows, ARowWithoutATextIdIsSkippedNotTheList) {
    const QJsonArray rows = QJsonDocument::fromJson(R"([
        {"id": "a", "munkacim": "A"}, {"id": 17, "munkacim": "numeric id"},
        {"munkacim": "no id"}, {"id": null}, 5, {"id": "b", "munkacim": "B"}])")
                                .array();
    const QList<Project> projects = Project::listFromRows(rows);
    // The numeric 17, the missing id, the null id and the bare 5 are dropped, and the remaining
    // two keep their order.
    ASSERT_EQ(projects.size(), 2);
    EXPECT_EQ(projects[0].id, QStringLiteral("a"));
    EXPECT_EQ(projects[1].id, QStringLiteral("b"));
    EXPECT_FALSE(Project::fromMap(rows[1].toObject()).has_value());
}
