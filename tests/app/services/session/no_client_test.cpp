// A service whose backend client is gone raises the one "no client" error, whichever service it is.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "services/locations/location_annex_service.h"
#include "services/session/invite_service.h"
#include "services/session/membership_service.h"
#include "support/task_runner.h"

using testing_support::runTask;

TEST(NoClient, EveryServiceRaisesTheSameError) {
    backend::ClientOptions options;
    // Neither the keychain nor a refresh timer is wanted here, as the client exists just to be
    // destroyed.
    options.useKeychain = false;
    options.autoRefresh = false;
    auto client = std::make_unique<backend::BackendClient>(QStringLiteral("http://127.0.0.1:9"),
                                                           QStringLiteral("anon"), options);
    // The services are built while the client is alive and keep no hold on its lifetime. After the
    // reset each one has to notice the loss itself when it is called.
    MembershipService membership(*client);
    InviteService invites(*client);
    LocationAnnexService annexes(*client);
    client.reset();

    struct Case {
        const char *name;
        std::function<QCoro::Task<>()> call;
    };
    // Each lambda is a coroutine that reads its captures from the closure, so the closure must
    // outlive the task. The list keeps it alive while runTask runs.
    const QList<Case> cases{
        {"team members", [&]() -> QCoro::Task<> { co_await membership.teamMembers("t1"); }},
        {"member rights",
         [&]() -> QCoro::Task<> { co_await membership.setJogok("t1", "u1", std::nullopt); }},
        {"open invitations", [&]() -> QCoro::Task<> { co_await invites.pending("t1"); }},
        {"revoke an invitation", [&]() -> QCoro::Task<> { co_await invites.revoke("i1"); }},
        {"annexes of a location", [&]() -> QCoro::Task<> { co_await annexes.fetchFor(7); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runTask(c.call());
            ADD_FAILURE() << "no error";
        } catch (const backend::NoClientError &e) {
            // Callers that handle authentication refusals see it as one.
            const backend::AuthError &auth = e;
            EXPECT_EQ(auth.code(), QStringLiteral("no_client"));
            // No HTTP reply was involved, so the status is 0.
            EXPECT_EQ(auth.status(), 0);
        } catch (const std::exception &e) {
            // Reported instead of escaping, so the remaining cases still run.
            ADD_FAILURE() << "another error: " << e.what();
        }
    }
}

TEST(NoClient, TheProgramsClientBeforeItIsCreated) {
    // An earlier test in the same process may have created the instance, and then the state under
    // test no longer exists.
    if (backend::BackendClient::hasInstance()) GTEST_SKIP() << "this process created one";
    EXPECT_THROW(backend::BackendClient::instance(), backend::NoClientError);
}
