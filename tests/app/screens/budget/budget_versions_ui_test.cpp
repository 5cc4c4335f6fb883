// The budget screen's version actions: the close dialog with its numbers, the label already
// taken, the top sheet's totals (and a failing read of them), the history with rename, delete
// and copy, and pictures of both dialogs.
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "support/png.h"

using namespace budget_screen_test;

namespace {

// Drives the version dialogs as a user would. An action returns a task that waits on its dialog,
// so a test starts the task, finds the dialog, fills and clicks it, and then runs the task to its
// end before it looks at the database or the messages.
class BudgetVersionsUi : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        // The expected titles and messages are Hungarian. The language is one value for the whole
        // program, so TearDown sets English again for the tests that come after.
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // The screen on the top sheet (index 4) or the location tab (0), documents loaded.
    std::unique_ptr<BudgetScreen> openAt(int index, const QString &module) {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(QStringLiteral("hu")));
        screen->resize(1000, 700);
        screen->show();
        screen->selectTab(index);
        // The documents arrive after the screen is shown, and the version actions work on the
        // module's open document, so it has to be there first.
        EXPECT_TRUE(spinUntil([&] { return screen->drafts().contains(module); }));
        if (module == QLatin1String("top")) {
            EXPECT_TRUE(spinUntil([&] {
                // The cast gives null while the current view is not yet the top sheet, and the
                // wait then simply goes on. The tab loads its figures separately from the
                // documents.
                auto *tab = qobject_cast<BudgetTopsheetTab *>(screen->currentView());
                return tab && !tab->isLoading();
            }));
        }
        return screen;
    }
    static bool snack(BudgetScreen &s, const QString &text) {
        return spinUntil([&] {
            // Goes through all labels of this name, since an earlier message may still exist, and
            // takes a visible one whose whole text matches. When the time runs out the result is
            // false.
            for (QLabel *l : s.findChildren<QLabel *>("snackText"))
                if (l->isVisible() && l->text() == text) return true;
            return false;
        });
    }
    static QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        // Gives null if the dialog does not appear in time, so callers check the pointer before
        // using it.
        spinUntil([&] { return (d = openDialog(name)) != nullptr; });
        return d;
    }
    // Runs the close dialog of the module: `fill` sets its fields, then Lezárás.
    void closeWith(BudgetScreen &screen, const QString &module,
                   const std::function<void(QDialog *)> &fill) {
        // The task stands waiting while the dialog is open, so it is kept here and finished after
        // the click. A null `fill` confirms the dialog with the values it offers.
        auto task = screen.closeVersion(module);
        QDialog *dialog = waitDialog("closeVersionDialog");
        // A failed ASSERT leaves this helper but not the test that called it; the checks after the
        // call still run.
        ASSERT_NE(dialog, nullptr);
        if (fill) fill(dialog);
        dialog->findChild<QPushButton *>("closeConfirm")->click();
        runTask(std::move(task));
        // Holds after a refused or failed close as well: the screen must not stay locked.
        EXPECT_FALSE(screen.isBusy());
    }
    // A null `sent` means the version was not sent out; a number sets both the flag and the sent
    // number. The name is put together from number and suffix, 3 and "a" giving "V3a", 2 and null
    // giving "V2". The closing time is fixed so that the history's date can be checked.
    qint64 closedRow(int major, const QVariant &suffix, const QString &module, const QVariant &sent,
                     const QVariant &custom = {}, const QVariant &stage = {}) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, version_suffix, kikuldve, kikuldott_verzio, custom_name, stage, "
                     "closed_at) values ($1, $2, $3, 'closed', $4, $5::int, $6, $7::int is not null, "
                     "$7::int, $8, $9, '2026-03-07T08:05:00Z') returning id",
                     {project, team, module, QStringLiteral("V%1%2").arg(major).arg(suffix.toString()),
                      major, suffix, sent, custom, stage});
    }
    // A snapshot that is null or does not parse gives an empty object, so a check that a key is
    // absent proves something only beside a check that another key is present.
    static QJsonObject snapshotOf(qint64 id) {
        return QJsonDocument::fromJson(
                   sqlValue("select snapshot::text from public.budget_versions where id = $1", {id})
                       .toUtf8())
            .object();
    }
};

}  // namespace

TEST_F(BudgetVersionsUi, ClosingTheTopSheetKeepsItsTotals) {
    const qint64 loc = makeLocation(QStringLiteral("Kertész udvar"));
    const qint64 mainLoc = draft("loc", true);
    item(mainLoc, "Bérlet", 1000, loc, {}, "rental");
    item(mainLoc, "Vonat", 300, {}, "TRAIN");
    // Same location as the first line but added after the TRAIN one, so its 500 has to join the
    // first entry instead of opening a fourth.
    item(mainLoc, "Bérlet 2", 500, loc, {}, "rental");
    item(mainLoc, "Általános sor", 7);
    auto screen = openAt(4, "top");
    auto *button = screen->findChild<QPushButton *>("closeVersionButton");
    ASSERT_TRUE(button->isVisible());
    EXPECT_TRUE(screen->findChild<QPushButton *>("historyButton")->isVisible());

    // The dialog starts at the next version number, also in its title.
    closeWith(*screen, "top", [](QDialog *d) {
        EXPECT_EQ(d->findChild<QLineEdit *>("closeMajor")->text(), "1");
        EXPECT_TRUE(d->findChild<QLabel *>("closeTitle")->text().endsWith(" verzió lezárása — V1"));
        EXPECT_EQ(d->findChild<QCheckBox *>("closeSent")->text(),
                  "Kiküldött verzió — a megrendelő ezt V1-ként látja");
        d->findChild<QLineEdit *>("closeNote")->setText("  kiment  ");
        d->findChild<QCheckBox *>("closeSent")->setChecked(true);
    });
    EXPECT_TRUE(snack(*screen, "Topsheet V1 lezárva — új draft nyitva."));
    const qint64 v1 = sqlId("select id from public.budget_versions where project_id = $1 and "
                            "status = 'closed'", {project});
    EXPECT_EQ(column("budget_versions", v1, "note"), "kiment");
    EXPECT_EQ(column("budget_versions", v1, "kikuldott_verzio"), "1");
    // The closed version is a row of its own that points to the document it was made from, and
    // that document stays the active one.
    EXPECT_EQ(column("budget_versions", v1, "based_on_version_id"),
              QString::number(*aktivTopDraft().value()));
    const QJsonObject totals = snapshotOf(v1).value("topsheet_totals").toObject();
    // 1000 + 500 for the location, 300 for TRAIN and 7 for the general line: 1807.
    EXPECT_EQ(totals.value("location").toDouble(), 1807);
    // There are no crew or security rows here, yet both keys must be written. Just their presence
    // is checked.
    EXPECT_TRUE(totals.contains("team"));
    EXPECT_TRUE(totals.contains("security"));
    const QJsonArray bontas = totals.value("loc_bontas").toArray();
    // The breakdown keeps the order in which the sheets first appear: the location with 1500, then
    // TRAIN, then the general sheet.
    ASSERT_EQ(bontas.size(), 3);
    EXPECT_EQ(bontas.at(0).toObject().value("nev"), "Kertész udvar");
    EXPECT_EQ(bontas.at(0).toObject().value("osszeg").toDouble(), 1500);
    EXPECT_EQ(bontas.at(1).toObject().value("nev"), "TRAIN");
    EXPECT_EQ(bontas.at(2).toObject().value("nev"), "Általános");
    // The main document now bears the next number, and the chip shows it.
    EXPECT_TRUE(spinUntil([&] { return screen->drafts().value("top").nev == "V2"; }));

    // The same label again is refused with the program's message; one V1 stays.
    closeWith(*screen, "top", [](QDialog *d) { d->findChild<QLineEdit *>("closeMajor")->setText("1"); });
    EXPECT_TRUE(snack(*screen, kestrova::tr("Ez a verziócímke már létezik ebben a modulban — adj más "
                                            "számot vagy variánst (pl. a).")));
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed'", {project}), 1);

    // Totals that cannot be read close nothing and say why.
    LocalBackend::shared().sql("revoke select on public.budget_team from authenticated");
    closeWith(*screen, "top", nullptr);
    LocalBackend::shared().sql("grant select on public.budget_team to authenticated");
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed'", {project}), 1);
    // Looks for the table's name inside the message, not for a full text as snack() does, since
    // the rest of the wording comes from the failed read.
    EXPECT_TRUE(spinUntil([&] {
        for (QLabel *l : screen->findChildren<QLabel *>("snackText"))
            if (l->isVisible() && l->text().contains("budget_team")) return true;
        return false;
    }));
}

TEST_F(BudgetVersionsUi, AnotherModulesCloseKeepsNoTotals) {
    auto screen = openAt(0, "loc");
    // The number is left as offered and just the suffix is set, so the label becomes V1b.
    closeWith(*screen, "loc", [](QDialog *d) { d->findChild<QLineEdit *>("closeSuffix")->setText("b"); });
    EXPECT_TRUE(snack(*screen, kestrova::tr("Helyszín (LOC)") + " V1b lezárva — új draft nyitva."));
    const qint64 v = sqlId("select id from public.budget_versions where project_id = $1 and "
                           "status = 'closed'", {project});
    EXPECT_FALSE(snapshotOf(v).contains("topsheet_totals"));
    // Shows that a snapshot was really saved; without it the check above would also pass on an
    // empty one.
    EXPECT_TRUE(snapshotOf(v).contains("budget_items"));
}

TEST_F(BudgetVersionsUi, TheHistoryRenamesDeletesAndCopiesInPlace) {
    auto screen = openAt(4, "top");
    // Nothing closed yet.
    {
        // The block brings the empty history to its end, dialog and task, before rows are added
        // and the history is opened anew.
        auto task = screen->showHistory("top");
        QDialog *d = waitDialog("versionHistoryDialog");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->findChild<QLabel *>("historyEmpty")->text(), "Még nincs mentett verzió.");
        d->findChild<QPushButton *>("historyDone")->click();
        runTask(std::move(task));
    }
    // Three closed versions with different rights and texts: V2 was sent out, V3a has a name of
    // its own, and V1 carries a snapshot with one extra line for the copy at the end.
    const qint64 sent = closedRow(2, {}, "top", 1, {}, "FINAL");
    const qint64 named = closedRow(3, "a", "top", {}, "Rendezői vágás");
    sqlValue("insert into public.budget_versions (project_id, team_id, module, status, nev, version_major, "
             "snapshot) values ($1, $2, 'top', 'closed', 'V1', 1, $3::jsonb)",
             {project, team, R"({"budget_extras": [{"megnevezes": "Áram", "osszeg": 500}]})"});
    const qint64 plain = sqlId("select id from public.budget_versions where project_id = $1 and nev = 'V1' "
                               "and status = 'closed'", {project});

    // This one task lives through the rename and the delete and ends with the copy, so it is run
    // to its end much further down.
    auto task = screen->showHistory("top");
    QDialog *d = waitDialog("versionHistoryDialog");
    ASSERT_NE(d, nullptr);
    // Looks the entry up anew on each call, because the list is redrawn after a change and a kept
    // pointer could belong to a removed widget.
    const auto entry = [&](qint64 id) { return d->findChild<QWidget *>(QStringLiteral("historyEntry_%1").arg(id)); };
    ASSERT_NE(entry(named), nullptr);
    // A custom name takes the title and moves the version label to a line of its own; without one
    // the label is the title and is not repeated.
    EXPECT_EQ(entry(named)->findChild<QLabel *>("historyTitle")->text(), "Rendezői vágás");
    EXPECT_EQ(entry(named)->findChild<QLabel *>("historyLabel")->text(), "V3a");
    EXPECT_EQ(entry(sent)->findChild<QLabel *>("historyTitle")->text(), "V2");
    EXPECT_EQ(entry(sent)->findChild<QLabel *>("historyLabel"), nullptr);
    EXPECT_EQ(entry(sent)->findChild<QLabel *>("sentBadgeText")->text(), "kiküldve V1 · FINAL");
    // A version that was sent out can be deleted but not renamed, and a lock stands in its entry.
    EXPECT_EQ(entry(sent)->findChild<QToolButton *>("historyRename"), nullptr);
    EXPECT_NE(entry(sent)->findChild<QLabel *>("historyLock"), nullptr);
    EXPECT_NE(entry(sent)->findChild<QToolButton *>("historyDelete"), nullptr);
    // Checked up to the space after the date, since the hour that follows depends on the time
    // zone.
    EXPECT_TRUE(entry(sent)->findChild<QLabel *>("historyLine")->text().startsWith("2026.3.7 "));

    // Rename: a number that does not parse keeps the old one; the list redraws in place.
    entry(named)->findChild<QToolButton *>("historyRename")->click();
    QDialog *rename = waitDialog("renameVersionDialog");
    ASSERT_NE(rename, nullptr);
    EXPECT_EQ(rename->findChild<QLineEdit *>("renameName")->text(), "Rendezői vágás");
    // "x" is no number, so the 3 stays while the new suffix is taken: V3a becomes V3c.
    rename->findChild<QLineEdit *>("renameMajor")->setText("x");
    rename->findChild<QLineEdit *>("renameSuffix")->setText("c");
    rename->findChild<QLineEdit *>("renameNote")->setText(" új jegyzet ");
    rename->findChild<QPushButton *>("renameVersionSave")->click();
    EXPECT_TRUE(spinUntil([&] {
        // During the redraw the entry or its label may not exist for a moment; null counts as not
        // ready yet.
        QWidget *e = entry(named);
        auto *label = e ? e->findChild<QLabel *>("historyLabel") : nullptr;
        return label && label->isVisible() && label->text() == "V3c";
    }));
    EXPECT_EQ(column("budget_versions", named, "version_major"), "3");
    EXPECT_EQ(column("budget_versions", named, "note"), "új jegyzet");
    // The same pointer as before, so the history was redrawn in place and not closed and opened
    // again.
    EXPECT_EQ(openDialog("versionHistoryDialog"), d);

    // Delete asks, then the entry leaves the open list.
    entry(sent)->findChild<QToolButton *>("historyDelete")->click();
    QDialog *ask = waitDialog("deleteVersionDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->windowTitle(), "V2 — Törlés?");
    ask->findChild<QPushButton *>("deleteVersionConfirm")->click();
    // A removed entry may be hidden first and destroyed a little later, so either state counts as
    // gone.
    EXPECT_TRUE(spinUntil([&] {
        QWidget *e = entry(sent);
        return !e || !e->isVisible();
    }));
    EXPECT_EQ(count("budget_versions", "id = $1", {sent}), 0);

    // A copy: the dialog closes and the version's rows open in a new active tab.
    entry(plain)->findChild<QPushButton *>("historyCopy")->click();
    // The copy closes the history, so its task can now finish; the new document exists once it
    // has.
    runTask(std::move(task));
    EXPECT_TRUE(snack(*screen, "V1 " + kestrova::tr("másolata új fülön nyílt meg — a többi füled változatlan.")));
    const std::optional<qint64> copy = aktivTopDraft().value();
    ASSERT_TRUE(copy);
    EXPECT_EQ(column("budget_versions", *copy, "nev"), "V1 másolat");
    // The copied line comes from the snapshot written by hand above, with its name and amount
    // unchanged and under the new document's id.
    EXPECT_EQ(count("budget_extras", "draft_id = $1 and megnevezes = 'Áram' and osszeg = 500", {*copy}), 1);
}

TEST_F(BudgetVersionsUi, VersionDialogPictures) {
    closedRow(2, {}, "top", 1, {}, "FINAL");
    closedRow(3, "a", "top", {}, "Rendezői vágás");
    closedRow(4, {}, "top", {});
    // V4 has neither a custom name nor a sent mark, so with the note the three entries show three
    // different layouts.
    sqlValue("update public.budget_versions set note = 'kiment a ZRB-nak emailben' where project_id = $1 "
             "and version_major = 4", {project});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            // Set before the screen is built so that its texts start in the right language; the
            // locale after openAt() replaces the Hungarian one set there.
            kestrova::appLang().set(lang);
            auto screen = openAt(4, "top");
            screen->setLocale(QLocale(lang));
            const QString base = QStringLiteral("budget_versions_%1_%2").arg(dark ? "dark" : "light", lang);
            {
                auto task = screen->closeVersion("top");
                QDialog *d = waitDialog("closeVersionDialog");
                ASSERT_NE(d, nullptr);
                // Gives the event loop a moment to lay out and paint the dialog before the picture
                // is taken.
                spin(std::chrono::milliseconds(50));
                testing_support::savePng(d, base + "_close");
                // Dismissed without confirming, so no version is closed and the history lists the
                // same three entries in all four rounds.
                d->reject();
                runTask(std::move(task));
            }
            {
                auto task = screen->showHistory("top");
                QDialog *d = waitDialog("versionHistoryDialog");
                ASSERT_NE(d, nullptr);
                spin(std::chrono::milliseconds(50));
                testing_support::savePng(d, base + "_history");
                d->reject();
                runTask(std::move(task));
            }
        }
    }
    // Puts the light theme back, as it holds for the whole program and would carry over into later
    // tests.
    Kvo::apply(ThemeMode::Light);
}
