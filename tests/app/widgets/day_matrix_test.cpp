// The day matrix: the columns built from a range and its phases, band dragging, painting worked
// days, the no-range text, painting only what is in view, and pictures of the bands.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

namespace {

// An omitted name stays empty, which the column builder replaces by the type in capitals. The
// default-constructed id is left alone, as these tests do not use it.
BudgetPhase phase(const QString &tipus, const QDate &start, int days, const QString &nev = {}) {
    BudgetPhase p;
    p.tipus = tipus;
    p.nev = nev;
    p.startDate = start;
    p.days = days;
    return p;
}

// Flattens the columns into one string, so that a mismatch prints the whole range at once. A shoot
// day reads "7:shoot/Main/b0w1"; a day without a phase has an empty label, as in "8:off//b1w1".
QString summary(const QList<DayCol> &cols) {
    // One "<day>:<type>/<label>/b<block>w<week>" per column.
    QStringList parts;
    for (const DayCol &c : cols)
        parts << QStringLiteral("%1:%2/%3/b%4w%5")
                     .arg(c.day().day())
                     .arg(c.phaseType, c.phaseLabel)
                     .arg(c.block)
                     .arg(c.week);
    return parts.join(' ');
}

TEST(DayColsTest, BuildsBlocksWeeksAndLabelsFromThePhases) {
    const QDate wed(2026, 10, 7);  // a Wednesday
    // The expected week numbers depend on this weekday. Weeks count from 1 and turn over on
    // Mondays, so a range starting on Wednesday the 7th has five days in week 1 and enters week 2
    // on the 12th.
    ASSERT_EQ(wed.dayOfWeek(), Qt::Wednesday);
    struct Case {
        const char *name;
        QDate first, last;
        QList<BudgetPhase> phases;
        QString expected;
    };
    // A block is a run of neighbouring days of the same type, whatever their labels: phases A and
    // B keep their own labels but share block 0. Overlaps go by list position, not by start date.
    // With wrap (8th and 9th) listed before shoot (7th to 9th), shoot keeps only the 7th.
    const QList<Case> cases = {
        {"a Wednesday to the second Tuesday after it, in one phase", wed, wed.addDays(13),
         {phase("shoot", wed, 14, "Main")},
         "7:shoot/Main/b0w1 8:shoot/Main/b0w1 9:shoot/Main/b0w1 10:shoot/Main/b0w1 "
         "11:shoot/Main/b0w1 12:shoot/Main/b0w2 13:shoot/Main/b0w2 14:shoot/Main/b0w2 "
         "15:shoot/Main/b0w2 16:shoot/Main/b0w2 17:shoot/Main/b0w2 18:shoot/Main/b0w2 "
         "19:shoot/Main/b0w3 20:shoot/Main/b0w3"},
        {"two adjacent shoot phases are one block labelled by the first", wed, wed.addDays(3),
         {phase("shoot", wed, 2, "A"), phase("shoot", wed.addDays(2), 2, "B")},
         "7:shoot/A/b0w1 8:shoot/A/b0w1 9:shoot/B/b0w1 10:shoot/B/b0w1"},
        {"a gap day is an off block", wed, wed.addDays(2),
         {phase("prep", wed, 1, "P"), phase("shoot", wed.addDays(2), 1, "S")},
         "7:prep/P/b0w1 8:off//b1w1 9:shoot/S/b2w1"},
        {"overlapping phases take the first in list order", wed, wed.addDays(2),
         {phase("wrap", wed.addDays(1), 2, "W"), phase("shoot", wed, 3, "S")},
         "7:shoot/S/b0w1 8:wrap/W/b1w1 9:wrap/W/b1w1"},
        {"an empty name is the type upper-cased", wed, wed, {phase("prep", wed, 1)},
         "7:prep/PREP/b0w1"},
        {"no start or fewer than one day covers nothing", wed, wed.addDays(1),
         {[] { BudgetPhase p; p.tipus = "shoot"; p.days = 5; return p; }(),
          phase("shoot", wed, 0, "Zero")},
         "7:off//b0w1 8:off//b0w1"},
        {"the last day before the first gives none", wed, wed.addDays(-1), {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(summary(buildDayCols(c.first, c.last, c.phases)), c.expected) << c.name;
}

// The range runs from a Friday to a Sunday, so weekend, holiday and accent can be told apart:
// Saturday is a holiday without an accent, Sunday an accent without a holiday name.
TEST(DayColsTest, HolidaysAccentsAndWeekendsGoByDayKey) {
    const QDate first(2027, 4, 30);
    const QList<DayCol> cols = buildDayCols(first, first.addDays(2), {},
                                            {{"2027-05-01", "A munka ünnepe"}}, {"2027-05-02"});
    ASSERT_EQ(cols.size(), 3);
    EXPECT_EQ(cols[0].key(), "2027-04-30");
    EXPECT_FALSE(cols[0].holiday);
    EXPECT_FALSE(cols[0].weekend);
    EXPECT_TRUE(cols[1].holiday);
    EXPECT_EQ(cols[1].holidayName.value_or(""), "A munka ünnepe");
    EXPECT_TRUE(cols[1].weekend);
    EXPECT_FALSE(cols[1].accent);
    EXPECT_TRUE(cols[2].accent);
    EXPECT_FALSE(cols[2].holidayName.has_value());
    // The year is padded to four digits, which keeps keys the same length and makes their text
    // order match their date order.
    EXPECT_EQ(DayCol::dayKey(QDate(987, 3, 4)), "0987-03-04");
}

TEST(DayColsTest, AClockChangeKeepsOneColumnPerDate) {
    const QByteArray old = qgetenv("TZ");
    // Budapest leaves summer time on 25 October 2026, a day of 25 hours. Stepping by 24 hours from
    // midnight would reach 23:00 on that same date and give it two columns.
    qputenv("TZ", "Europe/Budapest");
    // The C library caches the zone, so a changed TZ takes effect reliably only after tzset(). The
    // same holds for the restore at the end.
    tzset();
    const QList<DayCol> cols = buildDayCols(QDate(2026, 10, 20), QDate(2026, 11, 3), {});
    // 20 October to 3 November with both ends included: 12 days in October and 3 in November.
    ASSERT_EQ(cols.size(), 15);
    for (int i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(cols[i].day(), QDate(2026, 10, 20).addDays(i));
        EXPECT_EQ(cols[i].date.time(), QTime(0, 0));
    }
    // qgetenv returns an empty array for an unset variable, so the variable is removed again
    // instead of being left behind empty.
    if (old.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", old);
    tzset();
}

// ---- The widget

struct BandCall {
    int block, step;
    DayMatrixBandDragMode mode;
};
struct PaintCall {
    qint64 row;
    // Day keys in the order the matrix delivered them, so the tests also check the sorting.
    QStringList days;
    double value;
};

class DayMatrixTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Fonts and theme are set up once for the whole suite. There is no reset per test, so a
        // test that changes the theme has to put it back itself.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
    }

    // 2027-04-05 is a Monday: prep 5..6, shoot 7..9 (the 9th alone as a second phase of one
    // day with an off day after it), wrap 11..12.
    static QList<BudgetPhase> phases() {
        // Nothing covers the 10th, nor the days before the 5th and after the 12th, so the matrix
        // built from this list starts and ends with an off block and has another in the middle.
        return {phase("prep", QDate(2027, 4, 5), 2, "Előkészítés"),
                phase("shoot", QDate(2027, 4, 7), 2, "Forgatás"),
                phase("wrap", QDate(2027, 4, 9), 1, "Zárás"),
                phase("shoot", QDate(2027, 4, 11), 2, "Pótnap")};
    }

    // Builds a shown matrix of two rows, with ids 11 and 12. A false argument leaves that callback
    // empty, which is how the tests switch band dragging or painting off. The callbacks and cell
    // values point into the fixture, so the matrix must not outlive the test.
    std::unique_ptr<DayMatrix> make(bool band = true, bool paint = true,
                                    std::function<std::optional<double>(const DayMatrixRow &,
                                                                        const DayCol &)>
                                        paintValue = {}) {
        DayMatrixConfig c;
        // Column 0 is 3 April, so column i is the (3 + i)th: column 4 is the 7th, the first shoot
        // day. The tests below address days by this index.
        c.days = buildDayCols(QDate(2027, 4, 3), QDate(2027, 4, 30), phases(),
                              {{"2027-04-10", "Ünnep"}}, {"2027-04-07", "2027-04-08"});
        for (qint64 id : {11, 12}) {
            // Reads the fixture's table at the time of asking, so a value inserted after the
            // matrix was built still shows at the next paint. A missing entry counts as 0. The id
            // is captured by value because the loop variable changes.
            c.rows.append({id, [this, id](const DayCol &d) { return values.value({id, d.key()}, 0); }});
        }
        c.labelWidth = 160;
        c.labelBuilder = [](const DayMatrixRow &r, QWidget *parent) {
            return new QLabel(QStringLiteral("Row %1").arg(r.id), parent);
        };
        c.cellBuilder = [](QPainter &p, const DayMatrixRow &, const DayCol &, double v,
                           const QRect &r) {
            p.setPen(KvoInk::line());
            p.drawRect(r.adjusted(0, 0, -1, -1));
            if (v > 0) p.fillRect(r.adjusted(8, 8, -8, -8), QColor(0x1FA84F));
        };
        if (band)
            c.onBand = [this](int b, int s, DayMatrixBandDragMode m) -> QCoro::Task<> {
                bandCalls.push_back({b, s, m});
                co_return;
            };
        if (paint)
            c.onPaint = [this](const DayMatrixRow &r, QList<DayCol> days, double v) -> QCoro::Task<> {
                QStringList keys;
                for (const DayCol &d : days) keys << d.key();
                paintCalls.push_back({r.id, keys, v});
                co_return;
            };
        // Left empty, the matrix toggles between 1 and 0 by itself; otherwise the function's
        // answer is the value of the stroke.
        c.paintValue = std::move(paintValue);
        auto m = std::make_unique<DayMatrix>(std::move(c));
        m->resize(900, 300);
        m->show();
        // Lets the pending show and layout events run, so the geometry is settled before a test
        // computes points from it.
        QApplication::processEvents();
        return m;
    }

    // Qt tells the button that caused an event from the buttons held during it: a move has no
    // cause but a held button, a release the opposite. Here a move reports the left button as held
    // even without a press before it. sendEvent delivers directly, so the matrix's state can be
    // read on the next line.
    static void mouse(QWidget *w, QEvent::Type type, QPoint pos) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Moves in four steps with a drift of one pixel down each time, like a real hand. Integer
    // division makes the steps uneven but the last one exact: for 13 they are 3, 6, 9 and 13.
    static void drag(QWidget *w, QPoint from, int dx, bool cancel = false) {
        mouse(w, QEvent::MouseButtonPress, from);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i)
            mouse(w, QEvent::MouseMove, from + QPoint(dx * i / steps, i));
        // The release still follows after Escape, as it would from a real mouse, and must then
        // find no gesture to finish.
        if (cancel) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w, &esc);
        }
        mouse(w, QEvent::MouseButtonRelease, from + QPoint(dx, steps));
    }
    // A point in the band row, `inside` from the left end of the block.
    static QPoint bandPoint(const DayMatrix &m, int block, int inside) {
        // Columns are 26 wide and 10 is a height within the band row. Block 2 starts at column 4,
        // so `inside` 26 gives x = 104 + 26 = 130. The sum ignores scrolling, so it only holds
        // with the view at its start.
        return {m.blocks()[block].first * 26 + inside, 10};
    }
    QPoint cellPoint(const DayMatrix &m, int row, int day) const {
        // The middle of the 26-wide column and 10 below the top edge of the row, measured under
        // the band and header area.
        return {day * 26 + 13, DayMatrix::cellsTop + m.rowTop(row) + 10};
    }

    // Worked values by row id and day key.
    QHash<QPair<qint64, QString>, double> values;
    // Shared by the matrices a test makes, so it has to be cleared between cases that count calls.
    std::vector<BandCall> bandCalls;
    std::vector<PaintCall> paintCalls;
};

TEST_F(DayMatrixTest, BandDragsReportStepAndModeByWhereTheyBegan) {
    auto m = make();
    // Blocks: 0 off (3-4), 1 prep (5-6), 2 shoot (7-8), 3 wrap (9, one day), 4 off (10),
    // 5 shoot (11-12), 6 off.
    ASSERT_EQ(m->blocks().size(), 7u);
    ASSERT_EQ(m->blocks()[3].count, 1);
    struct Case {
        const char *name;
        int block, inside, dx;
        std::optional<int> step;
        DayMatrixBandDragMode mode;
    };
    using M = DayMatrixBandDragMode;
    // The step is the distance divided by 26 and rounded, with halves going away from zero: -40
    // gives -1.54, so -2; 12 gives 0.46, so no call; 13 and -13 give 1 and -1. A two-day band is
    // 52 wide, so 5 and 47 are both 5 from an end, and 26 is the middle.
    const QList<Case> cases = {
        {"middle, 40 left", 2, 26, -40, -2, M::move},
        {"left edge, 40 left", 2, 5, -40, -2, M::start},
        {"right edge, 40 left", 2, 47, -40, -2, M::end},
        {"12 right is below half a day", 1, 26, 12, std::nullopt, M::move},
        {"13 right is one day", 1, 26, 13, 1, M::move},
        {"13 left is minus one day", 5, 26, -13, -1, M::move},
        {"5 from the left of a one-day band resizes its start", 3, 5, 30, 1, M::start},
        {"the right half of a one-day band resizes its end", 3, 20, 30, 1, M::end},
        {"an off band does not drag", 4, 13, 60, std::nullopt, M::move},
    };
    QWidget *area = m->dayArea();
    for (const Case &c : cases) {
        bandCalls.clear();
        drag(area, bandPoint(*m, c.block, c.inside), c.dx);
        // With no step expected, the mode in the table is only a filler and is not compared.
        if (!c.step) {
            EXPECT_TRUE(bandCalls.empty()) << c.name;
        } else {
            ASSERT_EQ(bandCalls.size(), 1u) << c.name;
            EXPECT_EQ(bandCalls[0].block, c.block) << c.name;
            EXPECT_EQ(bandCalls[0].step, *c.step) << c.name;
            EXPECT_EQ(bandCalls[0].mode, c.mode) << c.name;
        }
        // The drag must be gone after the release whether or not it reported anything, or the next
        // case would start from an old one.
        EXPECT_FALSE(m->state().dragBlock.has_value()) << c.name;
    }

    // A cancelled drag calls nothing and clears the drag.
    bandCalls.clear();
    // Without the cancel, 60 would report a step of 2, so an empty list here is due to Escape and
    // not to a short distance.
    drag(area, bandPoint(*m, 2, 26), 60, /*cancel=*/true);
    EXPECT_TRUE(bandCalls.empty());
    EXPECT_FALSE(m->state().dragBlock.has_value());
}

TEST_F(DayMatrixTest, HoverAndTheDraggedStepFollowThePointer) {
    auto m = make();
    QWidget *area = m->dayArea();
    mouse(area, QEvent::MouseMove, bandPoint(*m, 2, 26));
    // value_or(-1) lets a missing hover fail the comparison instead of reading an empty optional.
    EXPECT_EQ(m->state().hoverBlock.value_or(-1), 2);
    EXPECT_FALSE(m->state().hoverEdge);
    EXPECT_EQ(area->cursor().shape(), Qt::OpenHandCursor);
    mouse(area, QEvent::MouseMove, bandPoint(*m, 2, 3));
    EXPECT_TRUE(m->state().hoverEdge);
    EXPECT_EQ(area->cursor().shape(), Qt::SizeHorCursor);
    // An off band has no handles: no hover.
    mouse(area, QEvent::MouseMove, bandPoint(*m, 4, 13));
    EXPECT_FALSE(m->state().hoverBlock.has_value());
    // While dragged the step follows the distance.
    mouse(area, QEvent::MouseButtonPress, bandPoint(*m, 2, 26));
    mouse(area, QEvent::MouseMove, bandPoint(*m, 2, 26 + 52));
    EXPECT_EQ(m->state().dragStep, 2);
    EXPECT_EQ(m->state().dragMode, DayMatrixBandDragMode::move);
    // The step is measured from the press, not added up from move to move: 30 left of the press is
    // -1, although the pointer has just come from +2.
    mouse(area, QEvent::MouseMove, bandPoint(*m, 2, 26 - 30));
    EXPECT_EQ(m->state().dragStep, -1);
    // Ends the drag without a release, and without a call even though the step is not zero.
    m->cancelGesture();
    EXPECT_FALSE(m->state().dragBlock.has_value());
    EXPECT_TRUE(bandCalls.empty());

    // Without the band callback nothing drags.
    auto plain = make(/*band=*/false);
    // Neither the press nor the moves may leave a trace: with no callback, a band offers no hover
    // either.
    drag(plain->dayArea(), bandPoint(*plain, 2, 26), 60);
    EXPECT_FALSE(plain->state().hoverBlock.has_value());
    EXPECT_TRUE(bandCalls.empty());
}

TEST_F(DayMatrixTest, PaintingReportsTheStrokesDaysInDateOrder) {
    // Row 12 is already worked on the 6th, column 3, where the second stroke below begins.
    values.insert({12, "2027-04-06"}, 1);
    auto m = make();
    QWidget *area = m->dayArea();
    // One cell: that day, toggled on.
    mouse(area, QEvent::MouseButtonPress, cellPoint(*m, 0, 4));
    mouse(area, QEvent::MouseButtonRelease, cellPoint(*m, 0, 4));
    ASSERT_EQ(paintCalls.size(), 1u);
    EXPECT_EQ(paintCalls[0].row, 11);
    // A press and release without a move is a stroke of one day. The cell was empty, so the value
    // written is 1.
    EXPECT_EQ(paintCalls[0].days, QStringList{"2027-04-07"});
    EXPECT_EQ(paintCalls[0].value, 1);

    // Right to left on the second row from a painted day: the days in date order, toggled off;
    // the stroke stays on its row while the pointer wanders up.
    paintCalls.clear();
    mouse(area, QEvent::MouseButtonPress, cellPoint(*m, 1, 3));
    // The second stroke leaves its row at once: this point is above the first row, outside the
    // cells. Only the horizontal position may count from here on.
    mouse(area, QEvent::MouseMove, cellPoint(*m, 0, 2) - QPoint(0, 30));
    // The state holds the row's id, whereas paintEnd on the next line is a column index.
    EXPECT_EQ(m->state().paintRow.value_or(0), 12);
    EXPECT_EQ(m->state().paintEnd, 2);
    mouse(area, QEvent::MouseMove, cellPoint(*m, 0, 1));
    mouse(area, QEvent::MouseButtonRelease, cellPoint(*m, 0, 1));
    ASSERT_EQ(paintCalls.size(), 1u);
    EXPECT_EQ(paintCalls[0].row, 12);
    EXPECT_EQ(paintCalls[0].days, (QStringList{"2027-04-04", "2027-04-05", "2027-04-06"}));
    // One value serves the whole stroke and comes from the day it began on. The 6th was 1, so the
    // stroke writes 0 to the 4th and 5th as well, though they were already empty.
    EXPECT_EQ(paintCalls[0].value, 0);
    EXPECT_FALSE(m->state().paintRow.has_value());

    // A cancelled stroke calls nothing.
    paintCalls.clear();
    drag(area, cellPoint(*m, 0, 5), 60, /*cancel=*/true);
    EXPECT_TRUE(paintCalls.empty());
    EXPECT_FALSE(m->state().paintRow.has_value());

    // The value function's answer is written; a day left of the first clamps to it.
    auto half = make(true, true, [](const DayMatrixRow &, const DayCol &) -> std::optional<double> {
        return 0.5;
    });
    mouse(half->dayArea(), QEvent::MouseButtonPress, cellPoint(*half, 0, 1));
    // Far left of the area, where the column would be negative. The stroke began in column 1, the
    // 4th, and is held at column 0, the 3rd.
    mouse(half->dayArea(), QEvent::MouseMove, QPoint(-40, DayMatrix::cellsTop + 5));
    mouse(half->dayArea(), QEvent::MouseButtonRelease, QPoint(-40, DayMatrix::cellsTop + 5));
    // This list was last cleared before the cancelled stroke, so a late call from that one would
    // be counted here too.
    ASSERT_EQ(paintCalls.size(), 1u);
    EXPECT_EQ(paintCalls[0].days, (QStringList{"2027-04-03", "2027-04-04"}));
    EXPECT_EQ(paintCalls[0].value, 0.5);

    // Without the paint callback a press on the cells paints nothing.
    auto still = make(true, false);
    mouse(still->dayArea(), QEvent::MouseButtonPress, cellPoint(*still, 0, 4));
    EXPECT_FALSE(still->state().paintRow.has_value());
    mouse(still->dayArea(), QEvent::MouseButtonRelease, cellPoint(*still, 0, 4));
}

TEST_F(DayMatrixTest, ACellsLongPressDropsTheStrokeAndTheCornerOutlivesNewData) {
    // Configured by hand, because make() sets neither a long press callback nor a corner widget.
    DayMatrixConfig c;
    c.days = buildDayCols(QDate(2027, 4, 3), QDate(2027, 4, 20), {});
    c.rows.append({11, [](const DayCol &) { return 0.0; }});
    c.cellBuilder = [](QPainter &, const DayMatrixRow &, const DayCol &, double, const QRect &) {};
    // Both results are captured by reference and declared ahead of the matrix, so they are still
    // there when it is destroyed.
    int painted = 0;
    QStringList pressed;
    c.onPaint = [&painted](const DayMatrixRow &, QList<DayCol>, double) -> QCoro::Task<> {
        ++painted;
        co_return;
    };
    c.onCellLongPress = [&pressed](const DayMatrixRow &r, const DayCol &d) -> QCoro::Task<> {
        pressed << QStringLiteral("%1:%2").arg(r.id).arg(d.key());
        co_return;
    };
    c.cellTip = [](const DayMatrixRow &, const DayCol &d) { return d.key(); };
    auto *corner = new QLabel(QStringLiteral("HEAD"));
    // Becomes null as soon as the label is deleted, so its survival can be checked without
    // touching freed memory.
    QPointer<QLabel> alive(corner);
    c.corner = corner;
    DayMatrix m(std::move(c));
    m.resize(900, 300);
    m.show();
    QApplication::processEvents();
    QWidget *area = m.dayArea();
    mouse(area, QEvent::MouseButtonPress, cellPoint(m, 0, 2));
    // The pointer rests on column 2, the 5th, while the event loop runs, so the long press comes
    // from time passing alone.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !pressed.isEmpty(); }));
    mouse(area, QEvent::MouseButtonRelease, cellPoint(m, 0, 2));
    EXPECT_EQ(pressed, QStringList{"11:2027-04-05"});
    // The long press takes over the gesture that the button press began, so the release afterwards
    // must not paint as well.
    EXPECT_EQ(painted, 0);
    // A stroke that moves on is no long press.
    mouse(area, QEvent::MouseButtonPress, cellPoint(m, 0, 4));
    mouse(area, QEvent::MouseMove, cellPoint(m, 0, 6));
    QTest::qWait(600);  // past the long press: it must not come
    mouse(area, QEvent::MouseButtonRelease, cellPoint(m, 0, 6));
    EXPECT_EQ(pressed.size(), 1);
    // Exactly one call for the moved stroke: the move ruled out the long press but kept the
    // painting.
    EXPECT_EQ(painted, 1);
    // New data keeps the caller's corner.
    m.setData(m.config().days, m.config().rows);
    m.setData(m.config().days, m.config().rows);
    // Stops the test here if the label is gone, because the next line dereferences the pointer.
    ASSERT_TRUE(alive);
    // Asks whether the label would be visible inside the matrix, so one that was kept but left
    // hidden fails too.
    EXPECT_TRUE(alive->isVisibleTo(&m));
}

TEST_F(DayMatrixTest, AnEmptyDayListShowsOnlyTheNoRangeText) {
    auto m = make();
    EXPECT_FALSE(m->showsNoRange());
    // Three rows but no days: the missing range alone decides the view. The rows carry empty value
    // functions, so nothing may ask them for a value here.
    m->setData({}, {{1, {}}, {2, {}}, {3, {}}});
    EXPECT_TRUE(m->showsNoRange());
    // isVisible() also needs the parents to be shown, which make() has taken care of.
    EXPECT_TRUE(m->noRangeLabel()->isVisible());
    EXPECT_FALSE(m->dayArea()->isVisible());
    EXPECT_FALSE(m->labelColumn()->isVisible());
    EXPECT_FALSE(m->noRangeLabel()->text().isEmpty());
}

TEST_F(DayMatrixTest, OnlyTheColumnsInViewArePainted) {
    // Twenty thousand days: one repaint asks for the cells in view only, wherever it scrolls.
    DayMatrixConfig c;
    // The last day is included, so adding 19999 days gives 20000 columns.
    c.days = buildDayCols(QDate(2026, 1, 1), QDate(2026, 1, 1).addDays(19999), {});
    int calls = 0;
    for (qint64 id = 0; id < 3; ++id) c.rows.append({id, [](const DayCol &) { return 1.0; }});
    c.cellBuilder = [&calls](QPainter &, const DayMatrixRow &, const DayCol &, double, const QRect &) {
        ++calls;
    };
    c.labelWidth = 100;
    DayMatrix m(std::move(c));
    m.resize(620, 300);
    m.show();
    QApplication::processEvents();
    // The whole columns that fit, plus two for those cut off at either side. An area 520 wide
    // gives 20 + 2 = 22, which allows 66 calls over the three rows.
    const int inView = m.dayArea()->width() / 26 + 2;
    // The bar covers the part of the 20000 * 26 = 520000 pixels that does not fit into the area.
    EXPECT_EQ(m.horizontalBar()->maximum(), 20000 * 26 - m.dayArea()->width());
    // The start, column 13000 and the far end, so a painter that begins at column 0 regardless of
    // the scroll position would be noticed.
    for (const int at : {0, 13 * 26 * 1000, m.horizontalBar()->maximum()}) {
        m.horizontalBar()->setValue(at);
        // Reset after scrolling and before repaint(), which paints immediately, so only this one
        // pass is counted.
        calls = 0;
        m.dayArea()->repaint();
        // Guards the upper limit below, which a matrix that paints nothing would also meet.
        EXPECT_GT(calls, 0);
        EXPECT_LE(calls, inView * 3) << at;
    }
}

// A band scrolled partly out at the left keeps its label in view: the band's first pixels in
// view carry the label's ink, not the band's colour alone.
TEST_F(DayMatrixTest, ABandScrolledHalfOutKeepsItsLabelInView) {
    DayMatrixConfig c;
    BudgetPhase shoot;
    shoot.id = 1;
    shoot.tipus = QStringLiteral("shoot");
    shoot.nev = QStringLiteral("Forgatás");
    shoot.startDate = QDate(2026, 5, 1);
    shoot.days = 60;
    // 1 May to 29 June is 60 days, the length of the phase, so a single band fills the range and
    // no other band's colour or label can come into the count.
    c.days = buildDayCols(QDate(2026, 5, 1), QDate(2026, 6, 29), {shoot});
    c.rows.append({1, [](const DayCol &) { return 0.0; }});
    c.labelWidth = 100;
    DayMatrix m(std::move(c));
    m.resize(700, 200);
    m.show();
    QApplication::processEvents();
    // Counts the pixels in the leftmost 90 that differ from the plain band colour. A few rows at
    // the top and bottom are left out, so the band's border is not taken for writing.
    const auto inkNearTheLeft = [&] {
        const QImage shot = m.dayArea()->grab().toImage();
        const QRgb band = QColor(0xF0373A).rgb();
        int ink = 0;
        for (int x = 0; x < 90; ++x)
            for (int y = 3; y < DayMatrix::bandHeight - 4; ++y)
                if (shot.pixel(x, y) != band) ++ink;
        return ink;
    };
    // Shows that the count works where the label is sure to be, before the same limit is applied
    // to the scrolled view.
    EXPECT_GT(inkNearTheLeft(), 10);  // at the start
    // 20 * 26 + 7 = 527 pixels, so the view begins inside a column. A label drawn only at the
    // band's own start would be far outside by now.
    m.horizontalBar()->setValue(20 * 26 + 7);  // twenty days and a bit scrolled out
    QApplication::processEvents();
    EXPECT_GT(inkNearTheLeft(), 10);
}

TEST_F(DayMatrixTest, BandsPng) {
    for (const bool dark : {false, true}) {
        // Applied before make(), so the matrix is built and shown under the theme being pictured.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        auto m = make();
        m->resize(1000, 260);
        QApplication::processEvents();
        // Added after the matrix was built; the row functions look them up when the picture is
        // drawn. In the second pass the inserts replace equal entries.
        values.insert({11, "2027-04-07"}, 1);
        values.insert({11, "2027-04-08"}, 1);
        // The wrap band dragged two days to the right.
        mouse(m->dayArea(), QEvent::MouseButtonPress, bandPoint(*m, 5, 26));
        mouse(m->dayArea(), QEvent::MouseMove, bandPoint(*m, 5, 26 + 52));
        // Checks that the drag is under way before the picture is taken; 52 pixels are two
        // columns.
        ASSERT_EQ(m->state().dragStep, 2);
        // Taken with the button still down, so the picture shows the band in the middle of its
        // move.
        const QImage shot = m->grab().toImage();
        // Block 2 is not the one being dragged. Its point is translated from the day area to the
        // whole matrix, since the picture also contains the label column.
        const QPoint shootBand = m->dayArea()->mapTo(m.get(), bandPoint(*m, 2, 30));
        // The same colour is expected in both passes: the shoot band does not change with the
        // theme.
        EXPECT_EQ(shot.pixelColor(shootBand).rgb(), QColor(0xF0373A).rgb());
        testing_support::savePng(m.get(), dark ? "day_matrix_bands_dark" : "day_matrix_bands_light");
        // No release follows, so the drag is ended by hand before the matrix is destroyed.
        m->cancelGesture();
    }
    // This fixture has no TearDown, and its setup applies the light theme only once, so later
    // tests would otherwise run in the dark one.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
