// Reading the plain text of documents: paragraphs, runs and tabs, the length limit, and hostile
// files.
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "ooxml_test_packages.h"
#include "platform/office/docx_reader.h"
#include "platform/office/xlsx_reader.h"
#include "support/build_paths.h"

using namespace ooxml_test;

namespace {

QString p(const QString &runs, const QString &attrs = {}) {
    return QStringLiteral("<w:p%1>%2</w:p>").arg(attrs, runs);
}
QString r(const QString &text) {
    return QStringLiteral("<w:r><w:t>%1</w:t></w:r>").arg(text);
}

TEST(DocxReaderTest, TextCases) {
    const QList<std::tuple<const char *, QString, QString>> cases{
        {"a tab element and a run give a tab and the text",
         p("<w:r><w:tab/><w:t>Hello</w:t></w:r>"), "\tHello\n"},
        {"runs join, each paragraph is a line",
         p(r("Hel") + "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">lo </w:t></w:r>" +
               r("world"),
           " w:rsidR=\"00AB\"") +
             p(r("second")),
         "Hello world\nsecond\n"},
        {"blank paragraphs are skipped, others are kept untrimmed",
         p(r("   ")) + p("") + "<w:p/>" + "<w:p w:rsidR=\"1\"/>" +
             p("<w:r><w:t xml:space=\"preserve\">  x </w:t></w:r>"),
         "  x \n"},
        {"tab stops of the paragraph properties give nothing",
         p("<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + r("A") +
           "<w:r><w:tab /></w:r>" + r("B")),
         "A\tB\n"},
        {"only w:t elements give text; empty-form w:t gives nothing",
         p("<w:r><w:t/><w:t xml:space=\"preserve\"/><w:delText>gone</w:delText>"
           "<w:instrText>PAGE</w:instrText></w:r><w:tbl/><w:tc>" +
           r("kept") + "</w:tc>"),
         "kept\n"},
        {"entities and numeric references are decoded once",
         p(r("&amp;lt; &lt;b&gt; &quot;q&quot; &apos;a&apos; &#65;&#x42;&amp;#67;")),
         "&lt; <b> \"q\" 'a' AB&#67;\n"},
        {"paragraph properties are not paragraphs", "<w:pPr>" + r("no") + "</w:pPr>" + p(r("yes")),
         "yes\n"},
    };
    for (const auto &[what, body, text] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(DocxReader::extractText(document(body)), text);
    }
}

// Broken structure reads as the paragraph and run rules say: a run text without its end gives
// nothing, a paragraph ends at the first "</w:p>" (what follows an inner paragraph's end is
// outside any), a tag cut by the paragraph's end ends its text there, a paragraph never closed
// gives nothing, "</w:p >" is no end, and unknown entities stay as written.
TEST(DocxReaderTest, BrokenStructureCases) {
    const QList<std::pair<QString, QString>> cases{
        {"<w:p><w:r><w:t>a</w:r></w:p><w:p><w:t>b</w:t></w:p>", "b\n"},
        {"<w:p><w:t>x</w:t><w:p><w:t>inner</w:t></w:p><w:t>tail</w:t></w:p><w:p><w:t>next</w:t></w:p>",
         "xinner\nnext\n"},
        {"<w:p><w:t>before</w:t><w:t xml:space=\"preserve\"</w:p><w:p><w:t>after</w:t></w:p>",
         "before\nafter\n"},
        {"<w:p><w:tab>x</w:tab><w:t>a</w:t><w:tab\t/><w:t>b</w:t></w:p>", "a\tb\n"},
        {"<w:p><w:t>one</w:t></w:p><w:p><w:t>never closed</w:t>", "one\n"},
        {"<w:p/><w:p ><w:t>s</w:t></w:p ><w:pPr><w:t>no</w:t></w:pPr><w:p>\n<w:t>&#x41;&bogus;</w:t></w:p>",
         "snoA&bogus;\n"},
    };
    for (const auto &[body, text] : cases) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(DocxReader::extractText(document(body)), text);
    }
}

// A document saved by LibreOffice (see tests/fixtures/docx for how): runs, a tab among tab-stop
// definitions, empty paragraphs and a table.
TEST(DocxReaderTest, DocumentSavedByAnotherProgram) {
    QFile file(testing_support::fixturesDir() + QStringLiteral("/docx/libreoffice_letter.docx"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(DocxReader::extractText(file.readAll()),
              "Helyszín: Budapest & környéke\nDátum:\t2025-03-14\nCella <A>\nCella B\nVége\n");
}

TEST(DocxReaderTest, NoMainPartGivesEmptyText) {
    EXPECT_EQ(DocxReader::extractText(
                  testing_support::makeZip({{"word/Document.xml", "<w:p><w:t>x</w:t></w:p>"}})),
              "");
}

TEST(DocxReaderTest, TextStopsPastSixtyThousandCharacters) {
    for (const int total : {60000, 60001}) {
        const QString first(total - 1, u'x');
        const QString text = DocxReader::extractText(document(p(r(first)) + p(r("y")) + p(r("z"))));
        const QString expected = total == 60000
                                     ? first + "\ny\n… (a dokumentum többi része levágva)\n"
                                     : first + "\n… (a dokumentum többi része levágva)\n";
        EXPECT_EQ(text, expected) << total;
    }
}

TEST(DocxReaderTest, BadAndHostileFiles) {
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &ch : random) ch = char(gen.bounded(256));
    EXPECT_THROW(DocxReader::extractText(random), OfficeReadError);
    EXPECT_THROW(DocxReader::extractText(QByteArray()), OfficeReadError);
    EXPECT_THROW(DocxReader::extractText(testing_support::makeZip(
                     {{"word/document.xml", "<w:p><w:t>\xff</w:t></w:p>"}})),
                 OfficeReadError);

    // A main part past the size limit.
    const QByteArray bomb = testing_support::makeZip(
        {{"word/document.xml", QByteArray(OfficePackage::kMaxPartBytes + 1, ' ')}}, 1);
    try {
        DocxReader::extractText(bomb);
        ADD_FAILURE() << "no error";
    } catch (const OfficeReadError &e) {
        EXPECT_EQ(e.message(), "word/document.xml unpacks to more than 64 MB");
    }

    // 20 MB of unterminated start tags end at once with what came before.
    const int kTarget = 20 * 1024 * 1024;
    for (const QString &piece : {QStringLiteral("<w:p>"), QStringLiteral("<w:t>"),
                                 QStringLiteral("<w:tab"), QStringLiteral("<w:t xml:space=\"")}) {
        SCOPED_TRACE(piece.toStdString());
        const QString body = p(r("ok")) + "<w:p>" + piece.repeated(kTarget / int(piece.size()));
        EXPECT_EQ(DocxReader::extractText(document(body)), "ok\n");
    }
}

}  // namespace
