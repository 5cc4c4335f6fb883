// The session's secure store: the credential store where one answers, else an owner-only file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/backend/secure_store.h"
#include "support/task_runner.h"

using backend::SecureStore;
using testing_support::runTask;

TEST(SecureStore, FallbackFileIsOwnerOnlyAndRoundTrips) {
    QTemporaryDir dir;
    // With the credential store on, this machine may or may not have one: either way the value
    // must come back, and where it went to a file that file is readable only by its owner.
    for (bool useKeychain : {false, true}) {
        SecureStore store(
            QStringLiteral("Kestrova-test-%1").arg(QCoreApplication::applicationPid()), dir.path(),
            useKeychain);
        const QByteArray secret = R"({"refresh_token":"r1"})";
        runTask(store.write(QStringLiteral("sb-test-auth-token"), secret));
        EXPECT_EQ(runTask(store.read(QStringLiteral("sb-test-auth-token"))).value_or(""), secret);
        const QString path = store.filePath(QStringLiteral("sb-test-auth-token"));
        if (store.backend() == SecureStore::Backend::File) {
            ASSERT_TRUE(QFile::exists(path));
            const QFileDevice::Permissions p = QFile::permissions(path);
            // Qt's flags: 0xF000 owner, 0x00F0 group, 0x000F others.
            EXPECT_EQ(int(p & 0xF000), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            EXPECT_EQ(int(p & 0x00FF), 0)
                << "group or others may read the session: " << std::hex << int(p);
        } else {
            EXPECT_FALSE(QFile::exists(path)) << "a copy stayed outside the credential store";
        }
        runTask(store.remove(QStringLiteral("sb-test-auth-token")));
        EXPECT_FALSE(runTask(store.read(QStringLiteral("sb-test-auth-token"))).has_value());
        EXPECT_FALSE(QFile::exists(path));
    }
}
