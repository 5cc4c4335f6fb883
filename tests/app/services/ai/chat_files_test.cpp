// Files attached to an assistant message: kinds and limits against the storage stand-in, the
// folder suggested for the documents, and saving them there.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "services/ai/chat_files.h"
#include "services/files/storage_service.h"
#include "support/build_paths.h"
#include "support/task_runner.h"
#include "ai_fixture.h"

using namespace ai_test;

namespace {

// Turns files into chat attachments or refusals and follows the accepted ones into the model
// request and the stored history, then saves files to the project's documents. `add` runs the same
// steps for each file, progress text first and then prepare, and collects what the user is told.
// Sample documents come from the fixtures directory; one that cannot be opened reads as empty
// bytes and makes the test fail later. Storage failures are provoked by a database trigger that
// TearDown removes.
QByteArray fixture(const QString &path) {
    QFile file(testing_support::fixturesDir() + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct FilesTest : AiTest {
    void SetUp() override {
        // Runs first because both services below are built from the client.
        AiTest::SetUp();
        storage = std::make_unique<StorageService>(*client);
        files = std::make_unique<ChatFiles>(*storage);
    }
    // The attachment made of a file (none when refused) and what the user was told.
    std::pair<std::optional<ChatAttachment>, QStringList> add(const QString &name, const QByteArray &bytes) {
        QStringList said;
        // Asked for before prepare, so a progress text precedes any refusal in the list. It is
        // empty for images and texts, and also for a PDF that is over the limit.
        const QString progress = ChatFiles::progressText(name, bytes.size());
        if (!progress.isEmpty()) said.append(progress);
        const ChatFiles::Prepared p = runTask(files->prepare(name, bytes));
        if (!p.message.isEmpty()) said.append(p.message);
        return {p.attachment, said};
    }
    // Refuses, in the storage stand-in, every object whose name ends with `suffix`.
    void refuseObjectsEndingWith(const QString &suffix) {
        // QString::arg has no %% escape: "rossz.txt" gives like '%%rossz.txt', and LIKE treats the
        // two percent signs as one wildcard.
        LocalBackend::shared().sql(
            QStringLiteral("create or replace function public.test_refuse_object() returns trigger "
                           "language plpgsql as $$ begin if new.name like '%%%1' then "
                           "raise exception 'refused for the test'; end if; return new; end $$")
                .arg(suffix));
        // Creating a trigger that already exists is an error in PostgreSQL, so an old one is
        // dropped first.
        LocalBackend::shared().sql("drop trigger if exists test_refuse_object on storage.objects");
        LocalBackend::shared().sql("create trigger test_refuse_object before insert on storage.objects "
                                   "for each row execute function public.test_refuse_object()");
    }
    void TearDown() override {
        // Dropped after every test, whether it was created or not. Left in place, it would go on
        // refusing objects in the shared backend.
        LocalBackend::shared().sql("drop trigger if exists test_refuse_object on storage.objects");
        // ChatFiles is built on the storage service, so it goes first, and both go before the base
        // class tears down its own state.
        files.reset();
        storage.reset();
        AiTest::TearDown();
    }
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ChatFiles> files;
};

}  // namespace

TEST(ChatFilesNames, BaseNamesEndingsAndSuggestedFolders) {
    // Backslashes and slashes both separate folders, whatever system the test runs on.
    EXPECT_EQ(ChatFiles::baseName("C:\\a\\b.png"), "b.png");
    EXPECT_EQ(ChatFiles::baseName("/home/u/b.png"), "b.png");
    EXPECT_EQ(ChatFiles::baseName("b.png"), "b.png");
    EXPECT_EQ(ChatFiles::extensionOf("X.JPG"), "jpg");
    // Without a dot the whole name counts as the ending, in lower case; "readme" is then refused
    // as an unsupported format.
    EXPECT_EQ(ChatFiles::extensionOf("README"), "readme");
    // "calendar.pdf" contains the letters "nda" and must still not be taken for a contract, while
    // "signed_nda.pdf" is one. A name with no known word, such as notes.txt, goes to 00_Prep.
    const QList<QPair<QString, QString>> folders{
        {"calendar.pdf", "00_Prep"},
        {"nda.pdf", "01_Contracts & Legal"},
        {"signed_nda.pdf", "01_Contracts & Legal"},
        {"Szerzodes-2026.docx", "01_Contracts & Legal"},
        {"call_sheet.pdf", "04_Schedules"},
        {"location_map.png", "05_Maps & Logistics"},
        {"notes.txt", "00_Prep"},
        {"security_budget.xlsx", "06_Budgets & Payments"},
        {"recce_day1.pdf", "07_Recce plans"},
        {"treatment.docx", "09_Szinopszisok"},
    };
    for (const auto &[name, folder] : folders)
        EXPECT_EQ(ChatFiles::suggestFolder(name), folder) << name.toStdString();
}

TEST_F(FilesTest, KindsAndLimitsAsOneTable) {
    const struct {
        QString name;
        QByteArray bytes;
        std::optional<ChatAttKind> kind;  // none: refused
        QString said;                     // the first message, if any
    } cases[] = {
        {"kep.png", QByteArray(3'800'000, 'x'), ChatAttKind::Image, ""},
        {"nagy.png", QByteArray(3'800'001, 'x'), std::nullopt, "nagy.png: túl nagy (max ~3,8 MB / kép)"},
        {"README", "szöveg", std::nullopt,
         "README: nem támogatott formátum (kép, PDF, Excel, Word, CSV/TXT megy)"},
        {"ures.txt", "  \n", std::nullopt, "ures.txt: üres fájl"},
        {"level.docx", fixture("/docx/libreoffice_letter.docx"), ChatAttKind::Text, ""},
        {"koltseg.xlsx", fixture("/xlsx/libreoffice_budget.xlsx"), ChatAttKind::Text, ""},
        {"serult.docx", "PK\x03\x04 ez nem zip", std::nullopt, "serult.docx: nem sikerült feldolgozni ("},
    };
    // The limits are inclusive: an image of 3,800,000 bytes passes and one byte more is refused.
    for (const auto &c : cases) {
        const auto [a, said] = add(c.name, c.bytes);
        EXPECT_EQ(a.has_value(), c.kind.has_value()) << c.name.toStdString();
        // A wrong refusal has already been reported above; this only avoids reading an empty
        // optional.
        if (a && c.kind) {
            EXPECT_EQ(a->kind, *c.kind) << c.name.toStdString();
        }
        if (c.said.isEmpty()) {
            EXPECT_TRUE(said.isEmpty()) << c.name.toStdString();
        } else {
            ASSERT_FALSE(said.isEmpty()) << c.name.toStdString();
            // Only the beginning is compared, because the message for the broken document goes on
            // with a reason that the table leaves open.
            EXPECT_TRUE(said.first().startsWith(c.said)) << said.first().toStdString();
        }
    }
    // The bytes are not real images, so the media type has to come from the file's ending.
    EXPECT_EQ(add("X.JPG", "jpeg").first->mediaType, "image/jpeg");
    EXPECT_EQ(add("a.webp", "w").first->mediaType, "image/webp");
    EXPECT_TRUE(add("level.docx", fixture("/docx/libreoffice_letter.docx")).first->text.contains("Helyszín"));

    // Texts: 60,000 characters whole, one more cut with the note; Latin-1 read as such.
    EXPECT_EQ(add("a.txt", QByteArray(60'000, 'a')).first->text.size(), 60'000);
    EXPECT_EQ(add("b.csv", QByteArray(60'001, 'b')).first->text,
              QString(60'000, 'b') + QStringLiteral("\n… (levágva)"));
    // These bytes are not valid UTF-8. Read as Latin-1, 0xFB and 0xF5 become û and õ, not the
    // Hungarian ű and ő.
    EXPECT_EQ(add("c.txt", QByteArray("\xe1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p")).first->text,
              QStringLiteral("árvízt\u00fbr\u00f5 tükörfúrógép"));
}

TEST_F(FilesTest, APdfIsUploadedAndTravelsAsItsLinkWithTheOtherBlocks) {
    // Exactly at the limit, so it is uploaded; one byte more is refused below without a progress
    // text.
    const auto [pdf, said] = add("terv.pdf", QByteArray(32'000'000, '%'));
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(said, QStringList{"terv.pdf feltöltése…"});
    EXPECT_TRUE(pdf->url.contains("sign")) << pdf->url.toStdString();
    EXPECT_EQ(add("tul.pdf", QByteArray(32'000'001, '%')).second,
              QStringList{"tul.pdf: túl nagy (max 32 MB / PDF)"});

    const ChatAttachment image = *add("kep.png", "PNGDATA").first;
    const ChatAttachment text = *add("jegyzet.txt", QByteArray(5000, 'j')).first;
    scriptReply(textReply("Megnéztem."));
    AiChatController chat(*client);
    runTask(chat.send("Nézd meg", {image, *pdf, text}));
    const QList<QJsonObject> asked = modelRequests();
    ASSERT_EQ(asked.size(), 1);
    const QJsonArray blocks =
        asked.at(0).value("messages").toArray().at(0).toObject().value("content").toArray();
    // Three attachments in the order they were given, then the typed message as the last block.
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks.at(0).toObject().value("type"), "image");
    EXPECT_EQ(blocks.at(0).toObject().value("source").toObject().value("data"),
              QString::fromLatin1(QByteArray("PNGDATA").toBase64()));
    // The image travels as base64 data, but the PDF only as the link it got when it was uploaded.
    EXPECT_EQ(blocks.at(1).toObject().value("source").toObject().value("url"), pdf->url);
    // The model gets all 5000 characters; the cut applies only to what is stored.
    EXPECT_TRUE(blocks.at(2).toObject().value("text").toString().endsWith(QString(5000, 'j')));
    EXPECT_EQ(blocks.at(3).toObject().value("text"), "Nézd meg");
    // What is stored keeps at most 4,000 characters of an attached text, then the note.
    const QString note = QStringLiteral("\n… (fájl levágva az előzményben)");
    const QJsonArray stored =
        chat.strippedMessages().at(0).toObject().value("content").toArray();
    // Images and PDFs leave just a short marker in the history, without data or link.
    EXPECT_EQ(stored.at(0).toObject().value("text"), "[kép csatolva]");
    EXPECT_EQ(stored.at(1).toObject().value("text"), "[PDF csatolva]");
    const QString kept = stored.at(2).toObject().value("text").toString();
    EXPECT_TRUE(kept.endsWith(note));
    // The 4000 covers everything in the block before the note.
    EXPECT_EQ(kept.size() - note.size(), 4000);
}

TEST_F(FilesTest, SavingCountsTheSavedFilesAndNamesTheFailedOnes) {
    // Has to be in place before the save, since the trigger acts on insert.
    refuseObjectsEndingWith("rossz.txt");
    const QList<ChatFiles::File> both{{"jo.txt", "egy"}, {"rossz.txt", "kettő"}};
    // A refused upload does not throw: it is named in the result, and the other file still counts
    // as saved.
    const ChatFiles::SaveResult result = runTask(files->saveToDocs(both, "00_Prep"));
    EXPECT_EQ(result.saved, 1);
    EXPECT_EQ(result.failed, QStringList{"rossz.txt"});
    // The saved one is there now: saving it again is asked about first.
    EXPECT_EQ(runTask(files->existingNames(both, "00_Prep")), QStringList{"jo.txt"});
    // The same names in another folder do not count as existing.
    EXPECT_TRUE(runTask(files->existingNames(both, "04_Schedules")).isEmpty());
}
