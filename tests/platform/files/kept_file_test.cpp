// Kept files: written whole or not at all, owner-only, and every failure reported.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/files/kept_file.h"

namespace {

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects what the helper reports, and removes the hooks afterwards.
struct Reports {
    QStringList paths;
    Reports() {
        kept_file::setFailureReporter([this](const QString &path, const QString &) { paths << path; });
    }
    ~Reports() {
        kept_file::setFailureReporter({});
        kept_file::setWriteFaultHook({});
    }
};

int ownerOnlyBits(const QString &path) { return int(QFile::permissions(path) & 0x00FF); }

}  // namespace

TEST(KeptFile, WrittenFileAndCreatedFolderAreOwnerOnly) {
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("user/support"));
    const QString path = QDir(folder).filePath(QStringLiteral("cache_projects.json"));
    ASSERT_TRUE(kept_file::writeAtomically(path, "[1]"));
    EXPECT_EQ(contentOf(path), "[1]");
    EXPECT_EQ(ownerOnlyBits(path), 0) << std::hex << int(QFile::permissions(path));
    EXPECT_EQ(ownerOnlyBits(folder), 0) << std::hex << int(QFile::permissions(folder));
    // A file that was 0644 before is narrowed by the next write.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_TRUE(kept_file::writeAtomically(path, "[2]"));
    EXPECT_EQ(ownerOnlyBits(path), 0);
}

// Every way a write fails keeps the old file whole, leaves no temporary file and is reported.
TEST(KeptFile, FailedWritesKeepTheOldFileAndAreReported) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("session.secret"));
    ASSERT_TRUE(kept_file::writeAtomically(path, "good"));

    struct Case {
        const char *name;
        std::function<QString()> arrange;  // gives the path to write
    };
    const QString blocker = QDir(dir.path()).filePath(QStringLiteral("plain-file"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString dirTarget = QDir(dir.path()).filePath(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(dirTarget));
    const Case cases[] = {
        {"full disk", [&] {
             kept_file::setWriteFaultHook([](const QString &p) { return p.endsWith("session.secret"); });
             return path;
         }},
        // The folder cannot be made: a plain file stands where it should be.
        {"folder blocked", [&] { return QDir(blocker).filePath(QStringLiteral("x.json")); }},
        // The rename cannot replace a folder.
        {"rename refused", [&] { return dirTarget; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reports reports;
        const QString target = c.arrange();
        EXPECT_FALSE(kept_file::writeAtomically(target, "new content"));
        EXPECT_EQ(reports.paths, QStringList{target});
        EXPECT_EQ(contentOf(path), "good");
        EXPECT_EQ(contentOf(blocker), "x");
        EXPECT_TRUE(QFileInfo(dirTarget).isDir());
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, (QStringList{QStringLiteral("plain-file"), QStringLiteral("session.secret")}));
    }
}

// A failure raised while the reporter itself writes a kept file is logged, not fed back to it.
TEST(KeptFile, TheReportersOwnFailureDoesNotLoop) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("queue.json"));
    kept_file::setWriteFaultHook([](const QString &) { return true; });
    int calls = 0;
    kept_file::setFailureReporter([&](const QString &p, const QString &) {
        ++calls;
        kept_file::writeAtomically(p, "again");
    });
    EXPECT_FALSE(kept_file::writeAtomically(path, "x"));
    EXPECT_EQ(calls, 1);
    kept_file::setFailureReporter({});
    kept_file::setWriteFaultHook({});
}
