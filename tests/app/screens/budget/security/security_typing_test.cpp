// Typing into the hour matrix, copying and pasting blocks, the order of a line's writes, the
// selection bar and the rates panel.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "screens/budget/security/params_panel.h"
#include "services/budget/budget_fmt.h"
#include "screens/budget/security/security_hour_matrix.h"
#include "security_tab_fixture.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/offline/local_data_cache.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using namespace security_tab_test;
using testing_support::TcpRelay;

namespace {

class TypingTest : public SecurityTabTest {
protected:
    // Two places shooting 2026-05-04 and -05: A with a day and a night line, B with a day line.
    void SetUp() override {
        SecurityTabTest::SetUp();
        a = place("A");
        sqlValue("update public.security_locations set shoot_days = 2 where id = $1", {a});
        aDay = line(a, "day");
        aNight = line(a, "night");
        b = place("B");
        bDay = line(b, "day");
        bNight = line(b, "night");
    }
    std::unique_ptr<BudgetSecurityTab> openVia(backend::BackendClient &c) {
        auto tab = std::make_unique<BudgetSecurityTab>(c);
        tab->resize(1000, 640);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->view() == "content"; }));
        return tab;
    }
    static void key(BudgetSecurityTab &tab, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                    const QString &text = QString()) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(tab.matrix(), &press);
    }
    static void type(BudgetSecurityTab &tab, const QString &digits) {
        for (const QChar c : digits) key(tab, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
    }
    QString counts(qint64 lineId) {
        return sqlValue("select napszamok::text from public.security_lines where id = $1", {lineId});
    }
    qint64 a = 0, aDay = 0, aNight = 0, b = 0, bDay = 0, bNight = 0;
    // Columns: 7 days before 05-04 to 7 after 05-05; 05-04 is column 7.
    static constexpr int kMay4 = 7;
};

}  // namespace

TEST_F(TypingTest, TheKeyTable) {
    {
        const Qt::KeyboardModifier command = Qt::ControlModifier;
        sqlValue("update public.security_lines set napszamok = '{}'");
        TcpRelay relay(LocalBackend::shared().port());
        auto viaRelay = signedInClient(relay.url());
        auto tab = openVia(*viaRelay);
        // Rows: A day 0, A night 1, B day 2, B night 3.
        tab->cellDown(0, kMay4, false);
        tab->cellDown(0, kMay4 + 2, true);
        type(*tab, "12");
        EXPECT_EQ(tab->buf(), "12");
        const int before = relay.answeredCount("PATCH /rest/v1/security_lines");
        key(*tab, Qt::Key_Return);
        EXPECT_EQ(tab->selAnchor(), (SecCell{1, kMay4 + 2}));
        EXPECT_EQ(tab->selEnd(), (SecCell{1, kMay4 + 2}));
        // The row is in the database before its answer has passed the relay back: both are
        // waited for.
        ASSERT_TRUE(spinUntil([&] {
            return counts(aDay) == R"({"2026-05-04": 12, "2026-05-05": 12, "2026-05-06": 12})" &&
                   relay.answeredCount("PATCH /rest/v1/security_lines") > before;
        }, std::chrono::seconds(30))) << counts(aDay).toStdString();
        // A marker request after the write: still exactly one write of the line.
        runTask(viaRelay->from("security_lines").select("id").eq("id", aDay).rows());
        EXPECT_EQ(relay.answeredCount("PATCH /rest/v1/security_lines"), before + 1);

        // "0" + Enter clears; seven digits keep six.
        tab->cellDown(0, kMay4, false);
        type(*tab, "0");
        key(*tab, Qt::Key_Enter);
        tab->cellDown(2, kMay4, false);
        type(*tab, "1234567");
        EXPECT_EQ(tab->buf(), "123456");
        key(*tab, Qt::Key_Tab);
        EXPECT_EQ(tab->selEnd(), (SecCell{2, kMay4 + 1}));
        ASSERT_TRUE(spinUntil([&] {
            return counts(aDay) == R"({"2026-05-05": 12, "2026-05-06": 12})" &&
                   counts(bDay) == R"({"2026-05-04": 123456})";
        }, std::chrono::seconds(30))) << counts(aDay).toStdString() << " " << counts(bDay).toStdString();
        // Enter on the last row stays there; Shift+Tab on the first column too.
        tab->cellDown(3, 0, false);
        key(*tab, Qt::Key_Return);
        EXPECT_EQ(tab->selEnd(), (SecCell{3, 0}));
        key(*tab, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(tab->selEnd(), (SecCell{3, 0}));
        // Shift+Down extends; Right then moves the single cell from the end.
        tab->cellDown(0, 2, false);
        key(*tab, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(tab->selAnchor(), (SecCell{0, 2}));
        EXPECT_EQ(tab->selEnd(), (SecCell{1, 2}));
        key(*tab, Qt::Key_Right);
        EXPECT_EQ(tab->selAnchor(), (SecCell{1, 3}));
        EXPECT_EQ(tab->selEnd(), (SecCell{1, 3}));
        // Escape: the digits, then the selection.
        type(*tab, "5");
        key(*tab, Qt::Key_Escape);
        EXPECT_EQ(tab->buf(), "");
        EXPECT_TRUE(tab->selAnchor());
        key(*tab, Qt::Key_Escape);
        EXPECT_FALSE(tab->selAnchor());
        // Without a selection a digit passes on; a minus and a comma always pass on.
        QKeyEvent digit(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, "3");
        EXPECT_FALSE(tab->onKey(&digit));
        tab->cellDown(0, 0, false);
        QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
        QKeyEvent comma(QEvent::KeyPress, Qt::Key_Comma, Qt::NoModifier, ",");
        QKeyEvent commandDigit(QEvent::KeyPress, Qt::Key_3, command, "3");
        EXPECT_FALSE(tab->onKey(&minus));
        EXPECT_FALSE(tab->onKey(&comma));
        EXPECT_FALSE(tab->onKey(&commandDigit));
        // Command+A then Delete: everything cleared, one save per line.
        key(*tab, Qt::Key_A, command);
        EXPECT_EQ(tab->selEnd(), (SecCell{3, int(tab->globalDays().size()) - 1}));
        key(*tab, Qt::Key_Delete);
        // Lines with counts: the clear asks first.
        QDialog *ask = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == "clearCellsDialog" && w->isVisible()) ask = qobject_cast<QDialog *>(w);
            return ask != nullptr;
        }));
        ask->findChild<QPushButton *>("clearButton")->click();
        EXPECT_EQ(tab->pendingSaveCount(), 4);
        ASSERT_TRUE(spinUntil([&] {
            return tab->pendingSaveCount() == 0 && counts(aDay) == "{}" && counts(aNight) == "{}" &&
                   counts(bDay) == "{}" && counts(bNight) == "{}";
        })) << counts(bDay).toStdString();
        // Every write has landed before the relay goes.
        tab.reset();
    }
    {
        // Meta works as Command too.
        auto tab = open();
        key(*tab, Qt::Key_A, Qt::MetaModifier);
        EXPECT_EQ(tab->selAnchor(), (SecCell{0, 0}));
        EXPECT_EQ(tab->selEnd(), (SecCell{3, int(tab->globalDays().size()) - 1}));
        QGuiApplication::clipboard()->clear();
        tab->cellDown(0, 0, false);
        key(*tab, Qt::Key_C, Qt::MetaModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "0");
        QKeyEvent metaDigit(QEvent::KeyPress, Qt::Key_3, Qt::MetaModifier, "3");
        EXPECT_FALSE(tab->onKey(&metaDigit));
    }
}

TEST_F(TypingTest, ClearingManyLinesAsksAndEveryMatrixChangeUndoes) {
    const QString two = R"({"2026-05-04": 2})";
    sqlValue("update public.security_lines set napszamok = $1::jsonb", {two});
    auto tab = openVia(*client);
    auto dialog = [](const char *name) {
        QDialog *found = nullptr;
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String(name) && w->isVisible())
                    found = qobject_cast<QDialog *>(w);
            return found != nullptr;
        });
        return found;
    };
    auto answer = [&](const char *button) {
        QDialog *ask = dialog("clearCellsDialog");
        ASSERT_NE(ask, nullptr);
        ask->findChild<QPushButton *>(button)->click();
    };
    auto stored = [&](const QString &all) {
        return spinUntil([&] {
            return counts(aDay) == all && counts(aNight) == all && counts(bDay) == all &&
                   counts(bNight) == all;
        }, std::chrono::seconds(30));
    };
    // Select all, Delete: the question first; "Mégse" keeps every count.
    key(*tab, Qt::Key_A, Qt::ControlModifier);
    key(*tab, Qt::Key_Delete);
    answer("cancelButton");
    EXPECT_EQ(tab->matrix()->count(3, "2026-05-04"), 2);
    EXPECT_EQ(tab->pendingSaveCount(), 0);
    // Confirmed: every line is cleared and written.
    key(*tab, Qt::Key_Delete);
    answer("clearButton");
    EXPECT_EQ(tab->matrix()->count(3, "2026-05-04"), 0);
    ASSERT_TRUE(stored("{}"));
    // Ctrl+Z brings every count back and writes it; Ctrl+Shift+Z clears again.
    key(*tab, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(tab->matrix()->count(3, "2026-05-04"), 2);
    ASSERT_TRUE(stored(two));
    key(*tab, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(stored("{}"));
    // "0" and Enter over many lines asks as well.
    key(*tab, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(stored(two));
    type(*tab, "0");
    key(*tab, Qt::Key_Return);
    answer("cancelButton");
    EXPECT_EQ(tab->matrix()->count(0, "2026-05-04"), 2);

    // One line's cells clear without a question; typing and clearing undo step by step.
    tab->cellDown(0, kMay4 + 1, false);
    type(*tab, "5");
    key(*tab, Qt::Key_Return);
    tab->cellDown(0, kMay4 + 1, false);
    tab->cellDown(0, kMay4, true);
    key(*tab, Qt::Key_Delete);
    EXPECT_EQ(tab->matrix()->count(0, "2026-05-04"), 0);
    EXPECT_EQ(tab->matrix()->count(0, "2026-05-05"), 0);
    key(*tab, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(tab->matrix()->count(0, "2026-05-05"), 5);
    ASSERT_TRUE(spinUntil([&] { return counts(aDay) == R"({"2026-05-04": 2, "2026-05-05": 5})"; },
                          std::chrono::seconds(30)))
        << counts(aDay).toStdString();
    key(*tab, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return counts(aDay) == two; }, std::chrono::seconds(30)));
    EXPECT_EQ(tab->redoCount(), 2);
}

TEST_F(TypingTest, CopyAndPasteTable) {
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 1.5, "2026-05-06": 3}' where id = $1)", {aDay});
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-05": 2}' where id = $1)", {aNight});
    auto tab = open(QStringLiteral("hu"));
    // A 2 × 3 copy: tabs, "0" for empty, no final line feed; 1.5 as "1,5" in Hungarian.
    tab->cellDown(0, kMay4, false);
    tab->cellDown(1, kMay4 + 2, true);
    key(*tab, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1,5\t0\t3\n0\t2\t0");
    kestrova::appLang().set(QStringLiteral("en"));
    key(*tab, Qt::Key_C, Qt::MetaModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.5\t0\t3\n0\t2\t0");

    // Pasted into one cell: "1\t\t3" keeps the middle; "0" clears; "1,5" stores 1.5; CR LF lines
    // with a final line end fill exactly the block's rows.
    QGuiApplication::clipboard()->setText("1\t\t3\r\n0\t1,5\r\n");
    tab->cellDown(0, kMay4, false);
    const int loads = tab->publishCount();
    int steps = tab->stepsWritten();
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(counts(aDay), R"({"2026-05-04": 1, "2026-05-06": 3})");
    EXPECT_EQ(counts(aNight), R"({"2026-05-05": 1.5})");
    EXPECT_EQ(counts(bDay), "{}");
    // The pasted lines are shown as written, not read again.
    EXPECT_EQ(tab->publishCount(), loads);

    // Three rows into one cell on the last row write the first only.
    QGuiApplication::clipboard()->setText("7\n8\n9");
    tab->cellDown(3, kMay4, false);
    steps = tab->stepsWritten();
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(counts(bNight), R"({"2026-05-04": 7})");

    // Pieces that are no count ("inf", "1e308", "nan", "-2") leave their cells as they were.
    QGuiApplication::clipboard()->setText("inf\t1e308\tnan\t-2\t2");
    tab->cellDown(3, kMay4, false);
    steps = tab->stepsWritten();
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(counts(bNight), R"({"2026-05-04": 7, "2026-05-08": 2})");

    // A refusal of the second line: the paste's lines go in one call, so none is written; no
    // reload; reported.
    LocalBackend::shared().sql(QStringLiteral(
        "create function public.refuse_lines() returns trigger language plpgsql as $$ begin "
        "if new.guard_type = 'night' then raise exception 'night lines are locked'; end if; "
        "return new; end $$"));
    LocalBackend::shared().sql("create trigger refuse_lines before update on public.security_lines "
                               "for each row execute function public.refuse_lines()");
    QGuiApplication::clipboard()->setText("4\n4");
    tab->cellDown(0, kMay4, false);
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return reportsOf("night lines are locked") == 1; }));
    EXPECT_EQ(counts(aDay), R"({"2026-05-04": 1, "2026-05-06": 3})");
    EXPECT_EQ(counts(aNight), R"({"2026-05-05": 1.5})");
    EXPECT_TRUE(noReloadStarted(*tab));
    EXPECT_EQ(tab->publishCount(), loads);
}

TEST_F(TypingTest, TheWritesOfALineReachTheBackendInTheOrderStarted) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    auto tab = openVia(*viaRelay);
    // The document is looked up again by the first write, and that lookup is held back: the
    // typed change's write starts first, the paste's second, and they must land in that order.
    clearDrafts();
    AppPaths::settings()->remove(foDraftPrefKey(QStringLiteral("secu")));
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/budget_versions"));
    tab->cellDown(0, kMay4, false);
    type(*tab, "5");
    key(*tab, Qt::Key_Left);  // commits 5 to 05-04; its write starts 600 ms later
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    QGuiApplication::clipboard()->setText("9");
    tab->cellDown(0, kMay4, false);
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(150);
    relay.release();
    // The typed count goes as the line's own update, the paste as the pasted lines' one call.
    ASSERT_TRUE(spinUntil([&] {
        return relay.answeredCount("PATCH /rest/v1/security_lines") == 1 &&
               relay.answeredCount("POST /rest/v1/rpc/security_lines_update") == 1;
    }));
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning(); }));
    EXPECT_EQ(counts(aDay), R"({"2026-05-04": 9})");
}

TEST_F(TypingTest, AReloadKeepsEveryCountTypedOrPastedBeforeIt) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    auto tab = openVia(*viaRelay);
    // A count still waiting for its save when a reload comes: the reload's lines hold it, and
    // the next count typed into the line is written beside it.
    tab->cellDown(0, kMay4, false);
    type(*tab, "5");
    key(*tab, Qt::Key_Right);
    ASSERT_EQ(tab->pendingSaveCount(), 1);
    int loads = tab->publishCount();
    tab->load(true);
    ASSERT_TRUE(spinUntil([&] { return tab->publishCount() > loads && !tab->isLoadRunning(); }));
    type(*tab, "7");
    key(*tab, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaveCount() == 0 && !tab->isLoadRunning(); }));
    ASSERT_TRUE(spinUntil([&] { return counts(aDay) == R"({"2026-05-04": 5, "2026-05-05": 7})"; }))
        << counts(aDay).toStdString();

    // A paste, then a reload with the read of the lines held past the cache's race: the
    // reload does not show the lines from before the paste.
    QGuiApplication::clipboard()->setText("4");
    tab->cellDown(2, kMay4, false);
    const int steps = tab->stepsWritten();
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/security_lines"));
    loads = tab->publishCount();
    tab->load(true);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    QTest::qWait(LocalDataCache::kRaceMs + 300);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return tab->publishCount() > loads && !tab->isLoadRunning(); }));
    tab->cellDown(2, kMay4 + 1, false);
    type(*tab, "7");
    key(*tab, Qt::Key_Right);
    ASSERT_TRUE(spinUntil([&] { return counts(bDay) == R"({"2026-05-04": 4, "2026-05-05": 7})"; }))
        << counts(bDay).toStdString();
    tab.reset();
}

TEST_F(TypingTest, APasteLandingWhileALoadReadsIsShownByThatLoadAndStored) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    auto tab = openVia(*viaRelay);
    // What each load shows of B's day line when it ends.
    QStringList shown;
    QObject::connect(tab.get(), &BudgetSecurityTab::loadFinished, tab.get(), [&] {
        for (const auto &l : tab->lines())
            if (l->id == bDay) shown << QString::number(l->napszamok.value(0).second);
    });
    // The load has read the lines from before the paste; it waits at its read of the fees.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/security_fees"));
    tab->load(true);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    QGuiApplication::clipboard()->setText("4");
    tab->cellDown(2, kMay4, false);
    const int steps = tab->stepsWritten();
    key(*tab, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return tab->stepsWritten() > steps; }));
    EXPECT_EQ(counts(bDay), R"({"2026-05-04": 4})");
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && !shown.isEmpty(); }));
    for (const QString &n : std::as_const(shown)) EXPECT_EQ(n, "4") << shown.join(' ').toStdString();
    EXPECT_EQ(counts(bDay), R"({"2026-05-04": 4})");
}

TEST_F(TypingTest, ClosingTheTabWritesCommittedAndTypedCounts) {
    auto tab = open();
    tab->cellDown(0, kMay4, false);
    type(*tab, "3");
    key(*tab, Qt::Key_Return);
    QTest::qWait(100);
    tab->cellDown(2, kMay4, false);
    type(*tab, "12");  // not committed
    tab.reset();
    ASSERT_TRUE(spinUntil([&] {
        return counts(aDay) == R"({"2026-05-04": 3})" && counts(bDay) == R"({"2026-05-04": 12})";
    }));
}

TEST_F(TypingTest, TheSelectionBarSumsTheSelectedCells) {
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 1, "2026-05-05": 1, "2026-05-06": 1}' where id = $1)", {aDay});
    const qint64 c = place("C", true);
    const qint64 base = line(c, "base", R"({"2026-05-04": 1, "2026-05-05": 1})", 91200);
    (void)base;
    auto tab = open(QStringLiteral("hu"));
    EXPECT_TRUE(tab->findChild<QWidget *>("selectionBarSlot")->isHidden());
    tab->cellDown(0, kMay4, false);
    tab->cellDown(1, kMay4 + 2, true);
    EXPECT_FALSE(tab->findChild<QWidget *>("selectionBarSlot")->isHidden());
    EXPECT_EQ(tab->selectionText(*tab->selosszeg()), "Kijelölve: 6 cella · 3 műszak (nappal 3)");
    EXPECT_DOUBLE_EQ(tab->selosszeg()->cost, 3 * 45600);
    // Rows of C: base 4, day 5, night 6.
    tab->cellDown(4, kMay4, false);
    tab->cellDown(4, kMay4 + 1, true);
    EXPECT_EQ(tab->selectionText(*tab->selosszeg()), "Kijelölve: 2 cella · 2 műszak (bázis 2 × 24h)");
    // Ctrl+A sums every cell; a count typed afterwards is in the next sum.
    key(*tab, Qt::Key_A, Qt::ControlModifier);
    const int everyCell = int(tab->orderedLines().size()) * int(tab->globalDays().size());
    EXPECT_EQ(tab->selosszeg()->cells, everyCell);
    EXPECT_DOUBLE_EQ(tab->selosszeg()->shifts, 5);
    EXPECT_DOUBLE_EQ(tab->selosszeg()->base, 2);
    tab->cellDown(1, kMay4 + 1, false);
    type(*tab, "4");
    key(*tab, Qt::Key_Right);
    key(*tab, Qt::Key_A, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(tab->selosszeg()->shifts, 9);
    EXPECT_DOUBLE_EQ(tab->selosszeg()->night, 4);
    tab->cellDown(4, kMay4, false);
    tab->cellDown(4, kMay4 + 1, true);
    sqlValue("insert into public.security_params (project_id, draft_id, base_shift_hours) values ($1, $2, 7.5)",
             {project, doc});
    kestrova::appLang().set(QStringLiteral("en"));
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->params().baseShiftHours == 7.5; }));
    EXPECT_EQ(tab->selectionText(*tab->selosszeg()), "Selected: 2 cells · 2 shifts (base 2 × 7.5h)");
}

TEST_F(TypingTest, TheRatesPanel) {
    QList<QList<QVariant>> saved;
    ParamsPanel panel(SecurityParams(), [&](double fee, double hours, double admin, double permission,
                                            std::optional<double> base) -> QCoro::Task<> {
        saved.append({fee, hours, admin, permission, base ? QVariant(*base) : QVariant()});
        co_return;
    });
    panel.setLocale(QLocale(QStringLiteral("hu")));
    EXPECT_EQ(panel.field(0)->text(), "3800");
    EXPECT_EQ(panel.field(1)->text(), "12");
    EXPECT_EQ(panel.field(2)->text(), "");  // none stored: empty, the hint shows 24
    EXPECT_EQ(panel.field(2)->placeholderText(), "24");
    EXPECT_EQ(panel.readOnlyValue(2)->text(), "24 h");
    EXPECT_EQ(panel.readOnlyValue(3)->text(), "—");
    EXPECT_EQ(panel.readOnlyValue(4)->text(), "—");
    EXPECT_TRUE(panel.shiftChip()->text().contains("(12h)")) << panel.shiftChip()->text().toStdString();
    EXPECT_TRUE(panel.shiftChip()->text().contains(BudgetFmt(panel.locale()).huf(45600).toHtmlEscaped()));
    EXPECT_TRUE(panel.baseChip()->text().contains(" (24h)"));
    EXPECT_TRUE(panel.baseChip()->text().contains("91"));
    // Editing: "3 800,5" is read as 3800.5; an untouched base saves none; "Kész" saves and leaves.
    panel.editButton()->click();
    EXPECT_TRUE(panel.isEditing());
    panel.field(0)->setText("3 800,5");
    EXPECT_TRUE(panel.shiftChip()->text().contains(BudgetFmt(panel.locale()).huf(3800.5 * 12).toHtmlEscaped()));
    QTest::keyClick(panel.field(0), Qt::Key_Return);
    EXPECT_TRUE(panel.isEditing());
    panel.field(2)->setText("0");
    panel.editButton()->click();
    EXPECT_FALSE(panel.isEditing());
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0), (QList<QVariant>{3800.5, 12.0, 0.0, 0.0, QVariant()}));
    EXPECT_EQ(saved.at(1), (QList<QVariant>{3800.5, 12.0, 0.0, 0.0, QVariant()}));
    // A typo ("3800 Ft") saves nothing, by Enter or by "Kész": the field turns red and the panel
    // stays open until it reads; typing in it clears the red.
    panel.editButton()->click();
    panel.field(0)->setText("3800 Ft");
    QTest::keyClick(panel.field(0), Qt::Key_Return);
    panel.editButton()->click();
    EXPECT_TRUE(panel.isEditing());
    EXPECT_EQ(saved.size(), 2);
    EXPECT_TRUE(panel.field(0)->property("kvoInvalid").toBool());
    EXPECT_FALSE(panel.field(1)->property("kvoInvalid").toBool());
    panel.field(0)->selectAll();
    QTest::keyClicks(panel.field(0), "3900");
    EXPECT_FALSE(panel.field(0)->property("kvoInvalid").toBool());
    panel.editButton()->click();
    EXPECT_FALSE(panel.isEditing());
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.at(2).at(0), 3900.0);
    // A fee of 0 shows an empty field and "—".
    SecurityParams zero;
    zero.guardFee = 0;
    zero.baseShiftHours = 7.5;
    ParamsPanel other(zero, {});
    EXPECT_EQ(other.field(0)->text(), "");
    EXPECT_EQ(other.readOnlyValue(0)->text(), "—");
    EXPECT_EQ(other.field(2)->text(), "7.5");
}

TEST_F(TypingTest, TheRatesPanelTakesANewThemeInPlace) {
    Kvo::apply(ThemeMode::Light);
    themeModePref().set(ThemeMode::Light);
    ParamsPanel panel(SecurityParams(), {});
    panel.setLocale(QLocale(QStringLiteral("hu")));
    panel.resize(900, 160);
    panel.show();
    panel.editButton()->click();
    panel.field(0)->setText("4100");
    QLabel *label = nullptr;
    for (QLabel *l : panel.findChildren<QLabel *>())
        if (l->text() == QStringLiteral("Őrdíj (HUF/h)")) label = l;
    ASSERT_NE(label, nullptr);
    for (const ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light}) {
        Kvo::apply(mode);
        themeModePref().set(mode);
        QCoreApplication::processEvents();
        SCOPED_TRACE(KvoInk::isDark() ? "dark" : "light");
        EXPECT_EQ(label->palette().color(QPalette::WindowText), KvoInk::muted());
        EXPECT_TRUE(panel.shiftChip()->styleSheet().contains(KvoInk::line().name(QColor::HexArgb)));
        // The switch leaves the edit as it was.
        EXPECT_TRUE(panel.isEditing());
        EXPECT_EQ(panel.field(0)->text(), "4100");
    }
}

TEST_F(TypingTest, SavingTheRatesRewritesEveryLineAndShowsThem) {
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 2}' where id = $1)", {aDay});
    const qint64 c = place("C", true);
    const qint64 base = line(c, "base", "{}", 1);
    auto tab = open();
    ASSERT_TRUE(tab->paramsPanel());
    const int loads = tab->publishCount();
    runTask(tab->saveParams(4000, 10, 5000, 100, std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->params().guardFee == 4000; }));
    // Shown as written, with no read of the lines after it.
    EXPECT_EQ(tab->publishCount(), loads);
    EXPECT_EQ(tab->params().adminHeti, 5000);
    EXPECT_EQ(sqlValue("select muszakdij from public.security_lines where id = $1", {aDay}), "40000");
    EXPECT_EQ(sqlValue("select muszakdij from public.security_lines where id = $1", {base}), "80000");
    EXPECT_EQ(counts(aDay), R"({"2026-05-04": 2})");
    EXPECT_EQ(tab->paramsPanel()->field(0)->text(), "4000");  // a new panel with the stored rates
}

TEST_F(TypingTest, PanelAndSelectionBarPictures) {
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 1, "2026-05-05": 2}' where id = $1)", {aDay});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const bool editing : {false, true}) {
                auto tab = open(lang, 1000);
                tab->cellDown(0, kMay4, false);
                tab->cellDown(1, kMay4 + 1, true);
                if (editing) tab->paramsPanel()->setEditing(true);
                type(*tab, editing ? "" : "");
                const QString name = QStringLiteral("budget_security_panel_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang, editing ? "edit" : "view");
                EXPECT_TRUE(tab->selectionBar()->isVisible()) << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    Kvo::apply(ThemeMode::Light);
}
