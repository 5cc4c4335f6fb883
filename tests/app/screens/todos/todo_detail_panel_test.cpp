// The to-do's sheet against the local backend: the pause before a save, closing and the program's
// flush, a new to-do created once however its runs race, what the first save of a new to-do
// carries, the columns a save sends (a title edit leaves the linked stops alone), subtasks,
// delete, the unsaved mark, the sheet opened from the tab, and a picture in both themes.
#include <QComboBox>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_detail_panel.h"
#include "screens/todos/todo_screen.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using namespace recce_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// The tests drive a DetailPanel through its widgets and setters, then judge the outcome with SQL
// that goes past the client under test. open() builds the panel with the fixture's team, user,
// reporter and autosave. An edit stays in the sheet until the pause ends or until save(true),
// flush(), flushAll() or closing sends it, after which stored(), count() and dbRow() read the row.
// The pause is one static value for all panels, so SetUp lengthens it and TearDown puts it back.
// Where timing or failure matters, a TcpRelay between client and backend holds an answer or drops
// chosen requests.
class TodoDetailPanelTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(1000, 760);
        host->show();
        DetailPanel::saveDelayMs = 60'000;  // a pause no test waits out unless it says so
    }
    void TearDown() override {
        // The panel goes before the host it was given as its parent widget: a Qt parent deletes
        // its children, and the unique_ptr would then delete the panel a second time.
        panel.reset();
        host.reset();
        // The delay is static and outlives the fixture, so without this line later tests in the
        // same process would inherit the minute's wait.
        DetailPanel::saveDelayMs = 700;
        RecceTest::TearDown();
    }
    // Replaces the panel of an earlier call, which is destroyed once the new one is built.
    // References and child pointers taken from the earlier panel are dead after that. The client
    // is a parameter so that a test can pass one that goes through a relay.
    DetailPanel &open(backend::BackendClient &c, std::optional<Todo> todo,
                      std::optional<QDate> day = {}, QStringList categories = {}) {
        panel = std::make_unique<DetailPanel>(
            std::move(todo), QList<TeamPerson>{{userId, QStringLiteral("Kiss Anna")}}, userId, day,
            TodoService(c, &reporter), team, std::move(categories), host.get(), &reporter,
            &autosave);
        panel->show();
        return *panel;
    }
    // Reads the row afresh from the database at each call, so a comparison shows what was written
    // and not what the sheet still holds.
    Todo stored(qint64 id) const {
        return Todo::fromMap(dbRow(QStringLiteral("todos"), id));
    }
    // Counts exact titles within the fixture's team, so rows of other teams do not disturb it. The
    // number comes back as text, hence comparisons with "0" and "1".
    QString count(const QString &cim) const {
        return sqlValue("select count(*) from public.todos where cim = $1 and team_id = $2",
                        {cim, team});
    }
    qint64 idOf(const QString &cim) const {
        return sqlId("select id from public.todos where cim = $1 and team_id = $2", {cim, team});
    }
    qint64 todo(const QString &cim, const QString &extra = {}, const QVariant &recce = {},
                const QVariant &location = {}) {
        const qint64 id = sqlId(
            "insert into public.todos (team_id, project_id, cim, assigned_to, recce_id, "
            "location_id) values ($1, $2, $3, $4, $5, $6) returning id",
            {team, project, cim, userId, recce, location});
        if (!extra.isEmpty())
            sqlValue(QStringLiteral("update public.todos set %1 where id = $1 returning 1").arg(extra),
                     {id});
        return id;
    }
    // Typing, character by character, accents included (QTest's key clicks take ASCII only).
    static void type(QWidget *field, const QString &text) {
        // The text goes in at the cursor, so a second call carries on from the first: "Engedély"
        // and then " kérés" give "Engedély kérés". sendEvent() delivers before it returns, so no
        // timer can fire between two characters.
        field->setFocus();
        // The loop takes one UTF-16 unit at a time. Accented Hungarian letters are one unit each,
        // but a character beyond that range, such as an emoji, would arrive as two halves.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
        }
    }
    // Searches the current panel at each call, so after another open() it gives the new sheet's
    // field.
    QPlainTextEdit *title() const { return panel->findChild<QPlainTextEdit *>("todoTitleField"); }
    // The tab's sheet has closed and gone (its deletion is posted).
    static bool gone(QWidget &screen) {
        // Each try sends out the posted deletions itself, since ordinary event processing may
        // leave them waiting when no outer event loop is running. False means the sheet was still
        // there when the wait ran out.
        return spinUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !screen.findChild<DetailPanel *>("todoDetailPanel");
        });
    }

    // The reporter and the autosave are declared before the panel, which is given pointers to
    // both. Members are destroyed in reverse order, so the two outlive it.
    ErrorReporter reporter;
    Autosave autosave;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<DetailPanel> panel;
};

}  // namespace

TEST_F(TodoDetailPanelTest, SavesAfterThePauseOnClosingAndWhenTheProgramFlushes) {
    RequestLog log(*client);
    DetailPanel &p = open(*client, std::nullopt);
    // The open sheet itself is registered, not a change in it: the count is 1 before anything is
    // typed and falls to 0 on closing.
    EXPECT_EQ(autosave.count(), 1);
    type(title(), QStringLiteral("Engedély"));
    EXPECT_TRUE(p.pending());
    // A read sent after the typing comes back while the pause still runs: nothing was written.
    runTask(TodoService(*client).fetch(team));
    EXPECT_EQ(log.count("POST /rest/v1/todos"), 0);
    EXPECT_EQ(count("Engedély"), "0");

    // The pause ends: the to-do is created, once.
    DetailPanel::saveDelayMs = 20;
    // This typing takes up the new 20 ms delay in place of the minute begun by the first text. All
    // the characters are in before the event loop runs again, so the single POST carries the whole
    // title.
    type(title(), QStringLiteral(" kérés"));
    ASSERT_TRUE(spinUntil([&] { return p.id().has_value(); }));
    EXPECT_EQ(count("Engedély kérés"), "1");
    EXPECT_EQ(log.count("POST /rest/v1/todos"), 1);
    // isVisibleTo() asks whether the button would show along with its panel, so the answer does
    // not depend on the state of the windows above it.
    EXPECT_TRUE(p.findChild<QToolButton *>("todoDetailDelete")->isVisibleTo(&p));

    // The program's flush writes a change still waiting behind the pause.
    DetailPanel::saveDelayMs = 60'000;
    type(p.findChild<QLineEdit *>("todoContactField"), QStringLiteral("Béla"));
    runTask(autosave.flushAll());
    EXPECT_EQ(stored(*p.id()).kontakt, "Béla");

    // Closing right after a change saves it at once, and leaves the program's flush.
    type(p.findChild<QLineEdit *>("todoTimeField"), QStringLiteral("9:30"));
    const qint64 id = *p.id();
    p.findChild<QToolButton *>("todoDetailClose")->click();
    // Leaving the autosave happens within the click, while the write is still under way. That is
    // why the count is checked at once and the row is waited for.
    EXPECT_EQ(autosave.count(), 0);
    ASSERT_TRUE(spinUntil([&] { return stored(id).ido == "9:30"; }));
    EXPECT_FALSE(p.isVisible());
}

TEST_F(TodoDetailPanelTest, TheFirstSaveOfANewToDoCarriesStatusPriorityAndSubtasks) {
    DetailPanel &p = open(*client, std::nullopt);
    // There is no row yet for these values to go to, so the sheet has to hold them until the title
    // is set and one flush sends everything together.
    p.setStatus(QStringLiteral("doing"));
    p.setPrioritas(QStringLiteral("surgos"));
    p.addResz(QStringLiteral("Kulcs"));
    p.addResz(QStringLiteral("Parkolás"));
    // A new to-do opened from the tab starts out with the signed-in user as its assignee. The
    // empty choice must therefore reach the row as null and not be taken for "not chosen yet".
    p.setAssignee(std::nullopt);  // "Nincs gazdája" for a new to-do stays so
    title()->setPlainText(QStringLiteral("Új helyszín"));
    runTask(p.flush());
    ASSERT_TRUE(p.id());
    const Todo t = stored(*p.id());
    EXPECT_EQ(t.status, "doing");
    EXPECT_EQ(t.prioritas, "surgos");
    EXPECT_EQ(t.reszfeladatok,
              (QList<Reszfeladat>{{QStringLiteral("Kulcs"), false}, {QStringLiteral("Parkolás"), false}}));
    EXPECT_FALSE(t.assignedTo);
    EXPECT_FALSE(p.saves()->unsaved());
    EXPECT_TRUE(reporter.queue().isEmpty());
}

TEST_F(TodoDetailPanelTest, RacingRunsCreateOneRowAndStoreTheLastPayload) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    DetailPanel &p = open(*viaRelay, std::nullopt);
    // Only the answer is held; the insert itself reaches the backend. The row can thus exist while
    // the panel has no id for it, and a run that went by the missing id alone would insert a
    // second one.
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/todos"), TcpRelay::Hold::Reply);
    title()->setPlainText(QStringLiteral("Egy"));
    p.save(true);
    // Going on before the answer is held would let the first run finish, and the later runs would
    // then not overlap it.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // Two more runs while the insert's answer is held.
    title()->setPlainText(QStringLiteral("Kettő"));
    p.save(true);
    title()->setPlainText(QStringLiteral("Három"));
    type(p.findChild<QLineEdit *>("todoContactField"), QStringLiteral("06 30"));
    p.save(true);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !p.saves()->running(); }));
    // Counts every row of the team and not one title, so a duplicate stored as "Egy" or "Kettő"
    // would show up too.
    EXPECT_EQ(sqlValue("select count(*) from public.todos where team_id = $1", {team}), "1");
    ASSERT_TRUE(p.id());
    EXPECT_EQ(stored(*p.id()).cim, "Három");
    EXPECT_EQ(stored(*p.id()).kontakt, "06 30");
}

TEST_F(TodoDetailPanelTest, AFailedLookUpIsRepeatedNotTheInsert) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    DetailPanel &p = open(*viaRelay, std::nullopt);
    // The read before the insert passes; the one after it fails.
    bool inserted = false;
    // The relay asks this for each request. The POST sets the flag and passes, because it does not
    // start with GET; reads before it pass as the flag is still false, and reads after it are
    // dropped. So the row is stored but its id never arrives.
    relay.dropWhen = [&](const QByteArray &start) {
        if (start.startsWith("POST /rest/v1/todos")) inserted = true;
        return start.startsWith("GET /rest/v1/todos") && inserted;
    };
    title()->setPlainText(QStringLiteral("Fotók"));
    runTask(p.flush());
    // The sheet has no id although the row exists. It must count as unsaved, and the next save
    // must find that row and not add another.
    EXPECT_FALSE(p.id());
    EXPECT_EQ(count("Fotók"), "1");
    EXPECT_TRUE(p.saves()->unsaved());
    ASSERT_TRUE(spinUntil([&] { return p.findChild<QLabel *>("unsavedMark")->isVisibleTo(&p); }));
    EXPECT_EQ(p.findChild<QLabel *>("unsavedMark")->text(), kestrova::tr("Nincs mentve"));
    EXPECT_FALSE(reporter.queue().isEmpty());
    EXPECT_EQ(title()->toPlainText(), "Fotók");

    relay.dropWhen = nullptr;
    // The title changes before the retry, while the stored row is still called "Fotók". A look-up
    // by the field's present text would miss the row and lead to a second insert.
    title()->setPlainText(QStringLiteral("Fotók a bejáratról"));
    runTask(p.flush());
    ASSERT_TRUE(p.id());
    EXPECT_EQ(sqlValue("select count(*) from public.todos where team_id = $1", {team}), "1");
    EXPECT_EQ(stored(*p.id()).cim, "Fotók a bejáratról");
    EXPECT_FALSE(p.findChild<QLabel *>("unsavedMark")->isVisibleTo(&p));
}

TEST_F(TodoDetailPanelTest, TheColumnsASaveSends) {
    const qint64 id = todo(QStringLiteral("Régi cím"),
                           "ido = '9:00', kontakt = 'Béla', leiras = 'Jegyzet', datum = '2026-03-07'");
    DetailPanel &p = open(*client, stored(id), {}, {QStringLiteral("hivas")});
    // One edit, the column it should reach and the value expected there. A default QJsonValue is
    // JSON null, which differs from the undefined value of an absent key, so a cleared field has
    // to send its column and not leave it out.
    struct Case {
        const char *what;
        std::function<void()> change;
        const char *column;
        QJsonValue expected;
    };
    const QList<Case> cases{
        {"cleared time", [&] { p.findChild<QLineEdit *>("todoTimeField")->clear(); }, "ido", QJsonValue()},
        {"cleared contact", [&] { p.findChild<QLineEdit *>("todoContactField")->setText("  "); },
         "kontakt", QJsonValue()},
        {"cleared note", [&] { p.findChild<QPlainTextEdit *>("todoNoteField")->clear(); }, "leiras",
         QJsonValue()},
        {"category trimmed", [&] { p.setKategoria(QStringLiteral("  permits  ")); }, "kategoria",
         QStringLiteral("permits")},
        {"no date", [&] { p.setDatum(std::nullopt); }, "datum", QJsonValue()},
        {"title trimmed", [&] { title()->setPlainText(QStringLiteral("  Új cím ")); }, "cim",
         QStringLiteral("Új cím")},
    };
    // The cases share one sheet and one row and build on each other, so their order counts: the
    // title case leaves "Új cím", which the check after the loop expects.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // save(true) starts the write without the pause, and flush() is awaited so that the row is
        // read only after the write is through.
        p.save(true);
        runTask(p.flush());
        EXPECT_EQ(p.payload().value(QLatin1String(c.column)), c.expected);
        EXPECT_EQ(dbRow("todos", id).value(QLatin1String(c.column)), c.expected);
    }
    // Six of the eight columns appear in the cases above. A column added to or taken from what a
    // save sends has to change this number.
    EXPECT_EQ(p.payload().keys().size(), 8);

    // An empty title saves nothing; the stored title stays.
    RequestLog log(*client);
    // The log was started after the cases, so it stays empty only if a blank title causes no
    // request at all, not even a read.
    title()->setPlainText(QStringLiteral("   "));
    p.save(true);
    runTask(p.flush());
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(stored(id).cim, "Új cím");
}

TEST_F(TodoDetailPanelTest, ATitleEditLeavesTheLinkedStopsAndAStatusChangeReachesThem) {
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev) values ($1, "
                             "$2, 'Malom') returning id",
                             {team, project});
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev) values ($1, $2, "
                           "'Bejárás') returning id",
                           {team, project});
    const qint64 stop = sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                              "location_id) values ($1, 1, 0, 'Malom', $2) returning id",
                              {r, loc});
    // The to-do and the stop name the same recce and the same location, and this pair is their
    // link. Without either id a status change would have no stop to reach.
    const qint64 id = todo(QStringLiteral("Lebeszélni: Malom"), "status = 'open'", r, loc);
    DetailPanel &p = open(*client, stored(id));
    // Meanwhile the recce editor marks the stop as organised.
    sqlValue("update public.recce_stops set szervezes = 'done' where id = $1 returning 1", {stop});
    // The sheet still holds the status "open" it was opened with. If a title edit passed the
    // status on, the "done" just set on the stop would be overwritten.
    title()->setPlainText(QStringLiteral("Lebeszélni: Malom, hátsó kapu"));
    runTask(p.flush());
    EXPECT_EQ(stored(id).cim, "Lebeszélni: Malom, hátsó kapu");
    EXPECT_EQ(sqlValue("select szervezes from public.recce_stops where id = $1", {stop}), "done");

    p.findChild<QToolButton *>("statusSegment_doing")->click();
    runTask(p.flush());
    EXPECT_EQ(sqlValue("select szervezes from public.recce_stops where id = $1", {stop}), "doing");
    // Written once: the next title edit does not send it again.
    sqlValue("update public.recce_stops set szervezes = 'done' where id = $1 returning 1", {stop});
    title()->setPlainText(QStringLiteral("Lebeszélni"));
    runTask(p.flush());
    EXPECT_EQ(sqlValue("select szervezes from public.recce_stops where id = $1", {stop}), "done");
}

TEST_F(TodoDetailPanelTest, SubtasksDeleteAndAFailedSave) {
    const qint64 id = todo(QStringLiteral("Kulcsok"),
                           R"(reszfeladatok = '[{"s": "a", "k": true}, {"s": "b", "k": true}]')");
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    DetailPanel &p = open(*viaRelay, stored(id));
    auto *countLabel = p.findChild<QLabel *>("reszCount");
    EXPECT_EQ(countLabel->text(), "2/2");
    // Both subtasks start ticked, hence "2/2". This click unticks "a", the first box, and gives
    // "1/2". The label found before the click is read again after it, so a redraw has to keep that
    // same label.
    p.findChildren<QToolButton *>("reszCheck").first()->click();
    ASSERT_TRUE(spinUntil([&] { return countLabel->text() == "1/2"; }));
    runTask(p.flush());
    EXPECT_EQ(stored(id).reszfeladatok,
              (QList<Reszfeladat>{{QStringLiteral("a"), false}, {QStringLiteral("b"), true}}));
    auto *add = p.findChild<QLineEdit *>("newReszField");
    type(add, QStringLiteral("  c "));
    QTest::keyClick(add, Qt::Key_Return);
    EXPECT_TRUE(add->text().isEmpty());
    runTask(p.flush());
    EXPECT_EQ(stored(id).reszfeladatok.size(), 3);
    EXPECT_EQ(stored(id).reszfeladatok.last(), (Reszfeladat{QStringLiteral("c"), false}));

    // A refused save marks the sheet and is reported; a later one that lands clears the mark.
    relay.dropWhen = TcpRelay::startsWith("PATCH /rest/v1/todos");
    // Just the PATCH is dropped; reads still pass. The typed title stays in the sheet as an
    // unsaved change.
    title()->setPlainText(QStringLiteral("Kulcsok átvétele"));
    runTask(p.flush());
    EXPECT_TRUE(p.findChild<QLabel *>("unsavedMark")->isVisibleTo(&p));
    EXPECT_EQ(reporter.queue().size(), 1);
    relay.dropWhen = nullptr;
    type(p.findChild<QLineEdit *>("todoContactField"), QStringLiteral("Béla"));
    runTask(p.flush());
    EXPECT_FALSE(p.findChild<QLabel *>("unsavedMark")->isVisibleTo(&p));
    // The last edit touched the contact alone, yet the refused title is stored as well: a failed
    // save's changes have to go out with the next one.
    EXPECT_EQ(stored(id).cim, "Kulcsok átvétele");

    // A refused delete keeps the sheet open and is reported.
    relay.dropWhen = TcpRelay::startsWith("DELETE /rest/v1/todos");
    runTask(p.deleteTodo());
    EXPECT_TRUE(p.isVisible());
    // The queue still holds the report of the refused save, so the refused delete makes two.
    EXPECT_EQ(reporter.queue().size(), 2);
    relay.dropWhen = nullptr;
    runTask(p.deleteTodo());
    EXPECT_FALSE(p.isVisible());
    EXPECT_EQ(sqlValue("select count(*) from public.todos where id = $1", {id}), "0");

    // A new to-do has nothing to delete.
    DetailPanel &fresh = open(*client, std::nullopt);
    // open() has replaced the earlier panel, so p must not be used from here on.
    EXPECT_FALSE(fresh.findChild<QToolButton *>("todoDetailDelete")->isVisibleTo(&fresh));
}

TEST_F(TodoDetailPanelTest, TheTabOpensANewToDoOnTheCalendarsDayOrUndated) {
    const auto store = AppPaths::settings();
    store->setValue(QStringLiteral("todo_view"), QStringLiteral("cal"));
    AppPaths::commitSettings(*store);
    DetailPanel::saveDelayMs = 20;
    // The tab reads its stored view when it is built, so "cal" had to be committed before this
    // line.
    auto screen = std::make_unique<TodoScreen>(*client, &reporter, nullptr, &autosave);
    screen->resize(1000, 700);
    screen->show();
    ASSERT_TRUE(spinUntil([&] { return !screen->loading(); }));
    screen->findChild<QToolButton *>("todoNew")->click();
    auto *sheet = screen->findChild<DetailPanel *>("todoDetailPanel");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->datum(), QDate::currentDate());
    EXPECT_EQ(sheet->assignee(), userId);
    type(sheet->findChild<QPlainTextEdit *>("todoTitleField"), QStringLiteral("Naptári"));
    sheet->reject();  // as a click on the barrier does
    // Closed and written, the tab reloads and shows it.
    ASSERT_TRUE(spinUntil([&] {
        // The first to-do with this title decides, date included: a row that came back undated or
        // on another day keeps the wait going until it fails.
        for (const Todo &t : screen->todos())
            if (t.cim == "Naptári") return t.datum && t.datum->date() == QDate::currentDate();
        return false;
    }));
    // The old sheet has to be gone before the next one is opened, or findChild() could return the
    // closing sheet and the checks would read its date.
    ASSERT_TRUE(gone(*screen));

    screen->setView(QStringLiteral("list"));
    screen->openDetail(std::nullopt);
    sheet = screen->findChild<DetailPanel *>("todoDetailPanel");
    ASSERT_TRUE(sheet);
    // The list view has no chosen day to hand over, so the same action that gave today's date in
    // the calendar gives none here.
    EXPECT_FALSE(sheet->datum());
    EXPECT_EQ(sheet->assignee(), userId);
    sheet->reject();
    ASSERT_TRUE(gone(*screen));

    // Without a current team nothing opens.
    currentTeam().set(std::nullopt);
    screen->openDetail(std::nullopt);
    EXPECT_FALSE(screen->findChild<DetailPanel *>("todoDetailPanel"));
    screen.reset();
}

TEST_F(TodoDetailPanelTest, PanelPicture) {
    signin_test::applyTheme();
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    const qint64 id = todo(
        QStringLiteral("Engedély a Gozsdu-udvarra"),
        R"(status = 'doing', kategoria = 'hivas', prioritas = 'surgos', datum = '2026-03-07', ido = '9:30', kontakt = '+36 30 123 4567', leiras = 'A kapus reggel 8-tól van bent.', reszfeladatok = '[{"s": "Kérvény beadva", "k": true}, {"s": "Díj befizetve", "k": false}, {"s": "Engedély átvéve", "k": false}]')");
    // Each round applies its theme before building a fresh sheet, so colours picked during
    // construction belong to that theme too.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        DetailPanel &p = open(*client, stored(id), {}, {QStringLiteral("hivas"), QStringLiteral("recce")});
        // Sets the sheet against the right edge of the 1000 pixel wide host, over its full height.
        p.setGeometry(host->width() - DetailPanel::kWidth, 0, DetailPanel::kWidth, host->height());
        const QString path = testing_support::savePng(
            &p, dark ? QStringLiteral("todo_detail_dark") : QStringLiteral("todo_detail_light"));
        // The picture is read back from disk, so a null image means that no readable file was
        // written.
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // The selected priority pill is bordered in its colour.
        auto *pill = p.findChild<QToolButton *>("priority_surgos");
        const QImage grab = pill->grab().toImage();
        const QColor red = todoPriority(QStringLiteral("surgos"))->color;
        bool seen = false;
        for (int x = 0; x < grab.width() && !seen; ++x)
            for (int y = 0; y < grab.height() && !seen; ++y) {
                // The three channel differences are added up and must stay below 24, which allows
                // for smoothed edges: 7 off in each channel makes 21 and passes, 8 in each makes
                // 24 and does not. One such pixel is enough.
                const QColor c = grab.pixelColor(x, y);
                seen = std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) +
                           std::abs(c.blue() - red.blue()) < 24;
            }
        EXPECT_TRUE(seen);
        panel.reset();
    }
    // Theme and language belong to the whole process, so both are put back for the tests that
    // follow.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(lang);
}
