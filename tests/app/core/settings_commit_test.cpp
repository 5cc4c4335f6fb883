// The preferences file on a disk without room: Qt's own save of a settings file keeps a file the
// disk cut short and reports no error, so commitSettings reads the file back, puts the last good
// one back and reports the failure.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "support/env_guard.h"
#include "support/file_size_limit.h"

namespace {

constexpr qint64 kLimit = 4096;

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Reports {
    QStringList paths;
    QStringList reasons;
    Reports() {
        kept_file::setFailureReporter([this](const QString &path, const QString &reason) {
            paths << path;
            reasons << reason;
        });
    }
    ~Reports() { kept_file::setFailureReporter({}); }
};

using Values = QList<std::pair<QString, QString>>;

// The "a" line fills the file to exactly the limit, so the cut falls right after its line break:
// the file ends as every whole one does, and only the keys after it are missing.
const QString kFillsToTheLimit = QString(int(kLimit - QByteArray("[General]\na=\n").size()), 'a');

}  // namespace

TEST(SettingsCommit, ASaveTheDiskCutsShortKeepsTheLastGoodFileAndIsReported) {
    const struct {
        const char *name;
        Values before;  // saved with room; empty: no settings file yet
        Values changed;
    } cases[] = {
        {"cut inside a line", {{"lang", "hu"}, {"scale", "125"}}, {{"notes", QString(9000, 'x')}}},
        {"cut at a line end", {{"lang", "hu"}}, {{"a", kFillsToTheLimit}, {"b", "2"}}},
        {"no file before", {}, {{"notes", QString(9000, 'x')}}},
    };
    const QString root = AppPaths::homeOverride();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard home("KESTROVA_HOME", QDir(root).filePath(QString::fromUtf8(c.name)));
        const QString file = AppPaths::settings()->fileName();
        for (const auto &[key, value] : c.before) ASSERT_TRUE(AppPaths::saveSetting(key, value));
        const QByteArray lastGood = contentOf(file);
        ASSERT_EQ(lastGood.isEmpty(), c.before.isEmpty());

        Reports reports;
        {
            testing_support::FileSizeLimit full(kLimit);
            const auto store = AppPaths::settings();
            for (const auto &[key, value] : c.changed) store->setValue(key, value);
            EXPECT_FALSE(AppPaths::commitSettings(*store));
            // The store holds what is on the disk again.
            for (const auto &[key, value] : c.changed) EXPECT_FALSE(store->contains(key)) << key.toStdString();
        }
        EXPECT_EQ(contentOf(file), lastGood);
        EXPECT_EQ(QFile::exists(file), !c.before.isEmpty());
        EXPECT_EQ(reports.paths, QStringList{file});
        EXPECT_TRUE(reports.reasons.value(0).startsWith("the preferences cannot be saved"))
            << reports.reasons.join('\n').toStdString();
        // Neither Qt's nor the check's temporary files are left beside it.
        const QStringList left = QFileInfo(file).dir().entryList(QDir::Files);
        EXPECT_EQ(left, c.before.isEmpty() ? QStringList{} : QStringList{"settings.ini"});
        // The old preferences read as before, as at the next start.
        for (const auto &[key, value] : c.before)
            EXPECT_EQ(AppPaths::settings()->value(key).toString(), value) << key.toStdString();

        // Room again: the same save goes through whole.
        const auto store = AppPaths::settings();
        for (const auto &[key, value] : c.changed) store->setValue(key, value);
        ASSERT_TRUE(AppPaths::commitSettings(*store));
        const qsizetype size = contentOf(file).size();
        EXPECT_GT(size, kLimit);
        if (QString::fromUtf8(c.name) == "cut at a line end") {
            EXPECT_EQ(contentOf(file).at(kLimit - 1), '\n') << "the cut would fall at a line end";
        }
        QSettings fresh(file, QSettings::IniFormat);
        for (const auto &[key, value] : c.before + c.changed)
            EXPECT_EQ(fresh.value(key).toString(), value) << key.toStdString();
        EXPECT_TRUE(reports.paths.size() == 1);
    }
}

// A save that fits under the same limit is written and not reported, and a commit with nothing
// to save leaves the file alone.
TEST(SettingsCommit, ASaveThatFitsIsKeptAndNotReported) {
    ASSERT_TRUE(AppPaths::saveSetting("lang", "hu"));
    Reports reports;
    testing_support::FileSizeLimit full(kLimit);
    ASSERT_TRUE(AppPaths::saveSetting("scale", "125"));
    const auto store = AppPaths::settings();
    ASSERT_TRUE(AppPaths::commitSettings(*store));
    EXPECT_EQ(contentOf(store->fileName()), "[General]\nlang=hu\nscale=125\n");
    EXPECT_TRUE(reports.paths.isEmpty()) << reports.reasons.join('\n').toStdString();
}
