// The public-space fee tables and the item catalogue against the local backend: reads, the exact
// rate lookup and its request defaults, the one-statement year write, who may write, and the
// catalogue's order, team scope and writes.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "services/budget/item_preset_service.h"
#include "services/budget/public_domain_service.h"

using namespace budget_test;

namespace {

class PublicDomainTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        sqlValue("delete from public.public_domain_rates");
        sqlValue("delete from public.public_domain_team_rates");
    }
    static void rate(int ev, int b, const QString &cel, double dij, const QString &nev = "Osztály") {
        sqlValue("insert into public.public_domain_rates (ev, besorolas, besorolas_nev, cel, dij, "
                 "toredek_dij) values ($1, $2, $3, $4, $5::float8, $5::float8 / 2)",
                 {ev, b, nev, cel, dij});
    }
    // A member of the team who owns no team, signed in on a client of their own.
    std::unique_ptr<backend::BackendClient> plainMember() {
        auto &lb = LocalBackend::shared();
        const QString mail = lb.uniqueEmail(QStringLiteral("pdmember"));
        const QString uid = lb.createUser(mail, password);
        sqlValue("insert into public.team_members (team_id, user_id, szerep) values ($1, $2, 'member')",
                 {team, uid});
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        auto out = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(out->initialize());
        runTask(out->auth().signInWithPassword(mail, password));
        return out;
    }
};

}  // namespace

TEST_F(PublicDomainTest, ReadsAndTheExactLookup) {
    rate(2025, 1, "F", 400);
    rate(2026, 2, "T", 300);
    rate(2026, 1, "F", 500);
    rate(2024, 3, "P", 100);
    PublicDomainService svc(*client);
    EXPECT_EQ(runTask(svc.years()), (QList<int>{2026, 2025, 2024}));
    const QList<PublicDomainRate> year = runTask(svc.fetchYear(2026));
    ASSERT_EQ(year.size(), 2);
    EXPECT_EQ(year.first().besorolas, 2);  // class descending
    EXPECT_EQ(year.first().toredekDij, 150);
    // Exact only: no other year, class or purpose stands in.
    EXPECT_EQ(runTask(svc.rateFor(2026, 1, "F"))->dij, 500);
    EXPECT_FALSE(runTask(svc.rateFor(2027, 1, "F")));
    EXPECT_FALSE(runTask(svc.rateFor(2026, 3, "F")));
    EXPECT_FALSE(runTask(svc.rateFor(2026, 1, "T")));
    // A year without request rows: the default fees; with them, the stored ones.
    EXPECT_EQ(runTask(svc.requestFee(2026, true)), 130000);
    EXPECT_EQ(runTask(svc.requestFee(2026, false)), 50000);
    rate(2026, 0, "U", 140000, "Public domain request");
    EXPECT_EQ(runTask(svc.requestFee(2026, true)), 140000);
}

TEST_F(PublicDomainTest, AYearIsWrittenInOneStatementAndOnlyByATeamOwner) {
    PublicDomainService owner(*client);
    runTask(owner.importYear(2026, {{1, "Világörökség", "F", 500, 250}, {0, "Public domain request", "N", 50000, 50000}}));
    EXPECT_EQ(count("public_domain_team_rates", "ev = 2026 and team_id = $1", {team}), 2);
    // One bad row: nothing of the batch is written.
    EXPECT_ANY_THROW(runTask(owner.importYear(2027, {{1, "A", "F", 10, 5}, {2, "B", "X", 10, 5}})));
    EXPECT_ANY_THROW(runTask(owner.importYear(2027, {{1, "A", "F", 10, 5}, {2, "B", "F", -1, 0}})));
    EXPECT_ANY_THROW(runTask(owner.importYear(1999, {{1, "A", "F", 10, 5}})));
    EXPECT_EQ(count("public_domain_team_rates", "ev in (1999, 2027)", {}), 0);

    // A member who owns no team reads but does not write.
    auto member = plainMember();
    PublicDomainService plain(*member);
    EXPECT_EQ(runTask(plain.years()), (QList<int>{2026}));
    EXPECT_ANY_THROW(runTask(plain.importYear(2026, {{1, "Világörökség", "F", 1, 1}})));
    EXPECT_EQ(sqlValue("select dij::text from public.public_domain_team_rates where ev = 2026 and "
                       "besorolas = 1 and cel = 'F'"),
              "500");

    // The anonymous key reads nothing.
    QTemporaryDir elsewhere;  // no session kept there
    backend::ClientOptions options;
    options.storageFolder = elsewhere.path();
    options.useKeychain = false;
    backend::BackendClient anon(LocalBackend::shared().url(), LocalBackend::shared().anonKey(), options);
    runTask(anon.initialize());
    PublicDomainService nobody(anon);
    bool empty = false;
    try {
        empty = runTask(nobody.years()).isEmpty();
    } catch (...) {
        empty = true;
    }
    EXPECT_TRUE(empty);
}

TEST_F(PublicDomainTest, ATeamsEditsAreItsOwnAndTheSharedRowsStayTheDefaults) {
    rate(2026, 1, "F", 400, "Világörökség");
    rate(2026, 2, "T", 300, "Bp. turisztikai");
    // Another team's edit of the same row: not this team's.
    auto &lb = LocalBackend::shared();
    const QString otherMail = lb.uniqueEmail(QStringLiteral("otherpd"));
    const QString otherTeam = lb.createTeam(QStringLiteral("Díjas csapat ") + otherMail,
                                            lb.createUser(otherMail, password));
    sqlValue("insert into public.public_domain_team_rates (team_id, ev, besorolas, besorolas_nev, cel, "
             "dij, toredek_dij) values ($1, 2026, 2, 'Idegen', 'T', 1, 1), ($1, 2031, 1, 'x', 'F', 1, 1)",
             {otherTeam});
    PublicDomainService owner(*client);
    EXPECT_EQ(runTask(owner.rateFor(2026, 2, "T"))->dij, 300);
    EXPECT_EQ(runTask(owner.years()), (QList<int>{2026}));
    // The owner's edit is the team's row, read in place of the shared one; the shared row stays.
    runTask(owner.importYear(2026, {{1, "Világörökség", "F", 500, 250}, {0, "Public domain request", "U", 140000, 140000}}));
    EXPECT_EQ(runTask(owner.rateFor(2026, 1, "F"))->dij, 500);
    EXPECT_EQ(runTask(owner.requestFee(2026, true)), 140000);
    QStringList year;
    for (const PublicDomainRate &r : runTask(owner.fetchYear(2026)))
        year << QStringLiteral("%1%2=%3").arg(r.besorolas).arg(r.cel).arg(r.dij);
    EXPECT_EQ(year, (QStringList{"2T=300", "1F=500", "0U=140000"}));
    EXPECT_EQ(sqlValue("select dij::text from public.public_domain_rates where ev = 2026 and "
                       "besorolas = 1 and cel = 'F'"),
              "400");
    // Nobody but the service role writes the shared rows.
    backend::Query direct = client->from(QStringLiteral("public_domain_rates"));
    direct.update(QJsonObject{{"dij", 1}}).eq(QStringLiteral("ev"), 2026);
    try {
        runTask(direct.execute());
    } catch (...) {
    }
    EXPECT_EQ(count("public_domain_rates", "dij = 1", {}), 0);
    backend::Query insert = client->from(QStringLiteral("public_domain_rates"));
    insert.insert(QJsonObject{{"ev", 2030}, {"besorolas", 1}, {"cel", "F"}, {"dij", 1}});
    EXPECT_ANY_THROW(runTask(insert.execute()));
}

TEST_F(PublicDomainTest, TheCatalogueIsTheTeams) {
    ItemPresetService svc(*client);
    sqlValue("insert into public.item_presets (team_id, kategoria, nev, sorrend) values "
             "($1, 'additional', 'régi', 5), ($1, 'additional', 'másik', 5), "
             "($1, 'rental', 'nem ide', 999)",
             {team});
    runTask(svc.add(QStringLiteral("  Áramfejlesztő  ")));
    runTask(svc.add(QStringLiteral("   ")));
    runTask(svc.add(QStringLiteral("Takarítás")));
    QStringList names;
    for (const auto &e : runTask(svc.fetchAll())) names << e.second;
    EXPECT_EQ(names, (QStringList{"Takarítás", "Áramfejlesztő", "másik", "régi"}));
    // Adding an existing name gives it the hand-added position again.
    runTask(svc.add(QStringLiteral("régi")));
    names.clear();
    for (const auto &e : runTask(svc.fetchAll())) names << e.second;
    EXPECT_EQ(names, (QStringList{"Takarítás", "Áramfejlesztő", "régi", "másik"}));

    // Another team's entries are neither listed nor deletable.
    auto &lb = LocalBackend::shared();
    const QString otherMail = lb.uniqueEmail(QStringLiteral("othercat"));
    const QString otherUser = lb.createUser(otherMail, password);
    const QString otherTeam = lb.createTeam(QStringLiteral("Másik csapat ") + otherMail, otherUser);
    const qint64 foreign = sqlId("insert into public.item_presets (team_id, kategoria, nev, sorrend) "
                                 "values ($1, 'additional', 'idegen', 999) returning id",
                                 {otherTeam});
    for (const auto &e : runTask(svc.fetchAll())) EXPECT_NE(e.first, foreign);
    runTask(svc.deletePreset(foreign));
    EXPECT_EQ(count("item_presets", "id = $1", {foreign}), 1);
    // The own team's entry goes at once.
    const qint64 own = runTask(svc.fetchAll()).first().first;
    runTask(svc.deletePreset(own));
    EXPECT_EQ(count("item_presets", "id = $1", {own}), 0);
}
