// The hour matrix on the loaded tab: what its cells show (checked by pixel), the pointer's
// selection and scrolling, and the phase fill with its dialog, writes and failures.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "screens/budget/security/phase_fill_dialog.h"
#include "screens/budget/security/security_hour_matrix.h"
#include "security_tab_fixture.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/sync_queue.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "support/sync_replay.h"

using namespace security_tab_test;
using secu_days::kColWidth;
using secu_days::kHeader;
using secu_days::kRowHeight;

namespace {

class MatrixTest : public SecurityTabTest {
protected:
    // The centre of a cell in the day block's content.
    static QPoint cellAt(int row, int col, int rule = 0) {
        return {col * kColWidth + kColWidth / 2, kHeader + row * kRowHeight + rule + kRowHeight / 2};
    }
    static QImage shotOf(BudgetSecurityTab &tab) {
        QWidget *days = tab.matrix()->dayContent();
        return days->grab().toImage();
    }
    static PhaseFillDialog *fillDialog() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<PhaseFillDialog *>(w); d && d->isVisible()) return d;
        return nullptr;
    }
    void startFill(BudgetSecurityTab &tab, qint64 locId) {
        launchBound(&tab, QStringLiteral("test fill"), [&tab, locId] { return tab.phaseFill(locId); });
    }
    QString counts(qint64 lineId) {
        return sqlValue("select napszamok::text from public.security_lines where id = $1", {lineId});
    }
};

// Dark text (#1F2937) somewhere in the cell.
bool hasInk(const QImage &img, const QRect &cell) {
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
            if (img.pixelColor(x, y).lightness() < 110) return true;
    return false;
}

// Delivers a wheel at `pos` of `target` as the window system does: to the widget, then up its
// parents until one takes it.
void wheelAt(QWidget *target, QPoint pos, QPoint delta) {
    const QPoint global = target->mapToGlobal(pos);
    for (QWidget *w = target; w; w = w->parentWidget()) {
        QWheelEvent wheel(w->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), delta,
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.ignore();
        QApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted() || w->isWindow()) return;
    }
}

}  // namespace

TEST_F(MatrixTest, CellsShowRoundedCountsAndPhaseColours) {
    // A place shooting 2026-05-04..05 with a prep day; a unit base annex of its pool location on
    // 05-08 (an annex-only day).
    const qint64 pool = makeLocation(QStringLiteral("Malom"));
    annex(pool, QStringLiteral("catering"), QStringLiteral("2026-05-08"), 1);
    const qint64 a = poolPlace(pool, QStringLiteral("2026-05-04"), 1, 2, 0, true);
    const qint64 base = line(a, "base", R"({"2026-05-03": 1})", 91200);
    const qint64 day = line(a, "day", R"({"2026-05-04": 0.4, "2026-05-05": 2.5, "2026-05-08": 1234})");
    const qint64 night = line(a, "night", R"({"2026-05-12": 1})");
    (void)base;
    (void)day;
    (void)night;
    auto tab = open();
    SecurityHourMatrix *m = tab->matrix();
    ASSERT_TRUE(m);
    // Columns 7 days before 05-03 to 7 days after the night line's count on 05-12, a day outside
    // the place's own: 04-26 .. 05-19.
    ASSERT_EQ(tab->globalDays().size(), 24);
    const int prepCol = 7, shoot1 = 8, shoot2 = 9, annexCol = 12, outside = 16;
    EXPECT_EQ(m->totalsHeight(), 30);  // a day's total reaches 1234
    const QImage img = shotOf(*tab);
    const auto cellRect = [](int row, int col) {
        return QRect(col * kColWidth, kHeader + row * kRowHeight, kColWidth, kRowHeight);
    };
    const auto fill = [&](int row, int col) { return img.pixelColor(cellRect(row, col).topLeft() + QPoint(3, 3)); };
    // Rows: base 0, day 1, night 2.
    EXPECT_EQ(fill(0, prepCol), QColor(0xCD, 0xEB, 0xD3));  // a base line on a prep day
    EXPECT_EQ(fill(1, prepCol), QColor(0xFD, 0xF2, 0xCC));
    EXPECT_EQ(fill(1, shoot1), QColor(0xF6, 0xC9, 0xC5));
    EXPECT_EQ(fill(2, annexCol), QColor(0xD8, 0xEF, 0xF3));  // a night line on an annex-only day
    EXPECT_EQ(fill(2, outside), QColor(Qt::white));         // a count outside the place's days
    EXPECT_TRUE(hasInk(img, cellRect(2, outside)));
    EXPECT_TRUE(hasInk(img, cellRect(1, shoot1)));   // 0.4 shows "·"
    EXPECT_TRUE(hasInk(img, cellRect(1, shoot2)));   // 2.5 shows "3"
    EXPECT_FALSE(hasInk(img, cellRect(0, shoot1)));  // nothing
    EXPECT_EQ(secu_days::cellText(m->count(1, "2026-05-08")), "1234");
    // "123" over "4": ink in the upper and the lower half of the cell.
    const QRect big = cellRect(1, annexCol);
    EXPECT_TRUE(hasInk(img, big.adjusted(0, 0, 0, -big.height() / 2)));
    EXPECT_TRUE(hasInk(img, big.adjusted(0, big.height() / 2, 0, 0)));
    EXPECT_EQ(m->dayContent()->height(), kHeader + 3 * kRowHeight + 30);
}

TEST_F(MatrixTest, CountsLeftOnDaysThePlaceNoLongerHasShowMarkedAndClear) {
    // The place shoots 05-04 and 05-05; its day line still holds 2 guards on 04-01, a date from
    // before its start moved.
    const qint64 a = place("A");
    sqlValue("update public.security_locations set shoot_days = 2 where id = $1", {a});
    const qint64 day = line(a, "day", R"({"2026-04-01": 2, "2026-05-04": 1})");
    line(a, "night");
    auto tab = open();
    ASSERT_FALSE(tab->globalDays().isEmpty());
    EXPECT_EQ(tab->globalDays().first(), QDate(2026, 3, 25));
    EXPECT_EQ(tab->globalDays().last(), QDate(2026, 5, 12));
    const int oldCol = 7, shootCol = int(QDate(2026, 3, 25).daysTo(QDate(2026, 5, 4)));
    tab->matrix()->hScroll()->setValue(0);
    QApplication::processEvents();
    const QImage img = shotOf(*tab);
    const auto cellRect = [](int row, int col) {
        return QRect(col * kColWidth, kHeader + row * kRowHeight, kColWidth, kRowHeight);
    };
    // The old day's count shows, with the red corner; a count on a shoot day has none.
    EXPECT_TRUE(hasInk(img, cellRect(0, oldCol)));
    EXPECT_EQ(img.pixelColor(cellRect(0, oldCol).topRight() + QPoint(-2, 2)), QColor(0xD9, 0x30, 0x25));
    EXPECT_NE(img.pixelColor(cellRect(0, shootCol).topRight() + QPoint(-2, 2)), QColor(0xD9, 0x30, 0x25));
    // It can be cleared like any other count.
    tab->cellDown(0, oldCol, false);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(tab->matrix(), &del);
    ASSERT_TRUE(spinUntil([&] { return counts(day) == R"({"2026-05-04": 1})"; })) << counts(day).toStdString();
}

TEST_F(MatrixTest, ThePointerSelectsAndScrolls) {
    const qint64 a = place("A");
    line(a, "day");
    line(a, "night");
    const qint64 b = place("B", true);
    line(b, "day");
    line(b, "night");
    line(b, "base");
    auto tab = open(QStringLiteral("en"), 700);
    QWidget *days = tab->matrix()->dayContent();
    // Shift-click without a selection selects one cell.
    QTest::mouseClick(days, Qt::LeftButton, Qt::ShiftModifier, cellAt(1, 2));
    EXPECT_EQ(tab->selAnchor(), (SecCell{1, 2}));
    EXPECT_EQ(tab->selEnd(), (SecCell{1, 2}));
    EXPECT_TRUE(tab->matrix()->hasFocus());
    // A drag from (0, 0) to (2, 3) — over the rule between the places — selects 3 × 4.
    QTest::mousePress(days, Qt::LeftButton, Qt::NoModifier, cellAt(0, 0));
    QMouseEvent move(QEvent::MouseMove, cellAt(2, 3, secu_days::kRule), days->mapToGlobal(cellAt(2, 3, 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(days, &move);
    QTest::mouseRelease(days, Qt::LeftButton, Qt::NoModifier, cellAt(2, 3, 2));
    EXPECT_EQ(tab->selAnchor(), (SecCell{0, 0}));
    EXPECT_EQ(tab->selEnd(), (SecCell{2, 3}));
    EXPECT_FALSE(tab->dragSel());
    EXPECT_EQ(tab->rowSelRange(1), (QPair<int, int>(0, 3)));
    EXPECT_FALSE(tab->rowSelRange(3));
    // A touch that moves 12 px selects nothing; one that stays selects its cell alone.
    QPointingDevice *touch = QTest::createTouchDevice();
    QTest::touchEvent(days, touch).press(0, cellAt(4, 1));
    QTest::touchEvent(days, touch).move(0, cellAt(4, 1) + QPoint(12, 0));
    QTest::touchEvent(days, touch).release(0, cellAt(4, 1) + QPoint(12, 0));
    EXPECT_EQ(tab->selEnd(), (SecCell{2, 3}));
    QTest::touchEvent(days, touch).press(0, cellAt(4, 1, 2));
    QTest::touchEvent(days, touch).release(0, cellAt(4, 1, 2) + QPoint(3, 3));
    EXPECT_EQ(tab->selAnchor(), (SecCell{4, 1}));
    EXPECT_EQ(tab->selEnd(), (SecCell{4, 1}));

    // A sideways wheel scrolls the day block; an upright one the page.
    QScrollBar *h = tab->matrix()->hScroll();
    ASSERT_GT(h->maximum(), 0);
    h->setValue(0);
    auto *page = tab->findChild<QScrollArea *>("securityList");
    tab->resize(700, 200);
    QApplication::processEvents();
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0);
    const QPoint at = cellAt(1, 1);
    wheelAt(days, at, QPoint(-120, 0));
    EXPECT_EQ(h->value(), 120);
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
    wheelAt(days, at, QPoint(0, -120));
    EXPECT_EQ(h->value(), 120);
    EXPECT_GT(page->verticalScrollBar()->value(), 0);
}

TEST_F(MatrixTest, ThePhaseFillWritesEveryDayOfItsPhasesAndReloads) {
    const qint64 pool = makeLocation(QStringLiteral("Malom"));
    annex(pool, QStringLiteral("unit_base"), QStringLiteral("2026-05-01"), 1);  // a prep-free day
    const qint64 a = poolPlace(pool, QStringLiteral("2026-05-04"), 1, 2, 1, true);
    sqlValue("update public.security_locations set hold_napok = '{2026-05-05}', base_nev = 'B1' where id = $1", {a});
    const qint64 base = line(a, "base", R"({"2026-05-01": 1, "2026-05-03": 5})", 91200);
    const qint64 day = line(a, "day", R"({"2026-05-05": 3, "2026-05-06": 1})");
    const qint64 night = line(a, "night");
    const qint64 empty = place("Üres");  // gets its default lines at the load
    auto tab = open(QStringLiteral("hu"));

    // Mégse writes nothing.
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    PhaseFillDialog *d = fillDialog();
    EXPECT_EQ(d->windowTitle(), "⚡ Malom — fázis-kitöltés");
    EXPECT_EQ(d->input(0, "prep")->text(), "5");  // base first
    EXPECT_EQ(d->input(1, "wrap")->text(), "1");
    d->findChild<QPushButton *>("phaseFillCancel")->click();
    ASSERT_TRUE(spinUntil([] { return fillDialog() == nullptr; }));
    EXPECT_EQ(counts(base), R"({"2026-05-01": 1, "2026-05-03": 5})");

    // "2" under SHOOT on the day line, "1,5" under PREP on the base line.
    const int before = tab->stepsWritten();
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    d = fillDialog();
    d->input(0, "prep")->setText("1,5");
    d->input(1, "shoot")->setText("2");
    d->input(1, "wrap")->setText("");
    d->findChild<QPushButton *>("phaseFillApply")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > before; }));
    // The annex day before the schedule is protected for the base line and kept anyway (outside).
    EXPECT_EQ(counts(base), R"({"2026-05-01": 1, "2026-05-03": 1.5})");
    EXPECT_EQ(counts(day), R"({"2026-05-04": 2})");  // hold 05-05 and wrap 05-06 cleared
    EXPECT_EQ(counts(night), "{}");
    // Reopened, the base line's prep shows 1,5 as stored.
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    EXPECT_EQ(fillDialog()->input(0, "prep")->text(), "1,5");
    fillDialog()->reject();
    ASSERT_TRUE(spinUntil([] { return fillDialog() == nullptr; }));

    // Inputs left as they were write nothing of their phases: the day line's unequal counts and
    // its hold day stay while the base line's wrap is filled.
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 2, "2026-05-05": 3, "2026-05-06": 3}' where id = $1)",
             {day});
    int loads = tab->publishCount();
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return tab->publishCount() > loads && !tab->isLoadRunning(); }));
    const int steps = tab->stepsWritten();
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    fillDialog()->input(0, "wrap")->setText("4");
    fillDialog()->findChild<QPushButton *>("phaseFillApply")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(counts(day), R"({"2026-05-04": 2, "2026-05-05": 3, "2026-05-06": 3})");
    EXPECT_EQ(counts(base), R"({"2026-05-01": 1, "2026-05-03": 1.5, "2026-05-06": 4})");
    (void)empty;
}

TEST_F(MatrixTest, APhaseFillWithoutLinesShowsNothingAndARefusalStopsIt) {
    const qint64 a = place("A");
    const qint64 day = line(a, "day");
    const qint64 night = line(a, "night");
    auto tab = open();
    // A place unknown to the tab (or without lines) opens no dialog.
    runTask(tab->phaseFill(a + 1000));
    EXPECT_EQ(fillDialog(), nullptr);

    // The second line is refused: the lines go in one call, so neither is written; nothing
    // reloads; it is reported.
    LocalBackend::shared().sql(QStringLiteral(
        "create function public.refuse_lines() returns trigger language plpgsql as $$ begin "
        "if new.guard_type = 'night' then raise exception 'night lines are locked'; end if; "
        "return new; end $$"));
    LocalBackend::shared().sql("create trigger refuse_lines before update on public.security_lines "
                               "for each row execute function public.refuse_lines()");
    const int loads = tab->publishCount();
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    fillDialog()->input(0, "shoot")->setText("3");
    fillDialog()->input(1, "shoot")->setText("4");
    fillDialog()->findChild<QPushButton *>("phaseFillApply")->click();
    ASSERT_TRUE(spinUntil([&] { return reportsOf("night lines are locked") == 1; }));
    EXPECT_EQ(counts(day), "{}");
    EXPECT_EQ(counts(night), "{}");
    EXPECT_TRUE(noReloadStarted(*tab));
    EXPECT_EQ(tab->publishCount(), loads);
}

TEST_F(MatrixTest, OfflineThePhaseFillIsQueuedAndGoesOn) {
    const qint64 a = place("A");
    line(a, "day");
    line(a, "night");
    const std::unique_ptr<Cuttable> net = cuttable();
    testing_support::TcpRelay &relay = net->relay;
    SyncQueue &queue = net->queue;
    auto tab = openOn(*net);
    ASSERT_EQ(tab->view(), "content");
    relay.cut = true;
    const int steps = tab->stepsWritten();
    startFill(*tab, a);
    ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
    fillDialog()->input(0, "shoot")->setText("2");
    fillDialog()->input(1, "shoot")->setText("1");
    fillDialog()->findChild<QPushButton *>("phaseFillApply")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(queue.operations().size(), 2);
    relay.cut = false;
    testing_support::replayQueue(queue);
    EXPECT_EQ(sqlValue("select string_agg(napszamok::text, ' ' order by guard_type) from "
                       "public.security_lines where sec_location_id = $1",
                       {a}),
              R"({"2026-05-04": 2} {"2026-05-04": 1})");
}

TEST_F(MatrixTest, MatrixPictures) {
    const qint64 pool = makeLocation(QStringLiteral("Régi malom és a hozzá tartozó udvar"));
    annex(pool, QStringLiteral("unit_base"), QStringLiteral("2026-05-01"), 3, QStringLiteral("Fő bázis"));
    annex(pool, QStringLiteral("catering"), QStringLiteral("2026-05-09"), 1);
    const qint64 a = poolPlace(pool, QStringLiteral("2026-05-04"), 2, 3, 1, true);
    sqlValue("update public.security_locations set hold_napok = '{2026-05-05}', base_nev = 'Fő bázis' where id = $1", {a});
    line(a, "base", R"({"2026-05-01": 1, "2026-05-02": 1, "2026-05-03": 1, "2026-05-04": 1})", 91200);
    line(a, "day", R"({"2026-05-04": 2, "2026-05-06": 2, "2026-05-09": 1234})");
    line(a, "night", R"({"2026-05-04": 0.4, "2026-05-06": 1.5})");
    const qint64 b = place("Szabad hely");
    line(b, "day", R"({"2026-05-04": 1})");
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(lang, width);
                ASSERT_EQ(tab->view(), "content");
                tab->cellDown(1, 9, false);
                tab->cellDown(2, 11, true);
                const QString name = QStringLiteral("budget_security_matrix_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage img = shotOf(*tab);
                EXPECT_EQ(img.pixelColor(cellAt(1, 10) - QPoint(10, 10)), QColor(0xBB, 0xD6, 0xFB))
                    << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
            auto tab = open(lang, 1000);
            startFill(*tab, a);
            ASSERT_TRUE(spinUntil([] { return fillDialog() != nullptr; }));
            fillDialog()->adjustSize();
            testing_support::savePng(fillDialog(), QStringLiteral("budget_security_phase_fill_%1_%2")
                                                       .arg(dark ? "dark" : "light", lang));
            fillDialog()->reject();
            ASSERT_TRUE(spinUntil([] { return fillDialog() == nullptr; }));
        }
    }
    Kvo::apply(ThemeMode::Light);
}
