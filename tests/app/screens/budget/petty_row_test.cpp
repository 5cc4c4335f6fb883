// The receipts of the petty cash tab edited in place, against the local backend: each cell's
// save, the spent switch, removal, a refused write, chained writes of one cell, and dragging.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/budget/petty_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_petty_tab.h"
#include "screens/budget/petty_dialogs.h"
#include "screens/budget/petty_fields.h"
#include "screens/budget/petty_row.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace petty_test;
using testing_support::spinUntil;

namespace {

// Rows in the database are written first and the tab is opened after them, because the tab reads
// the ledger when it loads. The draft id in d is shared by SetUp and the tests: receipts meant for
// the tab have to be created in this draft.
class PettyRowTest : public PettyTest {
protected:
    void SetUp() override {
        PettyTest::SetUp();
        // The initialiser of a static local runs once per process, so the light theme is applied
        // for the first test only. A test that switches to dark has to put Light back itself, as
        // the picture test does at its end.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // The language is a process-wide setting, and the expected texts, such as "3,000 HUF" and
        // "Spent by: Tóth Réka", are the English ones.
        kestrova::appLang().set(QStringLiteral("en"));
        d = draft(QStringLiteral("loc"), true);
        foLocDraft().set(d);
    }
    // The wait is an EXPECT because ASSERT macros can't be used in a function that returns a
    // value. A load that never ends is recorded as a failure, and the test still gets its tab.
    std::unique_ptr<BudgetPettyTab> open(int width = 1200) {
        auto tab = std::make_unique<BudgetPettyTab>(*client);
        tab->resize(width, 900);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->state().loading; }));
        return tab;
    }
    // Rows are found by their object name, "petty_" and the receipt's id. The result is null when
    // the tab has no such row, so tests check it before the first use.
    static PettyRow *row(BudgetPettyTab *tab, qint64 id) {
        return tab->findChild<PettyRow *>(QStringLiteral("petty_%1").arg(id));
    }
    // Puts the text in as one edit over the whole old value, then presses Return to finish the
    // edit. An empty text becomes a Backspace on the selection, which empties the field.
    static void type(QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Backspace);
        else field->insert(text);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Reads the database itself and not the tab's state, so it proves that a write landed. SQL
    // null comes back as "<null>" and can be told from an empty string.
    QString stored(qint64 id, const char *col) { return column("budget_items", id, col); }
    // Waits until every write the tab started has ended.
    static bool idle(BudgetPettyTab *tab) {
        // Loads count as well as writes, so no reload is still under way when a test looks its
        // rows up again. False means the wait timed out.
        return spinUntil([&] { return tab->writesRunning() == 0 && tab->loadsRunning() == 0; });
    }
    qint64 d = 0;
};

}  // namespace

TEST_F(PettyRowTest, EachCellWritesItsColumn) {
    // The numbers agree at the start: 2 × 1 × 4900 = 9800. When the gross price is later set to
    // 1500, the unit price has to become 1500 / (2 × 1) = 750.
    const qint64 id = receipt(d, "Szalag", 9800, "mennyiseg = 2, szorzo = 1, egysegar = 4900");
    handover("", "Anna", 1000);
    auto tab = open();
    PettyRow *r = row(tab.get(), id);
    ASSERT_TRUE(r);
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *col;
        const char *value;
    };
    // The cases run in this order on one receipt and build on each other. The blank name expects
    // "Kábel" from the case before it, the empty person clears "Anna", and net 0 clears 1181.
    // Reordering them changes what they prove.
    const Case cases[] = {
        {"seller", [&] { type(r->elado(), "OBI"); }, "petty_elado", "OBI"},
        {"name", [&] { type(r->megnevezes(), "Kábel"); }, "megnevezes", "Kábel"},
        {"blank name ignored", [&] { type(r->megnevezes(), "   "); }, "megnevezes", "Kábel"},
        {"person typed", [&] { type(r->szemely()->field(), " Anna "); }, "petty_szemely", "Anna"},
        {"person empty from the list", [&] { r->szemely()->choose(QString()); }, "petty_szemely", ""},
        {"invoice number", [&] { type(r->szamlaszam(), " OBI-1 "); }, "petty_szamlaszam", "OBI-1"},
        {"gross as a sum", [&] { type(r->bruttoField(), "1200+300"); }, "osszeg", "1500"},
        {"net", [&] { type(r->netto(), "1181"); }, "petty_netto", "1181"},
        {"net 0 clears", [&] { type(r->netto(), "0"); }, "petty_netto", "<null>"},
    };
    for (const Case &c : cases) {
        c.act();
        ASSERT_TRUE(idle(tab.get())) << c.what;
        // The lambdas hold r by reference, so assigning it here gives the next case the row that
        // is on screen now, even if a reload built a new one.
        r = row(tab.get(), id);
        EXPECT_EQ(stored(id, c.col), QString::fromUtf8(c.value)) << c.what;
    }
    // The unit price follows the gross price over quantity × multiplier.
    EXPECT_EQ(stored(id, "egysegar"), "750");
    // A net amount that is null in the database is shown as an empty field, not as 0.
    EXPECT_EQ(r->netto()->text(), "");
    EXPECT_EQ(r->megnevezes()->text(), "Kábel");
}

TEST_F(PettyRowTest, TheSpentSwitchDimsMovesAndCounts) {
    const qint64 a = receipt(d, "A", 1000);
    const qint64 b = receipt(d, "B", 2000);
    auto tab = open();
    EXPECT_EQ(tab->findChild<QLabel *>("totalSpent")->text(), "3,000 HUF");
    PettyRow *ra = row(tab.get(), a);
    ASSERT_TRUE(ra);
    // The "slot" property is the row's place in the list, counted from 0. A starts at 0 and B
    // after it; once A is only expected, B takes 0 and A goes to 1.
    EXPECT_EQ(ra->property("slot").toInt(), 0);
    ra->spentSwitch()->click();
    // From here to the wait for idle nothing lets the event loop run on purpose: the switch, the
    // order and the totals must be right as soon as click() returns, without waiting for the
    // backend. The spent 3,000 splits into 2,000 spent and 1,000 expected.
    EXPECT_FALSE(ra->spent());
    EXPECT_EQ(row(tab.get(), a), ra);  // the same row, moved
    EXPECT_EQ(ra->property("slot").toInt(), 1);
    EXPECT_EQ(row(tab.get(), b)->property("slot").toInt(), 0);
    EXPECT_EQ(tab->findChild<QLabel *>("totalSpent")->text(), "2,000 HUF");
    EXPECT_EQ(tab->findChild<QLabel *>("totalExpected")->text(), "+ expected: 1,000 HUF");
    ASSERT_TRUE(idle(tab.get()));
    EXPECT_EQ(stored(a, "petty_elkoltve"), "false");
}

TEST_F(PettyRowTest, RemovalTakesTheLineOutOfPettyCashOnly) {
    const qint64 id = receipt(d, "Taxi", 3000);
    auto tab = open();
    row(tab.get(), id)->remove()->click();
    ASSERT_TRUE(spinUntil([&] { return tab->state().items.isEmpty(); }));
    // Removal only clears the petty flag. The budget line itself stays in the table with its name.
    EXPECT_EQ(stored(id, "petty"), "false");
    EXPECT_EQ(stored(id, "megnevezes"), "Taxi");
}

TEST_F(PettyRowTest, GrossWithoutAmountShowsTheProductWhileTheSumsCountNothing) {
    // The empty QVariant stores no amount. The gross cell then shows quantity times unit price, 2
    // × 500 = 1000, while the total adds up stored amounts only and stays at 0.
    const qint64 id = receipt(d, "Kábel", QVariant(), "mennyiseg = 2, egysegar = 500");
    auto tab = open();
    EXPECT_EQ(row(tab.get(), id)->bruttoField()->text(), "1000");
    EXPECT_EQ(tab->findChild<QLabel *>("totalSpent")->text(), "0 HUF");
}

TEST_F(PettyRowTest, ABadAmountIsNotSavedAndARefusedWriteBringsTheStoredValueBack) {
    const qint64 id = receipt(d, "Szalag", 9800);
    auto tab = open();
    PettyRow *r = row(tab.get(), id);
    // "12a" can't be read as a sum, so the field keeps the typed text and warns. Escape drops the
    // edit and brings back 9800. The last check of the test shows that the stored amount never
    // changed.
    type(r->bruttoField(), "12a");
    EXPECT_TRUE(r->bruttoField()->warns());
    EXPECT_EQ(r->bruttoField()->text(), "12a");
    QTest::keyClick(r->bruttoField(), Qt::Key_Escape);
    EXPECT_EQ(r->bruttoField()->text(), "9800");
    // The marker: a good save after it lands, and nothing came before it.
    sqlValue("alter table public.budget_items add constraint petty_test_no_x check "
             "(coalesce(petty_elado, '') <> 'X')");
    // The check constraint added above makes the database refuse exactly this value, so the save
    // fails on the server side and not in the field's own checks.
    type(r->elado(), "X");
    ASSERT_TRUE(spinUntil([&] { return tab->findChild<QWidget *>("snackBar") != nullptr; }));
    ASSERT_TRUE(idle(tab.get()));
    // The receipt was created without a seller, so the stored value to return to is the empty one.
    // Both the field and the tab's state must have it, or a later redraw would show "X" again.
    EXPECT_EQ(row(tab.get(), id)->elado()->text(), "");
    EXPECT_EQ(tab->state().items.first().pettyElado.value_or(QString()), "");
    sqlValue("alter table public.budget_items drop constraint petty_test_no_x");
    EXPECT_EQ(stored(id, "osszeg"), "9800");
}

TEST_F(PettyRowTest, TwoQuickChangesOfACellStoreTheSecond) {
    const qint64 id = receipt(d, "Szalag", 9800);
    auto tab = open();
    PettyRow *r = row(tab.get(), id);
    // There is no wait between the two edits, so the second can start while the write of the first
    // is still running. Whatever the timing, 2000 must be the value that stays.
    type(r->bruttoField(), "1000");
    type(r->bruttoField(), "2000");
    ASSERT_TRUE(idle(tab.get()));
    EXPECT_EQ(stored(id, "osszeg"), "2000");
}

TEST_F(PettyRowTest, UndatedRowsTakeDropsOfOtherUndatedRows) {
    const qint64 a = receipt(d, "A", 1000);
    const qint64 b = receipt(d, "B", 1000);
    const qint64 c = receipt(d, "C", 1000, "petty_datum = '2027-04-11'");
    auto tab = open();
    PettyRow *ra = row(tab.get(), a), *rb = row(tab.get(), b), *rc = row(tab.get(), c);
    // Only undated receipts are ordered by hand, so only they show a drag handle. A target takes
    // another undated row, but neither itself nor anything when it has a date, as C does.
    EXPECT_FALSE(ra->handle()->pixmap().isNull());
    EXPECT_TRUE(rc->handle()->pixmap().isNull());
    EXPECT_TRUE(ra->accepts(b));
    EXPECT_FALSE(ra->accepts(a));
    EXPECT_FALSE(rc->accepts(a));
    // B dropped on A: B moves before A, sliding there with its widgets and a focused field.
    rb->elado()->setFocus();
    // Typed without Return, so the edit is unfinished. The move must not rebuild the row, or this
    // text and the focus would be lost.
    QTest::keyClicks(rb->elado(), "typing");
    // The drop is called directly, without a drag by mouse. The checks that follow it look at the
    // tab at once, before the new order has been stored.
    ra->dropped(b);
    EXPECT_EQ(row(tab.get(), b), rb);
    EXPECT_EQ(rb->property("slot").toInt(), 1);  // dated C first, then B, then A
    EXPECT_EQ(ra->property("slot").toInt(), 2);
    EXPECT_TRUE(rb->findChild<QPropertyAnimation *>("slide"));
    EXPECT_TRUE(rb->elado()->hasFocus());
    EXPECT_EQ(rb->elado()->text(), "typing");
    // The new positions are stored in the background.
    EXPECT_TRUE(spinUntil([&] {
        // Positions are written in steps of 10 in the new order: B gets 10 and A gets 20. Each
        // pass queries the database again until both writes have landed.
        return stored(b, "petty_sorrend") == "10" && stored(a, "petty_sorrend") == "20";
    }));
}

namespace {

// The tab's dialog of that kind on screen (a closed one waits for its deferred deletion).
template <class Dialog>
Dialog *shownDialog(BudgetPettyTab *tab) {
    // Dialogs that were closed can still be children of the tab, so being visible is what tells
    // the current one from the old ones. Null means that none is open.
    for (Dialog *d : tab->findChildren<Dialog *>())
        if (d->isVisible()) return d;
    return nullptr;
}

// Opens a dialog of the tab and waits until it shows.
template <class Dialog>
Dialog *openDialog(BudgetPettyTab *tab, void (BudgetPettyTab::*opener)()) {
    (tab->*opener)();
    // The opener returns nothing, so the dialog has to be found among the tab's children, and it
    // may appear only after some events. After a timeout the result is null.
    Dialog *dialog = nullptr;
    EXPECT_TRUE(spinUntil([&] { return (dialog = shownDialog<Dialog>(tab)) != nullptr; }));
    return dialog;
}

}  // namespace

TEST_F(PettyRowTest, DialogsStartFromTheTabState) {
    handover("", "Anna", 1000);
    handover("", "Béla", 1000);
    auto tab = open();
    struct Case {
        const char *filter;
        const char *person;
    };
    // Only a filter that is a person's name fills in the person. No filter and the special keys
    // "__en" and "__none" leave it empty, and then the person line is hidden too.
    const Case cases[] = {{"Anna", "Anna"}, {"", ""}, {"__en", ""}, {"__none", ""}};
    for (const Case &c : cases) {
        tab->setFilter(QString::fromUtf8(c.filter));
        auto *dialog = openDialog<PettyNewItemDialog>(tab.get(), &BudgetPettyTab::ujTetel);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->person(), QString::fromUtf8(c.person)) << c.filter;
        EXPECT_EQ(dialog->personLine()->isVisibleTo(dialog), *c.person != 0);
        EXPECT_EQ(dialog->focusWidget(), dialog->nameField());
        EXPECT_EQ(dialog->width(), 360);
        dialog->reject();
        // The next round must not start while this dialog is still visible, or openDialog would
        // return the old one with the person of the previous filter.
        ASSERT_TRUE(spinUntil([&] { return !shownDialog<PettyNewItemDialog>(tab.get()); }));
    }
    tab->setFilter(QString());
    auto *transfer = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
    // An empty key stands for the cash holder. With no filter the money goes from the holder to
    // the first of the two names.
    EXPECT_EQ(transfer->giverKey(), "");
    EXPECT_EQ(transfer->recipientKey(), "Anna");
    EXPECT_EQ(transfer->giverBox()->count(), 4);  // Produkció, me, Anna, Béla
    EXPECT_EQ(transfer->recipientBox()->count(), 4);  // me, Anna, Béla, a new name
    EXPECT_EQ(transfer->focusWidget(), transfer->amountField());
    transfer->reject();
}

TEST_F(PettyRowTest, TransferWithNoNamesOpensOnANewName) {
    auto tab = open();
    auto *transfer = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
    // Without handovers there is no name to offer, so the choice for a new name is preselected,
    // and its field is visible and has the focus.
    EXPECT_EQ(transfer->recipientKey(), "__new");
    EXPECT_TRUE(transfer->newNameField()->isVisibleTo(transfer));
    EXPECT_EQ(transfer->focusWidget(), transfer->newNameField());
    // A blank new name goes to the cash holder, and the button says so.
    EXPECT_EQ(transfer->moveButton()->toolTip(), "Me → Me");
    transfer->reject();
}

TEST_F(PettyRowTest, SaveRulesOfTheDialogs) {
    handover("", "Anna", 1000);
    auto tab = open();
    // Picks both people by the key stored in the boxes and not by their labels, then accepts. It
    // returns once the dialog is gone and the tab is idle, so calls can follow each other without
    // finding an earlier dialog.
    auto transferOnce = [&](const QString &giver, const QString &recipient, const QString &amount) {
        auto *t = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
        t->giverBox()->setCurrentIndex(t->giverBox()->findData(giver));
        t->recipientBox()->setCurrentIndex(t->recipientBox()->findData(recipient));
        t->amountField()->setText(amount);
        t->accept();
        EXPECT_TRUE(spinUntil([&] { return !shownDialog<PettyTransferDialog>(tab.get()); }));
        EXPECT_TRUE(idle(tab.get()));
    };
    const int before = count("petty_handovers", "project_id = $1", {project});
    // None of these three may be stored: an amount of zero, a text that is no number, and a
    // transfer from Anna to herself. Each still closes its dialog.
    transferOnce("", "Anna", "0");
    transferOnce("", "Anna", "abc");
    transferOnce("Anna", "Anna", "100");
    EXPECT_EQ(count("petty_handovers", "project_id = $1", {project}), before);
    // The amount field takes a sum: 1200+300 is stored as 1500. This one handover makes the count
    // exactly one higher than before.
    transferOnce("", "Anna", "1200+300");
    // The saves run after the dialog closed; the first that lands shows none came before it.
    ASSERT_TRUE(spinUntil([&] {
        return count("petty_handovers", "project_id = $1 and osszeg = 1500", {project}) == 1;
    }));
    EXPECT_EQ(count("petty_handovers", "project_id = $1", {project}), before + 1);
    // Money from the production to the cash holder is an advance, so it is looked for in
    // petty_advances and not among the handovers.
    transferOnce("__prod", "", "500");
    EXPECT_TRUE(spinUntil([&] {
        return count("petty_advances", "project_id = $1 and osszeg = 500", {project}) == 1;
    }));

    auto newItem = [&](const QString &name) {
        auto *n = openDialog<PettyNewItemDialog>(tab.get(), &BudgetPettyTab::ujTetel);
        n->nameField()->setText(name);
        n->amountField()->setText(QStringLiteral("700"));
        n->accept();
        EXPECT_TRUE(spinUntil([&] { return !shownDialog<PettyNewItemDialog>(tab.get()); }));
        EXPECT_TRUE(idle(tab.get()));
    };
    // The blank name goes first and the valid one second. When the tab then holds a single receipt
    // of 700, the blank one was dropped and not just late.
    newItem(QStringLiteral("   "));
    newItem(QStringLiteral("Kávé"));
    ASSERT_TRUE(spinUntil([&] { return tab->state().items.size() == 1; }));
    EXPECT_EQ(count("budget_items", "petty and draft_id = $1", {d}), 1);
    EXPECT_EQ(tab->state().items.first().osszeg.value_or(0), 700);
}

TEST_F(PettyRowTest, AFailedSaveOfADialogShowsItsErrorAndKeepsTheTab) {
    handover("", "Anna", 1000);
    auto tab = open();
    // Rows written elsewhere after the tab loaded: a reload would show them.
    receipt(d, "Elsewhere", 100);
    struct Case {
        const char *what;
        const char *constraint;
        std::function<void()> save;
    };
    // Each constraint refuses one value in one table: the name X for receipts, the amount 777 for
    // transfers. Both carry the same name, which is allowed on different tables, so one check of
    // the message serves both cases.
    const Case cases[] = {
        {"new receipt",
         "alter table public.budget_items add constraint petty_test_no_x check (megnevezes <> 'X')",
         [&] {
             auto *n = openDialog<PettyNewItemDialog>(tab.get(), &BudgetPettyTab::ujTetel);
             n->nameField()->setText(QStringLiteral("X"));
             n->accept();
         }},
        {"transfer",
         "alter table public.petty_handovers add constraint petty_test_no_x check (osszeg <> 777)",
         [&] {
             auto *t = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
             t->amountField()->setText(QStringLiteral("777"));
             t->accept();
         }},
    };
    for (const Case &c : cases) {
        sqlValue(c.constraint);
        // Created anew for each case and just before the save, so the lines looked at below belong
        // to this save and not to the first load or the previous case.
        recce_test::RequestLog log(*client);
        c.save();
        QLabel *snack = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            snack = tab->findChild<QLabel *>(QStringLiteral("snackText"));
            return snack && !snack->text().isEmpty();
        })) << c.what;
        EXPECT_THAT(snack->text().toStdString(), testing::HasSubstr("petty_test_no_x")) << c.what;
        // A reload would be counted as a running load, so after this wait its request would
        // already be in the log.
        ASSERT_TRUE(idle(tab.get()));
        // Not reloaded: no read of the ledger after the refused save.
        EXPECT_TRUE(log.lines.filter(QStringLiteral("GET")).filter(QStringLiteral("petty_advances")).isEmpty())
            << c.what << ": " << log.lines.join(", ").toStdString();
        // The receipt "Elsewhere" is in the database by now. The list is still empty, which shows
        // that the tab kept its state and did not read again.
        EXPECT_TRUE(tab->state().items.isEmpty()) << c.what;
        // The next case waits for a snack bar with a text. Left in place, this one would end that
        // wait at once with the old message.
        delete tab->findChild<QWidget *>(QStringLiteral("snackBar"));
    }
    sqlValue("alter table public.budget_items drop constraint petty_test_no_x");
    sqlValue("alter table public.petty_handovers drop constraint petty_test_no_x");
    EXPECT_EQ(count("budget_items", "petty and megnevezes = 'X'", {}), 0);
    EXPECT_EQ(count("petty_handovers", "osszeg = 777", {}), 0);
}

TEST_F(PettyRowTest, TheRestrictedViewAddsAndMovesUnderTheOwnCrewName) {
    handover("", "Tóth Réka", 1000);
    handover("", "Anna", 1000);
    // Two things make the restricted view: the client signed in as this crew member gives the
    // name, and the role and rights put into the current team give the view. Both must be set
    // before the tab is built.
    auto reka = member(QStringList{"pool", "budget_petty"}, QStringLiteral("Tóth Réka"));
    Team t = teamValue(team);
    t.szerep = QStringLiteral("member");
    t.jogok = QStringList{"pool", "budget_petty"};
    currentTeam().set(t);
    auto tab = std::make_unique<BudgetPettyTab>(*reka);
    tab->resize(1200, 900);
    tab->show();
    ASSERT_TRUE(spinUntil([&] { return !tab->state().loading; }));
    ASSERT_FALSE(tab->state().fullView);

    auto *item = openDialog<PettyNewItemDialog>(tab.get(), &BudgetPettyTab::ujTetel);
    EXPECT_EQ(item->person(), "Tóth Réka");
    EXPECT_EQ(item->personLine()->text(), "Spent by: Tóth Réka");
    item->reject();

    auto *move = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
    // A restricted user can't choose the giver, so there is no box at all and the accessor returns
    // null. The name stands as a bold label, and giverKey() still returns it for the save.
    EXPECT_EQ(move->giverBox(), nullptr);
    EXPECT_EQ(move->giverName()->text(), "Tóth Réka");
    EXPECT_TRUE(move->giverName()->font().bold());
    EXPECT_EQ(move->giverKey(), "Tóth Réka");
    EXPECT_EQ(move->recipientKey(), "");
    EXPECT_EQ(move->recipientBox()->currentText(),
              PettyTransferDialog::cimke(QString(), false));
    EXPECT_EQ(move->focusWidget(), move->amountField());
    move->amountField()->setText(QStringLiteral("300"));
    move->accept();
    // The own name is stored as the giver and an empty person as the recipient, which is the cash
    // holder.
    EXPECT_TRUE(spinUntil([&] {
        return count("petty_handovers", "kitol = 'Tóth Réka' and szemely = '' and osszeg = 300",
                     {}) == 1;
    }));
}

TEST_F(PettyRowTest, PicturesOfRowsAndDialogsPng) {
    const qint64 a = receipt(d, "Gaffer szalag", 9800,
                             "petty_elado = 'OBI', petty_szemely = 'Anna', petty_szamlaszam = "
                             "'OBI-114', petty_netto = 7717");
    const qint64 b = receipt(d, "Kávé a stábnak", 4200, "petty_elkoltve = false");
    handover("", "Anna", 20000);
    // Two themes and two languages give four rounds, with five pictures each. Theme and language
    // are set before the tab is opened, so every round builds its widgets anew.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            auto tab = open(1200);
            const QString suffix =
                QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            PettyRow *spent = row(tab.get(), a), *expected = row(tab.get(), b);
            ASSERT_TRUE(spent && expected);
            EXPECT_TRUE(spent->spent());
            EXPECT_FALSE(expected->spent());
            testing_support::savePng(spent, QStringLiteral("petty_row_spent_") + suffix);
            testing_support::savePng(expected, QStringLiteral("petty_row_expected_") + suffix);
            // A drag of the spent receipt hovering over the expected one (both undated).
            QMimeData mime;
            // The dragged receipt travels as its id in decimal text under the row's own mime type.
            mime.setData(PettyRow::mimeType(), QByteArray::number(a));
            QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            // sendEvent delivers the event before it returns, so the hover can be checked and
            // pictured right away. The leave event below ends it again.
            QApplication::sendEvent(expected, &enter);
            EXPECT_TRUE(expected->hovered());
            testing_support::savePng(expected, QStringLiteral("petty_row_hover_") + suffix);
            QDragLeaveEvent leave;
            QApplication::sendEvent(expected, &leave);
            EXPECT_FALSE(expected->hovered());

            tab->setFilter(QStringLiteral("Anna"));
            auto *item = openDialog<PettyNewItemDialog>(tab.get(), &BudgetPettyTab::ujTetel);
            testing_support::savePng(item, QStringLiteral("petty_new_item_") + suffix);
            item->reject();
            tab->setFilter(QString());
            auto *move = openDialog<PettyTransferDialog>(tab.get(), &BudgetPettyTab::penzMozgatas);
            testing_support::savePng(move, QStringLiteral("petty_transfer_") + suffix);
            move->reject();
        }
    }
    // The fixture applies the light theme once per process, so without this line the tests after
    // this one would run in the dark theme.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("en"));
}
