// The pin and annex cards of the project map and adding a location to a recce, against the local
// backend: the photo list, the card's title and gallery entry, the annex card's way to its
// location, the new stop at the end of day 1, a refused insert, no recce at all; and pictures of
// both cards.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "map_screen_fixture.h"
#include "screens/projectmap/map_cards.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "support/png.h"

using namespace projectmap_test;

namespace {

// Drives the map's cards as a user would and checks the outcome on screen and in the database. A
// test stores its rows with SQL, then opens and settles the screen so that the pins are in its
// state. It starts a card without waiting for it, finds each dialog by object name among the
// top-level windows and presses its buttons. Where the started task is kept, it is run to its end
// only after the last press. The results are then read back with SQL.
class MapCardsTest : public MapViewTest {
protected:
    // Waits for a visible dialog of this object name and returns null when the wait ends without
    // one. The visibility test keeps a closed dialog that still exists from being taken for the
    // new one. If several match, the last one in the list is returned.
    static QDialog *shown(const char *name) {
        QDialog *found = nullptr;
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w);
                    d && d->objectName() == QLatin1String(name) && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    // The reference points into the screen's own pin list, so it holds only while that list is
    // unchanged. The pins must be loaded first; a location that has no pin ends the test with an
    // exception.
    const MapPlacedLocation &placed(qint64 id) {
        for (const MapPlacedLocation &p : screen->state().pins)
            if (p.loc.id == id) return p;
        throw std::runtime_error("not placed");
    }
};

TEST(MapPinCardTest, PhotosOnceEachAndTheTitle) {
    Location loc;
    loc.kep_url = QStringLiteral("a.jpg");
    loc.kepek = {"b.jpg", "a.jpg", "c.jpg", "b.jpg"};
    // The title picture comes first, then the others in their order, each at its first place: the
    // second a.jpg and the second b.jpg are dropped.
    EXPECT_EQ(MapPinCard::photos(loc), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    loc.kep_url = QString();
    loc.kepek = {};
    EXPECT_TRUE(MapPinCard::photos(loc).isEmpty());
    loc.kodnev = QStringLiteral("  MALOM ");
    loc.nev = QStringLiteral("Régi malom");
    // The code name is taken before the name and loses its outer spaces; with neither set, the
    // title is a dash.
    EXPECT_EQ(MapPinCard::title(loc), "MALOM");
    loc.kodnev.reset();
    loc.nev.reset();
    EXPECT_EQ(MapPinCard::title(loc), "—");
}

TEST_F(MapCardsTest, TheAnnexCardLeadsToItsLocationsCard) {
    const qint64 loc = location("Régi malom", QString("Szentendre"), 47.5, 19.0, "yes");
    // The title picture is also in the array, so three stored addresses make two photos, the
    // number the gallery button shows below.
    sqlValue("update public.locations set kep_url = 'https://example.org/a.jpg', kepek = "
             "array['https://example.org/a.jpg', 'https://example.org/b.jpg'] where id = $1",
             {loc});
    annexOf(loc, "Unit base", 47.501, 19.001, "unit_base");
    // The spaces around the name are there to show that the card trims it before joining it to the
    // phone number.
    sqlValue("update public.location_annex set kontakt_nev = ' Béla ', kontakt_tel = '+36 1' "
             "where location_id = $1",
             {loc});
    open();
    settle();
    ASSERT_EQ(screen->state().annexPins.size(), 1);
    const MapPlacedAnnex a = screen->state().annexPins[0];
    // The task is held, not run to its end, because the buttons of both cards must be pressed
    // while it is in progress. The annex card's button opens the pin card, and only after that one
    // is left does runTask finish the chain.
    auto task = screen->showAnnex(a.annex, a.loc);
    QDialog *annexCard = shown("annexCard");
    ASSERT_NE(annexCard, nullptr);
    EXPECT_EQ(annexCard->findChild<QLabel *>("cardKind")->text(), "Unit base · Régi malom");
    EXPECT_EQ(annexCard->findChild<QLabel *>("cardContact")->text(), "Béla · +36 1");
    annexCard->findChild<QPushButton *>("cardMainLocation")->click();
    QDialog *pinCard = shown("pinCard");
    ASSERT_NE(pinCard, nullptr);
    EXPECT_EQ(pinCard->findChild<QLabel *>("cardTitle")->text(), "Régi malom");
    EXPECT_EQ(pinCard->findChild<QPushButton *>("cardGallery")->text(), "Galéria (2)");
    pinCard->findChild<QPushButton *>("cardBack")->click();
    runTask(std::move(task));
}

TEST_F(MapCardsTest, AddingToARecceEndsDayOne) {
    const qint64 loc = location("Régi malom", QString("Szentendre"), 47.5, 19.0, "yes");
    sqlValue("update public.locations set jelleg = 'ipari épület' where id = $1", {loc});
    const qint64 recce = sqlId("insert into public.recces (team_id, project_id, nev, datum) values "
                               "($1, $2, 'Két nap', '2027-04-12') returning id",
                               {team, project});
    // Day 1 holds positions 0 and 5 and day 3 holds position 2. The new stop must get 5 + 1 = 6 on
    // day 1: counting the stops of the day would give 2, and taking the last day would give day 3.
    for (const auto &[nap, sorrend] : QList<std::pair<int, int>>{{1, 0}, {1, 5}, {3, 2}}) {
        sqlValue("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes) values ($1, "
                 "$2, $3, 'x')",
                 {recce, nap, sorrend});
    }
    open();
    settle();
    auto task = screen->showPin(placed(loc).loc);
    shown("pinCard")->findChild<QPushButton *>("cardAddToRecce")->click();
    QDialog *chooser = shown("recceChooser");
    ASSERT_NE(chooser, nullptr);
    // The chooser names its buttons by recce id, so the right one is found whatever its label or
    // place.
    chooser->findChild<QPushButton *>(QString("recce_%1").arg(recce))->click();
    runTask(std::move(task));
    // In SQL, joining with a null gives null, so a single unfilled column would make the whole
    // comparison fail. The name, address and character of the location become the stop's title,
    // address and scene.
    EXPECT_EQ(sqlValue("select sorrend || '/' || nap || '/' || megnevezes || '/' || cim || '/' || "
                       "jelenet from public.recce_stops where location_id = $1",
                       {loc}),
              "6/1/Régi malom/Szentendre/ipari épület");
}

TEST_F(MapCardsTest, ARefusedInsertIsReportedAndAnnouncesNothing) {
    const qint64 loc = location("Zárt malom", QString("Szentendre"), 47.5, 19.0, "yes");
    const qint64 recce = sqlId("insert into public.recces (team_id, project_id, nev) values ($1, "
                               "$2, 'Zárt') returning id",
                               {team, project});
    sqlValue("create or replace function public.kv_test_refuse_stop() returns trigger language "
             "plpgsql as $$ begin raise exception 'stop insert refused' using errcode = '42501'; "
             "end $$");
    // The id is written into the text because a create trigger statement takes no bound
    // parameters. The condition limits the refusal to this location, so other stops can still be
    // inserted.
    sqlValue(QStringLiteral("create trigger kv_test_refuse_stop before insert on "
                            "public.recce_stops for each row when (new.location_id = %1) execute "
                            "function public.kv_test_refuse_stop()")
                 .arg(loc));
    // Searches each queued report as JSON text, so it does not matter which field carries the
    // database's message.
    const auto reported = [] {
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (QJsonDocument(r).toJson().contains("stop insert refused")) return true;
        return false;
    };
    // The queue belongs to a shared instance. If the text were already in it, the wait further
    // down would succeed without the insert having been refused.
    ASSERT_FALSE(reported());
    open();
    settle();
    // The card is opened the way a tap on the pin opens it.
    const Location location = placed(loc).loc;
    // No task is kept here, so the test cannot end with runTask; it waits for the report to reach
    // the queue instead. The lambda holds its own copy of the location.
    launchBound(screen.get(), QStringLiteral("map card"),
                [s = screen.get(), location] { return s->showPin(location); });
    shown("pinCard")->findChild<QPushButton *>("cardAddToRecce")->click();
    QDialog *chooser = shown("recceChooser");
    ASSERT_NE(chooser, nullptr);
    chooser->findChild<QPushButton *>(QString("recce_%1").arg(recce))->click();
    EXPECT_TRUE(spinUntil(reported));
    // The trigger goes first, since PostgreSQL does not drop a function that a trigger still uses.
    sqlValue("drop trigger kv_test_refuse_stop on public.recce_stops");
    sqlValue("drop function public.kv_test_refuse_stop()");
    EXPECT_EQ(sqlValue("select count(*) from public.recce_stops where recce_id = $1", {recce}), "0");
    auto *snack = screen->window()->findChild<QLabel *>("snackText");
    // Another message, or none, is fine; only a visible success message would be wrong.
    EXPECT_FALSE(snack && snack->isVisible() && snack->text() == "Recce-hez ad");
}

TEST_F(MapCardsTest, WithoutARecceNothingIsWritten) {
    const qint64 loc = location("Régi malom", {}, 47.5, 19.0, "yes");
    open();
    settle();
    // Counts the whole table before and after, so rows from elsewhere do not disturb the
    // comparison.
    const QString before = sqlValue("select count(*) from public.recce_stops");
    // Runs to its end with no button pressed, which shows that no chooser is waiting for an
    // answer.
    runTask(screen->addToRecce(placed(loc).loc));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "recceChooser" && w->isVisible());
    EXPECT_EQ(sqlValue("select count(*) from public.recce_stops"), before);
}

TEST_F(MapCardsTest, CardsPng) {
    const qint64 loc = location("Régi malom", QString("Szentendre, Malom utca 3."), 47.5, 19.0, "yes");
    sqlValue("update public.locations set jelleg = 'ipari épület' where id = $1", {loc});
    annexOf(loc, "", 47.501, 19.001, "parking", QString("2000 Szentendre, Duna korzó 4."));
    // Theme and language are set before the screen is opened in each round, so the cards are built
    // with them. Two themes, two languages and two cards give eight pictures.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            open();
            settle();
            ASSERT_EQ(screen->state().annexPins.size(), 1);
            const MapPlacedAnnex a = screen->state().annexPins[0];
            auto annexTask = screen->showAnnex(a.annex, a.loc);
            QDialog *annexCard = shown("annexCard");
            ASSERT_NE(annexCard, nullptr);
            testing_support::savePng(annexCard, QStringLiteral("projectmap_annex_card_%1_%2")
                                                    .arg(dark ? "dark" : "light", lang));
            annexCard->findChild<QPushButton *>("cardMainLocation")->click();
            QDialog *pinCard = shown("pinCard");
            ASSERT_NE(pinCard, nullptr);
            testing_support::savePng(pinCard, QStringLiteral("projectmap_pin_card_%1_%2")
                                                  .arg(dark ? "dark" : "light", lang));
            pinCard->findChild<QPushButton *>("cardBack")->click();
            // Ends this round's task before the next round opens the screen again.
            runTask(std::move(annexTask));
        }
    }
    // Theme and language outlast the test, and other tests compare Hungarian texts.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
