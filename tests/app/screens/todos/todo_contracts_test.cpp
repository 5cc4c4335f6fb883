// The contracts view of the to-do tab: ranks and order, the counters with annexes, a failed annex
// read, a failed location read that waits for "Újra" instead of asking again and again, the
// detail dialog's change that reloads, and a picture.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/screens/todos/todo_tab_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/locations/location_detail_dialog.h"
#include "screens/todos/todo_contracts_view.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using namespace recce_test;
using todo_test::Hungarian;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// Ranks and sorts locations by their contract steps on plain values first, then checks the same
// rules on the screen with rows stored in a database. The screen tests store a status as JSON,
// open the contracts view through one helper that waits until loading has ended, and then read
// counters, titles and cards. A relay between client and server makes chosen reads fail, to show
// what stays visible and when the view asks again.
QJsonObject status(std::initializer_list<std::pair<const char *, QJsonValue>> entries) {
    QJsonObject o;
    for (const auto &[k, v] : entries) o.insert(QString::fromLatin1(k), v);
    return o;
}

// A null kodnev leaves the code name unset, while a blank one is stored as it is. The order test
// needs both, since a blank code name must not replace the real name.
Location place(qint64 id, const QString &nev, const QJsonObject &map, const QString &kodnev = {}) {
    Location l;
    l.id = id;
    l.nev = nev;
    if (!kodnev.isNull()) l.kodnev = kodnev;
    l.contractStatus = map;
    return l;
}

}  // namespace

TEST(TodoContracts, RanksAndOrderAsOneTable) {
    // The rank is 0 with no step done, 1 with some and 2 with all three. Only a JSON true counts
    // as done: a stage such as "alairva" or the text "true" leaves the rank at 0.
    const struct {
        const char *what;
        QJsonObject map;
        int rank;
    } cases[] = {
        {"none", {}, 0},
        {"a stage alone", status({{"szerzodes_st", "alairva"}}), 0},
        {"one step", status({{"szerzodes", true}}), 1},
        {"two steps", status({{"szerzodes", true}, {"szamla", true}}), 1},
        {"three steps", status({{"szerzodes", true}, {"szamla", true}, {"utalva", true}}), 2},
        {"a flag that is not true", status({{"szerzodes", "true"}}), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(TodoContractsView::contractRank(c.map), c.rank) << c.what;

    const QJsonObject done = status({{"szerzodes", true}, {"szamla", true}, {"utalva", true}});
    // Rank comes before name: Kész ház has all three steps and goes last, although k sorts before
    // z. Number 7 is sorted and shown by its code name, so it stands among the b's and not under
    // Igazi név.
    const QList<Location> order = TodoContractsView::sorted({
        place(1, "Kész ház", done),
        place(2, "Álmos utca", {}),
        place(3, "zebra", {}),
        place(4, "B-épület", {}),
        place(5, "alma", {}),
        place(6, "Kódnév nélkül", {}, "  "),
        place(7, "Igazi név", {}, "b-kód"),
    });
    QStringList names;
    for (const Location &l : order) names << l.displayNev();
    // Lower-cased and by character code: "é" after "k", "á" after "z"; a blank code name does not count.
    EXPECT_EQ(names, (QStringList{"alma", "b-kód", "B-épület", "Kódnév nélkül", "zebra", "Álmos utca", "Kész ház"}));
}

namespace {

class TodoContractsTest : public todo_test::TodoTabTest {
protected:
    qint64 location(const QString &nev, const QString &map) const {
        const qint64 id = makeLocation(nev);
        sqlValue("update public.locations set contract_status = $2::jsonb where id = $1", {id, map});
        return id;
    }
    // order goes into sort_order, which sets the place among the annexes of one location. An empty
    // nev makes an annex without a name.
    void annex(qint64 loc, const QString &nev, const QString &map, int order) const {
        sqlValue("insert into public.location_annex (location_id, project_id, team_id, nev, contract_status, sort_order) "
                 "values ($1, $2, $3, $4, $5::jsonb, $6)",
                 {loc, project, team, nev, map, order});
    }
    // Returns once loading has ended, which also happens after a failed read, so the tests of
    // failures can use it too. The reference belongs to the screen and ends with it.
    TodoContractsView &contracts(backend::BackendClient &c) {
        TodoScreen &s = open(c, {1100, 760});
        s.setView(QStringLiteral("contracts"), false);
        EXPECT_TRUE(spinUntil([&] { return !s.contracts().loading; }));
        return *s.contractsView();
    }
    QStringList titles() const {
        QStringList out;
        for (QLabel *l : screen->contractsView()->findChildren<QLabel *>("contractTitle")) out << l->text();
        return out;
    }
};

}  // namespace

TEST_F(TodoContractsTest, CountersWithAnnexesAndCards) {
    Hungarian hu;
    // Three locations and three annexes give two items for each rank. A signed stage alone does
    // not lift Gozsdu-udvar above 0.
    const qint64 started = location("Gozsdu-udvar", R"({"szerzodes_st": "alairva"})");
    const qint64 half = location("Bazilika", R"({"szerzodes": true})");
    location("Malom", R"({"szerzodes": true, "szamla": true, "utalva": true})");
    annex(half, "", R"({"szerzodes": true, "szamla": true, "utalva": true})", 1);
    // Parkoló is inserted second but has the lower sort_order, so it must come before the unnamed
    // annex.
    annex(half, "Parkoló", "{}", 0);
    annex(started, "Bázis", R"({"szamla": true})", 0);
    TodoContractsView &v = contracts(*client);
    EXPECT_EQ(v.counts()[0], 2);  // Gozsdu-udvar, Parkoló
    EXPECT_EQ(v.counts()[1], 2);  // Bazilika, Bázis
    EXPECT_EQ(v.counts()[2], 2);  // Malom, the unnamed annex
    // Annexes stay under their own location whatever their own rank is: the unnamed one has all
    // its steps and still stands before Malom. It gets a general title in place of the empty name.
    EXPECT_EQ(titles(), (QStringList{"Gozsdu-udvar", "Bázis", "Bazilika", "Parkoló", "Kiegészítő helyszín", "Malom"}));
    QStringList missing;
    for (QLabel *l : v.findChildren<QLabel *>("contractMissing")) missing << l->text();
    EXPECT_TRUE(missing.first().startsWith("Hiányzik: ")) << missing.first().toStdString();
    EXPECT_EQ(missing.last(), "Minden megvan");

    // A click on a card opens its location at the contract section; a change there reloads.
    RequestLog log(*client);
    auto cards = v.findChildren<ContractCard *>("contractAnnexCard");
    ASSERT_FALSE(cards.isEmpty());
    // The first annex card is that of Bázis, and clicking it opens the location it belongs to.
    QTest::mouseClick(cards.first(), Qt::LeftButton);
    LocationDetailDialog *dialog = nullptr;
    // The dialog is a window of its own, so it is looked for among the application's top-level
    // windows and must be visible.
    ASSERT_TRUE(spinUntil([&] {
        for (auto *d : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<LocationDetailDialog *>(d); found && found->isVisible()) dialog = found;
        return dialog != nullptr;
    }));
    runTask(dialog->addSetNamed(QStringLiteral("Udvar")));
    // The log was started after the view's first load, so a location read in it comes from the
    // click or the change. Waiting for loading to end keeps the reload from running on into the
    // end of the test.
    EXPECT_TRUE(spinUntil([&] { return log.count("GET /rest/v1/locations") >= 1 && !screen->contracts().loading; }));
    dialog->reject();
}

TEST_F(TodoContractsTest, AFailedAnnexReadShowsTheLocationsAlone) {
    const qint64 loc = location("Gozsdu-udvar", "{}");
    annex(loc, "Bázis", "{}", 0);
    TcpRelay relay(LocalBackend::shared().port());
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/location_annex");
    auto viaRelay = signedInClient(relay.url());
    TodoContractsView &v = contracts(*viaRelay);
    EXPECT_EQ(titles(), QStringList{"Gozsdu-udvar"});
    // The annex has no step done either, so it would raise this counter to 2 if it had been read.
    EXPECT_EQ(v.counts()[0], 1);
}

TEST_F(TodoContractsTest, AFailedLocationReadWaitsForRetryInsteadOfAStream) {
    location("Gozsdu-udvar", "{}");
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/locations");
    RequestLog log(*viaRelay);
    TodoContractsView &v = contracts(*viaRelay);
    auto *retry = v.findChild<QPushButton *>("contractsRetry");
    // Visibility is asked relative to the view, so it doesn't depend on whether the windows around
    // it are shown.
    ASSERT_TRUE(spinUntil([&] { return retry->isVisibleTo(&v); }));
    EXPECT_FALSE(v.findChild<QLabel *>("contractsError")->text().isEmpty());
    // This is the number of reads up to the failure. It has to be at least 1, or the comparison
    // after the redraws could hold with no request sent at all.
    const int asked = log.count("GET /rest/v1/locations");
    EXPECT_GE(asked, 1);
    // Over a second of redraws no request follows.
    for (int i = 0; i < 10; ++i) {
        screen->rebuild();
        // Waiting runs the event loop, so a request started by a redraw would have time to go out
        // and be counted.
        QTest::qWait(100);
    }
    EXPECT_EQ(log.count("GET /rest/v1/locations"), asked);

    relay.dropWhen = nullptr;
    retry->click();
    // Waits for loaded, because loading is also false after a failed read and would not show that
    // the retry worked.
    EXPECT_TRUE(spinUntil([&] { return screen->contracts().loaded; }));
    EXPECT_EQ(titles(), QStringList{"Gozsdu-udvar"});
}

TEST_F(TodoContractsTest, ContractsPicture) {
    signin_test::applyTheme();
    Hungarian hu;
    const qint64 a = location("Gozsdu-udvar", R"({"szerzodes_st": "alairva", "szamla_st": "kiallitva"})");
    location("Bazilika", R"({"szerzodes": true, "szamla": true})");
    location("Malom", R"({"szerzodes": true, "szamla": true, "utalva": true})");
    annex(a, "Bázis", R"({"szerzodes": true})", 0);
    annex(a, "", "{}", 1);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        TodoContractsView &v = contracts(*client);
        const QString path = testing_support::savePng(screen.get(), dark ? QStringLiteral("todo_contracts_dark")
                                                                         : QStringLiteral("todo_contracts_light"));
        ASSERT_FALSE(QImage(path).isNull());
        // The first card's bar is amber (a step at a stage).
        auto *bar = v.findChildren<QWidget *>("contractBar").value(0);
        ASSERT_NE(bar, nullptr);
        const QColor c = bar->grab().toImage().pixelColor(1, bar->height() / 2);
        // The differences of the three channels are added up, which allows for small drawing
        // differences: 2 + 3 + 2 = 7 would pass, a sum of 12 would not.
        EXPECT_LT(std::abs(c.red() - 0xDF) + std::abs(c.green() - 0xA0) + std::abs(c.blue() - 0x47), 12);
        // The next round needs a screen built in the other theme, and v and bar are gone after
        // this.
        screen.reset();
    }
    Kvo::apply(ThemeMode::Light);
}
