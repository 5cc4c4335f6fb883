// Public-space lines and the fee table editor against the local backend: the editor's reads,
// saves and new years, a failed read, the line modes read from the note, the fee of a new empty
// line, the request fees, switching a mode off, the item catalogue picker, and pictures.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/screens/budget/budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/item_preset_picker.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/budget/public_domain_dialog.h"
#include "services/frame/run_reported.h"
#include "support/png.h"

using namespace budget_screen_test;

namespace {

// Tests here seed fee rows and budget lines by SQL, work the real dialog, tab and picker, and
// mostly read the outcome back by SQL, so a check covers the way from a click to the database. The
// seeded fees go to the shared default table, while the editor writes the team's own rows, and
// stored() prefers the latter. Budget lines hang on one draft made in SetUp, which the tab then
// lists. Reads and saves run as coroutines, so a test has to spin the event loop until the widget
// or the row shows the result.
class PublicDomainUiTest : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        // Both tables start empty, so a test sees only the fees it inserts. The newest year, the
        // empty table and the row counts depend on that.
        sqlValue("delete from public.public_domain_rates");
        sqlValue("delete from public.public_domain_team_rates");
        loc = draft(QStringLiteral("loc"), true);
    }
    // Seeds a shared default fee with half of it, rounded, as the fraction fee: 12.5 gives 6.25
    // and is stored as 12.5/6.
    static void rate(int ev, int b, const QString &cel, double dij, const QString &nev = "Osztály") {
        sqlValue("insert into public.public_domain_rates (ev, besorolas, besorolas_nev, cel, dij, "
                 "toredek_dij) values ($1, $2, $3, $4, $5::float8, round($5::float8 / 2))",
                 {ev, b, nev, cel, dij});
    }
    // The row the team's budget reads: the team's own, else the shared default.
    QString stored(int ev, int b, const QString &cel) const {
        return sqlValue("select coalesce(dij::text || '/' || toredek_dij::text, '<none>') from ("
                        "select dij, toredek_dij, 0 as rang from public.public_domain_team_rates "
                        "where team_id = $4 and ev = $1 and besorolas = $2 and cel = $3 union all "
                        "select dij, toredek_dij, 1 from public.public_domain_rates where ev = $1 and "
                        "besorolas = $2 and cel = $3) r order by rang limit 1",
                        {ev, b, cel, team});
    }
    // Returns once the first read has ended, so the cells can be looked up. The wait uses EXPECT
    // because ASSERT cannot be used in a function that returns a value; a timeout is reported and
    // the test goes on.
    std::unique_ptr<PublicDomainDialog> openEditor() {
        auto d = std::make_unique<PublicDomainDialog>();
        d->setLocale(QLocale(QStringLiteral("en")));
        d->show();
        EXPECT_TRUE(spinUntil([&] { return !d->isLoading(); }));
        return d;
    }
    // Serves refused saves as well as good ones: it returns when the dialog is no longer busy and
    // says nothing of the outcome, which callers check in the rows.
    static void save(PublicDomainDialog *d) {
        runTask(d->ment());
        spinUntil([&] { return !d->isBusy(); });
    }
    std::unique_ptr<BudgetLocationTab> openTab() {
        auto tab = std::make_unique<BudgetLocationTab>(*client);
        tab->setLocale(QLocale(QStringLiteral("en")));
        tab->resize(1300, 800);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
        return tab;
    }
    // Searches the sections in turn and gives null when none holds the id. Callers look the row up
    // again after a save, so they do not rely on the old widget surviving it.
    static EditableRow *row(BudgetLocationTab *tab, qint64 id) {
        for (CategorySection *s : tab->sheetView()->sections())
            if (EditableRow *r = s->row(id)) return r;
        return nullptr;
    }
    // Quantity 2 and multiplier 1 are fixed, so a line whose amounts were left alone reads "2|1"
    // in line(). Unit and currency are left to the column defaults; a null note is stored as null,
    // not as an empty text.
    qint64 pdLine(const QVariant &note, const QString &nev = QString(), const QVariant &price = {}) {
        return sqlId("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
                     "megjegyzes, egysegar, mennyiseg, szorzo) values ($1, $2, $3, 'public_domain', $4, "
                     "$5::float8, 2, 1) returning id",
                     {project, loc, nev, note, price});
    }
    QString line(qint64 id) {
        // concat_ws drops nulls, which would shift the later fields, so the nullable columns
        // become '-'. An emptied note keeps its place as nothing between two bars, which tells it
        // apart from a null one.
        return sqlValue("select concat_ws('|', coalesce(egysegar::text, '-'), coalesce(egyseg, '-'), "
                        "coalesce(megjegyzes, '-'), mennyiseg, szorzo, deviza, megnevezes) from "
                        "public.budget_items where id = $1",
                        {id});
    }
    qint64 loc = 0;
};

}  // namespace

TEST_F(PublicDomainUiTest, TheEditorShowsSavesAndChecksItsCells) {
    // A fee with a fraction, to show the difference between the stored value and the whole number
    // in the cell.
    rate(2026, 2, "F", 12.5, "Bp. turisztikai");
    rate(2026, 2, "T", 300, "Bp. turisztikai");
    rate(2026, 1, "F", 600, "Világörökség");
    rate(2025, 1, "F", 400, "Világörökség");
    auto d = openEditor();
    // Years are listed newest first and the newest is selected.
    EXPECT_EQ(d->years(), (QList<int>{2026, 2025}));
    EXPECT_EQ(d->selectedYear(), 2026);
    ASSERT_TRUE(d->input(2, "F"));
    // The cell rounds 12.5 to 13 for display; the table keeps 12.5 until a save.
    EXPECT_EQ(d->input(2, "F")->text(), "13");
    EXPECT_EQ(d->input(2, "P")->text(), "");  // a class without that purpose
    EXPECT_TRUE(d->normalInput()->text().isEmpty());

    // "12,5" stops the save with the cell marked; nothing is written.
    d->input(2, "T")->setText("12,5");
    save(d.get());
    EXPECT_TRUE(d->input(2, "T")->property("kvoInvalid").toBool());
    // Still the default row. Had the valid cells been saved around the bad one, a team row of 13/7
    // would be read here.
    EXPECT_EQ(stored(2026, 2, "F"), "12.5/6");
    EXPECT_TRUE(stored(2026, 0, "N").isEmpty());

    // Untouched 13 and 7; "1 200" is 1200; a typed missing purpose is a new row; empty request
    // inputs are the default fees.
    d->input(2, "T")->setText("1 200");
    d->input(2, "P")->setText("90");
    save(d.get());
    // A save writes what the cells show, also for cells nobody touched: 12.5 was shown as 13, and
    // half of that, 6.5, rounds up to 7.
    EXPECT_EQ(stored(2026, 2, "F"), "13/7");
    EXPECT_EQ(stored(2026, 2, "T"), "1200/600");
    EXPECT_EQ(stored(2026, 2, "P"), "90/45");
    // The new P row carries the same class name as the seeded F and T rows of class 2.
    EXPECT_EQ(sqlValue("select besorolas_nev from public.public_domain_team_rates where ev = 2026 and "
                       "besorolas = 2 and cel = 'P'"),
              "Bp. turisztikai");
    // Request fees are rows of class 0, N for normal and U for urgent. Their fraction fee equals
    // the fee and is not halved.
    EXPECT_EQ(stored(2026, 0, "N"), "50000/50000");
    EXPECT_EQ(stored(2026, 0, "U"), "130000/130000");
    EXPECT_EQ(d->normalInput()->text(), "50000");
    auto *bar = d->findChild<QFrame *>("snackBar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->findChild<QLabel *>("snackText")->text(), "2026 évi díjtábla mentve.");
}

TEST_F(PublicDomainUiTest, ANewYearCopiesTheShownYear) {
    // 2026 is the newest year but not the one copied, so the test can tell "newest plus one" from
    // "shown plus one".
    rate(2026, 1, "F", 600, "Világörökség");
    rate(2025, 1, "F", 400, "Világörökség");
    rate(2025, 3, "K", 80, "Bp. egyéb");
    rate(2024, 1, "F", 1, "Világörökség");  // an existing year entered below
    rate(2024, 5, "E", 9, "Város egyéb");
    auto d = openEditor();
    d->chooseYear(2025);
    // Only 2025 has a class 3 "K" fee, so its cell proves that the grid of 2025 is there and not
    // still that of 2026.
    ASSERT_TRUE(spinUntil([&] { return !d->isLoading() && d->input(3, "K"); }));
    // Waits for the year dialog, checks that it offers 2027 (newest year 2026 plus one, although
    // 2025 is shown), then types another year and confirms. A failed ASSERT leaves only this
    // lambda; the test itself carries on.
    const auto answer = [](const QString &year) {
        QDialog *n = nullptr;
        spinUntil([&] { return (n = openDialog("pdNewYearDialog")) != nullptr; });
        ASSERT_TRUE(n);
        EXPECT_EQ(n->findChild<QLineEdit *>("pdNewYearField")->text(), "2027");
        n->findChild<QLineEdit *>("pdNewYearField")->setText(year);
        n->findChild<QPushButton *>("pdNewYearCreate")->click();
    };
    // ujEv() waits for its own dialog, so it is launched and left running while answer() fills
    // that dialog in.
    launchBound(d.get(), "test", [p = d.get()] { return p->ujEv(); });
    answer("2024");
    ASSERT_TRUE(spinUntil([&] { return d->selectedYear() == 2024 && !d->isBusy(); }));
    EXPECT_EQ(stored(2024, 1, "F"), "400/200");  // overwritten from the shown (older) year
    EXPECT_EQ(stored(2024, 3, "K"), "80/40");
    // Only the fee is compared: half of 9 is 4.5, a tie, and the check does not depend on which
    // way it is rounded.
    EXPECT_TRUE(stored(2024, 5, "E").startsWith("9/"));  // its other rows stay
}

TEST_F(PublicDomainUiTest, AnEmptyTableAndAFailedRead) {
    auto d = openEditor();
    EXPECT_TRUE(d->years().isEmpty());
    // With no years to choose from, the selection falls back to the current year while the list
    // itself stays empty.
    EXPECT_EQ(d->selectedYear(), QDate::currentDate().year());
    EXPECT_TRUE(d->shownRates().isEmpty());
    // "Új év" proposes next year and has nothing to copy.
    launchBound(d.get(), "test", [p = d.get()] { return p->ujEv(); });
    QDialog *n = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (n = openDialog("pdNewYearDialog")) != nullptr; }));
    EXPECT_EQ(n->findChild<QLineEdit *>("pdNewYearField")->text(),
              QString::number(QDate::currentDate().year() + 1));
    n->findChild<QPushButton *>("pdNewYearCreate")->click();
    ASSERT_TRUE(spinUntil([&] { return !d->isBusy(); }));
    // Creating a year from an empty one writes no rows, not even the two request fees.
    EXPECT_EQ(count("public_domain_team_rates", "true", {}), 0);
    // "Mentés" stores only the two request rows.
    d->chooseYear(QDate::currentDate().year());
    ASSERT_TRUE(spinUntil([&] { return !d->isLoading(); }));
    save(d.get());
    // Two rows of class 0 and two rows in all: together the counts show that no class fee was
    // written.
    EXPECT_EQ(count("public_domain_team_rates", "besorolas = 0", {}), 2);
    EXPECT_EQ(count("public_domain_team_rates", "true", {}), 2);

    // A failed read: its text and a retry in place of the grid, not a loader for ever.
    LocalBackend::shared().stop();
    // Built while the backend is down, so that its very first read is the one that fails.
    auto failed = std::make_unique<PublicDomainDialog>();
    failed->show();
    ASSERT_TRUE(spinUntil([&] { return !failed->errorText().isEmpty(); }));
    EXPECT_FALSE(failed->isLoading());
    // The backend has to be up before the retry is clicked. It is a shared instance, so this also
    // puts it back for whatever runs next.
    LocalBackend::shared().start();
    failed->findChild<QPushButton *>("pdRetry")->click();
    EXPECT_TRUE(spinUntil([&] { return failed->errorText().isEmpty() && !failed->isLoading(); }));
}

TEST_F(PublicDomainUiTest, LineModesFollowTheNote) {
    rate(2026, 3, "P", 111);
    rate(2026, 1, "T", 222);
    rate(2026, 7, "F", 777, "Saját");
    // The expected reading of a note: class, purpose, whether the fee table is on, whether it is a
    // request, and whether that is urgent.
    struct Case {
        QVariant note;
        int besorolas;
        QString cel;
        bool tabla, req, surgos;
    };
    // Parts that cannot be read fall back one by one: "pd:x:T" becomes class 1 but keeps T, "pd:2"
    // becomes purpose F, and "req:X" is a request that is not urgent. A null note has both modes
    // off and still reports class 1 and F. Class 7 is kept as it is.
    const QList<Case> cases{
        {"pd:3:P", 3, "P", true, false, false}, {"pd:x:T", 1, "T", true, false, false},
        {"pd:2", 1, "F", true, false, false},    {"req:U", 1, "F", false, true, true},
        {"req:X", 1, "F", false, true, false},   {QVariant(), 1, "F", false, false, false},
        {"pd:7:F", 7, "F", true, false, false},
    };
    QList<qint64> ids;
    // The name and price keep these from being empty lines, the kind that is given a fee as soon
    // as it shows. The ids stay in step with the cases by index.
    for (const Case &c : cases) ids << pdLine(c.note, "név", 5);
    auto tab = openTab();
    for (int i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.note.toString().toStdString());
        EditableRow *r = row(tab.get(), ids.at(i));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->pdBesorolas(), c.besorolas);
        EXPECT_EQ(r->pdCel(), c.cel);
        EXPECT_EQ(r->pdTabla(), c.tabla);
        EXPECT_EQ(r->req(), c.req);
        EXPECT_EQ(r->reqSurgos(), c.surgos);
    }
    // A class outside 1-5 shows as one more item and its fee is looked up.
    EditableRow *seven = row(tab.get(), ids.last());
    // The five usual classes plus the 7 taken from the note.
    EXPECT_EQ(seven->pdClassBox()->count(), 6);
    EXPECT_EQ(seven->pdClassBox()->currentText(), "7");
    // Applying the fee replaces the seeded price of 5 and sets the unit to sqm.
    runTask(seven->applyPd());
    EXPECT_TRUE(line(ids.last()).startsWith("777|sqm|pd:7:F"));
}

TEST_F(PublicDomainUiTest, FeesOfNewLinesRequestsAndSwitchingOff) {
    // With an empty table a new empty line stays as it is.
    const qint64 before = pdLine(QVariant());
    {
        auto tab = openTab();
        // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
        // unwanted write time to reach the database.
        spin(std::chrono::milliseconds(150));
        EXPECT_EQ(line(before), "-|-|-|2|1|HUF|");
    }
    // Removed before any fee exists, or the next tab would find a second empty line to fill.
    sqlValue("delete from public.budget_items where id = $1", {before});
    rate(2026, 1, "F", 600, "Világörökség");
    rate(2026, 2, "F", 450);
    // An older fee of 1, which would show up in the line if the wrong year were read.
    rate(2025, 1, "F", 1);
    const qint64 fresh = pdLine(QVariant());
    // One line with a price but no name and one with both: the request fills in a name only where
    // there is none.
    const qint64 req = pdLine(QVariant(), QString(), 10);
    const qint64 named = pdLine(QVariant(), "Saját kérelem", 10);
    // The first tab kept its one line; this one must read the lines just written.
    forgetKeptLists();
    auto tab = openTab();
    // The new empty line takes class 1 "F" of the newest year right after it shows.
    ASSERT_TRUE(spinUntil([&] { return line(fresh).startsWith("600|sqm|pd:1:F"); }));
    EXPECT_FALSE(row(tab.get(), fresh)->pdTabla());  // its switch still shows off
    EXPECT_EQ(row(tab.get(), fresh)->pdEv(), 2026);

    // No request rows: normal 50,000, then urgent 130,000; quantity and multiplier 1, "pc".
    EditableRow *r = row(tab.get(), req);
    // Turning the request on replaces the price of 10 and the quantity of 2.
    runTask(r->toggleReq());
    EXPECT_EQ(line(req), "50000|pc|req:N|1|1|HUF|Public domain request (normál)");
    r = row(tab.get(), req);
    // The choice starts its own save and gives no task to run, so the test polls the stored line.
    r->chooseReq(true);
    ASSERT_TRUE(spinUntil([&] { return line(req).startsWith("130000|pc|req:U"); }));
    EXPECT_TRUE(line(req).endsWith("Public domain request (normál)"));  // a name stays
    runTask(row(tab.get(), named)->toggleReq());
    EXPECT_EQ(line(named), "50000|pc|req:N|1|1|HUF|Saját kérelem");

    // Class and purpose choices apply their fee; a missing rate changes nothing.
    r = row(tab.get(), fresh);
    // The note already reads pd:1:F, but the switch in the row is off, so one toggle turns the
    // mode on.
    runTask(r->togglePdTabla());  // on
    r = row(tab.get(), fresh);
    r->choosePdClass(2);
    ASSERT_TRUE(spinUntil([&] { return line(fresh).startsWith("450|sqm|pd:2:F"); }));
    r = row(tab.get(), fresh);
    // Class 2 has only an F fee, so this choice finds none. After the pause price, unit and note
    // are as before, the note still naming F.
    r->choosePdCel("E");
    spin(std::chrono::milliseconds(150));
    EXPECT_TRUE(line(fresh).startsWith("450|sqm|pd:2:F"));

    // Off: the values stay, the note empties, the currency is HUF.
    sqlValue("update public.budget_items set deviza = 'EUR' where id = $1", {fresh});
    r = row(tab.get(), fresh);
    runTask(r->togglePdTabla());
    EXPECT_EQ(line(fresh), "450|sqm||2|1|HUF|");
}

// A fee choice and a mode switched off write the line's cells; a cell that does not read keeps
// its stored value there, as an ordinary save does, and shows its error look.
TEST_F(PublicDomainUiTest, FeeChoicesAndSwitchesKeepTheStoredValueOfACellThatDoesNotRead) {
    rate(2026, 1, "F", 300);
    rate(2026, 1, "T", 250);
    const qint64 pd = pdLine("pd:1:F", "Kapu", 300);
    const qint64 req = pdLine("req:N", "Kérelem", 50000);
    auto tab = openTab();
    struct Case {
        const char *name;
        qint64 id;
        int column;
        const char *button;
        const char *after;
    };
    // The order matters, because the first two cases share a line: the second starts from the 250
    // and sqm the first one saved. The unreadable cells never reach the row, so quantity stays 2,
    // multiplier 1 and the request price 50000. Switching a request off also sets the unit to
    // days.
    const Case cases[] = {
        {"purpose T with a quantity of 12 kg", pd, 1, "pdCel-T", "250|sqm|pd:1:T|2|1|HUF|Kapu"},
        {"fee table off with a multiplier of 3x", pd, 3, "pdSwitch", "250|sqm||2|1|HUF|Kapu"},
        {"request off with a price of 5 Ft", req, 4, "reqSwitch", "50000|days||2|1|HUF|Kérelem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditableRow *r = row(tab.get(), c.id);
        ASSERT_TRUE(r);
        // Column 1 is the quantity, 3 the multiplier and 4 the price. Each text has a number in it
        // but does not read as one.
        r->cell(c.column)->setText(c.column == 1 ? "12 kg" : c.column == 3 ? "3x" : "5 Ft");
        EXPECT_TRUE(r->cell(c.column)->hasError());
        auto *button = r->pdRow()->findChild<QToolButton *>(c.button);
        ASSERT_NE(button, nullptr);
        // A real click, with the bad text still in its cell, so the save runs from the button's
        // own handler.
        button->click();
        ASSERT_TRUE(spinUntil([&] { return line(c.id) == c.after; })) << line(c.id).toStdString();
    }
}

TEST_F(PublicDomainUiTest, TheCataloguePickerAndItsArrow) {
    // The picker lists 999 before 5, so Takarítás is item 1 in the tap case below.
    sqlValue("insert into public.item_presets (team_id, kategoria, nev, sorrend) values "
             "($1, 'additional', 'Áramfejlesztő', 999), ($1, 'additional', 'Takarítás', 5)",
             {team});
    QWidget host;
    host.setLocale(QLocale(QStringLiteral("en")));
    host.show();
    // A way to close the picker and what it must return; nullopt stands for a cancelled dialog.
    struct Case {
        const char *name;
        std::function<void(QDialog *)> act;
        std::optional<QString> result;
    };
    // A tap returns the item's text, Enter the typed text without its outer spaces, OK the
    // untouched starting text, and Cancel nothing.
    const QList<Case> cases{
        {"tap", [](QDialog *d) {
             auto *list = d->findChild<QListWidget *>("presetList");
             ASSERT_EQ(list->count(), 2);
             emit list->itemClicked(list->item(1));
         }, QStringLiteral("Takarítás")},
        {"enter", [](QDialog *d) {
             auto *f = d->findChild<QLineEdit *>("presetField");
             f->setText("  Saját  ");
             QTest::keyClick(f, Qt::Key_Return);
         }, QStringLiteral("Saját")},
        {"ok", [](QDialog *d) { d->findChild<QPushButton *>("presetOk")->click(); },
         QStringLiteral("kezdő")},
        {"cancel", [](QDialog *d) { d->findChild<QPushButton *>("presetCancel")->click(); },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The outer optional is empty while the picker is open, the inner one when it was
        // cancelled. With a single optional, "still running" and "cancelled" would look the same.
        std::optional<std::optional<QString>> got;
        // The lambda takes pointers as parameters and captures nothing. The lambda object is a
        // temporary that is gone once the coroutine has suspended, while parameters live on in the
        // coroutine frame.
        runReported([](QWidget *h, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
            const QString start = QStringLiteral("kezdő");
            *out = co_await showItemPresetPicker(h, start);
        }(&host, &got));
        QDialog *d = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (d = openDialog("itemPresetPicker")) != nullptr; }));
        // The dialog opens before its list is filled, so the entries are awaited separately.
        ASSERT_TRUE(spinUntil([&] { return d->findChild<QListWidget *>("presetList")->count() == 2; }));
        c.act(d);
        ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.result);
    }
    // Saving into the catalogue keeps the dialog open; a cross deletes at once.
    std::optional<std::optional<QString>> got;
    runReported([](QWidget *h, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
        const QString start = QStringLiteral("Új tétel");
        *out = co_await showItemPresetPicker(h, start);
    }(&host, &got));
    QDialog *d = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (d = openDialog("itemPresetPicker")) != nullptr; }));
    auto *list = d->findChild<QListWidget *>("presetList");
    ASSERT_TRUE(spinUntil([&] { return list->count() == 2; }));
    d->findChild<QToolButton *>("presetSave")->click();
    ASSERT_TRUE(spinUntil([&] { return list->count() == 3; }));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->findChild<QLineEdit *>("presetField")->text(), "Új tétel");
    // The entry just saved is at the top of the list, so item 0 is "Új tétel" and the two seeded
    // ones remain.
    list->itemWidget(list->item(0))->findChild<QToolButton *>("presetDelete")->click();
    ASSERT_TRUE(spinUntil([&] { return list->count() == 2; }));
    EXPECT_EQ(count("item_presets", "nev = 'Új tétel'", {}), 0);
    // The coroutine writes to got and uses host, both on this stack, so it has to end before the
    // test returns.
    d->reject();
    ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
}

TEST_F(PublicDomainUiTest, Pictures) {
    rate(2026, 1, "F", 600, "Világörökség");
    rate(2026, 1, "T", 300, "Világörökség");
    rate(2026, 2, "F", 450, "Bp. turisztikai");
    // An overlong class name, to show in the picture how the editor lays it out. The long preset
    // name below does the same for the picker.
    rate(2026, 5, "E", 120, "Város egyéb és egy nagyon hosszú nevű besorolás");
    rate(2026, 0, "N", 50000, "Public domain request");
    sqlValue("insert into public.item_presets (team_id, kategoria, nev, sorrend) values "
             "($1, 'additional', 'Áramfejlesztő', 999), ($1, 'additional', 'Takarítás', 5), "
             "($1, 'additional', 'Biztonsági kamera bérlés a forgatás teljes idejére', 5)",
             {team});
    const qint64 a = makeLocation(QStringLiteral("Kertész udvar"));
    // osszeg is written by hand and has to agree with the other columns: 600 * 120 * 2 = 144000.
    sqlId("insert into public.budget_items (project_id, draft_id, location_id, megnevezes, "
          "kategoria, megjegyzes, egysegar, mennyiseg, szorzo, egyseg, osszeg) values ($1, $2, $3, "
          "'Forgatás a téren', 'public_domain', 'pd:1:F', 600, 120, 2, 'sqm', 144000) returning id",
          {project, loc, a});
    sqlId("insert into public.budget_items (project_id, draft_id, location_id, megnevezes, "
          "kategoria, megjegyzes, egysegar, mennyiseg, szorzo, egyseg, osszeg) values ($1, $2, $3, "
          "'Public domain request (sürgős)', 'public_domain', 'req:U', 130000, 1, 1, 'pc', 130000) "
          "returning id",
          {project, loc, a});
    sqlId("insert into public.budget_items (project_id, draft_id, location_id, megnevezes, "
          "kategoria, egysegar, mennyiseg, szorzo, osszeg) values ($1, $2, $3, 'Áramfejlesztő', "
          "'additional', 45000, 1, 1, 45000) returning id",
          {project, loc, a});
    // Two themes in two languages give four pictures each of the tab and the editor; the picker is
    // taken once per theme, in English.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? "dark" : "light";
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            // The application language is set besides the widget locales, and before the widgets
            // are built.
            kestrova::appLang().set(lang);
            auto tab = std::make_unique<BudgetLocationTab>(*client);
            tab->setLocale(QLocale(lang));
            tab->resize(1300, 760);
            tab->show();
            ASSERT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
            // Leaves the tab a moment to settle after loading, before it is drawn.
            spin(std::chrono::milliseconds(100));
            testing_support::savePng(tab.get(), "budget_public_domain_rows_" + theme + "_" + lang);
            auto d = std::make_unique<PublicDomainDialog>();
            d->setLocale(QLocale(lang));
            d->show();
            ASSERT_TRUE(spinUntil([&] { return !d->isLoading(); }));
            const QImage shot = d->grab().toImage();
            EXPECT_TRUE(shot.width() >= 560);
            testing_support::savePng(d.get(), "budget_public_domain_editor_" + theme + "_" + lang);
        }
        // Ends the language loop on English, for the picker and for the tests that follow.
        kestrova::appLang().set("en");
        QWidget host;
        host.setLocale(QLocale(QStringLiteral("en")));
        host.show();
        std::optional<std::optional<QString>> got;
        runReported([](QWidget *h, std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
            const QString start = QStringLiteral("Áram");
            *out = co_await showItemPresetPicker(h, start);
        }(&host, &got));
        QDialog *p = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (p = openDialog("itemPresetPicker")) != nullptr; }));
        spin(std::chrono::milliseconds(100));
        testing_support::savePng(p, "budget_item_preset_picker_" + theme);
        // Closed and awaited within the loop body, because host and got are destroyed at the end
        // of each round.
        p->reject();
        ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
    }
    // The theme applies to the whole application, so the light one is put back after the dark
    // round.
    Kvo::apply(ThemeMode::Light);
}
