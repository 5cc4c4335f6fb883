// The fixture's stop() and start(): a stopped stand-in refuses connections, a restarted one
// answers on the same port with its data intact.
#include <gtest/gtest.h>

#include "raw_http.h"
#include "support/local_backend.h"

using namespace localbase_test;
using testing_support::LocalBackend;

TEST(LocalbaseServer, StopRefusesConnectionsAndStartServesOnTheSamePort) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail();
    lb.createUser(email, QStringLiteral("pw-123456"));
    const quint16 port = lb.port();
    lb.stop();
    RawReply refused = call("GET", QStringLiteral("/auth/v1/user"));
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.networkError.isEmpty());
    lb.start();
    EXPECT_EQ(lb.port(), port);
    EXPECT_TRUE(lb.isRunning());
    EXPECT_FALSE(signIn(email, QStringLiteral("pw-123456")).isEmpty());
}
