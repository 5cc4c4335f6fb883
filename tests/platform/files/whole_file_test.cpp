// Saved files under a file-size limit (a full disk for this process): a file is replaced whole or
// not at all, and a refused write says why, through each of the three ways of saving.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/files/whole_file.h"
#include "support/file_size_limit.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::readFile;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// What stands at the path before the save: an ordinary file or nothing, a folder that has taken
// the file's name, or a parent folder that does not exist.
enum class Target { File, FolderInItsPlace, NoFolder };
enum class Way { Write, Save, SaveInBackground };

// Saves `bytes` one way; gives the failure's reason (empty when written) and its device error.
std::pair<QString, QFileDevice::FileError> saveOneWay(Way way, const QString &path, const QByteArray &bytes) {
    try {
        switch (way) {
            case Way::Write: {
                const whole_file::Result r = whole_file::write(path, bytes);
                // A result must agree with itself: the reason is empty exactly when the file was
                // written. The two throwing ways carry the same meaning by returning an empty pair
                // or raising WriteError.
                EXPECT_EQ(r.written, r.reason.isEmpty());
                return {r.reason, r.error};
            }
            case Way::Save:
                whole_file::save(path, bytes);
                return {};
            case Way::SaveInBackground:
                runTask(whole_file::saveInBackground(path, bytes));
                return {};
        }
    } catch (const whole_file::WriteError &e) {
        const QString what = QString::fromStdString(e.what());
        EXPECT_TRUE(what.startsWith(QStringLiteral("A fájl nem menthető: ") + path)) << e.what();
        // The exception is read for its text alone, so NoError here only fills the pair. That is
        // why the caller checks the device error for Way::Write and no other way.
        return {what, QFileDevice::NoError};
    }
    return {};
}

}  // namespace

TEST(WholeFile, ARefusedWriteKeepsTheOldFileAndSaysWhy) {
    const QByteArray old(200, 'o');
    // Sizes and limits are in bytes. The limit itself still fits: 4096 bytes under a limit of 4096
    // are written, 9000 are refused.
    const struct Case {
        const char *name;
        Target target;
        bool hasOld;
        qsizetype size;
        qint64 limit;  // 0: none
        bool written;
    } cases[] = {
        {"fits", Target::File, true, 3000, 4096, true},
        {"exactly the limit", Target::File, true, 4096, 4096, true},
        {"a new file", Target::File, false, 3000, 0, true},
        // Under Qt's write buffer: the buffered form committed the first 4,096 bytes here.
        {"over the limit", Target::File, true, 9000, 4096, false},
        {"over the limit, no old file", Target::File, false, 9000, 4096, false},
        {"over the limit, past the write buffer", Target::File, true, 40'000, 4096, false},
        {"a folder in its place", Target::FolderInItsPlace, false, 100, 0, false},
        {"no folder", Target::NoFolder, false, 100, 0, false},
    };
    const Way ways[] = {Way::Write, Way::Save, Way::SaveInBackground};
    for (const Case &c : cases) {
        for (const Way way : ways) {
            SCOPED_TRACE(::testing::Message() << c.name << ", way " << int(way));
            // A fresh folder for each case and way, so that nothing left by one save can satisfy
            // the checks of the next.
            QTemporaryDir dir;
            QString path = dir.filePath(QStringLiteral("export.xlsx"));
            if (c.target == Target::FolderInItsPlace) {
                ASSERT_TRUE(QDir().mkpath(path));
            }
            if (c.target == Target::NoFolder) path = dir.filePath(QStringLiteral("gone/export.xlsx"));
            if (c.hasOld) writeFile(path, old);
            const QByteArray bytes(c.size, 'n');

            std::pair<QString, QFileDevice::FileError> failure;
            {
                // The limit is lifted at the end of this block, before the files are read back. It
                // also starts after the old file is in place, so it bears on the save alone.
                std::optional<testing_support::FileSizeLimit> full;
                if (c.limit) full.emplace(c.limit);
                failure = saveOneWay(way, path, bytes);
            }
            EXPECT_EQ(failure.first.isEmpty(), c.written) << failure.first.toStdString();
            if (c.written) {
                EXPECT_EQ(readFile(path), bytes);
            } else if (c.target == Target::File) {
                // An absent file and an empty one both compare equal to an empty array here, so
                // the existence check below tells them apart.
                EXPECT_EQ(readFile(path), c.hasOld ? old : QByteArray());
                EXPECT_EQ(QFileInfo::exists(path), c.hasOld);
                if (way == Way::Write) {
                    EXPECT_EQ(failure.second, QFileDevice::ResourceError);
                }
            }
            // No temporary file is left beside the target.
            const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
            // The folder is empty when the parent was missing, which also shows that saving does
            // not create it, or when a new file was refused. In the other cases the one entry is
            // export.xlsx, be it a file or the folder in its place.
            EXPECT_EQ(left, c.target == Target::NoFolder || (!c.hasOld && !c.written && c.target == Target::File)
                                ? QStringList()
                                : QStringList{QStringLiteral("export.xlsx")});
        }
    }
}
