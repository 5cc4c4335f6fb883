// The kept-file writer that the photo queue and the image index write through.
#include <QFile>
#include <QString>
#include <atomic>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/files/background_file_writer.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::runTask;

using testing_support::readFile;

namespace {

TEST(BackgroundFileWriter, ABurstEndsWithTheNewestStateAndWrittenWaitsForIt) {
    const QString path = AppPaths::appSupportFile("writer_test.json");
    BackgroundFileWriter writer;
    std::atomic<int> encoded{0};
    quint64 ticket = 0;
    for (int i = 1; i <= 200; ++i) {
        ticket = writer.write(path, [i, &encoded] {
            ++encoded;
            return QByteArray::number(i);
        });
    }
    // Without blocking: the file holds the last state once written() resumes.
    runTask(writer.written(ticket));
    EXPECT_EQ(readFile(path), "200");
    EXPECT_LT(encoded.load(), 200) << "superseded states are never encoded";

    writer.write(path, [] { return QByteArray("[1]"); });
    writer.flush();
    EXPECT_EQ(readFile(path), "[1]");
    runTask(writer.written(writer.lastTicket()));  // already done: returns at once
}

}  // namespace
