// The user's template library against the local backend: nothing sent without a user, the
// order by name regardless of case, a library larger than one listing page, and replacing by
// name both in the library and in the project's "Templates" folder.
#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "services/files/storage_service.h"
#include "services/files/user_library_service.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"

using namespace recce_test;

TEST(UserLibrary, WithoutAUserNothingIsListedOrSent) {
    auto client = signin_test::newClient();
    RequestLog log(*client);
    UserLibraryService library(*client);
    EXPECT_TRUE(library.root().isEmpty());
    EXPECT_TRUE(runTask(library.list()).isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
}

class UserLibraryTest : public RecceTest {};

TEST_F(UserLibraryTest, SameNamesReplaceAndTheListGoesByNameWhateverTheCase) {
    UserLibraryService library(*client);
    EXPECT_EQ(library.root(), userId + "/templates");
    runTask(library.upload(QStringLiteral("C.docx"), "c"));
    runTask(library.upload(QStringLiteral("b.docx"), "first"));
    runTask(library.upload(QStringLiteral("b.docx"), "second"));
    const QList<StorageItem> listed = runTask(library.list());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, "b.docx");
    EXPECT_EQ(listed[0].size, 6);
    EXPECT_EQ(listed[1].name, "C.docx");

    // Copied twice into the project: one file, the newer bytes.
    runTask(library.copyToProjectDocs(QStringLiteral("b.docx")));
    runTask(library.upload(QStringLiteral("b.docx"), "third"));
    runTask(library.copyToProjectDocs(QStringLiteral("b.docx")));
    StorageService docs(*client);
    const QList<StorageItem> copied = runTask(docs.list(QStringLiteral("Templates")));
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(runTask(docs.download(QStringLiteral("Templates"), QStringLiteral("b.docx"))), "third");

    EXPECT_FALSE(runTask(library.signedUrl(QStringLiteral("C.docx"))).isEmpty());
    runTask(library.deleteRow(QStringLiteral("C.docx")));
    EXPECT_EQ(runTask(library.list()).size(), 1);
}

TEST_F(UserLibraryTest, ALibraryOfMoreThanOnePageIsListedWhole) {
    UserLibraryService library(*client);
    for (int i = 0; i < 150; ++i)
        runTask(library.upload(QStringLiteral("sablon_%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x"));
    EXPECT_EQ(runTask(library.list()).size(), 150);
}
