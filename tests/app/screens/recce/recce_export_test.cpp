// The recce plan's export from the editor against the local backend: the set-name guard and the
// day choice, the export name, the saved file and its project copy, the call to-dos kept in step
// with the plan, the question of who goes with its recce-day to-dos and calendar file, and the
// preview dialog.
#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QCoroTimer>

#include <atomic>
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/pdf_preview_dialog.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_export.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/recce/recce_pdf_config_store.h"
#include "support/outside_services.h"
#include "support/pdf_read.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;

namespace {

// Records what the program hands to the system's handler of files instead of opening it.
class FileOpener : public QObject {
    Q_OBJECT
public:
    // While this object lives, QDesktopServices::openUrl with a file: address ends in the slot
    // open() below and no desktop program starts. Qt finds the slot by its name at run time, so
    // renaming it still compiles but breaks the recording; the class therefore needs Q_OBJECT, the
    // slots section and the .moc include at the end.
    FileOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration counts for the whole process, so it is undone here; tests that run later
    // get the system's own handling of files again.
    ~FileOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList opened;
public slots:
    // Kept as a plain path, so that a test can hand the entry straight to QFile or QFileInfo.
    void open(const QUrl &url) { opened << url.toLocalFile(); }
};

// An empty result means that there is no window, no label of that name or a label without text;
// callers that wait for a message spin until it is not empty.
QString snackText(QWidget *window) {
    auto *label = window ? window->findChild<QLabel *>(QStringLiteral("snackText")) : nullptr;
    return label ? label->text() : QString();
}

class RecceExportTest : public RecceScreenTest {
protected:
    // The current language is read before it is changed, and Hungarian is set because the tests
    // compare whole Hungarian texts. A test that wants English sets it itself, and TearDown()
    // undoes both.
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // The order matters. Dialogs left open, for example by a test that stopped at a failed ASSERT,
    // are closed first; then the editor goes while the client and the autosave it was built with
    // still exist, since those belong to the base fixture.
    void TearDown() override {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->close();
        editor.reset();
        kestrova::appLang().set(lang_);
        RecceScreenTest::TearDown();
    }
    // A preview of `pdf` over `host` whose save does nothing.
    static PdfPreviewDialog *previewSavingNothing(const QByteArray &pdf, QWidget &host) {
        // The outcome is a default one: no path, no failure and no calls added. Tests use this for
        // previews whose saving is not in question, and end the dialog with close() rather than
        // delete.
        return new PdfPreviewDialog(pdf, "Kert_v1", []() -> QCoro::Task<PdfSaveOutcome> {
            co_return PdfSaveOutcome{};
        }, &host, &host);
    }
    // The fixture holds one editor at a time, so a second call destroys the one before it and
    // every reference to that one is dead. The wait is for "editor" and not just for the end of
    // "loading", so a load that ends in the error view fails here. It is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    RecceEditor &open(qint64 id) {
        editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(900, 700);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        return *editor;
    }
    qint64 location(const QString &nev, const QVariant &kodnev = {},
                    const QVariant &owner = {}, const QVariant &contact = {}) {
        return sqlId(QStringLiteral("insert into public.locations (team_id, project_id, nev, "
                                    "kodnev, tulajdonos_nev, tulajdonos_kontakt) values ($1, $2, "
                                    "$3, $4, $5, $6) returning id"),
                     {team, project, nev, kodnev, owner, contact});
    }
    // Unlike a free entry, the row carries a location_id, which puts it under the set-name guard
    // and gives it a call to-do. `nap` counts the days from 1, and `sorrend` is the place within
    // the plan's order.
    qint64 poolStop(qint64 r, int nap, int sorrend, qint64 loc, const QString &nev,
                    const QVariant &jelenet, const QVariant &ido = {}) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, location_id, jelenet, ido) values ($1, $2, $3, "
                                    "$4, $5, $6, $7) returning id"),
                     {r, nap, sorrend, nev, loc, jelenet, ido});
    }
    // The last export number used for this recce, read from the settings and not from the
    // database. A missing key reads as 0, so 0 means that no number has been used yet. The key has
    // to match the one the export writes.
    static int exportCounter(qint64 r) {
        return AppPaths::settings()
            ->value(QStringLiteral("recce_export_ver_") + QString::number(r), 0)
            .toInt();
    }
    // The to-dos of a recce as "<location or ->|<kategoria>|<cim>|<ido>|<datum>|<sorrend>".
    QStringList todoLines(qint64 r) const {
        // concat_ws leaves nulls out, so the location, time and date are turned into '-' to keep
        // their places. `sorrend` is not, so a row without one ends after its date and has five
        // fields instead of six. The rows are sorted by location id, with those that have no
        // location last, so the result does not depend on the order of inserting.
        const QString text = sqlValue(
            QStringLiteral("select coalesce(string_agg(concat_ws('|', coalesce(location_id::text, "
                           "'-'), kategoria, cim, coalesce(ido, '-'), coalesce(datum::text, '-'), "
                           "sorrend), E'\\n' order by location_id nulls last, datum, cim), '') "
                           "from public.todos where recce_id = $1"),
            {r});
        // Splitting an empty string would give a list with one empty entry, and a recce without
        // to-dos would seem to have one.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Builds the plan by hand, so the save and to-do steps can run without an editor. Entry 0 of
    // `days` is the date of day 1, and std::nullopt stands for a day without a date. The plan
    // holds a plain pointer to the fixture's client and does not own it.
    RecceExport::Plan plan(qint64 r, QList<RecceStop> stops,
                           QList<std::optional<QDate>> days = {QDate(2026, 3, 5)}) {
        RecceExport::Plan p;
        p.client = client.get();
        p.recceId = r;
        p.nev = QStringLiteral("Kert");
        p.stops = std::move(stops);
        p.dayDates = std::move(days);
        return p;
    }
    // A stop in memory only. The tests give such stops negative ids, with no row behind them,
    // which is enough because the to-dos are tied to the location. Without `loc` it is a free
    // entry, without `ido` it has no time.
    static RecceStop stopOf(qint64 id, std::optional<qint64> loc, const QString &nev, int nap,
                            int sorrend, std::optional<QString> ido = std::nullopt) {
        RecceStop s(id, sorrend, nev);
        s.locationId = loc;
        s.nap = nap;
        s.ido = ido;
        return s;
    }

    std::unique_ptr<RecceEditor> editor;
    // Takes the route and address requests, which opening an editor on a recce with stops sets off
    // through its recalculation.
    testing_support::OutsideServices outside;
    QString lang_;
};

// The export number runs through the whole test: it stays 0 while the guard blocks, becomes 1 as
// soon as a preview is open, and is counted for each recce by itself, so the second recce starts
// at v1 again.
TEST_F(RecceExportTest, TheSetNameGuardAndTheChoiceOfDays) {
    // A pool stop whose set name is only blanks blocks the export: no preview, no version used.
    const qint64 r = recce(QStringLiteral("Kert"), "2026-03-05");
    const qint64 loc = location(QStringLiteral("Kapu"));
    const qint64 s = poolStop(r, 1, 0, loc, QStringLiteral("Kapu"), QStringLiteral("  "));
    RecceEditor &e = open(r);
    // The editor's pool sync may fill the scene from the pool; keep it blank for the guard.
    QList<RecceStop> stops = e.state().stops;
    // Changed in the editor's state only. The export reads its stops from there, so the stored row
    // does not matter for the guard.
    for (RecceStop &st : stops)
        if (st.id == s) st.jelenet = QStringLiteral("  ");
    e.state().stops = stops;
    // This call can be run to its end because the guard returns before any dialog opens. The
    // exports further down are started with runReported instead, since the test has to go on and
    // use the dialog they wait for.
    runTask(RecceExport::exportPressed(e));
    EXPECT_EQ(snackText(e.window()), "Adj set nevet minden helyszínhez az export előtt!");
    EXPECT_EQ(openDialog("pdfPreviewDialog"), nullptr);
    EXPECT_EQ(exportCounter(r), 0);

    // A free entry without a set name does not: a recce of one day goes straight to the preview.
    e.state().stops = {stopOf(-1, std::nullopt, QStringLiteral("Kávé"), 1, 0)};
    // The editor's messages are collected so that, if no preview comes, the failed assertion
    // prints what the editor said instead.
    QStringList snacks;
    QObject::connect(&e.state(), &RecceEditorState::snack, &e,
                     [&](const QString &t) { snacks << t; });
    runReported(RecceExport::exportPressed(e));
    QDialog *preview = waitDialog("pdfPreviewDialog");
    ASSERT_NE(preview, nullptr) << snacks.join('|').toStdString();
    EXPECT_EQ(openDialog("recceExportDialog"), nullptr);
    EXPECT_EQ(exportCounter(r), 1);
    preview->close();

    // Three days, the second without a date: four entries, the full plan first.
    const qint64 r3 = recce(QStringLiteral("Három"), "2026-03-05");
    // Two dates are stored, 5 and 7 March, and the stop added next is on day 3. The number of days
    // follows the highest day that has a stop, so napokSzama() gives 3, and it is the third day
    // that is left without a date.
    LocalBackend::shared().sql(
        "update public.recces set napok = '[\"2026-03-05\", \"2026-03-07\"]'::jsonb where id = $1",
        {r3});
    stop(r3, 3);
    RecceEditor &e3 = open(r3);
    ASSERT_EQ(e3.state().napokSzama(), 3);
    runReported(RecceExport::exportPressed(e3));
    QDialog *choice = waitDialog("recceExportDialog");
    ASSERT_NE(choice, nullptr);
    // Comparing the whole list checks the order and the number of the choices too: any further
    // QPushButton in this dialog would make it fail.
    QList<QString> names;
    for (QPushButton *b : choice->findChildren<QPushButton *>()) names << b->objectName();
    EXPECT_EQ(names, (QList<QString>{"fullOption", "day1", "day2", "day3"}));
    // The detail label is a child of its button. A missing label and an empty one both read as "",
    // so the check for a day without a date accepts either.
    const auto detail = [&](const QString &name) {
        auto *d = choice->findChild<QPushButton *>(name)->findChild<QLabel *>("detail");
        return d ? d->text() : QString();
    };
    EXPECT_EQ(detail("day1"), "2026.3.5");
    EXPECT_EQ(detail("day2"), "2026.3.7");
    EXPECT_EQ(detail("day3"), "");  // no date: only "3. nap"
    EXPECT_EQ(choice->findChild<QPushButton *>("day3")->findChild<QLabel *>("label")->text(),
              "3. nap");
    click(choice, "day2");
    preview = waitDialog("pdfPreviewDialog");
    ASSERT_NE(preview, nullptr);
    // Only the end of the title is compared, since the front comes from names and dates. The
    // suffix _day2 marks the export of a single day; the full plan further down has none.
    EXPECT_TRUE(preview->windowTitle().endsWith("_v1_day2.pdf")) << preview->windowTitle().toStdString();
    // Closing it unsaved still used the number: the next export is v2.
    preview->close();
    // Without this wait waitDialog could find the old preview again, which still carries the v1
    // title.
    spinUntil([] { return openDialog("pdfPreviewDialog") == nullptr; });
    // exportPdf does not ask for the day: the preview comes without the choice dialog and holds
    // the full plan.
    runReported(RecceExport::exportPdf(e3));
    preview = waitDialog("pdfPreviewDialog");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->windowTitle().endsWith("_v2.pdf")) << preview->windowTitle().toStdString();
}

TEST_F(RecceExportTest, TheExportNameAndTheDownloadsFolder) {
    struct Case {
        QString project, recce;
        std::optional<QDate> date;
        int version;
        QString expected;
    };
    // A recce without a date gets today's in its name, so the expected text is put together from
    // the clock, with month and day padded to two digits.
    const QDate today = QDate::currentDate();
    const QString todayText = QStringLiteral("%1-%2-%3")
                                  .arg(today.year())
                                  .arg(today.month(), 2, 10, QLatin1Char('0'))
                                  .arg(today.day(), 2, 10, QLatin1Char('0'));
    const QList<Case> cases{
        {"Kert & Ház!!", "x", QDate(2026, 3, 5), 3, "Kert_Ház_2026-03-05_v3"},
        {"", "", std::nullopt, 1, "recce_" + todayText + "_v1"},
        {"", "  Malom  udvar ", QDate(987, 1, 2), 2, "Malom_udvar_987-01-02_v2"},
        {"!! Ház", "", QDate(2026, 3, 5), 1, "_Ház_2026-03-05_v1"},
    };
    // The project's name wins over the recce's, and "recce" is used when both are empty. In "Kert
    // & Ház!!" the marks are dropped and the blanks left in a row become one underscore. "  Malom
    // udvar " loses its outer blanks, yet "!! Ház" gives "_Ház": the blank behind the dropped
    // marks is kept, so trimming comes before the dropping. The year is not padded, as 987 shows.
    for (const Case &c : cases)
        EXPECT_EQ(RecceExport::smartName(c.project, c.recce, c.date, c.version), c.expected)
            << c.project.toStdString();

    // A sandbox container is cut away; a path that starts with it is kept.
    const QList<QPair<QString, QString>> folders{
        {"/Users/a/Library/Containers/hu.k/Data/Downloads", "/Users/a/Downloads"},
        {"/Library/Containers/x/Downloads", "/Library/Containers/x/Downloads"},
        {"/home/a/Downloads", "/home/a/Downloads"},
    };
    // In the first pair the part from "/Library/Containers" up to and including "/Data" goes,
    // which leaves "/Users/a/Downloads". In the second nothing stands before that part, so there
    // is no home folder to return to and the path stays whole.
    for (const auto &[in, out] : folders) EXPECT_EQ(AppPaths::exportsDirFor(in), out);
    // The folder hangs under the overridden home, so what these tests save does not land in the
    // Downloads of whoever runs them.
    EXPECT_EQ(RecceExport::downloadsFolder(),
              QDir(AppPaths::homeOverride()).filePath(QStringLiteral("Downloads")));
}

// The local file, the project copy and the call to-dos are separate steps of one save. The test
// breaks them one after the other and checks each time that the other two were still made and that
// the message names what happened.
TEST_F(RecceExportTest, SavingWritesTheFileTheProjectCopyAndTheToDos) {
    const qint64 r = recce(QStringLiteral("Kert"), "2026-03-05");
    const qint64 loc = location(QStringLiteral("Kapu"));
    // One stop with a location, so each complete save should leave exactly one call to-do.
    const auto p = plan(r, {stopOf(-1, loc, QStringLiteral("Kapu"), 1, 0)});
    const QString objectName = team + "/" + project + "/07_Recce plans/Kert_v1.pdf";
    // Counts the objects of exactly this name in the bucket. It shows that a second save replaces
    // the first, and, after the row is deleted further down, that a later save uploaded again.
    const auto objects = [&] {
        return sqlValue("select count(*) from storage.objects where bucket_id = 'team-files' and "
                        "name = $1",
                        {objectName})
            .toInt();
    };

    // Saved twice: the file is replaced, the object replaced, one call to-do.
    auto outcome = runTask(RecceExport::saveExport("%PDF-first", "Kert_v1", p, nullptr));
    outcome = runTask(RecceExport::saveExport("%PDF-second", "Kert_v1", p, nullptr));
    const QString file = QDir(AppPaths::homeOverride()).filePath("Downloads/Kert_v1.pdf");
    ASSERT_EQ(outcome.path, file);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "%PDF-second");
    EXPECT_EQ(objects(), 1);
    EXPECT_FALSE(outcome.projectCopyFailed);
    EXPECT_TRUE(outcome.callsAdded);
    EXPECT_EQ(todoLines(r).size(), 1);
    // The clauses are joined with " · " in a fixed order: the local file, the project copy, the
    // calls. The second argument picks Hungarian, and false gives English whatever the program's
    // language is.
    EXPECT_EQ(PdfPreviewDialog::outcomeText(outcome, true),
              "Mentés: " + file + " · a kontakt-hívások felkerültek a Todo-ra");

    // No Downloads folder (a file stands in its place): no local file, which is said; the copy
    // and the to-dos are still made.
    sqlValue("delete from storage.objects where name = $1 returning 1", {objectName});
    // With the earlier object and to-do gone, the counts of 1 below can come from the third save
    // alone.
    sqlValue("delete from public.todos where recce_id = $1 returning 1", {r});
    // A plain file under the folder's name makes it impossible to create or write anything beneath
    // it, whatever rights the test runs with; taking away write permission would not stop an
    // administrator.
    QDir(QDir(AppPaths::homeOverride()).filePath("Downloads")).removeRecursively();
    QFile blocker(QDir(AppPaths::homeOverride()).filePath("Downloads"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    outcome = runTask(RecceExport::saveExport("%PDF-third", "Kert_v1", p, nullptr));
    EXPECT_EQ(outcome.path, std::nullopt);
    EXPECT_EQ(objects(), 1);
    EXPECT_EQ(todoLines(r).size(), 1);
    EXPECT_EQ(PdfPreviewDialog::outcomeText(outcome, false),
              "the local copy could not be saved · contact calls added to your Todo list");
    EXPECT_TRUE(outcome.localCopyFailed);
    // With nothing else to say, still no "Saved".
    PdfSaveOutcome onlyLocal;
    onlyLocal.localCopyFailed = true;
    EXPECT_EQ(PdfPreviewDialog::outcomeText(onlyLocal, true), "a helyi mentés sikertelen");
    // Frees the name again. The folder itself is not put back, so the next save, which is expected
    // to return the path, also shows that saving creates it.
    blocker.remove();

    // A refused upload: said in the message; the file and the to-dos are still made.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    // A second client that talks through the relay. Only the copied plan uses it, and the relay
    // drops just the requests that start with the given text, so the other steps of the save still
    // get through. `relayed` has to live as long as `p2`, which keeps a plain pointer to it.
    auto relayed = signedInClient(relay.url());
    relay.dropWhen = testing_support::TcpRelay::startsWith("POST /storage/v1/object");
    auto p2 = p;
    p2.client = relayed.get();
    sqlValue("delete from public.todos where recce_id = $1 returning 1", {r});
    outcome = runTask(RecceExport::saveExport("%PDF-fourth", "Kert_v1", p2, nullptr));
    EXPECT_TRUE(outcome.projectCopyFailed);
    EXPECT_EQ(outcome.path, file);
    EXPECT_TRUE(outcome.callsAdded);
    EXPECT_EQ(todoLines(r).size(), 1);
    EXPECT_EQ(PdfPreviewDialog::outcomeText(outcome, true),
              "Mentés: " + file + " · a projekt-másolat feltöltése sikertelen · "
              "a kontakt-hívások felkerültek a Todo-ra");

    // Failed call to-dos: no clause about them, and the failure reaches the error reports.
    relay.dropWhen = testing_support::TcpRelay::startsWith("GET /rest/v1/todos");
    // The new drop rule replaced the one for uploads, so the project copy succeeds again and the
    // message is the bare path. The queue's size is taken first because the steps before may
    // already have left reports in it.
    const qsizetype reportsBefore = ErrorReporter::instance().queue().size();
    outcome = runTask(RecceExport::saveExport("%PDF-fifth", "Kert_v1", p2, nullptr));
    EXPECT_FALSE(outcome.callsAdded);
    EXPECT_EQ(PdfPreviewDialog::outcomeText(outcome, true), "Mentés: " + file);
    // The report is not tied to the end of the save, so the test waits for the queue to grow.
    EXPECT_TRUE(spinUntil([&] { return ErrorReporter::instance().queue().size() > reportsBefore; }));
}

TEST_F(RecceExportTest, CallToDosFollowThePlanOnEverySave) {
    // English shows which part of a title follows the language: the prefix "Lebeszélni:" stays
    // Hungarian, while a location that is not found is named "Location".
    kestrova::appLang().set(QStringLiteral("en"));
    const qint64 r = recce(QStringLiteral("Kert"), "2026-03-05");
    const qint64 kapu = location(QStringLiteral("Kapu hely"), {}, QStringLiteral("Kiss Béla"),
                                 QStringLiteral("+36 1"));
    // Name and code name are both blanks. That gives an empty name in the title, not the word used
    // for a location that does not exist: the two cases are told apart.
    const qint64 blank = location(QStringLiteral("  "), QStringLiteral(" "));
    const qint64 gone = location(QStringLiteral("Törölt"));
    const qint64 kert = location(QStringLiteral("Kert"));
    // A recce-day to-do of the recce (no location) that a save must keep.
    sqlValue("insert into public.todos (team_id, recce_id, kategoria, cim, datum) values ($1, $2, "
             "'recce', 'Reccézés: Kert — 1. nap', '2026-03-05') returning id",
             {team, r});
    // Deleted from the pool as the program deletes (its undo record stays with the team).
    const backend::Query deletion = client->rpc(
        QStringLiteral("delete_locations"), QJsonObject{{QStringLiteral("p_ids"), QJsonArray{gone}}});
    runTask(deletion.execute());
    // Six stops give four calls. The second Kapu stop is dropped, so the call keeps the first
    // one's day, time and place (day 1, 9:00-9:45, 2), and the free entry has no location to call.
    // The deleted location still gets its call, under the id the stop remembers.
    QList<RecceStop> stops{
        stopOf(-1, kapu, QStringLiteral("Kapu"), 1, 2, QStringLiteral("9:00-9:45")),
        // The same location again: skipped.
        stopOf(-2, kapu, QStringLiteral("Más"), 2, 5, QStringLiteral("14:00-14:30")),
        stopOf(-3, blank, QString(), 2, 1),
        stopOf(-4, gone, QString(), 2, 0),
        stopOf(-5, kert, QStringLiteral("Kert"), 1, 3),
        stopOf(-6, std::nullopt, QStringLiteral("Kávé"), 1, 4),
    };
    // Day 2 has no date.
    auto p = plan(r, stops, {QDate(2026, 3, 5), std::nullopt});
    EXPECT_TRUE(runTask(RecceExport::createTodosFromExport(p, nullptr)));
    const QString k = QString::number(kapu), b = QString::number(blank),
                  g = QString::number(gone), t = QString::number(kert);
    // The fields are location, category, title, time, date and order. The calls of day 2 have '-'
    // for the date because that day has none, and the last line is the recce-day to-do, which was
    // stored without an order and so ends after its date.
    const QStringList expected{
        k + "|hivas|Lebeszélni: Kapu|9:00-9:45|2026-03-05|2",
        b + "|hivas|Lebeszélni: |-|-|1",
        g + "|hivas|Lebeszélni: Location|-|-|0",
        t + "|hivas|Lebeszélni: Kert|-|2026-03-05|3",
        "-|recce|Reccézés: Kert — 1. nap|-|2026-03-05",
    };
    EXPECT_EQ(todoLines(r).join('\n'), expected.join('\n'));
    EXPECT_EQ(sqlValue("select concat_ws('|', leiras, kontakt) from public.todos where "
                       "location_id = $1",
                       {kapu}),
              "Kiss Béla|+36 1");
    EXPECT_EQ(sqlValue("select concat(leiras, kontakt) from public.todos where location_id = $1",
                       {gone}),
              "");

    // The user works on the Kapu call; a teammate takes it.
    const QString mate = LocalBackend::shared().createUser(LocalBackend::shared().uniqueEmail("mate"),
                                                           password);
    LocalBackend::shared().addMember(team, mate);
    // Status and assignee are set outside the export. If the next save deleted the row and
    // inserted it anew, both would be lost, and the check after it would fail.
    sqlValue("update public.todos set status = 'doing', assigned_to = $2 where location_id = $1 "
             "returning id",
             {kapu, mate});
    // Saved again with a new time at Kapu and without Kert and the deleted location.
    p.stops = {stopOf(-1, kapu, QStringLiteral("Kapu"), 1, 2, QStringLiteral("10:00-10:30")),
               stopOf(-3, blank, QString(), 2, 1)};
    // The second save brings the calls in line with the plan: Kapu's row is updated in place with
    // the new time, and the calls of the two locations that left the plan are removed. The
    // recce-day to-do stays, as it is not a call.
    EXPECT_TRUE(runTask(RecceExport::createTodosFromExport(p, nullptr)));
    EXPECT_EQ(todoLines(r).join('\n'),
              (QStringList{k + "|hivas|Lebeszélni: Kapu|10:00-10:30|2026-03-05|2",
                           b + "|hivas|Lebeszélni: |-|-|1",
                           "-|recce|Reccézés: Kert — 1. nap|-|2026-03-05"})
                  .join('\n'));
    EXPECT_EQ(sqlValue("select concat_ws('|', status, assigned_to) from public.todos where "
                       "location_id = $1",
                       {kapu}),
              "doing|" + mate);

    // Without a current team nothing is made.
    currentTeam().set(std::nullopt);
    // Cleared first, so that the empty list below means that this call made nothing, and not that
    // it left old rows alone.
    sqlValue("delete from public.todos where recce_id = $1 returning 1", {r});
    EXPECT_FALSE(runTask(RecceExport::createTodosFromExport(p, nullptr)));
    EXPECT_TRUE(todoLines(r).isEmpty());
}

TEST_F(RecceExportTest, TheGoersGetRecceDayToDosAndACalendarFile) {
    // Has to exist before the dialog is confirmed, because the calendar file is opened as part of
    // that step.
    FileOpener opener;
    auto &lb = LocalBackend::shared();
    const QString anna = lb.createUser(lb.uniqueEmail("anna"), password, QStringLiteral("Nagy Anna"));
    lb.addMember(team, anna);
    const qint64 r = recce(QStringLiteral("Kert"), "2026-03-05");
    // Day 2 has no date: no recce-day to-dos for it.
    auto p = plan(r, {}, {QDate(2026, 3, 5), std::nullopt, QDate(2026, 3, 9)});
    // A name of blanks counts as no name, so the to-dos are titled with the word "recce".
    p.nev = QStringLiteral("  ");
    // A stored goer who has left the team.
    AppPaths::saveSetting(RecceExport::goersKey(r), QStringList{"00000000-0000-0000-0000-00000000dead", anna});
    QWidget host;
    host.show();

    runReported(RecceExport::pickRecceGoers(p, team, &host));
    QDialog *dialog = waitDialog("recceGoersDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 340);
    // Each box is named after the member's user id. Anna is ticked because her id was stored; the
    // current user is not, because theirs was not.
    auto *annaBox = dialog->findChild<QCheckBox *>("goer_" + anna);
    auto *meBox = dialog->findChild<QCheckBox *>("goer_" + userId);
    ASSERT_NE(annaBox, nullptr);
    ASSERT_NE(meBox, nullptr);
    EXPECT_TRUE(annaBox->isChecked());
    EXPECT_FALSE(meBox->isChecked());
    EXPECT_EQ(annaBox->text(), "Nagy Anna");
    meBox->setChecked(true);
    auto *confirm = dialog->findChild<QPushButton *>("confirmButton");
    // Anna and the current user make 2. The stored id of the goer who left is not counted, and it
    // is also gone from the list stored on confirming.
    EXPECT_EQ(confirm->text(), "Feladatok (2)");
    confirm->click();
    // The opened file marks the end of the step: the stored choice and the to-dos are checked
    // right after it without another wait.
    ASSERT_TRUE(spinUntil([&] { return opener.opened.size() == 1; }));
    EXPECT_EQ(AppPaths::settings()->value(RecceExport::goersKey(r)).toStringList(),
              (QStringList{anna, userId}));
    // Two goers on two dated days make four rows. Day 2 is skipped but the numbering is not closed
    // up, so 9 March is still "3. nap". In SQL false sorts before true, so `assigned_to = $2` puts
    // Anna before the current user whatever their ids are.
    EXPECT_EQ(sqlValue("select string_agg(concat_ws('|', assigned_to, datum, cim, sorrend), ',' "
                       "order by datum, assigned_to = $2) from public.todos where recce_id = $1",
                       {r, userId}),
              QStringList({anna + "|2026-03-05|Reccézés: recce — 1. nap|0",
                           userId + "|2026-03-05|Reccézés: recce — 1. nap|0",
                           anna + "|2026-03-09|Reccézés: recce — 3. nap|0",
                           userId + "|2026-03-09|Reccézés: recce — 3. nap|0"})
                  .join(','));
    // The calendar file, read back: one event per new to-do.
    const QString ics = opener.opened.first();
    EXPECT_EQ(QFileInfo(ics).fileName(), "kestrova_recce_naptar.ics");
    QFile f(ics);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Two people on two days give four events, two of them on 9 March. DTSTART with VALUE=DATE
    // makes them all-day events, and the summary is checked together with the CRLF that ends a
    // line in an iCalendar file.
    EXPECT_EQ(text.count("BEGIN:VEVENT"), 4);
    EXPECT_EQ(text.count("DTSTART;VALUE=DATE:20260309"), 2);
    EXPECT_TRUE(text.contains("SUMMARY:Reccézés: recce — 3. nap\r\n"));

    // Again with Anna already on both days and nobody new: nothing made, no file written.
    QFile::remove(ics);
    // The task is kept and awaited here: when nothing is made, neither a file nor a row appears
    // that the test could wait for.
    QCoro::Task<> again = RecceExport::pickRecceGoers(p, team, &host);
    dialog = waitDialog("recceGoersDialog");
    ASSERT_NE(dialog, nullptr);
    // The run before stored the current user, so this box starts ticked. Unticking it does not
    // delete the to-dos that person already has; the count stays 4.
    dialog->findChild<QCheckBox *>("goer_" + userId)->setChecked(false);
    click(dialog, "confirmButton");
    runTask(std::move(again));  // the whole step has ended
    EXPECT_FALSE(QFile::exists(ics));
    EXPECT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(count("todos", "recce_id = $1", {r}), 4);

    // Nobody ticked: an empty selection is stored and nothing is made.
    runReported(RecceExport::pickRecceGoers(p, team, &host));
    // The run before stored Anna alone, so unticking her leaves nobody and the button counts 0.
    dialog = waitDialog("recceGoersDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QCheckBox *>("goer_" + anna)->setChecked(false);
    EXPECT_EQ(dialog->findChild<QPushButton *>("confirmButton")->text(), "Feladatok (0)");
    click(dialog, "confirmButton");
    spinUntil([] { return openDialog("recceGoersDialog") == nullptr; });
    QStringList stored;
    // The choice may be written after the dialog has closed, so it is read again until it is
    // empty. Empty entries are taken out first, so that a list that comes back as one empty string
    // counts as empty too.
    EXPECT_TRUE(spinUntil([&] {
        stored = AppPaths::settings()->value(RecceExport::goersKey(r)).toStringList();
        stored.removeAll(QString());
        return stored.isEmpty();
    })) << stored.join(',').toStdString();
    EXPECT_EQ(count("todos", "recce_id = $1", {r}), 4);

    // "Kihagyom" leaves the memory alone.
    AppPaths::saveSetting(RecceExport::goersKey(r), QStringList{anna});
    runReported(RecceExport::pickRecceGoers(p, team, &host));
    dialog = waitDialog("recceGoersDialog");
    ASSERT_NE(dialog, nullptr);
    // A box is changed before skipping, so the unchanged setting shows that the change was thrown
    // away and not merely that there was nothing to store.
    dialog->findChild<QCheckBox *>("goer_" + userId)->setChecked(true);
    click(dialog, "skipButton");
    spinUntil([] { return openDialog("recceGoersDialog") == nullptr; });
    EXPECT_EQ(AppPaths::settings()->value(RecceExport::goersKey(r)).toStringList(), QStringList{anna});
}

// A plan of two pages, "first" and "second".
QByteArray twoPagePdf() {
    // An empty result means that the written file could not be read, so callers assert that it is
    // not empty.
    QPrinter writer(QPrinter::HighResolution);
    writer.setOutputFormat(QPrinter::PdfFormat);
    const QString source = QDir(AppPaths::homeOverride()).filePath("two.pdf");
    writer.setOutputFileName(source);
    {
        // The painter sits in a block of its own because the PDF is finished when painting ends;
        // read before that, the file would be incomplete.
        QPainter p(&writer);
        p.drawText(100, 100, "first");
        writer.newPage();
        p.drawText(100, 100, "second");
    }
    QFile sf(source);
    if (!sf.open(QIODevice::ReadOnly)) return {};
    return sf.readAll();
}

// Page `index` of `pdf` as the PDF library draws it at the preview's resolution on white paper,
// smoothly scaled to `width` points at the pixel ratio `ratio`.
QImage pageAsShown(const QByteArray &pdf, int index, int width, qreal ratio) {
    // QBuffer wants a byte array it may change, hence the copy. Both are declared before the
    // document, which reads from the open buffer while it renders, so they outlive it.
    QByteArray copy = pdf;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    // A page's size is given in points of 1/72 inch; multiplying by kDpi / 72 turns it into pixels
    // at the preview's resolution.
    const QImage drawn =
        doc.render(index, (doc.pagePointSize(index) * PdfPreviewDialog::kDpi / 72.0).toSize());
    // The page may be rendered with a transparent ground, so it is painted onto an opaque white
    // picture. The painter there is a temporary and has ended before `paper` is read.
    QImage paper(drawn.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, drawn);
    // Scaled in device pixels: a width of 560 at a ratio of 2 gives 1120 pixels, which the ratio
    // set below turns back into 560 points. The way through QPixmap matters as well, because
    // QImage compares as equal only if the formats match, and the other side comes from a label's
    // pixmap.
    QImage expected = QPixmap::fromImage(paper)
                          .scaledToWidth(qRound(width * ratio), Qt::SmoothTransformation)
                          .toImage();
    expected.setDevicePixelRatio(ratio);
    return expected;
}

TEST_F(RecceExportTest, ThePreviewZoomsSavesOnceAndReportsAfterItCloses) {
    QWidget host;
    host.resize(900, 700);
    host.show();
    // A document that is no PDF: the failure text, with the toolbar still usable.
    auto *broken = previewSavingNothing("not a pdf", host);
    broken->open();
    // pagesReady() also becomes true when the drawing fails, so this wait ends for a broken
    // document too.
    ASSERT_TRUE(spinUntil([&] { return broken->pagesReady(); }));
    EXPECT_TRUE(broken->findChild<QLabel *>("renderFailed")->isVisible());
    EXPECT_EQ(broken->findChild<QLabel *>("renderFailed")->text(), "Mentés sikertelen: render");
    EXPECT_TRUE(broken->findChild<QPushButton *>("saveButton")->isEnabled());
    EXPECT_EQ(broken->windowTitle(), "Kert_v1.pdf");
    broken->close();

    // A real two-page plan: the zoom limits.
    const QByteArray pdf = twoPagePdf();
    ASSERT_FALSE(pdf.isEmpty());

    // A save that waits until the test lets it go.
    bool release = false;
    int runs = 0;
    // The save refers to locals of this test, so it must end before they go; the wait for the
    // message further down sees to that. Sleeping inside the coroutine leaves the event loop
    // running, which lets the test go on clicking meanwhile.
    auto *preview = new PdfPreviewDialog(pdf, "Kert_v1", [&]() -> QCoro::Task<PdfSaveOutcome> {
        ++runs;
        while (!release) co_await QCoro::sleepFor(20ms);
        co_return PdfSaveOutcome{QStringLiteral("/d/Kert_v1.pdf"), false, true};
    }, &host, &host);
    preview->open();
    ASSERT_TRUE(spinUntil([&] { return preview->pagesReady(); }));
    EXPECT_EQ(preview->pageCount(), 2);
    auto *label = preview->findChild<QLabel *>("zoomText");
    auto *out = preview->findChild<QToolButton *>("zoomOutButton");
    auto *in = preview->findChild<QToolButton *>("zoomInButton");
    EXPECT_EQ(label->text(), "100%");
    out->click();
    EXPECT_EQ(label->text(), "75%");
    out->click();
    EXPECT_EQ(label->text(), "50%");
    EXPECT_FALSE(out->isEnabled());
    // Twelve steps from 50% would reach 350%. The zoom stops at 300%, where the zoom-in button
    // goes off just as the zoom-out button did at 50%.
    for (int i = 0; i < 12; ++i) preview->zoom(0.25);
    EXPECT_EQ(label->text(), "300%");
    EXPECT_FALSE(in->isEnabled());
    EXPECT_TRUE(out->isEnabled());
    // 300% of the page's base width of 560.
    EXPECT_EQ(preview->findChildren<QLabel *>("pagePicture").first()->width(), 1680);

    // During a save the button is disabled, so a second save cannot start.
    auto *save = preview->findChild<QPushButton *>("saveButton");
    save->click();
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    EXPECT_FALSE(save->isEnabled());
    // A click on a disabled button does nothing; `runs` is still 1 at the end.
    save->click();
    // Closed during the save: the save ends and its message shows over the host.
    preview->close();
    // Let go only after the dialog has closed, so the message has to find its place over the host.
    release = true;
    ASSERT_TRUE(spinUntil([&] { return !snackText(&host).isEmpty(); }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(snackText(&host), "Mentés: /d/Kert_v1.pdf · a kontakt-hívások felkerültek a Todo-ra");

    // Printing draws every page; sharing writes "<name>.pdf" and opens it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString printed = QDir(AppPaths::homeOverride()).filePath("printed.pdf");
    printer.setOutputFileName(printed);
    ASSERT_TRUE(PdfPreviewDialog::printTo(pdf, printer));
    QFile pf(printed);
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf_tools::pageCount(pf.readAll()), 2);
    FileOpener opener;
    auto *again = previewSavingNothing(pdf, host);
    // The dialog is not even shown here. Sharing is done within the click, so the opened file is
    // checked without a wait.
    again->findChild<QToolButton *>("shareButton")->click();
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(QFileInfo(opener.opened.first()).fileName(), "Kert_v1.pdf");
    QFile shared(opener.opened.first());
    ASSERT_TRUE(shared.open(QIODevice::ReadOnly));
    EXPECT_EQ(shared.readAll(), pdf);
    again->close();
}

TEST_F(RecceExportTest, ThePreviewShowsTheFirstPageWhileTheRestAreStillBeingDrawn) {
    QWidget host;
    host.resize(900, 700);
    host.show();
    const QByteArray pdf = twoPagePdf();
    ASSERT_FALSE(pdf.isEmpty());
    // The drawing is held before the second page until the test lets it go.
    QSemaphore secondPage;
    // Atomic because the hook runs on the thread that draws, while the test reads the value on its
    // own.
    std::atomic<int> started{0};
    // Called with the page's index, from 0, before that page is drawn. The semaphore starts empty,
    // so the drawing thread stops at index 1. The hook is shared by all previews and has to be
    // taken out again at the end.
    PdfPreviewDialog::setBeforeDrawingPage([&](int page) {
        started = page + 1;
        if (page > 0) secondPage.acquire();
    });
    // Runs on a failed ASSERT as well. A drawing still held would make waitForDone wait for ever,
    // so it is released first; the hook is removed once no drawing can be using it. Declared after
    // the semaphore and the counter, the guard runs before they are destroyed. After a normal run
    // it adds a permit that nobody waits for.
    const auto unhold = qScopeGuard([&] {
        if (secondPage.available() == 0) secondPage.release();
        QThreadPool::globalInstance()->waitForDone();
        PdfPreviewDialog::setBeforeDrawingPage({});
    });
    auto *preview = previewSavingNothing(pdf, host);
    QList<int> shown;
    QObject::connect(preview, &PdfPreviewDialog::pageShown, [&](int index) { shown << index; });
    preview->open();
    ASSERT_TRUE(spinUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QList<int>{0});
    EXPECT_FALSE(preview->pagesReady());
    // pageCount() counts the pages shown so far, not those of the document, so it is 1 while the
    // second page is held.
    EXPECT_EQ(preview->pageCount(), 1);
    EXPECT_TRUE(preview->findChild<QWidget *>("pagesScroll")->isVisible());
    const QList<QLabel *> first = preview->findChildren<QLabel *>("pagePicture");
    ASSERT_EQ(first.size(), 1);
    // The width is in points, so it is the same at every pixel ratio, while the picture inside has
    // more pixels on a dense screen.
    EXPECT_EQ(first.first()->width(), PdfPreviewDialog::kPageWidth);
    // What it shows is the page as the PDF library draws it on white paper.
    EXPECT_EQ(first.first()->pixmap().toImage(),
              pageAsShown(pdf, 0, PdfPreviewDialog::kPageWidth, preview->devicePixelRatioF()));

    // Let go, the second page follows under the first.
    EXPECT_EQ(started.load(), 2);
    secondPage.release();
    ASSERT_TRUE(spinUntil([&] { return preview->pagesReady(); }));
    EXPECT_EQ(shown, (QList<int>{0, 1}));
    EXPECT_EQ(preview->pageCount(), 2);
    const QList<QLabel *> both = preview->findChildren<QLabel *>("pagePicture");
    ASSERT_EQ(both.size(), 2);
    // Laid out under the first once the layout has run.
    EXPECT_TRUE(spinUntil([&] { return both[1]->y() > both[0]->y() + both[0]->height(); }))
        << both[0]->y() << " " << both[1]->y();
    preview->close();
}

TEST_F(RecceExportTest, AZoomDrawsThePagesAgainAtTheirNewSize) {
    QWidget host;
    host.resize(900, 700);
    host.show();
    const QByteArray pdf = twoPagePdf();
    ASSERT_FALSE(pdf.isEmpty());
    // The drawing is held before the second page the first time it gets there.
    QSemaphore secondPage;
    // The zoom makes the pages be drawn again, and that run comes to the second page too.
    // exchange() holds just the first arrival; otherwise the later one would block with no permit
    // left for it.
    std::atomic<bool> held{false};
    PdfPreviewDialog::setBeforeDrawingPage([&](int page) {
        if (page > 0 && !held.exchange(true)) secondPage.acquire();
    });
    // As in the test before: let a held drawing go, wait for the pool, then remove the hook, all
    // before the semaphore and the flag are destroyed.
    const auto unhold = qScopeGuard([&] {
        if (secondPage.available() == 0) secondPage.release();
        QThreadPool::globalInstance()->waitForDone();
        PdfPreviewDialog::setBeforeDrawingPage({});
    });
    auto *preview = previewSavingNothing(pdf, host);
    int finished = 0;
    // Counts the completed drawings. A zoom in the middle of a drawing must not add one: the first
    // signal comes when both pages are ready at the new width.
    QObject::connect(preview, &PdfPreviewDialog::pagesFinished, [&] { ++finished; });
    preview->open();
    const qreal ratio = preview->devicePixelRatioF();
    ASSERT_TRUE(spinUntil([&] { return preview->pageCount() == 1; }));
    // Zoomed in while the second page is still to come: the first page takes its new width at
    // once; both end up drawn at it, the second page shown once.
    preview->zoom(0.25);
    const QList<QLabel *> first = preview->findChildren<QLabel *>("pagePicture");
    ASSERT_EQ(first.size(), 1);
    // 560 times 1.25 is 700. The label is resized before the new picture exists.
    EXPECT_EQ(first.first()->width(), 700);
    secondPage.release();
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    QList<QLabel *> pages = preview->findChildren<QLabel *>("pagePicture");
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(preview->pageCount(), 2);
    // Comparing the pictures as well as the widths shows that the pages were really drawn for 700
    // points, not just stretched from the picture made for 560.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pages[i]->width(), 700);
        EXPECT_EQ(pages[i]->pixmap().toImage(), pageAsShown(pdf, i, 700, ratio)) << i;
    }
    // Zoomed out after the drawing: drawn again at the smaller width.
    preview->zoom(-0.5);
    // From 125% down to 75%, which is 420. The labels found before the zoom are used again here: a
    // zoom gives them new pictures and does not replace them.
    EXPECT_EQ(pages[0]->width(), 420);
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }));
    EXPECT_EQ(preview->findChildren<QLabel *>("pagePicture").size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pages[i]->pixmap().toImage(), pageAsShown(pdf, i, 420, ratio)) << i;
    preview->close();
}

// Each page's shadow is the one a drop shadow effect on the page draws (blur 8, 2 px down,
// black at 70), at every zoom, though the column draws it from a picture made once per size.
TEST_F(RecceExportTest, ThePagesShadowIsTheDropShadowOfThePage) {
    QWidget host;
    host.resize(900, 700);
    host.show();
    const QByteArray pdf = twoPagePdf();
    ASSERT_FALSE(pdf.isEmpty());
    auto *preview = previewSavingNothing(pdf, host);
    int finished = 0;
    QObject::connect(preview, &PdfPreviewDialog::pagesFinished, [&] { ++finished; });
    preview->open();
    auto *canvas = preview->findChild<QWidget *>("pagesCanvas");
    ASSERT_NE(canvas, nullptr);
    // The number is also the count of completed drawings to wait for: the first round looks at
    // 100%, the second at 75%.
    for (const int zoomed : {1, 2}) {
        ASSERT_TRUE(spinUntil([&] { return finished == zoomed; }));
        const QList<QLabel *> pages = preview->findChildren<QLabel *>("pagePicture");
        ASSERT_EQ(pages.size(), 2);
        // The drawing can be finished before the layout has placed the second page, and the
        // geometry copied below has to be the final one.
        ASSERT_TRUE(spinUntil([&] { return pages[1]->y() > pages[0]->y() + pages[0]->height(); }));
        // The same pages on the same ground, each with the effect.
        QWidget reference;
        QPalette ground = reference.palette();
        // The ground's colour is taken from a pixel near the canvas's corner, outside the pages
        // and their shadows, so the two sides differ in nothing but how the shadow is made.
        ground.setColor(QPalette::Window, canvas->grab(QRect(2, 2, 1, 1)).toImage().pixelColor(0, 0));
        reference.setPalette(ground);
        reference.setAutoFillBackground(true);
        // With the same size and the same page positions, one rectangle cuts the same part out of
        // both widgets.
        reference.resize(canvas->size());
        for (QLabel *page : pages) {
            auto *copy = new QLabel(&reference);
            copy->setPixmap(page->pixmap());
            copy->setGeometry(page->geometry());
            auto *shadow = new QGraphicsDropShadowEffect(copy);
            shadow->setBlurRadius(8);
            shadow->setOffset(0, 2);
            shadow->setColor(QColor(0, 0, 0, 70));
            copy->setGraphicsEffect(shadow);
        }
        // A blur of 8 moved down by 2 reaches at most 10 pixels beyond the page, so a margin of 14
        // takes in the whole shadow and some plain ground around it.
        const QRect around = pages[0]->geometry().adjusted(-14, -14, 14, 14);
        EXPECT_EQ(canvas->grab(around).toImage().convertToFormat(QImage::Format_RGB32),
                  reference.grab(around).toImage().convertToFormat(QImage::Format_RGB32))
            << "zoom " << preview->zoomLevel();
        // Only the first round zooms; this starts the second drawing, which the next round waits
        // for.
        if (zoomed == 1) preview->zoom(-0.25);
    }
    preview->close();
}

TEST_F(RecceExportTest, PicturesOfThePreviewAndTheGoersDialog) {
    QPrinter writer(QPrinter::HighResolution);
    writer.setOutputFormat(QPrinter::PdfFormat);
    const QString source = QDir(AppPaths::homeOverride()).filePath("page.pdf");
    writer.setOutputFileName(source);
    {
        // The block ends the painter, which finishes the file before it is read.
        QPainter p(&writer);
        p.setFont(QFont(QStringLiteral("Sans"), 40));
        p.drawText(300, 600, "Recce plan");
    }
    QFile sf(source);
    ASSERT_TRUE(sf.open(QIODevice::ReadOnly));
    const QByteArray pdf = sf.readAll();
    auto &lb = LocalBackend::shared();
    lb.addMember(team, lb.createUser(lb.uniqueEmail("anna"), password, QStringLiteral("Nagy Anna Mária Terézia")));
    // Theme and language are set before the dialogs are built, so each picture shows a dialog made
    // for its own pair; `tag` keeps the four sets of files apart.
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            const QString tag = QStringLiteral("%1_%2").arg(QString::fromLatin1(lang), dark ? "dark" : "light");
            QWidget host;
            host.resize(1000, 800);
            host.show();
            auto *preview = new PdfPreviewDialog(
                pdf, "Nagyon_hosszu_projekt_nev_ami_nem_fer_el_2026-03-05_v12_day3",
                [] () -> QCoro::Task<PdfSaveOutcome> { co_return PdfSaveOutcome{}; }, &host, &host);
            preview->open();
            ASSERT_TRUE(spinUntil([&] { return preview->pagesReady(); }));
            preview->zoom(-0.25);
            // Gives the events that follow the zoom time to run before the picture is taken.
            spin(50ms);
            testing_support::savePng(preview, "recce_pdf_preview_" + tag);
            preview->close();
            // A new recce in each round means that no choice of goers is stored for it, so the
            // dialog looks the same every time. The plan carries its own language flag, which is
            // set to match the program's language.
            auto p = plan(recce(QStringLiteral("Kert")), {});
            p.hu = QLatin1String(lang) == QLatin1String("hu");
            runReported(RecceExport::pickRecceGoers(p, team, &host));
            QDialog *goers = waitDialog("recceGoersDialog");
            ASSERT_NE(goers, nullptr);
            spin(50ms);
            testing_support::savePng(goers, "recce_goers_" + tag);
            goers->close();
        }
    // TearDown() puts the language back but not the theme, so the light one is restored here.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace

#include "recce_export_test.moc"
