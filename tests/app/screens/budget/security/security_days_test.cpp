// The matrix's day axis, day labels, phases, row order, hit test and number layout, and the
// phase fill's texts and counts: plain functions over a few places.
#include <functional>

#include <gtest/gtest.h>

#include "models/day_key.h"
#include "screens/budget/security/phase_fill_dialog.h"
#include "screens/budget/security/security_days.h"

using namespace secu_days;

namespace {

// The argument order differs from the constructor's: here the start date comes before the prep,
// shoot and wrap day counts.
SecLocation place(qint64 id, QDate start, int prep, int shoot, int wrap, QStringList hold = {}) {
    SecLocation l(id, prep, shoot, start, wrap);
    l.holdNapok = hold;
    return l;
}

LocationAnnex annex(const QString &tipus, QDate start, int days, const QString &nev = {}) {
    LocationAnnex a;
    a.tipus = tipus;
    a.nev = nev;
    a.shootStart = start;
    a.days = days;
    return a;
}

// Runs the axis and the labels together as the matrix does and flattens them to text such as "10
// D1, 11 D2". A day without a label would leave nothing after its number, so a gap shows up in the
// comparison.
QString labelsOf(const QList<SecLocation> &locs, const AnnexMap &annexek) {
    const QList<QDate> days = computeGlobalDays(locs, annexek);
    const QHash<QString, QString> labels = computeGlobalLabels(locs, annexek, days);
    QStringList out;
    for (const QDate &d : days) out << QStringLiteral("%1 %2").arg(d.day()).arg(labels.value(dayKey(d)));
    return out.join(QStringLiteral(", "));
}

std::shared_ptr<SecurityLine> line(qint64 id, qint64 loc, const QString &type,
                                   QList<QPair<QString, double>> counts = {}) {
    auto l = std::make_shared<SecurityLine>();
    l->id = id;
    l->secLocationId = loc;
    l->guardType = type;
    l->napszamok = counts;
    return l;
}

}  // namespace

// The axis runs from 7 days before the first used day to 7 days after the last. In the first case,
// prep on the 8th and wrap on the 12th give the 1st to the 19th. A hold day takes up one of the
// shoot's calendar days but no number, so three days with a hold in the middle end at D2. Annexes
// stretch the axis as well: catering up to the 14th moves its end to the 21st.
TEST(SecurityDays, DayAxisAndLabelsTable) {
    const QDate m10(2026, 3, 10);
    const struct {
        const char *name;
        QList<SecLocation> locs;
        AnnexMap annexek;
        const char *labels;
    } cases[] = {
        {"one place: 2 prep, 2 shoot, 1 wrap", {place(1, m10, 2, 2, 1)}, {},
         "1 OFF, 2 OFF, 3 OFF, 4 OFF, 5 OFF, 6 OFF, 7 OFF, 8 PREP, 9 PREP, 10 D1, 11 D2, 12 WRAP, "
         "13 OFF, 14 OFF, 15 OFF, 16 OFF, 17 OFF, 18 OFF, 19 OFF"},
        {"two places on one day count once; the next shoot day is the next number",
         {place(1, m10, 0, 1, 0), place(2, m10, 0, 2, 0)}, {},
         "3 OFF, 4 OFF, 5 OFF, 6 OFF, 7 OFF, 8 OFF, 9 OFF, 10 D1, 11 D2, 12 OFF, 13 OFF, 14 OFF, "
         "15 OFF, 16 OFF, 17 OFF, 18 OFF"},
        {"a hold day is not numbered", {place(1, m10, 0, 3, 0, {"2026-03-11"})}, {},
         "3 OFF, 4 OFF, 5 OFF, 6 OFF, 7 OFF, 8 OFF, 9 OFF, 10 D1, 11 HOLD, 12 D2, 13 OFF, 14 OFF, "
         "15 OFF, 16 OFF, 17 OFF, 18 OFF, 19 OFF"},
        {"a unit base day is BASE, catering EXT, both BASE", {place(1, m10, 0, 1, 0)},
         {{1, {annex("unit_base", QDate(2026, 3, 12), 2), annex("catering", QDate(2026, 3, 13), 2)}}},
         "3 OFF, 4 OFF, 5 OFF, 6 OFF, 7 OFF, 8 OFF, 9 OFF, 10 D1, 11 OFF, 12 BASE, 13 BASE, 14 EXT, "
         "15 OFF, 16 OFF, 17 OFF, 18 OFF, 19 OFF, 20 OFF, 21 OFF"},
        {"no dates, no columns", {SecLocation(1, 2, 3, std::nullopt, 1)},
         {{1, {annex("catering", QDate(), 2)}}}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<SecLocation> locs = c.locs;
        AnnexMap annexek = c.annexek;
        // Assigning an invalid QDate to the optional start leaves it holding a value. It is
        // cleared here so that the last case really has an annex without a date.
        for (auto &list : annexek)
            for (auto &a : list)
                if (!a.shootStart->isValid()) a.shootStart.reset();
        EXPECT_EQ(labelsOf(locs, annexek).toStdString(), c.labels);
    }
    // Over the end of summer time each date once.
    const QList<QDate> autumn = computeGlobalDays({place(1, QDate(2026, 10, 24), 0, 3, 0)}, {});
    // Three shoot days with 7 days on either side. The clocks go back on 25 October, so an axis
    // stepping by 24 hours could repeat or skip a date there.
    ASSERT_EQ(autumn.size(), 17);
    for (int i = 1; i < autumn.size(); ++i) EXPECT_EQ(autumn.at(i - 1).daysTo(autumn.at(i)), 1);
}

// Place 1 has prep on 05-03 and shoot on 05-04, and its unit base covers 05-03 to 05-05. Only
// 05-05 is left for the annex to mark.
TEST(SecurityDays, APlacesOwnDaysWinOverItsAnnexes) {
    const QList<SecLocation> locs{place(1, QDate(2026, 5, 4), 1, 1, 0), place(2, QDate(2026, 5, 4), 0, 1, 0)};
    const AnnexMap annexek{{1, {annex("unit_base", QDate(2026, 5, 3), 3), annex("parking", QDate(2026, 5, 7), 1)}}};
    const PhaseMap phases = computeLocPhase(locs, annexek);
    EXPECT_EQ(phases.value(1).value("2026-05-03"), "prep");
    EXPECT_EQ(phases.value(1).value("2026-05-04"), "shoot");
    EXPECT_EQ(phases.value(1).value("2026-05-05"), "annexbase");
    EXPECT_EQ(phases.value(1).value("2026-05-07"), "annex");
    EXPECT_EQ(phases.value(2).size(), 1);  // no annexes, no annex phases
    const AnnexDays days = annexNapok(annexek.value(1));
    // Unlike the phases, these sets keep the annex days that fall on the place's own prep and
    // shoot days.
    EXPECT_EQ(days.base, (QSet<QString>{"2026-05-03", "2026-05-04", "2026-05-05"}));
    EXPECT_EQ(days.other, QSet<QString>{"2026-05-07"});
}

TEST(SecurityDays, RowsHitTestAndNumbers) {
    const QList<SecLocation> locs{place(1, {}, 0, 1, 0), place(2, {}, 0, 1, 0), place(3, {}, 0, 1, 0)};
    const QList<std::shared_ptr<SecurityLine>> lines{line(10, 1, "night"), line(11, 1, "day"),
                                                     line(12, 1, "base"), line(13, 3, "day"),
                                                     line(14, 1, "day")};
    // Rows follow the order of the places, and within a place base, then day, then night. The star
    // marks the first row of a place. The lines are given out of order so that the sorting shows.
    const QList<Row> rows = orderedLines(locs, lines);
    QStringList ids;
    for (const Row &r : rows) ids << QStringLiteral("%1%2").arg(r.first ? "*" : "").arg(r.line->id);
    EXPECT_EQ(ids, (QStringList{"*12", "11", "14", "10", "*13"}));  // place 2 has no lines
    const QList<int> blocks = blockSizes(rows);
    ASSERT_EQ(blocks, (QList<int>{4, 1}));
    // The header is 52 px high, a row 28 px, a column 34 px wide, and a 2 px rule parts two
    // places. The first block therefore ends at 52 + 4 * 28 = 164 and the second starts at 166.
    // Lower edges belong to what follows: 193 still hits the last row and 194 nothing.
    const struct {
        QPointF at;
        std::optional<Cell> cell;
    } hits[] = {
        {{0, 52}, Cell{0, 0}},
        {{35, 51.9}, std::nullopt},             // the header rows
        {{35, 52 + 4 * 28 - 0.5}, Cell{3, 1}},   // the last line of the first place
        {{35, 52 + 4 * 28 + 1}, std::nullopt},  // the 2-px rule
        {{35, 52 + 4 * 28 + 2}, Cell{4, 1}},    // place 2 takes no height
        {{35, 52 + 5 * 28 + 2}, std::nullopt},  // 1 px below the last line
        {{35, 52 + 5 * 28 + 1}, Cell{4, 1}},
        {{34 * 10, 60}, std::nullopt},           // past the last column
        {{-1, 60}, std::nullopt},
    };
    for (const auto &h : hits) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(h.at.x()).arg(h.at.y()).toStdString());
        EXPECT_EQ(hitCell(h.at, blocks, 10), h.cell);
    }
    EXPECT_EQ(hitCell({0, 60}, blocks, 0), std::nullopt);  // no columns
    // rowTop has to agree with the hit test, rule included, or a cell would be drawn in one spot
    // and clicked in another.
    EXPECT_EQ(rowTop(4, blocks), 52 + 4 * 28 + 2);

    // Digits are split in threes from the left, so the short piece comes last, unlike thousands
    // grouping.
    EXPECT_EQ(tordelt("123"), QStringList{"123"});
    EXPECT_EQ(tordelt("1234"), (QStringList{"123", "4"}));
    EXPECT_EQ(tordelt("1234567"), (QStringList{"123", "456", "7"}));
    // A count above zero that would round to 0 shows a dot, so it isn't taken for an empty cell.
    // Halves round up, 2.5 to 3, and zero or less shows nothing.
    EXPECT_EQ(cellText(0.4), "·");
    EXPECT_EQ(cellText(0.5), "1");
    EXPECT_EQ(cellText(2.5), "3");
    EXPECT_EQ(cellText(0), "");
    EXPECT_EQ(cellText(-1), "");
}

TEST(PhaseFill, TextsAndCountsTable) {
    // Prep 05-02..03, shoot 05-04..06 with 05-05 on hold, wrap 05-07; a base annex on 05-03 and
    // 05-08, another annex on 05-02.
    SecLocation loc = place(1, QDate(2026, 5, 4), 2, 3, 1, {"2026-05-05"});
    loc.baseNev = QStringLiteral("B1");
    const QSet<QString> baseDays{"2026-05-03", "2026-05-08"}, otherDays{"2026-05-02"};
    const QList<QPair<QString, double>> before{{"2026-05-02", 1}, {"2026-05-03", 1}, {"2026-05-05", 4},
                                               {"2026-05-07", 2}, {"2026-05-08", 1}, {"2026-06-01", 9}};
    // Drops the year from each key and keeps the order of the result, so a wrong order fails the
    // comparison too.
    const auto counts = [](const SecurityService::DayCounts &c) {
        QStringList out;
        for (const auto &[k, v] : c) out << k.mid(5) + "=" + QString::number(v);
        return out.join(' ');
    };
    // An input that is missing, unreadable, zero or negative clears its phase's days, except those
    // in protect. In the base case prep has no input: 05-02 goes and 05-03 stays as a base annex
    // day. The hold day 05-05 loses its 4 and gets no shoot count. Days outside the place's
    // phases, 05-08 and 06-01, are left alone.
    const struct {
        const char *type;
        QSet<QString> protect;
        QMap<QString, QString> inputs;
        const char *after;
    } cases[] = {
        {"base", baseDays, {{"shoot", "2"}}, "05-03=1 05-04=2 05-06=2 05-08=1 06-01=9"},
        {"day", otherDays, {{"shoot", "2"}}, "05-02=1 05-04=2 05-06=2 05-08=1 06-01=9"},
        {"night", {}, {{"shoot", " 1,5 "}, {"prep", "x"}, {"wrap", "-1"}},
         "05-04=1.5 05-06=1.5 05-08=1 06-01=9"},
        {"night", {}, {{"prep", "3"}, {"wrap", "0"}}, "05-02=3 05-03=3 05-08=1 06-01=9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        SecurityLine l;
        l.guardType = QString::fromLatin1(c.type);
        l.napszamok = before;
        EXPECT_EQ(counts(phase_fill::apply(l, loc, c.inputs, c.protect)).toStdString(), c.after);
    }
    // The inputs start from the counts as stored: an untouched fill changes nothing.
    SecurityLine l;
    l.guardType = QStringLiteral("base");
    // The stored 0 on 05-04 must not become the shoot text; the 2 from 05-06 does. The last
    // argument picks the decimal sign, a comma for true and a point for false.
    l.napszamok = {{"2026-05-02", 1.5}, {"2026-05-03", 1.5}, {"2026-05-04", 0}, {"2026-05-06", 2}};
    EXPECT_EQ(phase_fill::initialText(l, loc, "prep", true), "1,5");
    EXPECT_EQ(phase_fill::initialText(l, loc, "prep", false), "1.5");
    EXPECT_EQ(phase_fill::initialText(l, loc, "shoot", true), "2");
    EXPECT_EQ(phase_fill::initialText(l, loc, "wrap", true), "");
    const QMap<QString, QString> untouched{{"prep", "1,5"}, {"shoot", "2"}, {"wrap", ""}};
    // The 0 is replaced by 2 at the same position, which keeps the dates in order. With 0 the fill
    // would write 2 on both shoot days and so change the line.
    l.napszamok.removeAt(2);
    l.napszamok.insert(2, {"2026-05-04", 2});
    EXPECT_EQ(counts(phase_fill::apply(l, loc, untouched, baseDays)), "05-02=1.5 05-03=1.5 05-04=2 05-06=2");
    EXPECT_EQ(phase_fill::rowLabel(l, loc), "Base (B1)");
}
