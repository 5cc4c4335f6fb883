// The native preference store (no KESTROVA_HOME) also reads the organisation's settings file.
// Its own process: Qt takes the folders of the native store from the environment once.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "support/env_guard.h"

// The keys read from the organisation's file are not the store's own: a save that leaves them
// out of the store's file is whole, not cut short.
TEST(SettingsNativeStore, KeysOfTheOrganisationsFileDoNotMakeASaveLookCutShort) {
    QTemporaryDir config;
    QTemporaryDir system;
    EnvGuard home("KESTROVA_HOME", std::nullopt);
    EnvGuard user("XDG_CONFIG_HOME", config.path());
    EnvGuard dirs("XDG_CONFIG_DIRS", system.path());
    {
        QFile org(QDir(config.path()).filePath(QStringLiteral("Kestrova.conf")));
        ASSERT_TRUE(org.open(QIODevice::WriteOnly));
        org.write("[General]\norg_wide=1\n");
    }
    QStringList reported;
    kept_file::setFailureReporter([&](const QString &path, const QString &) { reported << path; });

    const auto store = AppPaths::settings();
    ASSERT_EQ(store->fileName(), QDir(config.path()).filePath(QStringLiteral("Kestrova/Kestrova.conf")))
        << "the store must live in the test's folder";
    ASSERT_EQ(store->value(QStringLiteral("org_wide")).toString(), QStringLiteral("1"));
    store->setValue(QStringLiteral("lang"), QStringLiteral("hu"));
    EXPECT_TRUE(AppPaths::commitSettings(*store));
    EXPECT_TRUE(reported.isEmpty()) << reported.join('\n').toStdString();
    QFile own(store->fileName());
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    EXPECT_EQ(own.readAll(), "[General]\nlang=hu\n");
    kept_file::setFailureReporter({});
}
