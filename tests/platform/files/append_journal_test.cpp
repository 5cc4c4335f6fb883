// The journal's writer under a file-size limit (a full disk for this process): a snapshot the
// disk has no room for is refused as lack of space, told from the error and the room left, not
// from the message (a failed flush says "Unknown error"), and leaves both files as they were.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/files/append_journal.h"
#include "support/file_size_limit.h"
#include "support/test_files.h"

using testing_support::readFile;
using testing_support::writeFile;

TEST(AppendJournal, ASnapshotWithoutRoomIsRefusedAsLackOfSpace) {
    QTemporaryDir dir;
    const QString snapshot = dir.filePath("s.json"), journal = dir.filePath("s.journal");
    writeFile(snapshot, "{}");
    writeFile(journal, "{\"base\":\"x\"}\n");
    QString reason;
    bool space = false;
    bool written = true;
    {
        testing_support::FileSizeLimit full(4096);
        written = AppendJournal::replaceNow(snapshot, QByteArray(20'000, 'a'), journal,
                                            "{\"base\":\"y\"}\n", &reason, &space);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(space);
    EXPECT_TRUE(reason.startsWith("not enough disk space")) << reason.toStdString();
    EXPECT_EQ(readFile(snapshot), "{}");
    EXPECT_EQ(readFile(journal), "{\"base\":\"x\"}\n");
}
