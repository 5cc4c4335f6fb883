// Crew invoices against the local backend: the cached reads, writes that change the cache only
// after the backend took them, no offline queue, and who may set which status.
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/budget/crew/timesheet_invoice_service.h"
#include "services/offline/local_data_cache.h"

using namespace budget_test;

namespace {

// Runs the crew invoice service against a real local backend and checks each step on two sides,
// the database row read by SQL and the raw JSON kept in the local cache. crewRow gives the member
// id an invoice belongs to, and signedInAs adds a second identity for the permission tests. cached
// and cachedRow read the entry under the service's own key without passing through the service, so
// a write that reached only one side shows up as a mismatch. The backend is shared, so a test that
// stops it has to start it again.
class InvoiceServiceTest : public BudgetTest {
protected:
    // Left out, userId is bound as SQL null, which gives a crew row linked to no user; the
    // permission tests depend on that difference.
    qint64 crewRow(const QString &nev, const QVariant &userId = {}) {
        return sqlId("insert into public.budget_team (project_id, nev, user_id) values ($1, $2, "
                     "$3::uuid) returning id",
                     {project, nev, userId});
    }
    // A client of its own, signed in as the user of `email`.
    std::unique_ptr<backend::BackendClient> signedInAs(const QString &email) const {
        // The user must have been created with the fixture's password, because only the email is
        // passed in. Callers declare the returned client before the service built on it, so the
        // client is destroyed last.
        auto &lb = LocalBackend::shared();
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        auto c = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(email, password));
        return c;
    }
    // A cache entry that does not exist reads as an empty array, so callers need no separate case
    // for it.
    static QJsonArray cached() {
        return runTask(LocalDataCache::instance().loadRaw(TimesheetInvoiceService::_cacheKey()))
            .value_or(QJsonArray{});
    }
    // Gives an empty object when no cached row has the id, so isEmpty() on the result is the check
    // that a row is absent.
    static QJsonObject cachedRow(qint64 id) {
        for (const QJsonValue &v : cached())
            if (v.toObject().value("id").toInteger() == id) return v.toObject();
        return {};
    }
};

TEST_F(InvoiceServiceTest, WritesReachTheCacheAfterTheBackend) {
    const qint64 m = crewRow("Nagy Péter");
    TimesheetInvoiceService service(*client);
    EXPECT_EQ(TimesheetInvoiceService::_cacheKey(), "timesheet_invoices_" + project);
    EXPECT_TRUE(runTask(service.fetchAll()).isEmpty());  // cached: no rows

    // The two texts test trimming: "  " becomes no invoice number at all, while " A " is kept as
    // "A". The amount has a fraction so that rounding to whole numbers would be noticed.
    const TimesheetInvoice a =
        runTask(service.create(m, "2027-04-14", 450000.5, QString("  "), "beadva", QString(" A ")));
    EXPECT_GT(a.id, 0);
    EXPECT_EQ(a.member_id, m);
    EXPECT_EQ(a.osszeg, 450000.5);
    EXPECT_FALSE(a.szamlaszam.has_value());  // spaces only: stored as null
    EXPECT_EQ(a.megjegyzes.value_or(""), "A");
    EXPECT_EQ(column("timesheet_invoices", a.id, "szamlaszam"), "<null>");
    // Comparing whole values shows that the cached JSON has the shape fromRow reads and that
    // create returned the same invoice it cached.
    EXPECT_EQ(TimesheetInvoice::fromRow(cachedRow(a.id)), a);
    const TimesheetInvoice b = runTask(service.create(m, "2027-04-02", 10, std::nullopt, "beadva", std::nullopt));

    // Each member's invoices by date.
    const InvoiceMap all = runTask(service.fetchAll());
    // b was created second but is dated 2027-04-02, before a's 2027-04-14, so finding it at index
    // 0 proves order by date and not by insertion.
    ASSERT_EQ(all.value(m).size(), 2);
    EXPECT_EQ(all.value(m)[0].id, b.id);

    // The missing note overwrites the earlier "A" with null instead of leaving it alone: an update
    // replaces all the editable fields, so a caller has to pass the values it wants to keep.
    runTask(service.update(a.id, "2027-04-15", 1200, QString(" KVO-1 "), "jovahagyva", std::nullopt));
    EXPECT_EQ(column("timesheet_invoices", a.id, "szamlaszam"), "KVO-1");
    EXPECT_EQ(column("timesheet_invoices", a.id, "allapot"), "jovahagyva");
    const QJsonObject patched = cachedRow(a.id);
    EXPECT_EQ(patched.value("osszeg").toDouble(), 1200);
    EXPECT_EQ(patched.value("datum").toString(), "2027-04-15");
    EXPECT_TRUE(patched.value("megjegyzes").isNull());

    runTask(service.remove(b.id));
    EXPECT_EQ(count("timesheet_invoices", "id = $1", {b.id}), 0);
    EXPECT_TRUE(cachedRow(b.id).isEmpty());
    EXPECT_FALSE(cachedRow(a.id).isEmpty());
    // A row that is gone is no success.
    EXPECT_ANY_THROW(runTask(service.remove(b.id)));
}

TEST_F(InvoiceServiceTest, OfflineWritesFailAndCacheNothing) {
    const qint64 m = crewRow("Nagy Péter");
    TimesheetInvoiceService service(*client);
    const TimesheetInvoice a = runTask(service.create(m, "2027-04-14", 100, std::nullopt, "beadva", std::nullopt));
    const int before = int(cached().size());
    // From here the create, update and remove must throw, and the read that follows can be
    // answered only from the cache.
    LocalBackend::shared().stop();
    EXPECT_ANY_THROW(runTask(service.create(m, "2027-04-15", 5, std::nullopt, "beadva", std::nullopt)));
    EXPECT_ANY_THROW(runTask(service.update(a.id, "2027-04-15", 5, std::nullopt, "beadva", std::nullopt)));
    EXPECT_ANY_THROW(runTask(service.remove(a.id)));
    // The cached rows still answer the read.
    const InvoiceMap offline = runTask(service.fetchAll());
    // Started again before the assertions: the last count needs the database, and a failing ASSERT
    // would otherwise leave the shared backend stopped for later tests.
    LocalBackend::shared().start();
    EXPECT_EQ(int(cached().size()), before);
    EXPECT_EQ(cachedRow(a.id).value("osszeg").toDouble(), 100);
    ASSERT_EQ(offline.value(m).size(), 1);
    // One row after the restart is the invoice created while online; the refused create with
    // amount 5 was not sent later.
    EXPECT_EQ(count("timesheet_invoices", "member_id = $1", {m}), 1);
}

TEST_F(InvoiceServiceTest, OnlyTheOwnerSetsAStatusBeyondSubmitted) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("crew"));
    const QString other = lb.createUser(email, password, QStringLiteral("Tag Tamás"));
    // Joining the team makes the user an ordinary member, so the refusals below come from the
    // status and the crew row, not from being a stranger to the team.
    sqlValue("insert into public.team_members (team_id, user_id) values ($1, $2)", {team, other});
    const qint64 own = crewRow("Tag Tamás", other);
    const qint64 foreign = crewRow("Más");
    auto memberClient = signedInAs(email);
    TimesheetInvoiceService asMember(*memberClient);
    TimesheetInvoiceService asOwner(*client);

    // Each of these two creates breaks one rule only: the first uses the member's own row with a
    // paid status, the second a plain submitted status on a row that is not theirs.
    EXPECT_ANY_THROW(runTask(asMember.create(own, "2027-04-14", 1, std::nullopt, "kifizetve", std::nullopt)));
    EXPECT_ANY_THROW(runTask(asMember.create(foreign, "2027-04-14", 1, std::nullopt, "beadva", std::nullopt)));
    const TimesheetInvoice mine =
        runTask(asMember.create(own, "2027-04-14", 1, std::nullopt, "beadva", std::nullopt));
    // A member changes a submitted invoice but never its status.
    runTask(asMember.update(mine.id, "2027-04-15", 2, std::nullopt, "beadva", std::nullopt));
    EXPECT_ANY_THROW(runTask(asMember.update(mine.id, "2027-04-15", 2, std::nullopt, "jovahagyva", std::nullopt)));
    // Once the owner approved it, it is the owner's.
    runTask(asOwner.update(mine.id, "2027-04-15", 2, std::nullopt, "jovahagyva", std::nullopt));
    // The status sent equals the stored one and only the amount differs, so the refusal shows that
    // approval locks the whole invoice, not just its status.
    EXPECT_ANY_THROW(runTask(asMember.update(mine.id, "2027-04-15", 3, std::nullopt, "jovahagyva", std::nullopt)));
    EXPECT_ANY_THROW(runTask(asMember.remove(mine.id)));
    // Still 2 from the owner's update; the member's attempt to write 3 left no trace.
    EXPECT_EQ(column("timesheet_invoices", mine.id, "osszeg"), "2");
    // The owner may start an invoice directly as paid, the same status the member was refused on
    // create.
    const TimesheetInvoice paid =
        runTask(asOwner.create(own, "2027-04-16", 5, std::nullopt, "kifizetve", std::nullopt));
    EXPECT_EQ(paid.allapot, "kifizetve");
    runTask(asOwner.remove(mine.id));
}

// A member links nobody's crew row to a user, not even the own one, and so cannot take over
// another person's timesheet and invoices: the link, a day and an invoice are each refused. The
// owner links rows; a member's other changes of a linked row still go through.
TEST_F(InvoiceServiceTest, NoMemberTakesOverAnotherPersonsCrewRow) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("taker"));
    const QString taker = lb.createUser(email, password, QStringLiteral("Tag Tamás"));
    sqlValue("insert into public.team_members (team_id, user_id) values ($1, $2)", {team, taker});
    const QString someone = lb.createUser(lb.uniqueEmail(QStringLiteral("other")), password,
                                          QStringLiteral("Más Mária"));
    const qint64 linked = crewRow("Más Mária", someone);
    const qint64 unlinked = crewRow("Új ember");
    auto memberClient = signedInAs(email);
    // Selecting the id back makes the changed rows countable: a change that went through on one
    // row gives 1, while a refused one is expected to throw.
    const auto patch = [&](backend::BackendClient &c, qint64 id, const QJsonObject &values) {
        backend::Query q = c.from(QStringLiteral("budget_team"));
        q.update(values).eq(QStringLiteral("id"), id).select(QStringLiteral("id"));
        return runTask(q.rows()).size();
    };
    for (const qint64 row : {linked, unlinked}) {
        SCOPED_TRACE(row == linked ? "another person's row" : "a row linked to nobody");
        EXPECT_ANY_THROW(patch(*memberClient, row, {{"user_id", taker}}));
    }
    // Read by SQL after the loop, to show that the refused updates left both links as they were.
    EXPECT_EQ(column("budget_team", linked, "user_id"), someone);
    EXPECT_EQ(column("budget_team", unlinked, "user_id"), "<null>");
    {
        // Inserting a new row already linked to oneself is a second way to gain a link, so it has
        // to be refused like the update.
        backend::Query q = memberClient->from(QStringLiteral("budget_team"));
        q.insert(QJsonObject{{"project_id", project}, {"nev", "Én"}, {"user_id", taker}});
        EXPECT_ANY_THROW(runTask(q.execute()));
    }
    // Without the link the day and the invoice of that row are refused.
    {
        backend::Query q = memberClient->from(QStringLiteral("timesheet_entries"));
        q.insert(QJsonObject{{"project_id", project}, {"member_id", linked}, {"datum", "2027-04-14"},
                             {"dolgozott", true}, {"tulora", 8}, {"km", 500}});
        EXPECT_ANY_THROW(runTask(q.execute()));
    }
    TimesheetInvoiceService asMember(*memberClient);
    EXPECT_ANY_THROW(
        runTask(asMember.create(linked, "2027-04-14", 999999, std::nullopt, "beadva", std::nullopt)));
    EXPECT_EQ(count("timesheet_entries", "member_id = $1", {linked}), 0);
    EXPECT_EQ(count("timesheet_invoices", "member_id = $1", {linked}), 0);

    // A member's change that keeps the link goes through; the owner links and unlinks.
    EXPECT_EQ(patch(*memberClient, linked, {{"nev", "Más Mária Anna"}}), 1);
    // This is the same change the member was refused in the loop above, so the role decides and
    // not the values.
    EXPECT_EQ(patch(*client, unlinked, {{"user_id", taker}}), 1);
    EXPECT_EQ(column("budget_team", unlinked, "user_id"), taker);
    // An explicit JSON null clears the link.
    EXPECT_EQ(patch(*client, linked, {{"user_id", QJsonValue::Null}}), 1);
}

}  // namespace
