// Budget lines edited in place: the cell's select and edit modes, the keyboard grid across lines
// and categories, a line's saves, currency, units, delete and undo, line order by dragging, and
// pictures of the cell looks.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QCoroTimer>
#include <memory>

#include <gtest/gtest.h>

#include "app/screens/budget/budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/row_list.h"
#include "screens/budget/location/row_write_chain.h"
#include "screens/budget/location/sheet_view.h"
#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/wheel.h"

using namespace budget_screen_test;

namespace {

// Checks in-place editing of budget lines on three levels: one cell alone in a window, the write
// chain alone, and the whole tab against a database. Cell tests record callbacks as strings and
// compare the list. Tab tests insert lines with SQL, open the tab, drive it by keys or direct
// calls, then compare the widgets with the stored columns. Saves and reloads run asynchronously,
// so checks spin until a condition holds, and after a reload a row is looked up again by its id.
// The count behind openCellEditors() is shared by all cells, so cell tests set it to 0 before they
// rely on it.
QCoro::Task<> noSave() { co_return; }

// One cell in a window, with its callbacks recorded.
struct CellRig {
    QWidget window;
    ExcelCella *cell = nullptr;
    QLineEdit *other = nullptr;
    QStringList calls;
    // Leaves the cell shown, focused and in select mode, with no editor open. The locale is fixed
    // so that number parsing does not depend on the machine running the test.
    CellRig(const QString &text, bool number) {
        window.setLocale(QLocale(QStringLiteral("en")));
        window.resize(300, 80);
        cell = new ExcelCella(text, Qt::AlignRight, number, &window);
        cell->setGeometry(10, 10, 120, 34);
        other = new QLineEdit(&window);
        other->setGeometry(150, 10, 100, 30);
        cell->onSave = [this] {
            // The text is read at the moment of the call, so an entry such as "save:125" also
            // proves that the new text was in the cell before the save began.
            calls << QStringLiteral("save:") + cell->text();
            return noSave();
        };
        cell->onMoveRow = [this](int s) { calls << QStringLiteral("row%1").arg(s); };
        cell->onMoveCol = [this](int s) { calls << QStringLiteral("col%1").arg(s); };
        window.show();
        // Qt gives keyboard focus only inside the active window, so the window is activated before
        // setFocus, and processEvents then delivers the pending show and focus events.
        QApplication::setActiveWindow(&window);
        cell->setFocus();
        QApplication::processEvents();
    }
    // Sends a key to whatever holds the focus; whether it was taken.
    bool key(int k, Qt::KeyboardModifiers mods = {}, const QString &text = {}, bool repeat = false) {
        // The target is looked up for each key: the same call reaches the cell in select mode and
        // its editor once that has taken the focus. sendEvent returns after delivery, so the
        // accepted flag on the local event is already final when it is read.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : cell;
        QKeyEvent e(QEvent::KeyPress, k, mods, text, repeat);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
};

class EditableRowTest : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        loc = draft(QStringLiteral("loc"), true);
    }
    // Returns the tab once its first load has ended. The English locale matters to the callers,
    // which compare texts such as "1,500 HUF". A load that never ends is recorded as a failure,
    // but the tab is still returned.
    std::unique_ptr<BudgetLocationTab> open(int width = 1200) {
        auto tab = std::make_unique<BudgetLocationTab>(*client);
        tab->setLocale(QLocale(QStringLiteral("en")));
        tab->resize(width, 800);
        tab->show();
        QApplication::setActiveWindow(tab.get());
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
        return tab;
    }
    // Asks the sections in turn and gives nullptr when none of them has a row for the id.
    static EditableRow *row(BudgetLocationTab *tab, qint64 id) {
        for (CategorySection *s : tab->sheetView()->sections())
            if (EditableRow *r = s->row(id)) return r;
        return nullptr;
    }
    // xmin is the transaction that wrote the current version of the row, so it changes on every
    // update, even one that stores the same values. That tells a repeated write from no write at
    // all, which comparing columns cannot.
    static QString stamp(qint64 id) {
        return sqlValue("select xmin::text from public.budget_items where id = $1", {id});
    }
    // The draft the test lines are put into. GoogleTest builds a new fixture object for each test,
    // so SetUp fills it afresh.
    qint64 loc = 0;
};

}  // namespace

// Each case sends one key to a fresh cell holding "12". Arrows only ask for a move, Backspace and
// Delete clear and save without opening an editor, and a digit opens the editor with the old text
// replaced: 7 gives "7", not "127". Z with Control or Meta must stay untaken and leave the text
// alone, because the tab uses those keys for undo.
TEST(ExcelCellaTest, SelectModeKeys) {
    struct Case {
        const char *name;
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        // Marks the event as auto-repeat. A held arrow keeps moving, but a held Enter is refused
        // and opens no editor.
        bool repeat;
        bool taken;
        QStringList calls;
        bool editing;
        QString cellText;
    };
    const QList<Case> cases{
        {"down", Qt::Key_Down, {}, {}, false, true, {"row1"}, false, "12"},
        {"down repeated", Qt::Key_Down, {}, {}, true, true, {"row1"}, false, "12"},
        {"up with control", Qt::Key_Up, Qt::ControlModifier, {}, false, true, {"row-1"}, false, "12"},
        {"left", Qt::Key_Left, {}, {}, false, true, {"col-1"}, false, "12"},
        {"right", Qt::Key_Right, {}, {}, true, true, {"col1"}, false, "12"},
        {"enter", Qt::Key_Return, {}, {}, false, true, {}, true, "12"},
        {"numpad enter", Qt::Key_Enter, Qt::KeypadModifier, {}, false, true, {}, true, "12"},
        {"F2", Qt::Key_F2, {}, {}, false, true, {}, true, "12"},
        {"enter repeated", Qt::Key_Return, {}, {}, true, false, {}, false, "12"},
        {"backspace", Qt::Key_Backspace, {}, {}, false, true, {"save:"}, false, ""},
        {"delete", Qt::Key_Delete, {}, {}, false, true, {"save:"}, false, ""},
        {"a digit", Qt::Key_7, {}, "7", false, true, {}, true, "7"},
        {"control z", Qt::Key_Z, Qt::ControlModifier, "\x1a", false, false, {}, false, "12"},
        {"meta z", Qt::Key_Z, Qt::MetaModifier, "z", false, false, {}, false, "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The checks below expect exactly 0 or 1, so each case starts from a known count.
        openCellEditors() = 0;
        CellRig rig(QStringLiteral("12"), true);
        EXPECT_EQ(rig.key(c.key, c.mods, c.text, c.repeat), c.taken);
        // With no calls expected this returns at once. If an expected call does not come, the
        // comparison below reports it together with the recorded list.
        spinUntil([&] { return rig.calls.size() >= c.calls.size(); });
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.cell->isEditing(), c.editing);
        EXPECT_EQ(rig.cell->text(), c.cellText);
        EXPECT_EQ(openCellEditors(), c.editing ? 1 : 0);
        // Only Enter, numpad Enter and F2 get here; the digit case has already replaced the text.
        // The editor receives the focus later than the key, hence the wait before its selection is
        // read.
        if (c.editing && c.text.isEmpty()) {
            // The whole text is selected: typing replaces it.
            ASSERT_TRUE(spinUntil([&] { return rig.cell->editor()->hasFocus(); }));
            EXPECT_EQ(rig.cell->editor()->selectedText(), "12");
        }
    }
}

// Every case types 1, 2, 5 over the text "1" and then leaves the editor in its own way. The order
// of the recorded calls matters: the save must come before the move. The rig's onMoveRow only
// records the step and moves no focus, so the cell is still selected after Enter or Up.
TEST(ExcelCellaTest, EditModeExitsAndEarlyKeys) {
    struct Case {
        const char *name;
        std::function<void(CellRig &)> exit;
        QStringList calls;
        QString text;
        bool selected;
    };
    const QList<Case> cases{
        {"enter saves, then moves down",
         [](CellRig &r) { QTest::keyClick(r.cell->editor(), Qt::Key_Return); }, {"save:125", "row1"},
         "125", true},
        {"arrow up saves, then moves up",
         [](CellRig &r) { QTest::keyClick(r.cell->editor(), Qt::Key_Up); }, {"save:125", "row-1"},
         "125", true},
        {"focus loss saves", [](CellRig &r) { r.other->setFocus(); }, {"save:125"}, "125", false},
        {"escape restores and writes nothing",
         [](CellRig &r) { QTest::keyClick(r.cell->editor(), Qt::Key_Escape); }, {}, "1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openCellEditors() = 0;
        CellRig rig(QStringLiteral("1"), true);
        // Typed at once after the first key: the editor has no focus yet, the cell inserts them.
        rig.key(Qt::Key_1, {}, "1");
        ASSERT_TRUE(rig.cell->isEditing());
        // This is the state the test needs: as long as the editor lacks the focus, key() sends the
        // next digits to the cell, which has to pass them on without losing or reordering them.
        EXPECT_FALSE(rig.cell->editor()->hasFocus());
        rig.key(Qt::Key_2, {}, "2");
        rig.key(Qt::Key_5, {}, "5");
        // The first key replaced the old "1" with a new "1"; then 2 made "12" and 5 made "125".
        EXPECT_EQ(rig.cell->text(), "125");
        ASSERT_TRUE(spinUntil([&] { return rig.cell->editor()->hasFocus(); }));
        EXPECT_EQ(openCellEditors(), 1);
        c.exit(rig);
        // For Escape the expected list is empty, so the size condition holds from the start and
        // only the isEditing part does the waiting.
        EXPECT_TRUE(spinUntil([&] { return rig.calls.size() >= c.calls.size() && !rig.cell->isEditing(); }));
        ASSERT_TRUE(testing_support::spinPosted());  // a further call would have come by then
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.cell->text(), c.text);
        EXPECT_FALSE(rig.cell->isEditing());
        EXPECT_EQ(rig.cell->isSelected(), c.selected);
        EXPECT_EQ(openCellEditors(), 0);
    }
    // A cell disposed while editing writes nothing and gives its count back.
    openCellEditors() = 0;
    auto rig = std::make_unique<CellRig>(QStringLiteral("1"), true);
    rig->key(Qt::Key_F2);
    ASSERT_EQ(openCellEditors(), 1);
    // The list belongs to the rig, not the cell, so it can still be read after the cell is gone.
    QStringList *calls = &rig->calls;
    // Deleting a child widget takes it off its parent's list, so the window will not delete it a
    // second time. rig->cell dangles from here on and must not be used.
    delete rig->cell;
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_EQ(openCellEditors(), 0);
    openCellEditorsDown();
    EXPECT_EQ(openCellEditors(), 0);  // never below 0
}

// Only a number cell can be in error, so "abc" is fine in a text cell. Empty text, a decimal comma
// even under the English locale, and a sum all count as numbers. The tooltip must be there exactly
// when the error is.
TEST(ExcelCellaTest, ErrorLook) {
    for (const auto &[text, number, bad] :
         std::vector<std::tuple<QString, bool, bool>>{{"abc", true, true}, {"", true, false},
                                                      {"0,5", true, false}, {"1200+300", true, false},
                                                      {"12 kg", true, true}, {"abc", false, false}}) {
        CellRig rig(text, number);
        EXPECT_EQ(rig.cell->hasError(), bad) << text.toStdString();
        EXPECT_EQ(!rig.cell->toolTip().isEmpty(), bad);
    }
}

// The older write sleeps 120 ms and the newer one does not wait at all. Started side by side they
// would end as "newer, older"; the chain has to hold the second back until the first is done.
TEST(RowWriteChainTest, WritesEndInTheOrderTheyStarted) {
    auto chain = std::make_shared<RowWriteChain>();
    QStringList order;
    // The inner coroutine gets the list as a parameter and not as a capture. Parameters are copied
    // into the coroutine's frame, while captures live in the lambda object, a temporary that is
    // gone by the time the sleep ends.
    std::function<QCoro::Task<>()> slow = [&order]() -> QCoro::Task<> {
        return [](QStringList *o) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(120));
            o->append("older");
        }(&order);
    };
    std::function<QCoro::Task<>()> fast = [&order]() -> QCoro::Task<> {
        return [](QStringList *o) -> QCoro::Task<> {
            o->append("newer");
            co_return;
        }(&order);
    };
    // Neither run is awaited here, so the second is handed to the chain while the first is still
    // sleeping.
    runReported(RowWriteChain::run(chain, slow));
    runReported(RowWriteChain::run(chain, fast));
    ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"older", "newer"}));
}

TEST_F(EditableRowTest, GridMovesAcrossLinesAndCategories) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 r1 = item(loc, "r1", 1, a, {}, QStringLiteral("rental"));
    const qint64 r2 = item(loc, "r2", 1, a, {}, QStringLiteral("rental"));
    const qint64 c1 = item(loc, "c1", 1, a, {}, QStringLiteral("crew_parking"));
    const qint64 c2 = item(loc, "c2", 1, a, {}, QStringLiteral("crew_parking"));
    auto tab = open();
    FocusGrid &grid = tab->grid();
    // The grid is one flat list of line ids, category after category. That is why Down on r2, the
    // last rental line, leads to c1.
    EXPECT_EQ(grid.order, (QList<qint64>{r1, r2, c1, c2}));
    struct Case {
        const char *name;
        qint64 from;
        // Columns as node() counts them: 0 is the name, 2 the unit drop-down, 4 the unit price, 5
        // the currency button and 6 the petty badge; 1 and 3 are cells as well.
        int column;
        int key;
        qint64 toLine;
        int toColumn;
    };
    const QList<Case> cases{
        {"down into the next category", r2, 1, Qt::Key_Down, c1, 1},
        {"up on the first line", r1, 0, Qt::Key_Up, r1, 0},
        {"right from the unit price", r1, 4, Qt::Key_Right, r1, 5},
        {"right from the petty badge", r1, 6, Qt::Key_Right, r1, 6},
        {"left from the unit drop-down", r2, 2, Qt::Key_Left, r2, 1},
        {"down from the currency button", r1, 5, Qt::Key_Down, r2, 5},
        {"left from the name", c1, 0, Qt::Key_Left, c1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own starting focus, so none depends on where the one before it ended.
        // At an edge of the grid the target equals the start: the focus has to stay put.
        QWidget *from = row(tab.get(), c.from)->node(c.column);
        from->setFocus();
        QTest::keyClick(from, Qt::Key(c.key));
        EXPECT_EQ(QApplication::focusWidget(), row(tab.get(), c.toLine)->node(c.toColumn));
    }
    // Held down: walks line by line and stops at the last.
    row(tab.get(), r1)->node(3)->setFocus();
    // Six presses are more than the grid has room for: r1 to r2, c1 and c2 takes three, and the
    // other three must change nothing. Each one goes to the widget focused at that moment, and all
    // but the first are marked as repeats.
    for (int i = 0; i < 6; ++i) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, {}, QString(), i > 0);
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    }
    EXPECT_EQ(QApplication::focusWidget(), row(tab.get(), c2)->node(3));
    EXPECT_TRUE(grid.keyboardActive);

    // Into a switched-off category nothing moves.
    launchBound(tab.get(), "test", [t = tab.get()] { return t->toggleSection("crew_parking"); });
    ASSERT_TRUE(spinUntil([&] { return tab->sheetView()->section("crew_parking")->rows().isEmpty(); }));
    QWidget *last = row(tab.get(), r2)->node(1);
    QApplication::setActiveWindow(tab.get());
    last->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == last; }));
    // The same key from the same cell led to c1 in the first case above; with that category off,
    // r2 is the last line that can be reached.
    QTest::keyClick(last, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), last);
}

TEST_F(EditableRowTest, SavesWriteTheRowAndKeepAFocusedField) {
    // Only the name and the category are stored by the test, so the 1, 1, 0 and "days" checked
    // below are what a line shows when nobody has filled those fields in.
    const qint64 id = sqlId("insert into public.budget_items (project_id, draft_id, megnevezes, "
                            "kategoria) values ($1, $2, 'üres', 'rental') returning id",
                            {project, loc});
    auto tab = open();
    EditableRow *r = row(tab.get(), id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cell(1)->text(), "1");
    EXPECT_EQ(r->cell(3)->text(), "1");
    EXPECT_EQ(r->cell(4)->text(), "0");
    EXPECT_EQ(r->egyseg(), "days");
    EXPECT_EQ(r->unitBox()->currentText(), "days");

    // Unchanged: one write, no step, no reload.
    const QString before = stamp(id);
    // The baseline for two checks: the unchanged save must leave the count equal to it, and the
    // later save of the sum must push it higher.
    const int loads = tab->loadCount();
    runTask(r->save());
    EXPECT_NE(stamp(id), before);
    EXPECT_EQ(column("budget_items", id, "egyseg"), "days");
    EXPECT_TRUE(tab->undoStack().isEmpty());
    ASSERT_TRUE(testing_support::spinPosted());  // a reload asked for would have started by then
    EXPECT_EQ(tab->loadCount(), loads);

    // A sum: written as its value; the focused field keeps the sum after the reload.
    ExcelCella *rate = r->cell(4);
    rate->setFocus();
    QTest::keyClick(rate, Qt::Key_F2);
    ASSERT_TRUE(spinUntil([&] { return rate->editor()->hasFocus(); }));
    // F2 selected the whole "0", so the typed sum replaces it. 1200+300 is 1500, and with 1 in
    // both cells 1 and 3 the amount shows 1,500 HUF before anything is saved.
    QTest::keyClicks(rate->editor(), "1200+300");
    EXPECT_EQ(r->amountLabel()->text(), "1,500 HUF");  // the amounts follow every keystroke
    QTest::keyClick(rate->editor(), Qt::Key_Up);  // saves and stays on the first line
    ASSERT_TRUE(spinUntil([&] { return tab->loadCount() > loads; }));
    EXPECT_EQ(column("budget_items", id, "egysegar"), "1500");
    EXPECT_EQ(column("budget_items", id, "osszeg"), "1500");
    // The database holds 1500, but the cell still has the focus, so the reload must not overwrite
    // what was typed there.
    EXPECT_EQ(row(tab.get(), id)->cell(4)->text(), "1200+300");
    EXPECT_EQ(tab->undoStack().size(), 1);

    // A slip in the unit price keeps the stored price; the other fields still save.
    r = row(tab.get(), id);
    // "12 kg" is no number. The save has to leave the price out and still write the name, and the
    // wrong text stays in the cell, marked as an error, for the user to correct.
    r->cell(4)->setText("12 kg");
    r->cell(0)->setText("Áramfejlesztő");
    runTask(r->save());
    EXPECT_EQ(column("budget_items", id, "egysegar"), "1500");
    EXPECT_EQ(column("budget_items", id, "megnevezes"), "Áramfejlesztő");
    EXPECT_TRUE(r->cell(4)->hasError());
    EXPECT_EQ(r->cell(4)->text(), "12 kg");
    // An empty text is still 0.
    r->cell(4)->setText("");
    runTask(r->save());
    EXPECT_EQ(column("budget_items", id, "egysegar"), "0");
}

TEST_F(EditableRowTest, CurrencyUnitsPettyAndDeleteWithUndo) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 first = item(loc, "első", 10, a, {}, QStringLiteral("rental"));
    const qint64 id = item(loc, "ár", 100, a, {}, QStringLiteral("rental"));
    const qint64 last = item(loc, "utolsó", 10, a, {}, QStringLiteral("rental"));
    // Positions 0, 10 and 20 fix the order, so it can be seen later whether the deleted middle
    // line returns between the other two or at the end.
    sqlValue("update public.budget_items set mennyiseg = 1, szorzo = 1, egysegar = 100, "
             "tetel_sorrend = case id when $1 then 0 when $2 then 10 else 20 end where id in ($1, $2, $3)",
             {first, id, last});
    const qint64 fee = item(loc, "díj", 5, a, {}, QStringLiteral("public_domain"));
    // The line gets an unusual value in every field the undo must bring back. Its stored amount
    // stays 5 although 2 times 7 is 14, so the 5 found after the undo was restored and not worked
    // out again.
    sqlValue("update public.budget_items set egyseg = 'sqm', megjegyzes = 'pd:3:P', petty = true, "
             "deviza = 'EUR', mennyiseg = 2, egysegar = 7 where id = $1",
             {fee});
    auto tab = open();
    EditableRow *r = row(tab.get(), id);
    ASSERT_TRUE(r);
    // The currency of a 100 HUF line at 330: one step, 33,000 HUF stored, "100 USD" beside it.
    EXPECT_EQ(r->currencyButton()->text(), "HUF");
    r->currencyButton()->setFocus();
    QTest::keyClick(r->currencyButton(), Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return column("budget_items", id, "deviza") == "USD"; }));
    EXPECT_EQ(column("budget_items", id, "osszeg"), "33000");
    EXPECT_EQ(tab->undoStack().size(), 1);
    // The stored value changes before the tab has reloaded, so the tab's own copy is waited for
    // separately, and the row is then fetched again.
    ASSERT_TRUE(spinUntil([&] { return row(tab.get(), id)->item().deviza == "USD"; }));
    r = row(tab.get(), id);
    EXPECT_EQ(r->secondLabel()->text(), "100 USD");
    EXPECT_EQ(r->amountLabel()->text(), "33,000 HUF");

    // A stored "sqm" is one more unit item after the four.
    EditableRow *f = row(tab.get(), fee);
    ASSERT_EQ(f->unitBox()->count(), 5);
    EXPECT_EQ(f->unitBox()->itemText(4), "sqm");
    EXPECT_EQ(f->unitBox()->currentText(), "sqm");

    // The arrows at the block's ends.
    EXPECT_FALSE(row(tab.get(), first)->upButton()->isEnabled());
    EXPECT_TRUE(row(tab.get(), first)->downButton()->isEnabled());
    EXPECT_FALSE(row(tab.get(), last)->downButton()->isEnabled());

    // Deleted and undone: the line comes back whole, in its place.
    const int loads = tab->loadCount();
    runTask(f->remove());
    ASSERT_TRUE(spinUntil([&] { return tab->loadCount() > loads; }));
    EXPECT_EQ(count("budget_items", "megnevezes = 'díj'", {}), 0);
    runTask(row(tab.get(), id)->remove());
    ASSERT_TRUE(spinUntil([&] { return count("budget_items", "megnevezes = 'ár'", {}) == 0; }));
    // Steps are undone last first: this one brings back "ár", which was deleted second, and the
    // next one brings back "díj".
    tab->undo();
    ASSERT_TRUE(spinUntil([&] { return count("budget_items", "megnevezes = 'ár'", {}) == 1; }));
    // The line can be in the database before the step has finished, so the history must be idle
    // before the order is checked and the next undo starts.
    ASSERT_TRUE(spinUntil([&] { return !tab->historyRunning(); }));
    EXPECT_EQ(sqlValue("select string_agg(megnevezes, ',' order by tetel_sorrend) from "
                       "public.budget_items where kategoria = 'rental' and project_id = $1",
                       {project}),
              "első,ár,utolsó");
    tab->undo();
    ASSERT_TRUE(spinUntil([&] { return count("budget_items", "megnevezes = 'díj'", {}) == 1; }));
    EXPECT_EQ(sqlValue("select concat_ws('|', deviza, megjegyzes, petty, egyseg, mennyiseg, "
                       "egysegar, osszeg) from public.budget_items where megnevezes = 'díj'"),
              "EUR|pd:3:P|t|sqm|2|7|5");
    ASSERT_TRUE(spinUntil([&] { return !tab->historyRunning(); }));
    // Two deletes were undone and neither left a redo: undoing a delete is final.
    EXPECT_TRUE(tab->redoStack().isEmpty());
}

// The page scrolled with the pointer over a line's unit drop-down that was never clicked: the
// unit stays, and nothing is written.
TEST_F(EditableRowTest, AWheelOverAnUnfocusedUnitScrollsAndStoresNothing) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 id = item(loc, "bérleti díj", 100, a, {}, QStringLiteral("rental"));
    auto tab = open();
    EditableRow *r = row(tab.get(), id);
    ASSERT_TRUE(r);
    QComboBox *unit = r->unitBox();
    ASSERT_FALSE(unit->hasFocus());
    const QString was = unit->currentText();
    const QString written = stamp(id);
    const QString storedUnit = column("budget_items", id, "egyseg");
    // Scroll areas may be nested, so each one around the drop-down is scrolled until it shows.
    for (QWidget *p = unit->parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p)) area->ensureWidgetVisible(unit);
    QApplication::processEvents();
    QWidget *window = unit->window();
    // Makes sure the drop-down, or a child of it, really lies under the pointer; if something
    // covered it, the wheel turns would prove nothing about the unit.
    QWidget *under = window->childAt(unit->mapTo(window, unit->rect().center()));
    ASSERT_TRUE(under == unit || unit->isAncestorOf(under)) << (under ? under->metaObject()->className() : "none");
    // Two notches one way and one back, so the turns do not cancel out.
    for (const int delta : {-120, -120, 120}) testing_support::wheelOver(unit, delta);
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives an
    // unwanted write the chance to show.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(unit->currentText(), was);
    EXPECT_EQ(row(tab.get(), id)->egyseg(), QStringLiteral("days"));
    EXPECT_EQ(stamp(id), written);
    EXPECT_EQ(column("budget_items", id, "egyseg"), storedUnit);
}

TEST_F(EditableRowTest, LinesMoveWithinTheirBlockOnly) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 r1 = item(loc, "r1", 1, a, {}, QStringLiteral("rental"));
    const qint64 r2 = item(loc, "r2", 1, a, {}, QStringLiteral("rental"));
    const qint64 c1 = item(loc, "c1", 1, a, {}, QStringLiteral("crew_parking"));
    auto tab = open();
    CategorySection *rental = tab->sheetView()->section("rental");
    CategorySection *crew = tab->sheetView()->section("crew_parking");
    QMimeData mine, foreign;
    // The drag carries only the line's id as decimal text. Both payloads have the same type, so a
    // section can refuse a foreign line only by checking whether the id is one of its own.
    mine.setData("application/x-kestrova-budget-line", QByteArray::number(r1));
    foreign.setData("application/x-kestrova-budget-line", QByteArray::number(c1));
    EXPECT_TRUE(rental->rowList()->accepts(&mine));
    EXPECT_FALSE(rental->rowList()->accepts(&foreign));
    EXPECT_FALSE(crew->rowList()->accepts(&mine));
    // Its own slot: no order change, but a "sorrend" step.
    rental->dropAt(r1, 1);
    ASSERT_EQ(tab->undoStack().size(), 1);
    EXPECT_EQ(tab->undoStack().last().label, kestrova::tr("sorrend"));
    // Below the second line: the order is written, and the step undoes it.
    rental->dropAt(r1, 2);
    // Read without waiting: the section shows the new order at once and the database follows.
    // Slots are counted with the dragged line still in the list, so for r1, r2 slot 1 is where r1
    // already stands and slot 2 is after r2.
    EXPECT_EQ(rental->lines().first().id, r2);
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select string_agg(megnevezes, ',' order by tetel_sorrend) from "
                        "public.budget_items where kategoria = 'rental' and project_id = $1",
                        {project}) == "r2,r1";
    }));
    tab->undo();
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select string_agg(megnevezes, ',' order by tetel_sorrend) from "
                        "public.budget_items where kategoria = 'rental' and project_id = $1",
                        {project}) == "r1,r2";
    }));
    ASSERT_TRUE(spinUntil([&] { return !tab->historyRunning(); }));
    // Only the last of the two steps was undone, and unlike a delete a reorder can be redone.
    EXPECT_EQ(tab->redoStack().size(), 1);
}

TEST_F(EditableRowTest, PicturesOfTheCellLooks) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 id = item(loc, "Forgatási nap", 1050000, a, {}, QStringLiteral("rental"));
    sqlValue("update public.budget_items set mennyiseg = 3, egysegar = 350000 where id = $1", {id});
    const qint64 second = item(loc, "Előkészítő nap", 150000, a, {}, QStringLiteral("rental"));
    for (const bool dark : {false, true}) {
        // The theme is applied before the tab is built, so each round draws a new tab entirely in
        // one theme.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        auto tab = open(1000);
        EditableRow *r = row(tab.get(), id);
        EditableRow *s = row(tab.get(), second);
        const QString theme = dark ? "dark" : "light";
        r->cell(1)->setFocus();  // selected
        s->cell(4)->setText("12 kg");  // error
        s->cell(4)->update();
        QApplication::processEvents();
        testing_support::savePng(tab.get(), "budget_line_selected_error_" + theme);
        r->cell(0)->setFocus();
        QTest::keyClick(r->cell(0), Qt::Key_F2);  // editing
        ASSERT_TRUE(spinUntil([&] { return r->cell(0)->editor()->hasFocus(); }));
        testing_support::savePng(tab.get(), "budget_line_editing_" + theme);
        // Escape closes the editor without a save, so the next picture starts from the stored
        // line.
        QTest::keyClick(r->cell(0)->editor(), Qt::Key_Escape);
        r->cell(4)->setFocus();
        QTest::keyClick(r->cell(4), Qt::Key_Right);  // the keyboard frame on the currency button
        ASSERT_EQ(QApplication::focusWidget(), r->currencyButton());
        EXPECT_TRUE(r->keretes(5));
        const QImage shot = r->grab().toImage();
        // The middle of the button's top edge, one pixel down, mapped into the row because the
        // picture is of the row. The point lies on the outline and away from the button's text.
        const QPoint edge = r->currencyButton()->mapTo(r, QPoint(r->currencyButton()->width() / 2, 1));
        EXPECT_GT(shot.pixelColor(edge).saturation(), 80);  // the accent outline
        testing_support::savePng(tab.get(), "budget_line_keyboard_frame_" + theme);
        s->cell(4)->setText("0");
    }
    // The theme applies to the whole application, so it is set back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
}

TEST_F(EditableRowTest, ARowsWritesLandInTheOrderTheyWereMade) {
    const qint64 id = item(loc, "sor", 10, {}, {}, QStringLiteral("rental"));
    sqlValue("update public.budget_items set mennyiseg = 1, szorzo = 1, egysegar = 10 where id = $1", {id});
    auto tab = open();
    EditableRow *r = row(tab.get(), id);
    ASSERT_TRUE(r);
    // The first write is slow at the backend; the second, made after it, must still land last.
    LocalBackend::shared().sql(QStringLiteral(
        "create function public.slow_first() returns trigger language plpgsql as "
        "$$ begin perform pg_sleep(0.4); return new; end $$"));
    // The condition matches the first write only: it stores "hours" while the quantity is still 1,
    // whereas the second already carries quantity 0. So just the older write sleeps 0.4 seconds,
    // and without the chain the newer one could overtake it.
    LocalBackend::shared().sql(QStringLiteral(
        "create trigger slow_first before update on public.budget_items for each row when "
        "(new.egyseg = 'hours' and new.mennyiseg = 1) execute function public.slow_first()"));
    const int loads = tab->loadCount();
    r->unitBox()->setCurrentIndex(r->unitBox()->findData("hours"));
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test emits it itself to start the save.
    emit r->unitBox()->activated(r->unitBox()->currentIndex());  // a unit choice: not waited for
    r->cell(1)->setFocus();
    QTest::keyClick(r->cell(1), Qt::Key_Backspace);  // clears and saves, not waited for
    // Both writes have ended once both of their reloads have.
    ASSERT_TRUE(spinUntil([&] { return tab->loadCount() >= loads + 2; }));
    // The backend is shared with other tests, so both are removed again. The trigger goes first,
    // since PostgreSQL refuses to drop a function that a trigger still uses.
    LocalBackend::shared().sql(QStringLiteral("drop trigger slow_first on public.budget_items"));
    LocalBackend::shared().sql(QStringLiteral("drop function public.slow_first()"));
    // The cleared quantity is stored as 0. Had the slow first write landed last, the row would
    // read "hours|1".
    EXPECT_EQ(sqlValue("select egyseg || '|' || mennyiseg from public.budget_items where id = $1", {id}),
              "hours|0");
}
