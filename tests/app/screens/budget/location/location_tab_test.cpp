// The location budget tab against the local backend: sheet keys and the chip order, the
// selection, adding sheets from the pool and free sheets, renaming, deleting and reordering,
// the sheet and category switches, the history with its keys, the sheet view and the overview,
// and pictures.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/screens/budget/budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/focus_grid.h"
#include "screens/budget/location/lap_chip.h"
#include "screens/budget/location/overview_sheet.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/locations/location_picker_dialog.h"
#include "services/budget/budget_service.h"
#include "services/budget/budget_share_page.h"
#include "services/budget/budget_version_service.h"
#include "services/budget/loc_budget_export_service.h"
#include "screens/budget/version/version_loc_page.h"
#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/tcp_relay.h"

using namespace budget_screen_test;

namespace {

BudgetItem line(qint64 id, std::optional<qint64> loc, std::optional<QString> lap, int sorrend,
                std::optional<QString> locNev = std::nullopt) {
    BudgetItem i;
    i.id = id;
    i.locationId = loc;
    i.lapNev = lap;
    i.lapSorrend = sorrend;
    i.locationNev = locNev;
    return i;
}

QCoro::Task<> failingStep() {
    throw std::runtime_error("the step failed");
    co_return;
}

QCoro::Task<> nothing() { co_return; }

class LocationTabTest : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        loc = draft(QStringLiteral("loc"), true);
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    std::unique_ptr<BudgetLocationTab> open(const QString &lang = QStringLiteral("en"),
                                            int width = 1000) {
        kestrova::appLang().set(lang);
        auto tab = std::make_unique<BudgetLocationTab>(*client);
        tab->setLocale(QLocale(lang));
        tab->resize(width, 800);
        tab->show();
        QApplication::setActiveWindow(tab.get());
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
        return tab;
    }
    // The tab over another client (one through a relay), loaded.
    static std::unique_ptr<BudgetLocationTab> openVia(backend::BackendClient &c) {
        auto tab = std::make_unique<BudgetLocationTab>(c);
        tab->resize(1000, 800);
        tab->show();
        if (!spinUntil([&] { return !tab->isLoading(); })) return nullptr;
        return tab;
    }
    static bool reload(BudgetLocationTab *tab) {
        bool done = false;
        runTask([](BudgetLocationTab *t, bool *d) -> QCoro::Task<> {
            co_await t->load();
            *d = true;
        }(tab, &done));
        return done;
    }
    static void idle(BudgetLocationTab *tab) {
        EXPECT_TRUE(spinUntil([&] { return !tab->historyRunning(); }));
    }
    static QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        spinUntil([&] { return (d = openDialog(name)) != nullptr; });
        return d;
    }
    template <typename Fn>
    static void start(BudgetLocationTab *tab, Fn fn) {
        launchBound(tab, QStringLiteral("test"), fn);
    }
    static void pressZ(BudgetLocationTab *tab, Qt::KeyboardModifiers mods) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : tab;
        QTest::keyClick(target, Qt::Key_Z, mods);
    }
    qint64 loc = 0;
};

}  // namespace

TEST(LocationSheets, KeysAndTheSheetList) {
    // A location wins over a sheet name; a name starting with a blank keeps it; no name is
    // the general sheet.
    struct KeyCase {
        std::optional<qint64> loc;
        std::optional<QString> lap;
        QString key;
    };
    for (const KeyCase &c : {KeyCase{7, QStringLiteral("Saját név"), "loc-7"},
                             KeyCase{{}, QStringLiteral(" TRAIN"), "lap- TRAIN"},
                             KeyCase{{}, QStringLiteral(""), "general"},
                             KeyCase{{}, {}, "general"}})
        EXPECT_EQ(BudgetLocationTab::keyOf(line(1, c.loc, c.lap, 9999)), c.key);

    // Named by the first line; equal positions keep first appearance; unordered sheets (9999)
    // come after reordered ones.
    const QList<BudgetItem> items{
        line(1, 7, QStringLiteral("Kert lapja"), 9999, QStringLiteral("Kertész udvar")),
        line(2, 7, {}, 0, QStringLiteral("Kertész udvar")),
        line(3, {}, QStringLiteral("TRAIN"), 9999),
        line(4, {}, {}, 10),
        line(5, 8, {}, 0, QStringLiteral("Malom")),
        line(6, 9, {}, 10, QStringLiteral("Új")),
    };
    QStringList got;
    for (const auto &e : BudgetLocationTab::budgetLocs(items, false)) got << e.key + "=" + e.nev;
    EXPECT_EQ(got, (QStringList{"loc-8=Malom", "general=General (no location)", "loc-9=Új",
                                "loc-7=Kert lapja", "lap-TRAIN=TRAIN"}));
    EXPECT_EQ(BudgetLocationTab::budgetLocs(items, true).at(1).nev, "Általános (nincs helyszín)");
}

TEST_F(LocationTabTest, SelectionFallsBackAndStepsStayInside) {
    // No lines: no selection, the empty text, no sheet buttons.
    {
        auto tab = open();
        EXPECT_EQ(tab->view(), "empty");
        EXPECT_FALSE(tab->selKey());
        EXPECT_FALSE(tab->findChild<QToolButton *>("renameSheet")->isVisible());
        tab->stepSheet(1);
        EXPECT_FALSE(tab->selKey());
    }
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    sqlValue("update public.locations set nev = nev where id = $1", {a});
    const qint64 first = item(loc, "b1", 10, b, {}, QStringLiteral("rental"));
    item(loc, "a1", 20, a, {}, QStringLiteral("rental"));
    item(loc, "g", 30, {}, {}, QStringLiteral("rental"));
    sqlValue("update public.budget_items set lap_sorrend = 0 where location_id = $1", {a});
    sqlValue("update public.budget_items set lap_sorrend = 10 where location_id = $1", {b});
    (void)first;
    // The empty tab above kept its (empty) lines; this one must read the lines just written.
    forgetKeptLists();
    auto tab = open();
    // The first loaded line's sheet, not the first chip's.
    const QString firstKey = BudgetLocationTab::keyOf(tab->items().first());
    EXPECT_EQ(tab->selKey(), firstKey);
    EXPECT_EQ(tab->view(), "sheet");
    const QList<BudgetLocationTab::SheetEntry> sheets = tab->budgetLocs();
    ASSERT_EQ(sheets.size(), 3);
    tab->valassz(sheets.first().key);
    tab->stepSheet(-1);
    EXPECT_EQ(tab->effectiveKey(), sheets.first().key);
    tab->stepSheet(1);
    tab->stepSheet(1);
    tab->stepSheet(1);
    EXPECT_EQ(tab->effectiveKey(), sheets.last().key);
    EXPECT_TRUE(tab->generalSelected() == (sheets.last().key == "general"));
    // A key that is not in the list steps to the first sheet, either way.
    tab->valassz(QStringLiteral("lap-nincs"));
    tab->stepSheet(1);
    EXPECT_EQ(tab->effectiveKey(), sheets.first().key);
    tab->valassz(QStringLiteral("lap-nincs"));
    tab->stepSheet(-1);
    EXPECT_EQ(tab->effectiveKey(), sheets.first().key);
    // Stepping records nothing (only the selections above did).
    const auto steps = tab->undoStack().size();
    tab->stepSheet(1);
    EXPECT_EQ(tab->undoStack().size(), steps);

    // The selected sheet vanishes: the first loaded line's sheet is selected.
    tab->valassz(QStringLiteral("loc-%1").arg(a));
    sqlValue("delete from public.budget_items where location_id = $1", {a});
    ASSERT_TRUE(reload(tab.get()));
    EXPECT_EQ(tab->effectiveKey(), BudgetLocationTab::keyOf(tab->items().first()));
}

TEST_F(LocationTabTest, AddingFromThePoolPricesTheLinesFromTheRateCard) {
    struct Case {
        const char *name;
        QList<QPair<QString, double>> fees;
        bool shootStart;
        std::optional<double> alapRate;
        bool failFees;
        QStringList lines;  // "name qty price"
    };
    const QList<Case> cases{
        {"prep and shoot fees", {{"prep", 1000}, {"shoot", 5000}}, true, {}, false,
         {"prep fee 2 1000", "shoot fee 3 5000"}},
        {"a fee only where no days", {{"wrap", 800}}, true, {}, false, {}},
        {"no fees, a base rate", {}, true, 2500, false, {"rental fee 7 2500"}},
        {"no shoot start", {}, false, 2500, false, {"rental fee 1 2500"}},
        {"failing fee read", {{"prep", 1000}}, true, {}, true, {" 7 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sqlValue("delete from public.budget_items where project_id = $1", {project});
        const qint64 other = item(loc, "már itt", 1, {}, QStringLiteral("ELSŐ"), {});
        const qint64 id = makeLocation(QStringLiteral("Pool %1").arg(c.name));
        // 2 prep, 3 shoot, 2 holds, 0 wrap: 7 days.
        sqlValue("update public.locations set prep_days = 2, shoot_days = 3, wrap_days = 0, "
                 "hold_napok = array['2027-01-01','2027-01-02'], alap_rate = $2::float8, "
                 "shoot_start = case when $3 then date '2027-01-05' end where id = $1",
                 {id, c.alapRate ? QVariant(*c.alapRate) : QVariant(), c.shootStart});
        for (const auto &[phase, fee] : c.fees)
            sqlValue("insert into public.location_rate_card (location_id, nev, ar) values ($1, $2, "
                     "$3::float8)",
                     {id, phase, fee});
        if (c.failFees)
            sqlValue("revoke select on public.location_rate_card from authenticated");
        // The last case's tab and picker kept their lists; this case reads the rows just written.
        forgetKeptLists();
        auto tab = open();
        start(tab.get(), [t = tab.get()] { return t->addLocationSheet(); });
        QDialog *choice = waitDialog("addSheetDialog");
        ASSERT_TRUE(choice);
        choice->findChild<QPushButton *>("fromPoolOption")->click();
        auto *picker = qobject_cast<LocationPickerDialog *>(waitDialog("locationPickerDialog"));
        ASSERT_TRUE(picker);
        ASSERT_TRUE(spinUntil([&] { return !picker->isLoading(); }));
        picker->setQuery(QStringLiteral("Pool %1").arg(c.name));
        ASSERT_EQ(picker->shown().size(), 1);
        QListView *list = picker->listView();
        const QRect r = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        const int want = int(c.lines.size()) + 1;
        EXPECT_TRUE(spinUntil([&] {
            return count("budget_items", "project_id = $1", {project}) == want &&
                   tab->items().size() == want;
        }));
        if (c.failFees) sqlValue("grant select on public.location_rate_card to authenticated");
        QStringList got;
        for (const BudgetItem &i : tab->items())
            if (i.locationId == id)
                got << QStringLiteral("%1 %2 %3").arg(i.megnevezes).arg(*i.mennyiseg).arg(*i.egysegar);
        EXPECT_EQ(got, c.lines);
        const QString key = c.lines.isEmpty() ? QStringLiteral("lap-ELSŐ")
                                              : QStringLiteral("loc-%1").arg(id);
        EXPECT_TRUE(spinUntil([&] { return tab->effectiveKey() == key; }));
        (void)other;
    }
}

TEST_F(LocationTabTest, FreeSheetsRenameDeleteAndReorder) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    item(loc, "g", 10, {}, {}, QStringLiteral("rental"));
    item(loc, "a", 10, a, {}, QStringLiteral("rental"));
    item(loc, "t", 10, {}, QStringLiteral("TRAIN"), QStringLiteral("rental"));
    auto tab = open();
    tab->valassz(QStringLiteral("general"));
    ASSERT_TRUE(tab->generalSelected());

    const auto answer = [&](const QString &text) {
        QDialog *d = waitDialog("sheetNameDialog");
        ASSERT_TRUE(d);
        auto *field = d->findChild<QLineEdit *>("sheetName");
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);  // Enter answers
    };
    // Renaming the general sheet makes a free sheet that stays selected.
    start(tab.get(), [t = tab.get()] { return t->renameSheet(); });
    answer(QStringLiteral("  BÁZIS  "));
    ASSERT_TRUE(spinUntil([&] {
        return tab->effectiveKey() == "lap-BÁZIS" && !tab->generalSelected() &&
               tab->selectedItems().size() == 1;
    }));
    EXPECT_TRUE(spinUntil([&] { return count("budget_items", "lap_nev = 'BÁZIS'", {}) == 1; }));
    // The same name after trimming, or blanks, writes nothing.
    for (const QString &same : {QStringLiteral(" BÁZIS "), QStringLiteral("   ")}) {
        const QString before = sqlValue("select max(xmin::text) from public.budget_items");
        start(tab.get(), [t = tab.get()] { return t->renameSheet(); });
        answer(same);
        spin(std::chrono::milliseconds(200));
        EXPECT_EQ(sqlValue("select max(xmin::text) from public.budget_items"), before);
    }
    // A free sheet renamed to another's name joins it.
    start(tab.get(), [t = tab.get()] { return t->renameSheet(); });
    answer(QStringLiteral("TRAIN"));
    ASSERT_TRUE(spinUntil([&] { return tab->effectiveKey() == "lap-TRAIN"; }));
    EXPECT_TRUE(spinUntil([&] { return tab->selectedItems().size() == 2; }));

    // The delete question, in both languages, with the count.
    for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
        tab->setLocale(QLocale(lang));
        start(tab.get(), [t = tab.get()] { return t->deleteSheet(); });
        QDialog *d = waitDialog("deleteSheetDialog");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->findChild<QLabel *>("deleteSheetText")->text(),
                  lang == "hu" ? "A(z) „TRAIN” lap és mind a(z) 2 tétele törlődik. Ez nem vonható vissza."
                               : "Sheet \"TRAIN\" and all its 2 items will be deleted. This cannot be undone.");
        d->findChild<QPushButton *>(lang == "hu" ? "deleteSheetCancel" : "deleteSheetConfirm")->click();
    }
    ASSERT_TRUE(spinUntil([&] { return tab->items().size() == 1; }));
    EXPECT_EQ(tab->effectiveKey(), QStringLiteral("loc-%1").arg(a));

    // Reordering writes 0, 10, 20 to every sheet, the general one included.
    item(loc, "g2", 1, {}, {}, {});
    item(loc, "f", 1, {}, QStringLiteral("FREE"), {});
    // The reload reads the lines just written, not the list the tab kept.
    forgetKeptLists();
    ASSERT_TRUE(reload(tab.get()));
    ASSERT_EQ(tab->budgetLocs().size(), 3);
    const QString moved = tab->budgetLocs().at(0).key;
    start(tab.get(), [t = tab.get()] { return t->reorderSheet(0, 3); });
    ASSERT_TRUE(spinUntil([&] { return tab->budgetLocs().last().key == moved; }));
    EXPECT_EQ(sqlValue("select string_agg(distinct lap_sorrend::text, ',' order by lap_sorrend::text) "
                       "from public.budget_items where project_id = $1",
                       {project}),
              "0,10,20");
}

TEST_F(LocationTabTest, SwitchesOfSheetsAndCategoriesWithUndo) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    item(loc, "r", 1000, a, {}, QStringLiteral("rental"));
    const qint64 pd = item(loc, "pd", 500, a, {}, QStringLiteral("public_domain"));
    sqlValue("update public.budget_items set petty = true where id = $1", {pd});
    item(loc, "g", 7, {}, {}, QStringLiteral("rental"));
    auto tab = open();
    tab->valassz(QStringLiteral("loc-%1").arg(a));
    const QString key = QStringLiteral("loc-%1").arg(a);

    // A sheet off: struck chip, the banner, and gone from the overview.
    start(tab.get(), [t = tab.get(), key] { return t->toggleLap(key); });
    ASSERT_TRUE(spinUntil([&] { return !tab->flags().value(key).aktiv; }));
    LapChip *chip = tab->chipStrip()->chip(key);
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->nameLabel()->font().strikeOut());
    EXPECT_TRUE(tab->sheetView()->banner()->isVisible());
    tab->valassz(key, true);
    EXPECT_EQ(tab->overviewSheet()->rowCount(), 3);  // header, general, totals
    tab->valassz(key, false);
    tab->undo();  // the two switches of the view
    tab->undo();
    tab->undo();  // the sheet switch
    idle(tab.get());
    EXPECT_TRUE(tab->flags().value(key).aktiv);
    EXPECT_EQ(tab->redoStack().size(), 3);

    // A category off: rows hidden, sum bracketed, out of the summary, subtotal and petty sum.
    SheetView *sheet = tab->sheetView();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->pettySum(), 500);
    EXPECT_TRUE(sheet->pettyLabel()->isVisible());
    start(tab.get(), [t = tab.get()] { return t->toggleSection(QStringLiteral("public_domain")); });
    ASSERT_TRUE(spinUntil([&] { return tab->flags().value(key).offSzekciok.contains("public_domain"); }));
    sheet = tab->sheetView();
    CategorySection *s = sheet->section(QStringLiteral("public_domain"));
    EXPECT_TRUE(s->rows().isEmpty());
    EXPECT_TRUE(s->offNote()->isVisible());
    EXPECT_EQ(s->sumLabel()->text(), "(500 HUF)");
    EXPECT_EQ(sheet->total(), 1000);
    EXPECT_EQ(sheet->pettySum(), 0);
    EXPECT_FALSE(sheet->pettyLabel()->isVisible());
    for (const auto &col : sheet->summaryColumns()) EXPECT_NE(col.first, "PUBLIC DOMAIN");
    EXPECT_TRUE(tab->redoStack().isEmpty());  // a new step ends the redo chain
    tab->undo();
    idle(tab.get());
    EXPECT_TRUE(spinUntil([&] { return !tab->flags().value(key).offSzekciok.contains("public_domain"); }));
    EXPECT_EQ(tab->sheetView()->section("public_domain")->rows().size(), 1);
    EXPECT_TRUE(tab->redoStack().isEmpty());  // a category switch has no redo
}

TEST_F(LocationTabTest, HistoryLimitsOrderAndKeys) {
    item(loc, "g", 1, {}, {}, QStringLiteral("rental"));
    auto tab = open();
    int ran = 0;
    const auto counting = [&ran](const QString &label) {
        return UndoAkcio{label, [&ran] { ++ran; return nothing(); }, [] { return nothing(); }};
    };
    for (int i = 0; i < 51; ++i) tab->pushUndo(counting(QString::number(i)));
    ASSERT_EQ(tab->undoStack().size(), 50);
    EXPECT_EQ(tab->undoStack().first().label, "1");
    tab->undo();
    idle(tab.get());
    EXPECT_EQ(tab->redoStack().size(), 1);
    tab->pushUndo(counting(QStringLiteral("x")));
    EXPECT_TRUE(tab->redoStack().isEmpty());

    // An added line: its undo deletes it and offers no redo.
    CategorySection *rental = tab->sheetView()->section(QStringLiteral("rental"));
    start(tab.get(), [rental] { return rental->addRow(); });
    ASSERT_TRUE(spinUntil([&] { return tab->items().size() == 2; }));
    EXPECT_EQ(tab->undoStack().last().label, kestrova::tr("sor hozzáadása"));
    tab->undo();
    idle(tab.get());
    EXPECT_TRUE(spinUntil([&] { return tab->items().size() == 1; }));
    EXPECT_TRUE(tab->redoStack().isEmpty());

    // The keys: Control or Meta with Z undoes, with Shift redoes.
    auto *field = new QLineEdit(tab.get());
    field->show();
    field->setFocus();
    struct KeyCase {
        Qt::KeyboardModifiers mods;
        int undone, redone;
    };
    for (const KeyCase &k : {KeyCase{Qt::ControlModifier, 1, 0}, KeyCase{Qt::MetaModifier, 1, 0},
                             KeyCase{Qt::ControlModifier | Qt::ShiftModifier, 0, 1}}) {
        tab->pushUndo(counting(QStringLiteral("k")));
        const int before = ran;
        const auto redoBefore = tab->redoStack().size();
        pressZ(tab.get(), k.mods);
        idle(tab.get());
        EXPECT_EQ(ran - before, k.undone);
        if (k.redone) {
            EXPECT_EQ(tab->redoStack().size(), redoBefore);
        }
    }
    // Nothing while a cell edits, a dialog is open, or the tab does not show.
    tab->pushUndo(counting(QStringLiteral("blocked")));
    const int before = ran;
    openCellEditorsUp();
    pressZ(tab.get(), Qt::ControlModifier);
    openCellEditorsDown();
    auto *dialog = new QDialog(tab.get());
    dialog->setObjectName("otherDialog");
    dialog->open();
    QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier);
    dialog->close();
    delete dialog;
    tab->hide();
    pressZ(tab.get(), Qt::ControlModifier);
    tab->show();
    QApplication::setActiveWindow(tab.get());
    ASSERT_TRUE(testing_support::spinPosted());
    idle(tab.get());
    EXPECT_EQ(ran, before);
    EXPECT_EQ(tab->undoStack().last().label, "blocked");

    // A failed step stays on its list, and its text shows.
    tab->pushUndo(UndoAkcio{QStringLiteral("fails"), [] { return failingStep(); }, {}});
    tab->undo();
    idle(tab.get());
    EXPECT_EQ(tab->undoStack().last().label, "fails");
    auto *bar = tab->window()->findChild<QFrame *>("snackBar");
    ASSERT_TRUE(bar);
    auto *snack = bar->findChild<QLabel *>("snackText");
    EXPECT_TRUE(snack->text().contains("the step failed"));
}

// Zoomed, the tab lives in a graphics scene and stays "visible" while another tab of the shell
// is in front: Ctrl+Z typed in that tab's field undoes nothing of the budget; typed in the
// budget tab once it is in front again, it does.
TEST_F(LocationTabTest, UndoKeysActOnlyForTheBudgetTabInFrontAlsoZoomed) {
    item(loc, "g", 1, {}, {}, QStringLiteral("rental"));
    kestrova::appLang().set(QStringLiteral("en"));
    QWidget window;
    auto *stack = new QStackedWidget(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(stack);
    auto *tab = new BudgetLocationTab(*client);
    auto *host = new BudgetZoomHost(tab);
    auto *other = new QWidget;
    auto *field = new QLineEdit(other);
    stack->addWidget(host);
    stack->addWidget(other);
    window.resize(1000, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    host->setZoom(1.3);
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
    ASSERT_NE(tab->graphicsProxyWidget(), nullptr);
    int ran = 0;
    tab->pushUndo(UndoAkcio{QStringLiteral("k"), [&ran] { ++ran; return nothing(); },
                            [] { return nothing(); }});

    stack->setCurrentWidget(other);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    idle(tab);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(tab->undoStack().size(), 1);

    stack->setCurrentWidget(host);
    QTest::keyClick(tab, Qt::Key_Z, Qt::ControlModifier);
    idle(tab);
    EXPECT_EQ(ran, 1);
}

TEST_F(LocationTabTest, HistoryStepsRunOneAfterAnother) {
    item(loc, "g", 1, {}, {}, QStringLiteral("rental"));
    auto tab = open();
    QStringList order;
    // The first step's write takes longer than the second's; they still end in order.
    const auto slow = [&order]() -> QCoro::Task<> {
        return [](QStringList *o) -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(150));
            o->append("first");
        }(&order);
    };
    const auto fast = [&order]() -> QCoro::Task<> {
        return [](QStringList *o) -> QCoro::Task<> {
            o->append("second");
            co_return;
        }(&order);
    };
    tab->pushUndo(UndoAkcio{"second", fast, {}});
    tab->pushUndo(UndoAkcio{"first", slow, {}});
    tab->undo();
    tab->undo();
    idle(tab.get());
    EXPECT_TRUE(spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"first", "second"}));
}

// Every write reloads, so loads overlap: a load whose reply comes back after a newer load's is
// older, and the tab keeps the newer lines.
TEST_F(LocationTabTest, AnOlderLoadAnsweringLastLeavesTheNewerLines) {
    using testing_support::TcpRelay;
    const qint64 id = item(loc, "régi", 1, {}, {}, QStringLiteral("rental"));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    auto tab = std::make_unique<BudgetLocationTab>(*viaRelay);
    tab->resize(1000, 800);
    tab->show();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
    const auto nameShown = [&] {
        for (const BudgetItem &i : tab->items())
            if (i.id == id) return i.megnevezes;
        return QStringLiteral("<none>");
    };
    // The older load's lines are read, its reply held back; the line changes and a newer load
    // shows it.
    const int loads = tab->loadCount();
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/budget_items"), TcpRelay::Hold::Reply);
    start(tab.get(), [t = tab.get()] { return t->load(); });
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    sqlValue("update public.budget_items set megnevezes = 'új' where id = $1", {id});
    // The newer load reads the changed line: the list the first load kept does not hold it.
    forgetKeptLists();
    ASSERT_TRUE(reload(tab.get()));
    EXPECT_EQ(nameShown(), "új");
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return tab->loadCount() == loads + 2; }));
    EXPECT_EQ(nameShown(), "új");
}

// A switch changes no line: the flag shows as written without reading the lines again, and the
// rows kept for an offline read hold it.
TEST_F(LocationTabTest, ASheetSwitchShowsTheWrittenFlagWithoutAReload) {
    using testing_support::TcpRelay;
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    item(loc, "r", 1000, a, {}, QStringLiteral("rental"));
    const QString key = QStringLiteral("loc-%1").arg(a);
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    auto tab = openVia(*viaRelay);
    ASSERT_TRUE(tab);
    const int loads = tab->loadCount();
    bool done = false;
    start(tab.get(), [t = tab.get(), key, &done]() -> QCoro::Task<> {
        co_await t->toggleLap(key);
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(tab->flags().value(key).aktiv);
    EXPECT_EQ(tab->loadCount(), loads);
    ASSERT_TRUE(tab->chipStrip()->chip(key));
    EXPECT_TRUE(tab->chipStrip()->chip(key)->nameLabel()->font().strikeOut());

    // Offline, a reload reads the kept rows, which hold the switch.
    relay.cut = true;
    ASSERT_TRUE(reload(tab.get()));
    EXPECT_EQ(tab->loadCount(), loads + 1);
    EXPECT_FALSE(tab->flags().value(key).aktiv);
}

TEST_F(LocationTabTest, ARenamedLocationSheetStaysOneSheetEverywhere) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    item(loc, "r", 100, a, {}, QStringLiteral("rental"));
    item(loc, "b", 30, b, {}, QStringLiteral("rental"));
    auto tab = open();
    tab->valassz(QStringLiteral("loc-%1").arg(a));
    start(tab.get(), [t = tab.get()] { return t->renameSheet(); });
    QDialog *d = waitDialog("sheetNameDialog");
    ASSERT_TRUE(d);
    auto *field = d->findChild<QLineEdit *>("sheetName");
    field->setText(QStringLiteral("Kert"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
        return !tab->isLoading() && tab->sheetView() && !tab->budgetLocs().isEmpty() &&
               tab->budgetLocs().first().nev == "Kert";
    }));
    // A line added to the renamed sheet carries its name.
    tab->sheetView()->section("rental")->addButton()->click();
    ASSERT_TRUE(spinUntil([&] { return count("budget_items", "location_id = $1", {a}) == 2; }));
    EXPECT_EQ(count("budget_items", "location_id = $1 and lap_nev = 'Kert'", {a}), 2);
    // A line of the location stored without the name (as lines added before were) stays on it.
    item(loc, "régi", 50, a, {}, QStringLiteral("rental"));
    ASSERT_TRUE(reload(tab.get()));
    QStringList chips;
    for (const auto &e : tab->budgetLocs()) chips << e.nev;
    EXPECT_EQ(chips, (QStringList{"Kert", "Béta"}));
    // The workbook has one worksheet per sheet of the tab, and the overview one row.
    QStringList worksheets;
    for (const XlsxSheet &sheet : LocBudgetExportService::sheets(
             tab->items(), QString(), QString(), LocBudgetExportService::Project{QStringLiteral("p"), 400, QStringLiteral("EUR")},
             QDate(2026, 3, 5)))
        worksheets << sheet.name;
    EXPECT_EQ(worksheets, (QStringList{"TOP", "KERT", "BÉTA"}));
    QStringList overview;
    for (const OverviewSheet::Row &r : OverviewSheet::rows(tab->items(), false)) overview << r.nev;
    EXPECT_EQ(overview, (QStringList{"Kert", "Béta"}));
}

TEST_F(LocationTabTest, AClosedVersionKeepsOneSheetPerLocation) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    item(loc, "a1", 100, a, QStringLiteral("Kert"), QStringLiteral("rental"));
    item(loc, "a2", 50, a, {}, QStringLiteral("rental"));
    item(loc, "b1", 30, b, {}, QStringLiteral("rental"));
    item(loc, "g", 7, {}, {}, QStringLiteral("rental"));
    BudgetVersionService versions(*client);
    runTask(versions.closeDraft(QStringLiteral("loc"), loc, std::nullopt, std::nullopt, {}));
    const QJsonObject snap =
        QJsonDocument::fromJson(sqlValue("select snapshot::text from public.budget_versions where "
                                         "project_id = $1 and status = 'closed'",
                                         {project})
                                    .toUtf8())
            .object();
    EXPECT_EQ(snap.value("location_names").toObject(),
              (QJsonObject{{QString::number(a), "Alfa"}, {QString::number(b), "Béta"}}));
    // The viewer and the shared page: a sheet per location as the tab showed it.
    QStringList sheets;
    for (const VersionLine &l : VersionLocPage::sortedLines(snap))
        if (!sheets.contains(l.sheet)) sheets << l.sheet;
    sheets.sort();
    EXPECT_EQ(sheets, (QStringList{"Budget", "Béta", "Kert"}));
    const QString page = BudgetSharePage::body(QStringLiteral("loc"), snap);
    for (const char *title : {"<h2>Kert</h2>", "<h2>Béta</h2>", "<h2>Budget</h2>"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(title))) << title;
    // A snapshot closed before the names were kept groups by the stored names alone.
    QJsonObject older = snap;
    older.remove("location_names");
    QStringList olderSheets;
    for (const VersionLine &l : VersionLocPage::sortedLines(older))
        if (!olderSheets.contains(l.sheet)) olderSheets << l.sheet;
    olderSheets.sort();
    EXPECT_EQ(olderSheets, (QStringList{"Budget", "Kert"}));
}

TEST_F(LocationTabTest, SheetViewAndOverview) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    item(loc, "o1", 300, a, QStringLiteral("Alfa első"), QStringLiteral("egyedi"));
    item(loc, "o2", 200, a, QStringLiteral("Alfa utolsó"), {});
    item(loc, "r", 1000, {}, QStringLiteral("TRAIN"), QStringLiteral("rental"));
    auto tab = open();
    tab->valassz(QStringLiteral("loc-%1").arg(a));
    SheetView *sheet = tab->sheetView();
    ASSERT_TRUE(sheet);
    // Only other lines: the four empty main blocks, then the others by first occurrence.
    QStringList cats;
    for (CategorySection *s : sheet->sections()) cats << s->kategoria();
    EXPECT_EQ(cats, (QStringList{"rental", "public_domain", "crew_parking", "additional", "egyedi",
                                 "other"}));
    EXPECT_EQ(sheet->section("rental")->sumLabel()->text(), "0 HUF");
    // The summary leaves zero sums out and always has the total.
    QStringList titles;
    for (const auto &c : sheet->summaryColumns()) titles << c.first + "=" + c.second;
    EXPECT_EQ(titles, (QStringList{"OTHER=300 HUF", "OTHER=200 HUF", kestrova::tr("ÖSSZESEN") + "=500 HUF"}));
    EXPECT_FALSE(sheet->pettyLabel()->isVisible());
    EXPECT_EQ(tab->grid().order.size(), 2);

    tab->valassz(std::nullopt, true);
    OverviewSheet *ov = tab->overviewSheet();
    ASSERT_EQ(tab->view(), "overview");
    ASSERT_EQ(ov->rowCount(), 4);
    EXPECT_EQ(ov->cellText(0, 0), kestrova::tr("HELYSZÍN"));
    EXPECT_EQ(ov->cellText(0, 1), "RENTAL FEE");
    EXPECT_EQ(ov->cellText(1, 0), "Alfa első");  // named as the tab names it
    EXPECT_EQ(ov->cellText(1, 1), "—");
    EXPECT_EQ(ov->cellText(1, 5), "500 HUF");
    EXPECT_EQ(ov->cellText(2, 1), "1,000 HUF");
    EXPECT_EQ(ov->cellText(3, 0), "LOCATIONS TOTAL");
    EXPECT_EQ(ov->cellText(3, 2), "—");
    EXPECT_EQ(ov->cellText(3, 5), "1,500 HUF");
}

// The rate's column title ends where the rate field ends, not over the currency button beside
// it; the other titles end with their cells.
TEST_F(LocationTabTest, TheRateTitleStandsOverTheRateField) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    item(loc, "Forgatási nap", 1000, a, {}, QStringLiteral("rental"));
    auto tab = open();
    tab->resize(1000, 700);
    tab->valassz(QStringLiteral("loc-%1").arg(a));
    QApplication::processEvents();
    CategorySection *rental = tab->sheetView()->section(QStringLiteral("rental"));
    ASSERT_TRUE(rental && !rental->rows().isEmpty());
    EditableRow *row = rental->rows().first();
    QLabel *title = rental->headerRow()->titles().at(4);
    const auto rightOf = [](QWidget *w, const QRect &r) { return w->mapToGlobal(r.topRight()).x(); };
    const int textRight = rightOf(title, title->contentsRect());
    const int fieldRight = rightOf(row->cell(4), row->cell(4)->rect());
    EXPECT_LE(textRight, fieldRight + 2);
    EXPECT_GE(textRight, fieldRight - 8);
    EXPECT_LT(textRight, row->currencyButton()->mapToGlobal(QPoint(0, 0)).x());
}

TEST_F(LocationTabTest, PicturesOfChipsSheetAndOverview) {
    const qint64 a = makeLocation(QStringLiteral("Kertész udvar"));
    const qint64 b = makeLocation(QStringLiteral("Régi malom"));
    item(loc, "Forgatási nap", 1050000, a, {}, QStringLiteral("rental"));
    item(loc, "Előkészítő nap", 150000, a, {}, QStringLiteral("rental"));
    const qint64 pd = item(loc, "Közterület", 80000, a, {}, QStringLiteral("public_domain"));
    sqlValue("update public.budget_items set petty = true where id = $1", {pd});
    item(loc, "Stábparkoló", 126000, a, {}, QStringLiteral("crew_parking"));
    item(loc, "Malom", 560000, b, {}, QStringLiteral("rental"));
    item(loc, "Vonat", 1200000, {}, QStringLiteral("TRAIN RENTAL"), QStringLiteral("rental"));
    const QString ka = QStringLiteral("loc-%1").arg(a), kb = QStringLiteral("loc-%1").arg(b);
    sqlValue("insert into public.budget_lap_flags (project_id, lap_kulcs, aktiv, off_szekciok, szin) "
             "values ($1, $2, false, '{crew_parking}', 'kesz'), ($1, $3, true, '{}', 'rossz'), "
             "($1, 'lap-TRAIN RENTAL', true, '{}', 'dolgozni')",
             {project, ka, kb});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(lang, width);
                tab->valassz(ka);
                const QString base = QStringLiteral("budget_location_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                ASSERT_TRUE(tab->sheetView()->banner()->isVisible());
                const QImage shot = tab->grab().toImage();
                QWidget *bar = tab->sheetView()->subtotalBar();
                const QPoint in = bar->mapTo(tab.get(), QPoint(6, bar->height() / 2));
                EXPECT_LT(shot.pixelColor(in).lightness(), 110);
                // The lines fit the sheet from a 700-pixel window up: nothing scrolls sideways.
                auto *sheetScroll = tab->sheetView()->findChild<QScrollArea *>("sheetScroll");
                QApplication::processEvents();
                EXPECT_EQ(sheetScroll->horizontalScrollBar()->maximum(), 0) << width;
                testing_support::savePng(tab.get(), base + "_sheet");
                tab->valassz(ka, true);
                testing_support::savePng(tab.get(), base + "_overview");
            }
        }
    }
    Kvo::apply(ThemeMode::Light);
    // A narrower window lays the sheet out 700 wide and scrolls it sideways.
    auto narrow = open(QStringLiteral("hu"), 600);
    narrow->valassz(ka);
    auto *sheetScroll = narrow->sheetView()->findChild<QScrollArea *>("sheetScroll");
    QApplication::processEvents();
    EXPECT_EQ(sheetScroll->widget()->width(), 700);
    EXPECT_GT(sheetScroll->horizontalScrollBar()->maximum(), 0);
}
