// The budget screen's workbook export: the menu by rights, the send-and-label dialog (automatic
// labels, edited labels, custom names, the sent close), the saved message and a failing close.
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "budget_screen_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/po_settings.h"
#include "platform/office/xlsx_writer.h"
#include "support/png.h"

using namespace budget_screen_test;

namespace {

// Checks workbook export, workbook import and the purchase order settings through the budget
// screen and its dialogs. The screen's calls return tasks that usually stop at a dialog: a test
// starts one, takes the dialog from waitDialog(), fills it in and clicks, and only then lets
// runTask() bring the task to its end. Results are read from the snack bar, the files in the
// exports folder and the database rows. Tests that take a read right away from the backend's users
// to force a failure give it back before their final checks.
class BudgetExportUi : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        // Many checks compare literal Hungarian messages instead of tr() results, so the language
        // is set before a screen is built.
        kestrova::appLang().set(QStringLiteral("hu"));
        exportUploadDocs().set(false);
    }
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetScreenTest::TearDown();
    }
    // Returns once the location document is known; the tests rely on this when they dereference
    // aktivLocDraft(). It does not wait for the rows of the tab.
    std::unique_ptr<BudgetScreen> openLoc() {
        auto screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(QStringLiteral("hu")));
        screen->resize(1000, 700);
        screen->show();
        screen->selectTab(0);
        EXPECT_TRUE(spinUntil([&] { return screen->drafts().contains("loc"); }));
        return screen;
    }
    // Gives null if the dialog does not appear in time, so callers assert on the result before
    // they use it.
    static QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        spinUntil([&] { return (d = openDialog(name)) != nullptr; });
        return d;
    }
    // Matches only the beginning, because the messages go on with a path or an error text that the
    // test cannot know in full.
    static bool snackStartingWith(BudgetScreen &s, const QString &text) {
        return spinUntil([&] {
            for (QLabel *l : s.findChildren<QLabel *>("snackText"))
                if (l->isVisible() && l->text().startsWith(text)) return true;
            return false;
        });
    }
    // The internal number (major) and the number the client saw (sent) are separate, so a test can
    // tell which one is shown. The closing time is early enough in the UTC day for the calendar
    // day to stay the same in local zones up to eight hours behind.
    qint64 sentVersion(int major, int sent, const QString &stage) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, kikuldve, kikuldott_verzio, stage, closed_at) values ($1, $2, 'loc', "
                     "'closed', $3, $4::int, true, $5::int, $6, '2026-03-07T08:00:00Z') returning id",
                     {project, team, QStringLiteral("V%1").arg(major), major, sent, stage});
    }
    // Counts closed rows of the whole project in every module, seeded ones included, so tests
    // compare it with the number they began with.
    int closedCount() {
        return count("budget_versions", "project_id = $1 and status = 'closed'", {project});
    }
};

}  // namespace

TEST_F(BudgetExportUi, TheMenuFollowsTheTeamsRights) {
    // Without a team all five exports are offered, in this order.
    QStringList keys;
    for (const auto &e : BudgetScreen::offeredExports(std::nullopt)) keys << e.key;
    EXPECT_EQ(keys, (QStringList{"loc_budget", "security", "team_plan", "topsheet", "petty"}));
    Team t = teamValue(team);
    t.szerep = QStringLiteral("member");
    t.jogok = QStringList{QStringLiteral("budget_secu")};
    // The size is asserted first, since first() on an empty list is not allowed.
    ASSERT_EQ(BudgetScreen::offeredExports(t).size(), 1);
    EXPECT_EQ(BudgetScreen::offeredExports(t).first().key, "security");
    // A right has to match in full: "budget_top" does not open the top sheet, whose right is
    // "budget_topsheet".
    t.jogok = QStringList{QStringLiteral("budget_top")};
    EXPECT_TRUE(BudgetScreen::offeredExports(t).isEmpty());
    t.jogok = QStringList{QStringLiteral("budget_loc")};
    EXPECT_EQ(BudgetScreen::offeredExports(t).size(), 1);
    // For these two the right is "budget_" followed by the export's own key, unlike "budget_secu"
    // for security and "budget_loc" for loc_budget.
    for (const char *tab : {"topsheet", "petty"}) {
        t.jogok = QStringList{QStringLiteral("budget_") + tab};
        ASSERT_EQ(BudgetScreen::offeredExports(t).size(), 1) << tab;
        EXPECT_EQ(BudgetScreen::offeredExports(t).first().key, tab);
    }

    QList<BudgetVersion> seven;
    // Built from 7 down to 1, newest first, the order in which the history line is expected to
    // show them.
    for (int i = 7; i >= 1; --i) {
        BudgetVersion v;
        v.versionMajor = i;
        v.kikuldve = true;
        v.kikuldottVerzio = i;
        if (i == 7) v.stage = QStringLiteral("FINAL");
        seven << v;
    }
    EXPECT_EQ(BudgetScreen::histLine({}), kestrova::tr("még nincs kiküldve"));
    const QString line = BudgetScreen::histLine(seven);
    // Five separators mean six entries, so the line leaves out one of the seven versions.
    EXPECT_EQ(line.count("   ·   "), 5);
    EXPECT_TRUE(line.startsWith("V7 (FINAL)"));
    // The label is made fit for a file name: "../" becomes a single underscore, the space another,
    // and letters become capitals, giving "_V3_A". Together with the separator in front of the
    // label that makes two underscores.
    EXPECT_EQ(BudgetScreen::previewLine("DRAFT", "../v3 a"), "→ DRAFT_…__V3_A");
}

TEST_F(BudgetExportUi, TheDialogsLabelsAndTheSentClose) {
    // Internally version 2 but the first one sent, so the history must say V1 and the next client
    // number is 2.
    sentVersion(2, 1, "PRELIM");
    auto screen = openLoc();
    const qint64 doc = *aktivLocDraft().value();
    item(doc, "Bérlet", 1000, {}, "Kert", "rental");
    sqlValue("update public.budget_items set egysegar = 1000 where draft_id = $1", {doc});
    // Taken before the dialog opens, as the value the label has to return to when sending is
    // switched off.
    const QString automatic = screen->drafts().value("loc").label();

    // Not sent: the automatic label, no version row, the file saved.
    auto task = screen->exportExcel("loc_budget");
    QDialog *d = waitDialog("sendVersioDialog");
    ASSERT_NE(d, nullptr);
    auto *field = d->findChild<QLineEdit *>("label_loc");
    EXPECT_EQ(field->text(), automatic);
    EXPECT_TRUE(d->findChild<QLabel *>("hist_loc")->text().endsWith(": V1 (PRELIM) · 2026.03.07"));
    // Sending turns the unedited label into the next client number, and back.
    d->findChild<QCheckBox *>("sendCheck")->setChecked(true);
    // The highest number sent so far is 1, so the next is V2.
    EXPECT_EQ(field->text(), "V2");
    EXPECT_EQ(d->findChild<QPushButton *>("sendVersioAccept")->text(), kestrova::tr("Kiküldés"));
    d->findChild<QCheckBox *>("sendCheck")->setChecked(false);
    EXPECT_EQ(field->text(), automatic);
    // An edited label stays until it is reset.
    QTest::keyClicks(field, "x");
    d->findChild<QCheckBox *>("sendCheck")->setChecked(true);
    EXPECT_EQ(field->text(), automatic + "x");
    EXPECT_TRUE(d->findChild<QToolButton *>("reset_loc")->isVisible());
    d->findChild<QToolButton *>("reset_loc")->click();
    // Reset brings back the automatic label of the present mode: the box is ticked, so it is V2
    // and not the label the dialog opened with.
    EXPECT_EQ(field->text(), "V2");
    // Sending is switched off again, so this export writes a file but closes no version; the
    // chosen stage shows up in the file name.
    d->findChild<QCheckBox *>("sendCheck")->setChecked(false);
    d->findChild<QPushButton *>("stageFINAL")->click();
    EXPECT_TRUE(d->findChild<QLabel *>("preview_loc")->text().startsWith("→ FINAL_…_"));
    testing_support::savePng(d, "budget_export_send_dialog");
    d->findChild<QPushButton *>("sendVersioAccept")->click();
    runTask(std::move(task));
    EXPECT_TRUE(snackStartingWith(*screen, "Location budget külön fájlba mentve: "));
    // Still only the seeded version.
    EXPECT_EQ(closedCount(), 1);
    EXPECT_FALSE(QDir(AppPaths::exportsDir()).entryList({"FINAL_*_LOC_BUDGET_*.xlsx"}).isEmpty());

    // Sent with a label typed equal to the automatic one: closed as V2 to the client, no custom name.
    task = screen->exportExcel("loc_budget");
    d = waitDialog("sendVersioDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QCheckBox *>("sendCheck")->setChecked(true);
    field = d->findChild<QLineEdit *>("label_loc");
    // The label is emptied and typed anew, so it counts as edited though its text equals the
    // automatic one. The comparison has to be by text for custom_name to stay null.
    field->clear();
    QTest::keyClicks(field, "V2");
    d->findChild<QPushButton *>("sendVersioAccept")->click();
    runTask(std::move(task));
    EXPECT_EQ(closedCount(), 2);
    // The row just closed is found as the one with the highest id, since ids rise with each
    // insert.
    const qint64 made = sqlId("select max(id) from public.budget_versions where project_id = $1 and status = 'closed'", {project});
    EXPECT_EQ(column("budget_versions", made, "kikuldott_verzio"), "2");
    EXPECT_EQ(column("budget_versions", made, "custom_name"), "<null>");
    // No stage was clicked this time: the new dialog starts at DRAFT and does not keep the FINAL
    // of the export before.
    EXPECT_EQ(column("budget_versions", made, "stage"), "DRAFT");

    // A close that fails ends the export: a save failure and no file.
    const QStringList before = QDir(AppPaths::exportsDir()).entryList({"*.xlsx"});
    // Without the right to read the items, closing the version fails, while the dialog can still
    // open.
    LocalBackend::shared().sql("revoke select on public.budget_items from authenticated");
    task = screen->exportExcel("loc_budget");
    d = waitDialog("sendVersioDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QCheckBox *>("sendCheck")->setChecked(true);
    d->findChild<QPushButton *>("sendVersioAccept")->click();
    runTask(std::move(task));
    LocalBackend::shared().sql("grant select on public.budget_items to authenticated");
    EXPECT_TRUE(snackStartingWith(*screen, "Mentés sikertelen: "));
    EXPECT_EQ(closedCount(), 2);
    // The version is closed before the file is written, so a failed close leaves no workbook
    // behind for a version that does not exist.
    EXPECT_EQ(QDir(AppPaths::exportsDir()).entryList({"*.xlsx"}), before);
    EXPECT_FALSE(screen->isBusy());
}

TEST_F(BudgetExportUi, PurchaseOrderSettings) {
    EXPECT_EQ(PoSettings::load(), PoConfig());
    // The key ends with the project's id, so each project keeps its own numbering.
    EXPECT_EQ(PoSettings::_k("start"), "po_start_" + project);
    // The module is switched on first, so that the second part of the test has something to switch
    // off.
    poEnabled().set(true);
    auto screen = openLoc();
    auto task = screen->budgetSettings();
    QDialog *d = waitDialog("budgetSettingsDialog");
    ASSERT_NE(d, nullptr);
    // The defaults give prefix PO and number 1 padded to three digits.
    EXPECT_EQ(d->findChild<QLabel *>("poExample")->text(), kestrova::tr("Példa") + ": PO-001");
    d->findChild<QLineEdit *>("poStart")->setText("7");
    d->findChild<QLineEdit *>("poDigits")->setText("4");
    // The spaces around the prefix are deliberate: they must be gone both from the example and
    // from the saved value. Start 7 with four digits gives BUD-0007.
    d->findChild<QLineEdit *>("poPrefix")->setText("  BUD ");
    EXPECT_EQ(d->findChild<QLabel *>("poExample")->text(), kestrova::tr("Példa") + ": BUD-0007");
    testing_support::savePng(d, "budget_settings_dialog");
    d->findChild<QPushButton *>("poSave")->click();
    runTask(std::move(task));
    const PoConfig saved = PoSettings::load();
    EXPECT_EQ(saved.prefix, "BUD");
    EXPECT_EQ(saved.start, 7);
    EXPECT_EQ(saved.digits, 4);

    // The main switch acts at once: off, then Mégse, leaves the module off.
    task = screen->budgetSettings();
    d = waitDialog("budgetSettingsDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QAbstractButton *>("poSwitch")->click();
    EXPECT_FALSE(d->findChild<QWidget *>("poFields")->isVisible());
    d->findChild<QPushButton *>("poCancel")->click();
    runTask(std::move(task));
    // Cancelling drops changes to the fields, but the switch has already been stored and is not
    // rolled back.
    EXPECT_FALSE(poEnabled().value());
    EXPECT_EQ(AppPaths::settings()->value("po_enabled").toBool(), false);
}

namespace {

// The file is flushed and closed when f goes out of scope, so its content is complete by the time
// the caller gets the path.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A location workbook: TOP and one sheet with a line, J1 the given rate.
QByteArray locBook(double rate, const QString &name = "Tétel") {
    XlsxSheet top;
    top.name = "TOP";
    XlsxSheet s;
    s.name = "Kert";
    // Wraps a value as a filled cell; an empty {} in the rows below stands for a cell that is not
    // there and keeps the later ones in their columns.
    const auto c = [](const XlsxValue &v) {
        XlsxCell x;
        x.value = v;
        return std::optional<XlsxCell>(x);
    };
    // The first value is column A; four gaps, the zero in F and three more gaps put the rate in
    // the tenth column, J. The second row is the item: name, quantity, unit, a second multiplier
    // and a price of 100.
    s.rows = {XlsxRow{c(QString("Kert")), {}, {}, {}, {}, c(0.0), {}, {}, {}, c(rate)},
              XlsxRow{c(name), c(1.0), c(QString("days")), c(1.0), c(100.0)}};
    return XlsxWriter::build({top, s});
}

}  // namespace

TEST_F(BudgetExportUi, TheImportPreviewWritesNothingUntilConfirmed) {
    QTemporaryDir dir;
    // The order matters, as rows and paths are addressed by index: two good location books, one
    // that is no workbook, one top sheet, and two more beyond the limit. The rates 330.2 and 329.8
    // differ but round to the same whole number.
    const QStringList paths{writeFile(dir.path(), "A.xlsx", locBook(330.2, "Egy")),
                            writeFile(dir.path(), "B.xlsx", locBook(329.8, "Kettő")),
                            writeFile(dir.path(), "rossz.xlsx", "nem xlsx"),
                            writeFile(dir.path(), "top.xlsx", XlsxWriter::build({XlsxSheet{"Topsheet"}})),
                            writeFile(dir.path(), "E.xlsx", locBook(330)),
                            writeFile(dir.path(), "F.xlsx", locBook(330))};
    auto screen = openLoc();
    const qint64 doc = *aktivLocDraft().value();
    // The task stops at the preview; the files have been read by then, but nothing is written
    // until the confirm button is clicked.
    auto task = screen->importFiles(paths);
    QDialog *d = waitDialog("importPreviewDialog");
    ASSERT_NE(d, nullptr);
    // Six files: the first four are read.
    ASSERT_NE(d->findChild<QWidget *>("importRow_3"), nullptr);
    EXPECT_EQ(d->findChild<QWidget *>("importRow_4"), nullptr);
    EXPECT_FALSE(d->findChild<QWidget *>("importRow_2")->findChild<QLabel *>("importMark")->property("good").toBool());
    EXPECT_TRUE(d->findChild<QWidget *>("importRow_0")->findChild<QLabel *>("importMark")->property("good").toBool());
    // The rates are compared unrounded and shown rounded, so the warning appears although both
    // sides read 330.
    EXPECT_TRUE(d->findChild<QLabel *>("importFx")->text().startsWith("⚠ FX-eltérés a fájlok között: 330 vs 330"));
    bool unreadable = false;
    // Several warnings may be listed in an order the test does not fix, so one match among them is
    // enough.
    for (QLabel *w : d->findChildren<QLabel *>("importWarning")) unreadable = unreadable || w->text().startsWith("• Nem olvasható xlsx: ");
    EXPECT_TRUE(unreadable);
    // One unreadable file does not block the others.
    EXPECT_TRUE(d->findChild<QPushButton *>("importConfirm")->isEnabled());
    // The dialog is already open when the theme changes, so both pictures show the same preview;
    // the light theme comes last and stays for what follows.
    Kvo::apply(ThemeMode::Dark);
    testing_support::savePng(d, "budget_import_preview_dark");
    Kvo::apply(ThemeMode::Light);
    testing_support::savePng(d, "budget_import_preview_light");
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), 0);
    d->findChild<QPushButton *>("importConfirm")->click();
    runTask(std::move(task));
    EXPECT_TRUE(snackStartingWith(*screen, kestrova::tr("Import kész — a fülek frissülnek.")));
    // Both names under the same draft_id show that the two files were added to one document and
    // that the second did not replace the first.
    EXPECT_EQ(sqlValue("select string_agg(megnevezes, ',' order by megnevezes) from public.budget_items where draft_id = $1", {doc}),
              "Egy,Kettő");

    // Only an unreadable file: the import button stays off.
    task = screen->importFiles({paths.at(2)});
    d = waitDialog("importPreviewDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->findChild<QPushButton *>("importConfirm")->isEnabled());
    // Rejecting the dialog ends the task without an import, so runTask() can finish.
    d->reject();
    runTask(std::move(task));
    // A module the team may not open is red and unwritten.
    Team t = teamValue(team);
    t.szerep = QStringLiteral("member");
    t.jogok = QStringList{QStringLiteral("budget_loc"), QStringLiteral("budget_topsheet")};
    currentTeam().set(t);
    // The right to security covers neither file in the next import, one a location book and the
    // other a top sheet.
    t.jogok = QStringList{QStringLiteral("budget_secu")};
    // (the screen keeps its tabs; the import reads the rights when it runs)
    currentTeam().set(t);
    task = screen->importFiles({paths.at(0), paths.at(3)});
    d = waitDialog("importPreviewDialog");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->findChild<QWidget *>("importRow_0")->findChild<QLabel *>("importMark")->property("good").toBool());
    d->findChild<QPushButton *>("importConfirm")->click();
    runTask(std::move(task));
    // Still the two rows of the first import: confirming wrote nothing for the refused module.
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), 2);
}

// The petty cash and top-sheet entries: their saved and empty messages, and a failed module read
// reported with the module's name.
TEST_F(BudgetExportUi, PettyCashAndTopSheetExportsReportWhatTheySaved) {
    auto screen = openLoc();
    const qint64 doc = *aktivLocDraft().value();
    // The petty cash export counts from the main document, so the document that gets the line
    // below is made the main one.
    foLocDraft().set(doc);
    auto task = screen->exportExcel("petty");
    // No dialog is answered here: the petty cash export runs straight through, and with no marked
    // item it ends in a message.
    runTask(std::move(task));
    EXPECT_TRUE(snackStartingWith(*screen, "Nincs petty cash tétel az exporthoz."));
    // The petty flag is what makes the line count; the same export then finds it and writes a
    // file.
    const qint64 line = sqlId("insert into public.budget_items (project_id, draft_id, megnevezes, osszeg, petty) "
                              "values ($1, $2, 'Kávé', 1200, true) returning id",
                              {project, doc});
    (void)line;
    task = screen->exportExcel("petty");
    runTask(std::move(task));
    EXPECT_TRUE(snackStartingWith(*screen, "KP-elszámolás mentve: " + AppPaths::exportsDir()));
    EXPECT_FALSE(QDir(AppPaths::exportsDir()).entryList({"*_KP_ELSZAMOLAS_1_*.xlsx"}).isEmpty());

    task = screen->exportExcel("topsheet");
    QDialog *d = waitDialog("sendVersioDialog");
    ASSERT_NE(d, nullptr);
    // The chosen stage becomes the beginning of the file name, which the file check below relies
    // on.
    d->findChild<QPushButton *>("stagePRELIM")->click();
    d->findChild<QPushButton *>("sendVersioAccept")->click();
    runTask(std::move(task));
    EXPECT_TRUE(snackStartingWith(*screen, "topsheet külön fájlba mentve: "));
    EXPECT_FALSE(QDir(AppPaths::exportsDir()).entryList({"PRELIM_*_TOPSHEET_*.xlsx"}).isEmpty());

    // The top sheet also reads the other modules; with the team plan's table unreadable, the
    // message has to name that module and not the top sheet.
    LocalBackend::shared().sql("revoke select on public.budget_team from authenticated");
    task = screen->exportExcel("topsheet");
    d = waitDialog("sendVersioDialog");
    ASSERT_NE(d, nullptr);
    d->findChild<QPushButton *>("sendVersioAccept")->click();
    runTask(std::move(task));
    LocalBackend::shared().sql("grant select on public.budget_team to authenticated");
    EXPECT_TRUE(snackStartingWith(*screen, "Mentés sikertelen: Team Plan — "));
}
