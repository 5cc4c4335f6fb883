// The stop card against the local backend: the visiting minutes (debounce, Enter, what is read,
// autosave, closing), new inputs, the address text, the colours, the day menu, the organising
// dot with the linked to-dos, the fill and notes switches, delete with its undo, and pictures.
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_stops_section.h"
#include "screens/recce/stop_row.h"
#include "services/frame/undo_service.h"
#include "services/recce/recce_service.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"
#include "support/kept_lists.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;
using testing_support::spinPastTimers;

namespace {

class StopRowTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
    }
    void TearDown() override {
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        RecceScreenTest::TearDown();
    }
    std::unique_ptr<RecceEditor> openReady(qint64 id, int width = 1000) {
        auto editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(width, 900);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        const int runs = editor->state().stops.isEmpty() ? 0 : 1;
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount == runs && !editor->state().recalcRunning;
        }));
        return editor;
    }
    qint64 at(qint64 recceId, int nap, int sorrend, const QString &nev,
              const QVariant &locationId = {}) {
        return sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                     "location_id) values ($1, $2, $3, $4, $5::bigint) returning id",
                     {recceId, nap, sorrend, nev, locationId});
    }
    QString lang_;
    testing_support::OutsideServices outside;
};

TEST_F(StopRowTest, VisitMinutesAreWrittenAfterAPauseOnEnterByAutosaveAndOnClose) {
    const qint64 r = recce("Percek", "2025-03-07");
    const qint64 id = at(r, 1, 0, "A");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    StopRow *row = editor->stopsSection()->rowFor(id);
    QLineEdit *field = row->visitField();
    auto visit = [&] { return column("recce_stops", id, "visit_perc"); };
    // Past the pause of an edit and a request after what it would send: a second write and its
    // recalculation would have started by then.
    auto pastAPause = [&] {
        ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(StopRow::kVisitPauseMs)));
        runTask(RecceService(*client).fetchRecce(r));
        ASSERT_TRUE(spinUntil([&] { return !s.recalcRunning; }));
    };
    auto typeAnew = [&](const QString &text) {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    };
    // "1" then "5" within the pause: one write of 15, then nothing more. No event runs while
    // the 300 ms pass, so the pause cannot end before the "5" however slow the machine is.
    int runs = s.recalcCount;
    typeAnew("1");
    QThread::msleep(300);
    QTest::keyClicks(field, "5");
    EXPECT_EQ(visit(), "<null>");
    ASSERT_TRUE(spinUntil([&] { return visit() == "15"; }));
    ASSERT_TRUE(spinUntil([&] { return s.recalcCount == runs + 1 && !s.recalcRunning; }));
    pastAPause();
    EXPECT_EQ(s.recalcCount, runs + 1);
    // Enter writes at once and drops the focus; the cancelled timer writes nothing more.
    runs = s.recalcCount;
    typeAnew("25");
    EXPECT_TRUE(row->visitPending());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(row->visitPending());
    EXPECT_FALSE(field->hasFocus());
    ASSERT_TRUE(spinUntil([&] { return visit() == "25"; }));
    ASSERT_TRUE(spinUntil([&] { return s.recalcCount == runs + 1 && !s.recalcRunning; }));
    pastAPause();
    EXPECT_EQ(s.recalcCount, runs + 1);
    // What is read: nothing, a word and a fraction give null; blanks around a number are fine.
    const struct {
        const char *typed, *stored;
    } rows[] = {{"", "<null>"}, {" 20 ", "20"}, {"abc", "<null>"}, {"40", "40"}, {"12.5", "<null>"}};
    // Each of these writes, and the "40" below, asks for one recalculation once its answer is in,
    // which can be after the row is seen in the database.
    runs = s.recalcCount;
    for (const auto &c : rows) {
        typeAnew(QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_TRUE(spinUntil([&] { return visit() == c.stored; })) << c.typed;
    }
    // A negative number is refused: the field shows the stored minutes again.
    typeAnew("40");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return visit() == "40" && row->stop().visitPerc == 40; }));
    ASSERT_TRUE(spinUntil([&] { return s.recalcCount == runs + 6 && !s.recalcRunning; }));
    typeAnew("-5");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "40");
    // An autosave flush writes a pending edit, and nothing without one.
    runs = s.recalcCount;
    typeAnew("33");
    runTask(autosave.flushAll());
    ASSERT_TRUE(spinUntil([&] { return visit() == "33"; }));
    EXPECT_FALSE(row->visitPending());
    ASSERT_TRUE(spinUntil([&] { return s.recalcCount == runs + 1 && !s.recalcRunning; }));
    const int after = s.recalcCount;
    runTask(autosave.flushAll());
    pastAPause();
    EXPECT_EQ(s.recalcCount, after);
    // Closing the editor with an edit pending writes it.
    typeAnew("44");
    editor.reset();
    EXPECT_TRUE(spinUntil([&] { return visit() == "44"; }));
}

TEST_F(StopRowTest, NewInputsTheAddressTextAndTheColours) {
    const qint64 r = recce("Bemenetek", "2025-03-07");
    const qint64 a = at(r, 1, 0, "A");
    const qint64 b = at(r, 1, 1, "B");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    StopRow *row = editor->stopsSection()->rowFor(a);
    // A reload with the same minutes keeps what was typed; a changed value replaces it.
    row->visitField()->setText("77");
    runTask(s.load());
    EXPECT_EQ(row->visitField()->text(), "77");
    sqlValue("update public.recce_stops set visit_perc = 50 where id = $1", {a});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    runTask(s.load());
    EXPECT_EQ(row->visitField()->text(), "50");
    // After a drag the same card shows the same stop.
    runTask(s.moveStopTo(a, 1, 2));
    EXPECT_EQ(editor->stopsSection()->rowFor(a), row);
    EXPECT_EQ(row->stop().id, a);
    EXPECT_EQ(s.stops[0].id, b);

    RecceStop stop(1, 0, QStringLiteral("x"));
    stop.cim = QStringLiteral("  ");
    stop.lat = 47.5;
    stop.lng = 19.04;
    EXPECT_EQ(StopRow::cimSzoveg(stop), "47.50000, 19.04000");
    stop.lng.reset();
    EXPECT_EQ(StopRow::cimSzoveg(stop), std::nullopt);
    stop.cim = QStringLiteral(" Fő tér ");
    EXPECT_EQ(StopRow::cimSzoveg(stop), "Fő tér");

    EXPECT_EQ(StopRow::darken(StopRow::hexToColor("#D9D9D9")), QColor("#B2B2B2"));
    EXPECT_EQ(StopRow::hexToColor("#80102030"), QColor(0x10, 0x20, 0x30, 0x80));
    EXPECT_EQ(StopRow::hexToColor("zz"), QColor("#D9D9D9"));
    EXPECT_EQ(StopRow::hexToColor("#12345"), QColor("#D9D9D9"));
    for (const char *hex : {"#D9D9D9", "#336699", "#80102030", "zz"})
        EXPECT_EQ(RecceEditorState::darkenHex(hex),
                  StopRow::darken(StopRow::hexToColor(QString::fromLatin1(hex))))
            << hex;
}

TEST_F(StopRowTest, TheDayMenuTheOrganisingDotAndTheFreeEntrysSwitches) {
    const QString twoDays = "[\"2025-03-07\",\"2025-03-08\"]";
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, datum, napok) "
                           "values ($1, $2, 'Menü', '2025-03-07', $3::jsonb) returning id",
                           {team, project, twoDays});
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev) values "
                             "($1, $2, 'Ház') returning id",
                             {team, project});
    const qint64 pool = at(r, 3, 5, "Ház", loc);
    const qint64 free = at(r, 1, 0, "");
    const qint64 todo = sqlId("insert into public.todos (team_id, project_id, recce_id, "
                              "location_id, status) values ($1, $2, $3, $4, 'open') returning id",
                              {team, project, r, loc});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    StopRow *poolRow = editor->stopsSection()->rowFor(pool);
    StopRow *freeRow = editor->stopsSection()->rowFor(free);
    // Days 1-3 and "Új nap" (4) for a stop on day 3 of a recce of two listed days.
    EXPECT_EQ(poolRow->dayMenuDays(), (QList<int>{1, 2, 3, 4}));
    RequestLog log(*client);
    runTask(s.setDay(poolRow->stop(), 3));
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 0);
    runTask(s.setDay(poolRow->stop(), 4));
    EXPECT_EQ(column("recce_stops", pool, "nap"), "4");
    EXPECT_EQ(column("recce_stops", pool, "sorrend"), "6");
    EXPECT_EQ(s.napokSzama(), 4);

    // The dot: none -> doing with the linked to-do following; done -> none.
    runTask(s.cycleSzervezes(poolRow->stop()));
    EXPECT_EQ(column("recce_stops", pool, "szervezes"), "doing");
    EXPECT_EQ(column("todos", todo, "status"), "doing");
    EXPECT_EQ(poolRow->findChild<QToolButton *>("szervezesDot")->property("szervezes"), "doing");
    sqlValue("update public.recce_stops set szervezes = 'done' where id = $1", {pool});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    runTask(s.load());
    runTask(s.cycleSzervezes(poolRow->stop()));
    EXPECT_EQ(column("recce_stops", pool, "szervezes"), "none");
    // A failing to-do update is ignored and the reload runs.
    sqlValue("create or replace function public.kv_test_refuse_todo() returns trigger language "
             "plpgsql as $$ begin raise exception 'todos locked'; end $$");
    sqlValue("create trigger kv_test_refuse_todo before update on public.todos for each row "
             "execute function public.kv_test_refuse_todo()");
    runTask(s.cycleSzervezes(poolRow->stop()));
    sqlValue("drop trigger kv_test_refuse_todo on public.todos");
    sqlValue("drop function public.kv_test_refuse_todo()");
    EXPECT_EQ(column("recce_stops", pool, "szervezes"), "doing");
    EXPECT_EQ(poolRow->stop().szervezes, "doing");  // read again
    EXPECT_EQ(column("todos", todo, "status"), "open");  // the to-do update was refused

    // Only the free entry has the switches and "Jelenetek"; the pool stop warns of its set name.
    EXPECT_TRUE(freeRow->findChild<QWidget *>("styleButtons")->isVisibleTo(freeRow));
    EXPECT_FALSE(poolRow->findChild<QWidget *>("styleButtons")->isVisibleTo(poolRow));
    EXPECT_EQ(freeRow->findChild<QLabel *>("stopScene")->property("fullText"), "Jelenetek");
    EXPECT_EQ(poolRow->findChild<QLabel *>("stopScene")->property("fullText"), "Set neve (kötelező)");
    EXPECT_EQ(freeRow->findChild<QLabel *>("stopName")->property("fullText"),
              "Szabad bejegyzés (pl. kávészünet)");
    const struct {
        std::optional<QString> key;
        const char *szines, *szinHex;
    } fills[] = {{QStringLiteral("darker"), "true", "darker"},
                 {QStringLiteral("none"), "false", "<null>"},
                 {std::nullopt, "true", "<null>"}};
    for (const auto &f : fills) {
        runTask(s.setStopFill(freeRow->stop(), f.key));
        EXPECT_EQ(column("recce_stops", free, "szines"), f.szines);
        EXPECT_EQ(column("recce_stops", free, "szin_hex"), f.szinHex);
        EXPECT_EQ(StopRow::fillKey(freeRow->stop()), f.key.value_or("default"));
    }
    runTask(s.setStopFill(freeRow->stop(), QStringLiteral("darker")));
    EXPECT_EQ(freeRow->findChild<QToolButton *>("fillSwitch")->property("fill"), "#b2b2b2");
    runTask(s.setStopNotesRow(freeRow->stop(), true));
    EXPECT_EQ(column("recce_stops", free, "iro_sor"), "true");
    EXPECT_TRUE(freeRow->findChild<QToolButton *>("notesRowSwitch")->property("active").toBool());
    // The fill dialog frames the present choice and gives the clicked key.
    QCoro::Task<> pick = freeRow->pickFillColor();
    QDialog *dialog = waitDialog("fillDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QToolButton *>("swatch_darker")->property("present").toBool());
    EXPECT_FALSE(dialog->findChild<QToolButton *>("swatch_default")->property("present").toBool());
    testing_support::savePng(dialog, "recce_stop_fill_dialog");
    dialog->findChild<QToolButton *>("swatch_none")->click();
    runTask(std::move(pick));
    ASSERT_TRUE(spinUntil([&] { return column("recce_stops", free, "szines") == "false"; }));
}

TEST_F(StopRowTest, OneClickDeletesAStopAndTheUndoBringsItBackWithItsColumns) {
    // A pool stop marked "done", every column filled (the names as its location gives them, so
    // the editor's pool sync leaves them as they are).
    const qint64 r = recce("Törlés", "2025-03-07");
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, set_nev, "
                             "pontos_cim) values ($1, $2, 'Malom', 'Udvar', 'Pest') returning id",
                             {team, project});
    const qint64 id = sqlId("insert into public.recce_stops (recce_id, location_id, nap, sorrend, "
                            "megnevezes, jelenet, cim, ido, lat, lng, visit_perc, kep_url, "
                            "iro_sor, szines, szin_hex, szervezes, fix_nap, fix_ido, travel_perc, "
                            "travel_km, travel_manual) values ($1, $2, 1, 3, 'Malom', 'Udvar', "
                            "'Pest', '9:00-9:30', 47.5, 19.05, 30, 'https://img/k.jpg', true, "
                            "false, 'darker', 'done', 1, '9:00', 12, 4.5, true) returning id",
                            {r, loc});
    // Every column but the id and the creation time, which a restored row gets anew.
    auto columnsOf = [](qint64 stopId) {
        return sqlValue("select (to_jsonb(s) - 'id' - 'created_at')::text from "
                        "public.recce_stops s where id = $1",
                        {stopId});
    };
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    ASSERT_TRUE(spinUntil([&] { return !s.recalcRunning && !s.busy; }));
    // As stored when the stop is deleted (the editor's recalculation may have retimed it).
    const QString before = columnsOf(id);
    EXPECT_TRUE(before.contains("\"szervezes\": \"done\"")) << before.toStdString();
    StopRow *row = editor->stopsSection()->rowFor(id);
    const int undos = UndoService::instance().undoCount();
    row->findChild<QToolButton *>("deleteStopButton")->click();
    ASSERT_TRUE(spinUntil([&] { return count("recce_stops", "recce_id = $1", {r}) == 0; }));
    ASSERT_TRUE(spinUntil([&] { return s.stops.isEmpty(); }));
    EXPECT_EQ(UndoService::instance().undoCount(), undos + 1);
    EXPECT_EQ(runTask(UndoService::instance().undo()), "Megálló törlése");
    ASSERT_EQ(count("recce_stops", "recce_id = $1", {r}), 1);
    const qint64 back = sqlId("select id from public.recce_stops where recce_id = $1", {r});
    EXPECT_EQ(columnsOf(back), before);
    ASSERT_TRUE(spinUntil([&] { return s.stops.size() == 1; }));
    // And the redo deletes it again.
    runTask(UndoService::instance().redo());
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {r}), 0);
}

TEST_F(StopRowTest, PicturesOfPoolAndFreeCardsInBothThemes) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const qint64 r = recce(dark ? "Kártyák sötét" : "Kártyák", "2025-03-07");
        const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, kodnev, "
                                 "set_nev, pontos_cim, kep_url, kepek) values ($1, $2, 'Ház', "
                                 "'Régi malom', 'Udvar', 'Szentendre, Malom u. 2.', "
                                 "'https://img/a.jpg', '{https://img/a.jpg,https://img/b.jpg}') "
                                 "returning id",
                                 {team, project});
        const qint64 pool = at(r, 1, 0, "Régi malom", loc);
        sqlValue("update public.recce_stops set szervezes = 'done', visit_perc = 40, fix_ido = "
                 "'9:30', cim = 'Szentendre, Malom u. 2.' where id = $1",
                 {pool});
        const qint64 free = at(r, 1, 1, "Kávészünet");
        sqlValue("update public.recce_stops set szervezes = 'doing', iro_sor = true, szin_hex = "
                 "'darker' where id = $1",
                 {free});
        const qint64 bare = at(r, 1, 2, "");
        const qint64 noSet = at(r, 1, 3, "Gyár", sqlId("insert into public.locations (team_id, "
                                                       "project_id, nev) values ($1, $2, 'Gyár') "
                                                       "returning id",
                                                       {team, project}));
        Q_UNUSED(bare);
        Q_UNUSED(noSet);
        for (const int width : {700, 1000}) {
            auto editor = openReady(r, width);
            spin(100ms);
            const QString name =
                QStringLiteral("recce_stop_cards_%1_%2").arg(width).arg(dark ? "dark" : "light");
            testing_support::savePng(editor->stopsSection(), name);
            StopRow *row = editor->stopsSection()->rowFor(pool);
            const QImage drawn = row->grab().toImage();
            EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, 2)),
                      QColor::fromRgba(Kvo::t(row).surface));
        }
    }
}

}  // namespace
