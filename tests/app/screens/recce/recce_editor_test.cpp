// The recce editor against the local backend: loading with the pool sync, the day queries and the
// day sync, the header saves (debounce, autosave, close), the reloads, a failed first load, and
// the tab switching between the list and the editor.
#include <QFile>
#include <QPushButton>
#include <QPointer>
#include <QApplication>
#include <QLineEdit>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "recce_screen_fixture.h"
#include "support/event_markers.h"
#include "theme/theme.h"
#include "l10n/i18n_runtime.h"
#include "core/ui_prefs.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_list.h"
#include "screens/recce/recce_tab.h"
#include "services/ai/ai_events.h"
#include "services/recce/recce_service.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "support/wheel.h"

using namespace recce_screen_test;
using testing_support::spinPastTimers;
using testing_support::spinPosted;

namespace {

// Types into a field the way a user does (the edit signal fires), any script included.
void typeInto(QLineEdit *edit, const QString &text) {
    edit->insert(text);
}

class RecceEditorTest : public RecceScreenTest {
protected:
    std::unique_ptr<RecceEditor> open(qint64 id) {
        auto editor = std::make_unique<RecceEditor>(
            *client, id, [this] { ++backs; }, &autosave);
        editor->resize(720, 560);
        editor->show();
        return editor;
    }
    static bool ready(RecceEditor &e) { return e.view() != QLatin1String("loading"); }
    qint64 location(const QString &nev, const QVariant &kodnev, const QVariant &setNev,
                    const QVariant &hely, const QVariant &pontos = {}) {
        return sqlId(QStringLiteral("insert into public.locations (team_id, project_id, nev, "
                                    "kodnev, set_nev, hely, pontos_cim, kep_url, kepek) values "
                                    "($1, $2, $3, $4, $5, $6, $7, 'https://img/a.jpg', "
                                    "'{https://img/b.jpg,https://img/a.jpg}') returning id"),
                     {team, project, nev, kodnev, setNev, hely, pontos});
    }
    qint64 poolStop(qint64 recceId, qint64 loc, const QString &nev, const QVariant &jelenet,
                    const QVariant &cim) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, location_id, jelenet, cim, ido) values ($1, 1, "
                                    "0, $2, $3, $4, $5, '9:00-9:45') returning id"),
                     {recceId, nev, loc, jelenet, cim});
    }
    int backs = 0;
    // Routes and addresses are asked of the stand-ins.
    testing_support::OutsideServices outside;
};

TEST_F(RecceEditorTest, PoolSyncBringsStopsInLineWithTheirLocations) {
    const qint64 r = recce("Malmok", "2024-05-03");
    // Same name apart from case and blanks; set name taken by the stop; address kept.
    const qint64 a = location("Régi Malom", {}, "Malom udvar", "Pest", "Pest, Malom u. 2.");
    const qint64 sa = poolStop(r, a, "  régi malom ", "Más jelenet", "Saját cím");
    // Another name (the code name wins); no set name: the stop's scene goes to the location;
    // an empty address is filled.
    const qint64 b = location("Gyár", "KÓD-7", {}, "Buda", "Buda, Fő utca 1.");
    const qint64 sb = poolStop(r, b, "Gyár", " 12. jelenet ", {});
    // Through a relay, so that a location read can fail.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    client = signedInClient(relay.url());
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return ready(*editor); }));
    RecceEditorState &s = editor->state();
    EXPECT_EQ(column("recce_stops", sa, "megnevezes"), "  régi malom ");
    EXPECT_EQ(column("recce_stops", sa, "jelenet"), "Malom udvar");
    EXPECT_EQ(column("recce_stops", sa, "cim"), "Saját cím");
    EXPECT_EQ(column("recce_stops", sa, "ido"), "9:00-9:45");
    EXPECT_EQ(column("recce_stops", sb, "megnevezes"), "KÓD-7");
    EXPECT_EQ(column("recce_stops", sb, "jelenet"), " 12. jelenet ");
    EXPECT_EQ(column("recce_stops", sb, "cim"), "Buda, Fő utca 1.");
    EXPECT_EQ(column("recce_stops", sb, "ido"), "9:00-9:45");
    EXPECT_EQ(column("locations", b, "set_nev"), "12. jelenet");
    EXPECT_EQ(s.stops.size(), 2);
    EXPECT_EQ(s.locThumb.value(a), "https://img/a.jpg");
    EXPECT_EQ(s.locPhotos.value(a), (QStringList{"https://img/a.jpg", "https://img/b.jpg"}));
    // Opening a recce with stops recalculates its times.
    EXPECT_TRUE(spinUntil([&] { return s.recalcCount == 1 && !s.recalcRunning; }));

    // Nothing changes now: the stops are read once and nothing is written.
    RequestLog log(*client);
    runTask(s.load());
    EXPECT_EQ(log.count("GET /rest/v1/recce_stops"), 1);
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 0);

    // The fresh stop data: the exact address of a stop that keeps its own, and no position.
    const auto fresh = runTask(s.freshStopData());
    ASSERT_TRUE(fresh.contains(sa));
    EXPECT_EQ(fresh.value(sa).cim, "Pest, Malom u. 2.");
    EXPECT_EQ(fresh.value(sa).pos, std::nullopt);
    EXPECT_FALSE(fresh.contains(sb));  // its address is the exact one and it has no position

    // A failed location read changes nothing: the pool's new names are not taken, nothing is
    // written and the pictures stay.
    sqlValue("update public.locations set nev = 'Új malom', set_nev = 'Új udvar' where id = $1",
             {a});
    relay.dropWhen = testing_support::TcpRelay::startsWith("GET /rest/v1/locations");
    RequestLog failed(*client);
    runTask(s.load());
    relay.dropWhen = nullptr;
    EXPECT_EQ(failed.count("PATCH /rest/v1/recce_stops"), 0);
    EXPECT_EQ(failed.count("PATCH /rest/v1/locations"), 0);
    EXPECT_EQ(column("recce_stops", sa, "megnevezes"), "  régi malom ");
    EXPECT_EQ(column("recce_stops", sa, "jelenet"), "Malom udvar");
    EXPECT_EQ(s.stops.size(), 2);
    for (const RecceStop &stop : s.stops) {
        if (stop.id == sa) {
            EXPECT_EQ(stop.megnevezes, "  régi malom ");
        }
    }
    EXPECT_EQ(s.locThumb.value(a), "https://img/a.jpg");
    EXPECT_EQ(s.locPhotos.value(a), (QStringList{"https://img/a.jpg", "https://img/b.jpg"}));
}

TEST_F(RecceEditorTest, DayQueriesAndTheDaySync) {
    RecceEditorState s(*client, recce("Napok"), &autosave);
    s.headerRead = true;
    const QDate d(2024, 3, 10);
    auto stopsOn = [](int nap) {
        RecceStop stop(1, 0, QStringLiteral("m"));
        stop.nap = nap;
        return QList<RecceStop>{stop};
    };
    RequestLog log(*client);
    s.napok = {d};
    s.stops = stopsOn(3);
    runTask(s.syncDaysWithPlan());
    EXPECT_EQ(s.napok, (QList<QDate>{d, d.addDays(1), d.addDays(2)}));
    EXPECT_EQ(s.datumVege, d.addDays(2));
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 1);
    EXPECT_EQ(column("recces", s.openRecceId, "datum_vege"), "2024-03-12");

    s.napok.clear();
    s.datum = d;
    s.datumVege = QDate(2024, 3, 11);
    s.stops = stopsOn(4);
    runTask(s.syncDaysWithPlan());
    EXPECT_EQ(s.datumVege, QDate(2024, 3, 13));
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 2);

    s.datumVege.reset();
    s.stops = stopsOn(1);
    runTask(s.syncDaysWithPlan());
    EXPECT_EQ(s.datumVege, std::nullopt);
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 2);

    s.datumVege = d.addDays(-2);  // end before the start
    EXPECT_EQ(s.napokSzama(), 1);
    s.stops = stopsOn(2);
    EXPECT_EQ(s.napokSzama(), 2);
    s.napok = {d, d.addDays(1), d.addDays(2)};
    EXPECT_EQ(s.dateForDay(0), std::nullopt);
    EXPECT_EQ(s.dateForDay(4), std::nullopt);
    EXPECT_EQ(s.dateForDay(3), d.addDays(2));
    s.napok.clear();
    EXPECT_EQ(s.dateForDay(3), d.addDays(2));

    s.pickupCtrl.setText(QStringLiteral(" Bázis "));
    DayPoint blank;
    blank.pickup = QStringLiteral("   ");
    DayPoint own;
    own.pickup = QStringLiteral(" Szálloda ");
    s.dayPointsByDay = {{1, blank}, {2, own}};
    EXPECT_EQ(s.pickupOf(1), "Bázis");
    EXPECT_EQ(s.pickupOf(2), "Szálloda");
    EXPECT_EQ(s.pickupOf(3), "Bázis");
}

TEST_F(RecceEditorTest, HeaderSavesDebouncedByAutosaveAndOnClose) {
    const qint64 r = recce("Malmok", "2024-05-03");
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return ready(*editor); }));
    EXPECT_EQ(editor->state().recalcCount, 0);  // no stops, no recalculation
    RequestLog log(*client);
    auto *weather = editor->findChild<QLineEdit *>("idojarasField");
    ASSERT_NE(weather, nullptr);
    typeInto(weather, "Napos");
    // A pause shorter than the wait: a third of it runs, the save is still due, and the next
    // keys start the wait again.
    // No event runs while the third passes, so the wait cannot end in it however slow the
    // machine is.
    const QTimer &due = *editor->state().headerTimer;
    ASSERT_TRUE(due.isActive());
    QThread::msleep(due.interval() / 3);
    ASSERT_TRUE(due.isActive());
    const int left = due.remainingTime();
    ASSERT_LT(left, due.interval() * 5 / 6);
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 0);
    typeInto(weather, ", 20 fok");
    EXPECT_GT(due.remainingTime(), left);
    // One save once the wait has run out, and nothing else is due after it.
    ASSERT_TRUE(spinUntil([&] {
        return log.count("PATCH /rest/v1/recces") == 1 && !due.isActive() && autosave.isIdle();
    }));
    EXPECT_FALSE(editor->state().headerDirty);
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 1);
    EXPECT_EQ(column("recces", r, "idojaras"), "Napos, 20 fok");

    // Typing the name queues a save too; autosave writes it before the pause ends.
    auto *name = editor->findChild<QLineEdit *>("nevField");
    name->selectAll();
    typeInto(name, "Új név");
    runTask(autosave.flushAll());
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "nev") == "Új név"; }));

    // Contacts: a phone-only row is saved, an empty one left out but kept.
    editor->state().kontaktLista = {{{"role", ""}, {"name", ""}, {"tel", "+36 1"}},
                                    {{"role", ""}, {"name", ""}, {"tel", ""}}};
    // Closing within the pause saves.
    weather->selectAll();
    typeInto(weather, "Eső");
    EXPECT_EQ(editor->state().kontaktLista.size(), 2);
    editor.reset();
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "idojaras") == "Eső"; }));
    EXPECT_EQ(sqlValue("select jsonb_array_length(kontakt_lista) from public.recces where id = $1",
                       {r}),
              "1");
    EXPECT_EQ(sqlValue("select kontakt_lista->0->>'tel' from public.recces where id = $1", {r}),
              "+36 1");
    EXPECT_EQ(autosave.count(), 0);
}

TEST_F(RecceEditorTest, TypingSurvivesAReloadAndAStaleLoadAppliesNothing) {
    const qint64 r = recce("Malmok", "2024-05-03");
    // The editor's client goes through a relay, so that a load's reply can come late.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    client = signedInClient(relay.url());
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return ready(*editor); }));
    RecceEditorState &s = editor->state();
    auto *weather = editor->findChild<QLineEdit *>("idojarasField");
    typeInto(weather, "Napos");
    notifyRecceChanged();  // the assistant changed something during the pause
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(s.idojarasCtrl.text(), "Napos");
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "idojaras") == "Napos"; }));

    // Two loads, the first one's list answered before a rename and heard only after the second
    // load has ended: the newer name stays. With nothing cached the first load waits for its
    // reply rather than taking the cached list.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(RecceService::reccesCacheKey(team, project)));
    relay.holdNext(testing_support::TcpRelay::startsWith("GET /rest/v1/recces?"),
                   testing_support::TcpRelay::Hold::Reply);
    QCoro::Task<> first = s.load();
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    sqlValue("update public.recces set nev = 'Újabb' where id = $1", {r});
    runTask(s.load());
    EXPECT_EQ(s.nevCtrl.text(), "Újabb");
    relay.release();
    runTask(std::move(first));
    EXPECT_EQ(s.nevCtrl.text(), "Újabb");
}

TEST_F(RecceEditorTest, ARecceMissingFromTheListOpensFromItsRowAndAMissingOneWritesNothing) {
    const QString other = LocalBackend::shared().createProject(team, "Ősz");
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, datum, napok) "
                           "values ($1, $2, 'Másik', '2024-05-03', '[\"2024-05-03\"]') returning id",
                           {team, other});
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return ready(*editor); }));
    EXPECT_EQ(editor->state().nevCtrl.text(), "Másik");
    EXPECT_EQ(editor->findChild<QLineEdit *>("nevField")->text(), "Másik");

    RequestLog log(*client);
    auto missing = open(r + 100000);
    ASSERT_TRUE(spinUntil([&] { return ready(*missing); }));
    EXPECT_EQ(missing->state().nevCtrl.text(), "");
    typeInto(missing->findChild<QLineEdit *>("idojarasField"), "x");
    runTask(missing->back());
    missing.reset();
    // Past the header's pause, and a request after what it would have sent.
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(RecceEditorState::kHeaderDebounceMs)));
    runTask(RecceService(*client).fetchStops(r));
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 0);
    EXPECT_EQ(backs, 1);
}

TEST_F(RecceEditorTest, AFailedFirstLoadShowsRetryAndBackAndKeepsTheRow) {
    const qint64 r = recce("Malmok", "2024-05-03");
    LocalBackend::shared().stop();
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return editor->view() == "error"; }, std::chrono::seconds(30)));
    EXPECT_FALSE(editor->findChild<QLabel *>("errorText")->text().isEmpty());
    LocalBackend::shared().start();
    auto *retry = editor->findChild<QPushButton *>("retryButton");
    ASSERT_NE(retry, nullptr);
    retry->click();
    ASSERT_TRUE(spinUntil([&] { return editor->view() == "editor"; }));
    EXPECT_EQ(editor->state().nevCtrl.text(), "Malmok");
    EXPECT_EQ(column("recces", r, "nev"), "Malmok");
}

TEST_F(RecceEditorTest, AProjectSwitchKeepsTheNamesOfTheProjectItOpenedIn) {
    const qint64 r = recce("Malmok", "2024-05-03");
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return ready(*editor); }));
    typeInto(editor->findChild<QLineEdit *>("idojarasField"), "Szeles");
    Project next = projectValue(LocalBackend::shared().createProject(team, "Ősz"), "Ősz");
    next.cegnev = QStringLiteral("Másik Kft");
    currentProject().set(next);
    editor.reset();
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "idojaras") == "Szeles"; }));
    EXPECT_EQ(column("recces", r, "projekt_nev"), "Tavasz");
    EXPECT_EQ(column("recces", r, "ceg_nev"), "");  // its own project has no company name
}

TEST_F(RecceEditorTest, TheTabOpensANewRecceAndGoesBackToAFreshList) {
    RecceTab tab(*client, &autosave);
    tab.resize(800, 600);
    tab.show();
    ASSERT_NE(tab.list(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return tab.list()->view() == "empty"; }));
    QCoro::Task<> task = tab.list()->newRecce();
    QDialog *dialog = waitDialog("newRecceDialog");
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit *>("nameField")->setText("Friss");
    click(dialog, "saveButton");
    runTask(std::move(task));
    ASSERT_TRUE(tab.openRecceId().has_value());
    ASSERT_NE(tab.editor(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return tab.editor()->view() == "editor"; }));
    EXPECT_EQ(tab.editor()->state().nevCtrl.text(), "Friss");
    runTask(tab.editor()->back());
    ASSERT_NE(tab.list(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return tab.list()->view() == "list"; }));
    ASSERT_EQ(tab.list()->recces().size(), 1);
    EXPECT_EQ(tab.list()->recces()[0].nev, "Friss");
}

TEST_F(RecceEditorTest, TheTabBuildsTheOpenEditorAgainInANewThemeOrLanguage) {
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    Kvo::apply(ThemeMode::Light);
    const qint64 r = recce("Malmok", "2024-05-03");
    RecceTab tab(*client, &autosave);
    tab.resize(1000, 800);
    tab.show();
    tab.onOpenRecce(r);
    auto ready = [&] { return tab.editor() && tab.editor()->view() == "editor"; };
    ASSERT_TRUE(spinUntil(ready));
    auto surfaceOfCard = [&] {
        QWidget *card = tab.editor()->findChild<QWidget *>("headerCard");
        const QImage drawn = card->grab().toImage();
        return QColor(drawn.pixel(drawn.width() / 2, 6));
    };
    EXPECT_EQ(surfaceOfCard(), QColor::fromRgba(Kvo::t(&tab).surface));
    RecceEditor *before = tab.editor();
    // Dark: the same recce again, drawn in the dark colours.
    Kvo::apply(ThemeMode::Dark);
    themeModePref().set(ThemeMode::Dark);
    ASSERT_TRUE(spinUntil([&] { return tab.editor() != before && ready(); }));
    EXPECT_EQ(tab.openRecceId(), r);
    EXPECT_EQ(surfaceOfCard(), QColor::fromRgba(Kvo::t(&tab).surface));
    EXPECT_EQ(tab.editor()->findChild<QPushButton *>("mapToggleButton")->text(), "Térképről");
    // English: built again in English; the same language again builds nothing.
    before = tab.editor();
    kestrova::appLang().set(QStringLiteral("en"));
    ASSERT_TRUE(spinUntil([&] { return tab.editor() != before && ready(); }));
    EXPECT_EQ(tab.editor()->findChild<QPushButton *>("mapToggleButton")->text(), "From map");
    before = tab.editor();
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(&tab, &change);
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(tab.editor(), before);
    themeModePref().set(ThemeMode::Light);
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(lang);
}

TEST_F(RecceEditorTest, PictureOfTheEditor) {
    const qint64 r = recce("Malmok", "2024-05-03");
    stop(r, 1, "Régi malom");
    stop(r, 2, "Kávészünet");
    auto editor = open(r);
    ASSERT_TRUE(spinUntil([&] { return editor->view() == "editor"; }));
    ASSERT_TRUE(spinUntil([&] {
        return editor->state().recalcCount == 1 && !editor->state().recalcRunning;
    }));
    testing_support::savePng(editor.get(), "recce_editor");
}

}  // namespace

// The re-check and Save say what happened: a day left without a route, a pass that timed every
// day, and a header whose recce was deleted elsewhere.
TEST_F(RecceEditorTest, RecheckAndSaveSayWhatHappened) {
    // The language goes back however the test ends.
    struct Language {
        QString saved = kestrova::appLang().value();
        Language() { kestrova::appLang().set(QStringLiteral("hu")); }
        ~Language() { kestrova::appLang().set(saved); }
    } language;
    const qint64 r = recce("Útvonal", "2024-05-03");
    for (const QString &nev : {QStringLiteral("A"), QStringLiteral("B")})
        sqlValue("update public.recce_stops set lat = 47.5, lng = 19.0 where id = $1",
                 {stop(r, 1, nev)});
    auto e = open(r);
    // The editor's own recalculation after its load is over.
    ASSERT_TRUE(spinUntil([&] {
        return ready(*e) && e->state().recalcCount >= 1 && !e->state().recalcRunning;
    }));
    auto snackIs = [&](const QString &text) {
        return spinUntil([&] {
            for (const QLabel *l : e->window()->findChildren<QLabel *>("snackText"))
                if (l->text() == text) return true;
            return false;
        });
    };
    outside.script("mapbox", {{"path_prefix", "/directions/"},
                              {"json", QJsonObject{{"code", "NoRoute"}}},
                              {"times", 5}});
    runTask(e->recheck());
    EXPECT_TRUE(snackIs("⚠ Nincs útvonal 1 napra — ott az idők maradtak, ahogy voltak."));
    outside.clearScripts();
    runTask(e->recheck());
    EXPECT_TRUE(snackIs("Idők és útvonalak újraszámolva ✓"));

    sqlValue("delete from public.recces where id = $1", {r});
    // The refusal is shown, and goes on to the error reports.
    EXPECT_THROW(runTask(e->savePressed()), std::runtime_error);
    EXPECT_TRUE(snackIs("Mentés sikertelen: the row " + QString::number(r) +
                        " of recces no longer exists"));
}

// A user's walk over the editor at three widths: the wheel over every unfocused drop-down, spin
// box and slider scrolls and changes nothing; Escape and Enter in the header's fields keep what
// was typed; a double click on a stop's row leaves the stop stored as it was.
TEST_F(RecceEditorTest, AWalkWithTheWheelKeysAndDoubleClicksChangesNothingUnasked) {
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, datum, napok) "
                           "values ($1, $2, 'Bejárás', '2024-05-03', '[\"2024-05-03\"]') returning id",
                           {team, project});
    const qint64 loc = location("Malom", "M1", "Udvar", "Budapest");
    poolStop(r, loc, "Malom", "12", "Fő utca 1.");
    const auto stored = [&] {
        return sqlValue("select (select to_jsonb(x) - 'updated_at' from public.recces x where id = $1)::text || "
                        "(select coalesce(jsonb_agg(to_jsonb(s) order by s.id), '[]') from public.recce_stops s "
                        "where recce_id = $1)::text",
                        {r});
    };
    for (const int width : {700, 1000, 1600}) {
        SCOPED_TRACE(width);
        RecceTab tab(*client, &autosave);
        tab.resize(width, 800);
        tab.show();
        tab.onOpenRecce(r);
        ASSERT_TRUE(spinUntil([&] { return tab.editor() && tab.editor()->view() == "editor"; }));
        RecceEditor *editor = tab.editor();
        // The recalculation that follows the load writes the stops' times, and a header save
        // kept by autosave lands after the flush that started it: the walk reads what is stored
        // once both are over, so that only the walk itself could change anything.
        const auto recalcSettled = [&] {
            return spinUntil([&] {
                return editor->state().recalcCount >= 1 && !editor->state().recalcRunning &&
                       !editor->state().busy && autosave.isIdle();
            });
        };
        ASSERT_TRUE(recalcSettled());
        QApplication::processEvents();
        const QString before = stored();
        for (QWidget *w : editor->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->hasFocus()) continue;
            const QVariant value = testing_support::wheelableValue(w);
            if (!value.isValid()) continue;
            for (const int delta : {-120, 120, -120}) testing_support::wheelOver(w, delta);
            const QVariant after = testing_support::wheelableValue(w);
            EXPECT_EQ(after, value) << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
        // Escape and Enter in a header field: the typed text stays.
        auto *name = editor->findChild<QLineEdit *>("nevField");
        ASSERT_TRUE(name);
        name->setFocus();
        name->end(false);
        const QString typed = name->text() + " B";
        QTest::keyClicks(name, " B");
        QTest::keyClick(name, Qt::Key_Escape);
        EXPECT_EQ(name->text(), typed);
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_EQ(name->text(), typed);
        ASSERT_TRUE(tab.editor() == editor);
        runTask(autosave.flushAll());
        ASSERT_TRUE(recalcSettled());
        const QString afterTyping = stored();
        // A double click on the stop's row opens it at most; nothing is stored from it.
        for (QWidget *w : editor->findChildren<QWidget *>()) {
            if (!w->isVisible() || !w->objectName().startsWith("stopRow")) continue;
            QTest::mouseDClick(w, Qt::LeftButton, {}, QPoint(12, w->height() / 2));
            QApplication::processEvents();
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);
            break;
        }
        QApplication::processEvents();
        ASSERT_TRUE(recalcSettled());
        EXPECT_EQ(stored(), afterTyping) << before.toStdString();
        runTask(editor->back());
    }
}
