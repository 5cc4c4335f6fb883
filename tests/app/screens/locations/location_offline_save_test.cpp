// Offline, the details of a location and a new location are kept: both are queued, show at
// once, and reach the backend once when the connection is back, also after a restart.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "support/client_timeout.h"
#include "screens/locations/location_form_dialog.h"
#include "services/offline/sync_queue.h"
#include "support/tcp_relay.h"
#include "detail_fixture.h"

using namespace detail_test;
using namespace std::chrono_literals;

namespace {

// A client of the local backend through `relay`, signed in as `user`.
std::unique_ptr<backend::BackendClient> signedInThrough(const testing_support::TcpRelay &relay,
                                                        const backend_test::TestUser &user) {
    backend::ClientOptions options = backend_test::clientOptions();
    options.storageFolder.clear();
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    auto client = std::make_unique<backend::BackendClient>(relay.url(), lb().anonKey(), options);
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(user.email, user.password));
    return client;
}

}  // namespace

TEST_F(DetailTest, OfflineDetailsAndNewLocationReachTheBackendOnceAfterARestart) {
    const qint64 id = add(QStringLiteral("Tihanyi stég"),
                          {{QStringLiteral("pontos_cim"), QStringLiteral("Régi cím")}});
    const Location stored = read(id);
    testing_support::TcpRelay relay(lb().port());
    auto client = signedInThrough(relay, user);
    auto queue = std::make_unique<SyncQueue>();
    queue->setClient(client.get());
    queue->load();
    auto service = std::make_shared<LocationService>(*client, queue.get());
    service->setTeamSource([this] { return std::optional<QString>(user.team); });
    service->setProjectSource([] { return std::optional<QString>(); });
    const int before = queue->pendingCount().value();
    // The pool was read once while online: what the disk cache keeps.
    LocationFetchOptions options;
    runTask(service->fetchAll(user.team, options));

    relay.cut = true;
    // The details, typed into the form and saved with the button.
    auto dialog = std::make_unique<LocationDetailDialog>(
        stored, QJsonArray(), [this] { ++changes; }, false, nullptr,
        LocationDetailDialog::Services{service, {}});
    dialog->show();
    dialog->startEditing();
    dialog->cimField()->clear();
    QTest::keyClicks(dialog->cimField(), QStringLiteral("Kossuth utca 5, Tihany"));
    QTest::keyClicks(dialog->kontaktField(), QStringLiteral("+36 30 111 2222"));
    QTest::mouseClick(dialog->bottomSaveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !dialog->isSaving() && !dialog->isEditing(); }));
    EXPECT_EQ(snackText(dialog.get()), "Saved");
    EXPECT_EQ(dialog->location().pontos_cim, QStringLiteral("Kossuth utca 5, Tihany"));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "Régi cím");  // nothing went out

    // A new location through the form.
    LocationFormDialog form(nullptr, service);
    form.show();
    QTest::keyClicks(form.findChild<QLineEdit *>(QStringLiteral("nev")),
                     QStringLiteral("Offline tanya"));
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.outcome(), std::optional<bool>(true));
    EXPECT_FALSE(form.lastError().has_value());
    EXPECT_EQ(queue->pendingCount().value(), before + 2);

    // Both show at once in the offline list.
    const QList<Location> shown = runTask(service->fetchAll(user.team, options));
    const auto find = [&](const QString &nev) {
        for (const Location &l : shown)
            if (l.nev == nev) return l;
        return Location{};
    };
    EXPECT_EQ(find(QStringLiteral("Tihanyi stég")).pontos_cim,
              QStringLiteral("Kossuth utca 5, Tihany"));
    EXPECT_LT(find(QStringLiteral("Offline tanya")).id, 0);
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from public.locations where nev = "
                                           "'Offline tanya'")),
              "0");

    // The program ends offline; started again with the connection back, the queue replays.
    dialog.reset();
    service.reset();
    queue.reset();
    client.reset();
    relay.cut = false;
    client = signedInThrough(relay, user);
    queue = std::make_unique<SyncQueue>();
    queue->setRetryInterval(200);
    queue->setClient(client.get());
    queue->load();
    ASSERT_TRUE(spinUntil(
        [&] { return queue->pendingCount().value() == 0 && !queue->isProcessing(); }, 20s));
    runTask(queue->process());  // a second replay sends nothing again
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "Kossuth utca 5, Tihany");
    EXPECT_EQ(column(id, QStringLiteral("hely")), "Kossuth utca 5, Tihany");
    EXPECT_EQ(column(id, QStringLiteral("tulajdonos_kontakt")), "+36 30 111 2222");
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) || ' ' || min(team_id::text) from "
                                           "public.locations where nev = 'Offline tanya'")),
              QStringLiteral("1 ") + user.team);
}
