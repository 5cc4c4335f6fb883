// The security tab against the local backend: the repairs every load makes (default lines, base
// lines of places without a base, empty duplicates), the error screen and its retry, loads asked
// for during a load, the flush when the tab goes, the totals bar, and pictures.
#include <QLabel>
#include <QPushButton>
#include <memory>

#include <gtest/gtest.h>

#include "security_tab_fixture.h"
#include "services/offline/local_data_cache.h"
#include "support/sync_replay.h"
#include "support/png.h"

using namespace security_tab_test;


// Each place starts in a different broken or bare state, and one open of the tab has to bring all
// of them to a valid set of lines. The default lines here carry the rate 45600 for day and night
// and 91200 for base.
TEST_F(SecurityTabTest, EveryLoadCompletesAndCleansTheLines) {
    const qint64 fresh = place("Új hely");
    const qint64 based = place("Bázisos", true);
    const qint64 baseless = place("Bázis nélkül");
    line(baseless, "day");
    line(baseless, "night");
    line(baseless, "base", R"({"2026-05-04": 2})", 91200);
    const qint64 dupes = place("Kettőzött");
    const qint64 keep = line(dupes, "day", R"({"2026-05-04": 1, "2026-05-05": 1, "2026-05-06": 1})");
    // Empty beside the filled day line of the same place, so this is the one that has to go.
    const qint64 emptyDay = line(dupes, "day");
    const qint64 lowNight = line(dupes, "night");
    // Both night lines are empty, so neither wins by its counts. The lower id is kept, which makes
    // the outcome the same on every load.
    const qint64 highNight = line(dupes, "night");
    const qint64 both = place("Mindkettő");
    const qint64 full1 = line(both, "day", R"({"2026-05-04": 1})");
    // Two day lines that both hold counts. Neither is an empty duplicate, so the load must leave
    // both, or entered shifts would be lost.
    const qint64 full2 = line(both, "day", R"({"2026-05-05": 1})");
    line(both, "night");

    auto tab = open();
    EXPECT_EQ(tab->view(), "content");
    EXPECT_EQ(linesOf(fresh), "day@45600,night@45600");
    EXPECT_EQ(linesOf(based), "base@91200,day@45600,night@45600");
    EXPECT_EQ(linesOf(baseless), "day@45600,night@45600");  // the base line went, counts and all
    EXPECT_EQ(count("security_lines", "id = $1", {emptyDay}), 0);
    EXPECT_EQ(count("security_lines", "id = $1", {keep}), 1);
    EXPECT_EQ(count("security_lines", "id = $1", {lowNight}), 1);
    EXPECT_EQ(count("security_lines", "id = $1", {highNight}), 0);
    EXPECT_EQ(count("security_lines", "id in ($1, $2)", {full1, full2}), 2);
    // The tab shows what is stored after the repairs.
    EXPECT_EQ(tab->lines().size(), count("security_lines", "sec_location_id in (select id from "
                                                           "public.security_locations where draft_id = $1)",
                                         {doc}));
    // The places keep 2, 3, 2, 2 and 3 lines in the order they were made, 12 in all, and no place
    // is dropped by the repairs.
    EXPECT_EQ(tab->locs().size(), 5);
#ifndef Q_OS_MACOS
    // The grid's hint names the keys as this platform writes them.
    bool hint = false;
    for (const QLabel *label : tab->findChildren<QLabel *>()) {
        if (!label->text().contains("Enter/Tab")) continue;
        // Without this flag the test would pass when no label holds the hint, because the checks
        // in the loop would never run.
        hint = true;
        EXPECT_TRUE(label->text().contains("Ctrl+C") && label->text().contains("Backspace"))
            << label->text().toStdString();
        EXPECT_FALSE(label->text().contains("Cmd+") || label->text().contains(QString::fromUtf8("⌫")))
            << label->text().toStdString();
    }
    EXPECT_TRUE(hint);
#endif
}

// The current guard fee of 4000 gives 48000 for a day or night shift and twice that, 96000, for a
// base shift. The rates stored on the lines play no part, so the day line's rate of 1 must not
// show in the cost.
TEST_F(SecurityTabTest, TheTotalsBarSumsShiftsAtTheCurrentRates) {
    const qint64 a = place("A", true);
    line(a, "day", R"({"2026-05-04": 2, "2026-05-05": 1.4})", 1);  // the stored rate is not used
    line(a, "night", R"({"2026-05-04": 1})");
    line(a, "base", R"({"2026-05-04": 1})");
    sqlValue("insert into public.security_params (project_id, draft_id, guard_fee) values ($1, $2, 4000)",
             {project, doc});
    Project p = projectValue(project);
    p.fxRate = 400;
    p.fxCurrency = QStringLiteral("EUR");
    // The project is set before the tab is opened, so the first totals are already converted with
    // this rate and currency.
    currentProject().set(p);
    auto tab = open(QStringLiteral("en"));
    const BudgetSecurityTab::Totals t = tab->totals();
    // 2 + 1.4 day shifts, 1 night and 1 base make 5.4. The fraction stays in the totals and is
    // rounded only in the label.
    EXPECT_DOUBLE_EQ(t.shifts, 5.4);
    EXPECT_DOUBLE_EQ(t.shiftCost, 4.4 * 48000 + 96000);
    // Each number is rounded by itself: 5.4 shows as 5 and the 3.4 day shifts as 3. The wording
    // stays Hungarian in the English view, while the amounts below use English digit grouping.
    EXPECT_EQ(label(tab.get(), "totalsShifts"), "Összes műszak: 5  (nappal 3 · éjjel 1 · bázis 1)");
    EXPECT_EQ(label(tab.get(), "totalsHuf"), "307,200 HUF");
    // 307200 / 400 = 768. The label takes its currency from the project, whatever its object name
    // says.
    EXPECT_EQ(label(tab.get(), "totalsUsd"), "768 EUR");
}

TEST_F(SecurityTabTest, AFailedLoadShowsTheErrorAndRetryLoadsAgain) {
    place("Sor nélkül");
    // The place has no lines, so the load must insert the default ones. Refusing those inserts is
    // what makes the whole load fail.
    refuseLineInserts();
    auto tab = open(QStringLiteral("hu"));
    EXPECT_EQ(tab->view(), "error");
    EXPECT_EQ(label(tab.get(), "errorText"), "Nem sikerült betölteni a helyszíneket.");
    auto *retry = tab->findChild<QPushButton *>("retryButton");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), "Újra");
    // Inserts are allowed again before the click, otherwise the retry would meet the same refusal
    // and end on the error screen.
    allowLineInserts();
    bool sawLoader = false;
    retry->click();
    // Read straight after the click, before the event loop runs again. The retry has to switch to
    // the loader synchronously, since a later look could already find the content.
    sawLoader = tab->view() == "loading";
    ASSERT_TRUE(spinUntil([&] { return tab->view() == "content"; }));
    EXPECT_TRUE(sawLoader);
    EXPECT_EQ(tab->lines().size(), 2);

    // A failing silent reload after a load shows the error; the next good load the content.
    place("Még egy");
    forgetKeptLists();
    refuseLineInserts();
    // The second place again needs default lines, so this load has an insert to be refused.
    // Without a new place there would be nothing to write and no failure.
    tab->load(true);
    ASSERT_TRUE(spinUntil([&] { return tab->view() == "error"; }));
    allowLineInserts();
    tab->load(true);
    ASSERT_TRUE(spinUntil([&] { return tab->view() == "content" && !tab->isLoadRunning(); }));
    // Two places with a day and a night line each.
    EXPECT_EQ(tab->lines().size(), 4);
}

TEST_F(SecurityTabTest, LoadsAskedForDuringALoadRunOnceAfterIt) {
    place("A");
    // Built directly instead of through open(), which returns only after the first load. The
    // constructor starts that load, and the requests below have to arrive while it runs.
    auto tab = std::make_unique<BudgetSecurityTab>(*client);
    ASSERT_TRUE(tab->isLoadRunning());
    tab->load(true);
    tab->load();
    tab->load(true);
    // The three requests share one further load, silent or not, so the count is the constructor's
    // load plus one. Waiting for the load to stop as well catches a third one that has started but
    // not yet published.
    ASSERT_TRUE(spinUntil([&] { return tab->publishCount() == 2 && !tab->isLoadRunning(); }));
    EXPECT_EQ(tab->publishCount(), 2);
}

TEST_F(SecurityTabTest, LeavingTheTabWritesAPendingLine) {
    const qint64 a = place("A");
    const qint64 day = line(a, "day");
    // With a day and a night line present the load has no defaults to add, so the only write under
    // test is the pending one.
    line(a, "night");
    auto tab = open();
    std::shared_ptr<SecurityLine> target;
    for (const auto &l : tab->lines())
        if (l->id == day) target = l;
    ASSERT_TRUE(target);
    // lines() hands out shared pointers, so this changes the line the tab itself holds, as an edit
    // in the grid would. Nothing is written until the scheduled save runs.
    target->napszamok.append({QStringLiteral("2026-05-04"), 3});
    tab->scheduleSave(target);
    EXPECT_EQ(tab->pendingSaveCount(), 1);
    // Destroying the tab must send the pending save at once. The write finishes later, after the
    // tab is gone, so the test polls the database instead of reading it once.
    tab.reset();
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select napszamok::text from public.security_lines where id = $1", {day}) ==
               R"({"2026-05-04": 3})";
    }));
}

TEST_F(SecurityTabTest, Pictures) {
    const qint64 a = place("Kertész udvar", true);
    line(a, "day", R"({"2026-05-04": 2, "2026-05-05": 2})");
    line(a, "night", R"({"2026-05-04": 1})");
    line(a, "base", R"({"2026-05-04": 1, "2026-05-05": 1})", 91200);
    // Light and dark, two languages and three widths give twelve content pictures. Each theme then
    // adds an error picture per language.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(lang, width);
                ASSERT_EQ(tab->view(), "content") << tab->error().value_or(QString()).toStdString();
                const QString name = QStringLiteral("budget_security_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage shot = tab->grab().toImage();
                auto *bar = tab->findChild<QWidget *>("totalsBar");
                // A point 4 px from the bar's left edge at half its height, mapped to the tab's
                // coordinates because the picture is of the whole tab. The bar has to be dark
                // there in both themes.
                const QPoint inBar = bar->mapTo(tab.get(), QPoint(4, bar->height() / 2));
                EXPECT_LT(shot.pixelColor(inBar).lightness(), 60) << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
        }
        // Each theme needs a new place without lines. The one from the light pass gets its default
        // lines when the dark pass opens the tab, so it could no longer cause the error.
        place("Sor nélkül");
        forgetKeptLists();
        refuseLineInserts();
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            auto tab = open(lang, 1000);
            ASSERT_EQ(tab->view(), "error");
            testing_support::savePng(tab.get(), QStringLiteral("budget_security_error_%1_%2")
                                                    .arg(dark ? "dark" : "light", lang));
        }
        allowLineInserts();
    }
    // The theme applies to the whole application, so it is put back for the tests that run after
    // this one.
    Kvo::apply(ThemeMode::Light);
}

// Place A lacks its default lines and B has them, so the first open writes for A only. The second
// part then takes B's lines away and opens the tab with the connection cut.
TEST_F(SecurityTabTest, DefaultLinesWrittenShowAsStoredAndQueuedOfflineAsMirrored) {
    const qint64 a = place("A");
    const qint64 b = place("B");
    line(b, "day");
    line(b, "night");
    const std::unique_ptr<Cuttable> net = cuttable();
    testing_support::TcpRelay &relay = net->relay;
    SyncQueue &queue = net->queue;
    const auto opened = [&] { return openOn(*net); };
    const auto shownOf = [](const BudgetSecurityTab &tab, qint64 place) {
        QStringList shown;
        for (const auto &l : tab.lines())
            if (l->secLocationId == place) shown << QString::number(l->id) + "/" + l->guardType;
        return shown.join(',');
    };
    // Written: the tab shows the stored lines without reading them again.
    {
        // The relay keeps every answered request, so only those after this mark belong to the
        // opening below.
        const qsizetype before = relay.answered.size();
        auto tab = opened();
        const QList<QByteArray> sent = relay.answered.mid(before);
        // Exactly one read of the lines: a second would mean the tab fetched them again after
        // inserting A's defaults.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const QByteArray &r) { return r.startsWith("GET /rest/v1/security_lines"); }),
                  1);
        // The ids are compared as well as the types, which shows that the tab took over the ids
        // the database gave.
        EXPECT_EQ(shownOf(*tab, a), sqlValue("select string_agg(id || '/' || guard_type, ',' order by id) "
                                             "from public.security_lines where sec_location_id = $1",
                                             {a}));
    }
    // Offline, with B's lines gone from the stored and the kept lines: B's new lines are queued,
    // and the tab shows them as the cache mirrors them.
    LocalBackend::shared().sql("delete from public.security_lines where sec_location_id = $1", {b});
    const QString key = SecurityService::linesKey(doc);
    const std::optional<QJsonArray> cached = runTask(LocalDataCache::instance().loadRaw(key));
    ASSERT_TRUE(cached);
    QJsonArray kept;
    // B's lines must leave the kept list too. Offline the tab works from that list, and if it
    // still held them there would be no missing lines to create.
    for (const QJsonValue &v : *cached)
        if (v.toObject().value("sec_location_id").toInteger() != b) kept.append(v);
    runTask(LocalDataCache::instance().saveRaw(key, kept));
    // Cut only now, since the first opening had to reach the backend and fill the cache.
    relay.cut = true;
    {
        auto tab = opened();
        EXPECT_EQ(queue.operations().size(), 2);
        QStringList types;
        for (const auto &l : tab->lines())
            if (l->secLocationId == b) types << (l->id < 0 ? "new " : "") + l->guardType;
        // Lines that are still queued carry negative ids, which tells them from stored ones.
        EXPECT_EQ(types.join(','), "new day,new night");
    }
    relay.cut = false;
    testing_support::replayQueue(queue);
    // After the replay the two queued inserts have become stored lines with the default rates.
    EXPECT_EQ(linesOf(b), "day@45600,night@45600");
}
