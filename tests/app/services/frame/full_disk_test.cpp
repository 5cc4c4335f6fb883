// A full disk: the kept session, the preferences, the error queue and the caches keep their last
// good content, the program keeps the new values for the session, and every failure is reported.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/backend/secure_store.h"
#include "platform/files/kept_file.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "support/task_runner.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every kept file under KESTROVA_HOME fails to write while `full` is set.
struct FullDisk {
    bool full = false;
    FullDisk() {
        kept_file::setWriteFaultHook([this](const QString &path) {
            return full && path.startsWith(AppPaths::homeOverride());
        });
    }
    ~FullDisk() {
        kept_file::setWriteFaultHook({});
        kept_file::setFailureReporter({});
    }
};

bool queueHolds(const ErrorReporter &reporter, const QString &text) {
    for (const QJsonObject &r : reporter.queue())
        if (r.value(QStringLiteral("hiba")).toString().contains(text)) return true;
    return false;
}

}  // namespace

TEST(FullDisk, KeptFilesKeepTheirLastGoodContentAndTheFailureIsReported) {
    FullDisk disk;
    ErrorReporter reporter;
    runTask(reporter.init());

    // The last good content of each kept file.
    backend::SecureStore session(QStringLiteral("Kestrova-test"), AppPaths::appSupportDir(), false);
    const QString key = QStringLiteral("sb-test-auth-token");
    runTask(session.write(key, R"({"refresh_token":"good"})"));
    runTask(LocalDataCache::instance().saveRaw(QStringLiteral("projects"),
                                               QJsonArray{QJsonObject{{"id", 1}}}));
    saveUiPref(QStringLiteral("ui_text_scale"), 1.15);
    runTask(reporter.jelent(QStringLiteral("first error")));
    const QString queueFile = reporter.queueFile();
    const QByteArray queueBefore = contentOf(queueFile);
    ASSERT_TRUE(queueBefore.contains("first error"));
    const QString settingsFile = AppPaths::settings()->fileName();
    const QByteArray settingsBefore = contentOf(settingsFile);
    ASSERT_TRUE(settingsBefore.contains("1.15"));

    disk.full = true;
    // The session: the write fails loudly, the old session stays readable.
    EXPECT_THROW(runTask(session.write(key, R"({"refresh_token":"new"})")), std::exception);
    EXPECT_EQ(runTask(session.read(key)).value_or(""), R"({"refresh_token":"good"})");
    // The cache: its file keeps the old rows.
    runTask(LocalDataCache::instance().saveRaw(QStringLiteral("projects"),
                                               QJsonArray{QJsonObject{{"id", 2}}}));
    LocalDataCache::instance().waitForIdle();
    EXPECT_EQ(runTask(LocalDataCache::instance().loadRaw(QStringLiteral("projects")))
                  .value_or(QJsonArray()),
              (QJsonArray{QJsonObject{{"id", 1}}}));
    // A preference: the store cannot be written (a folder stands where its file was); the value
    // stays for the session.
    ASSERT_TRUE(QFile::remove(settingsFile));
    ASSERT_TRUE(QDir().mkdir(settingsFile));
    uiTextScale().set(1.3);
    saveUiPref(QStringLiteral("ui_text_scale"), 1.3);
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 1.3);
    EXPECT_DOUBLE_EQ(AppPaths::settings()->value(QStringLiteral("ui_text_scale")).toDouble(), 1.3);
    // The error queue: the records wait in memory, the file keeps the old ones.
    runTask(reporter.jelent(QStringLiteral("second error")));
    EXPECT_TRUE(queueHolds(reporter, QStringLiteral("second error")));
    EXPECT_EQ(contentOf(queueFile), queueBefore);

    // Each failed file was reported once: the session file, the cache and the preferences.
    ASSERT_TRUE(spinUntil([&] {
        return queueHolds(reporter, QFileInfo(session.filePath(key)).fileName()) &&
               queueHolds(reporter, QFileInfo(LocalDataCache::fileFor("projects")).fileName()) &&
               queueHolds(reporter, QFileInfo(settingsFile).fileName());
    }));
    EXPECT_FALSE(queueHolds(reporter, QStringLiteral("error_queue.json")));

    // Room again: the next writes go through and the error queue's file holds every record.
    disk.full = false;
    ASSERT_TRUE(QDir().rmdir(settingsFile));
    runTask(reporter.jelent(QStringLiteral("third error")));
    EXPECT_TRUE(contentOf(queueFile).contains("second error"));
    saveUiPref(QStringLiteral("ui_text_scale"), 1.3);
    EXPECT_TRUE(contentOf(settingsFile).contains("1.3"));
}

TEST(FullDisk, TheUsersFilesAndFoldersAreOwnerOnly) {
    saveUiPref(QStringLiteral("ui_text_scale"), 1.0);
    runTask(LocalDataCache::instance().saveRaw(QStringLiteral("projects"),
                                               QJsonArray{QJsonObject{{"tax_number", "123"}}}));
    LocalDataCache::instance().waitForIdle();
    for (const QString &path :
         {AppPaths::settings()->fileName(), LocalDataCache::fileFor(QStringLiteral("projects")),
          AppPaths::appSupportDir(), AppPaths::configDir()}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(int(QFile::permissions(path) & 0x00FF), 0)
            << std::hex << int(QFile::permissions(path));
    }
}
