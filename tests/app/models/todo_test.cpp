// Reading a to-do row: defaults for nulls, the lenient subtask list, dates, the required integer
// id, and the derived values of a to-do.
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "models/todo.h"

namespace {

QJsonObject row(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}  // namespace

TEST(TodoModel, ReadsRowsByTheTable) {
    struct Case {
        const char *json;
        QString cim, status;
        int sorrend;
        QList<Reszfeladat> resz;
        std::optional<QDate> day;
    };
    // Missing keys and nulls give the same defaults. The subtask list is read from a JSON array,
    // so the object of id 3 and the string of id 4 give an empty list. In id 5 the bare 5 is
    // dropped, while the object without "s" stays with empty text. In id 6 the number 12 becomes
    // "12" and the string "true" does not count as true.
    const QList<Case> cases{
        {R"({"id": 1, "cim": null, "status": null, "sorrend": null})", "", "open", 0, {}, {}},
        {R"({"id": 2, "cim": "Engedély", "status": "waiting", "sorrend": 4,
             "reszfeladatok": null})", "Engedély", "waiting", 4, {}, {}},
        {R"({"id": 3, "reszfeladatok": {"s": "a", "k": true}})", "", "open", 0, {}, {}},
        {R"({"id": 4, "reszfeladatok": "[{\"s\":\"a\"}]"})", "", "open", 0, {}, {}},
        {R"({"id": 5, "reszfeladatok": [{"s": "a", "k": true}, 5, {"k": 1}]})", "", "open", 0,
         {{"a", true}, {"", false}}, {}},
        {R"({"id": 6, "reszfeladatok": [{"s": 12, "k": "true"}, {"s": null, "k": false}]})", "",
         "open", 0, {{"12", false}, {"", false}}, {}},
        {R"({"id": 7, "datum": "2024-13-40"})", "", "open", 0, {}, {}},
        {R"({"id": 8, "datum": "2026-03-07"})", "", "open", 0, {}, QDate(2026, 3, 7)},
        {R"({"id": 9, "datum": "2026-03-07T23:59:00"})", "", "open", 0, {}, QDate(2026, 3, 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const Todo t = Todo::fromMap(row(c.json));
        EXPECT_EQ(t.cim, c.cim);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.sorrend, c.sorrend);
        EXPECT_EQ(t.reszfeladatok, c.resz);
        // Compared before the dates, so a missing or unexpected date fails here and the guard
        // below never reads an empty optional.
        EXPECT_EQ(t.datum.has_value(), c.day.has_value());
        if (t.datum && c.day) {
            EXPECT_EQ(t.datum->date(), *c.day);
        }
    }
    // A plain date is local midnight; a date-time keeps its time.
    EXPECT_EQ(Todo::fromMap(row(R"({"id": 1, "datum": "2026-03-07"})")).datum,
              QDate(2026, 3, 7).startOfDay());
    EXPECT_EQ(Todo::fromMap(row(R"({"id": 1, "datum": "2026-03-07T23:59:00"})")).datum->time(),
              QTime(23, 59));
}

TEST(TodoModel, AnIdThatIsNoIntegerFailsTheRead) {
    // The last row has a valid id: a status of the wrong type fails the read too, although a null
    // status becomes "open".
    for (const char *json : {R"({"id": "7"})", R"({"id": 1.5})", R"({"cim": "x"})",
                             R"({"id": null})", R"({"id": 3, "status": 5})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(Todo::fromMap(row(json)), TodoFormatError);
    }
}

TEST(TodoModel, RowFormReadsBackToTheSameToDo) {
    const Todo t = Todo::fromMap(row(R"({"id": 9, "cim": "Parkolás", "leiras": "hátul",
        "kontakt": "Béla", "ido": "7:30", "datum": "2026-03-07", "assigned_to": "u1",
        "status": "doing", "recce_id": 3, "location_id": 4, "sorrend": 2, "kategoria": "hivas",
        "prioritas": "surgos", "reszfeladatok": [{"s": "a", "k": true}]})"));
    const Todo back = Todo::fromMap(t.toMap());
    EXPECT_EQ(back.toMap(), t.toMap());
    EXPECT_EQ(back.datum, t.datum);
    EXPECT_EQ(t.reszfeladatok.first().toJson(), row(R"({"s": "a", "k": true})"));
    // masol keeps the text and replaces the done flag.
    EXPECT_EQ(t.reszfeladatok.first().masol(false), (Reszfeladat{"a", false}));
}

TEST(TodoModel, TodayOverdueAndSubtaskCounts) {
    const QDate today(2026, 3, 7);
    Todo doneToday;
    doneToday.datum = today.startOfDay();
    doneToday.status = QStringLiteral("done");
    EXPECT_TRUE(doneToday.maiE(today));
    EXPECT_FALSE(doneToday.lejart(today));

    Todo openYesterday;
    // This is 23:00 on 6 March, one hour before today begins: overdue goes by calendar day, not by
    // 24 hours passed.
    openYesterday.datum = today.addDays(-1).startOfDay().addSecs(23 * 3600);
    EXPECT_TRUE(openYesterday.lejart(today));
    EXPECT_FALSE(openYesterday.maiE(today));

    Todo undated;
    EXPECT_FALSE(undated.maiE(today));
    EXPECT_FALSE(undated.lejart(today));
    EXPECT_FALSE(undated.vanResz());

    undated.reszfeladatok = {{"a", true}, {"b", false}, {"c", true}};
    EXPECT_TRUE(undated.vanResz());
    EXPECT_EQ(undated.reszKesz(), 2);
}

TEST(TodoModel, PrioritiesInDisplayOrder) {
    QStringList keys;
    for (const TodoPriority &p : todoPriorities()) keys << p.key;
    EXPECT_EQ(keys, (QStringList{"surgos", "normal", "rarer"}));
    EXPECT_EQ(todoPriority(QStringLiteral("surgos"))->color, QColor::fromRgba(0xFFE0483C));
    // An unknown key and no key both give an empty result, not a default priority.
    EXPECT_FALSE(todoPriority(QStringLiteral("x")));
    EXPECT_FALSE(todoPriority(std::nullopt));
}
