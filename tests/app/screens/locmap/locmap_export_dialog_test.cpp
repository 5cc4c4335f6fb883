// The locmap PDF export dialog and preview from the editor's "PDF export" button, against the
// local backend and the map stand-in: the dialog's defaults, the logo checks, the six stored
// keys, preview then cancel, a failing export, and pictures of both dialogs.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_export_dialog.h"
#include "services/frame/autosave.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/kvo_switch.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// Drives the PDF export dialog through its own buttons and compares three places afterwards: the
// editor's state, the stored document row and the snack message. The helpers here make picture
// bytes and files for the logo checks. The fixture then creates a document with one map page,
// opens the editor on it and finds the dialog behind the button. Work runs asynchronously, so each
// step waits for a visible sign before the next begins. Language, theme and the upload setting are
// shared by the whole process, so tests that change them put them back.
QByteArray pngBytes(int pad = 0) {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    // pad is the total length wanted, not the amount added: an encoded picture of n bytes gets pad
    // - n zeros. They follow the PNG's own end chunk, so the picture still decodes while the file
    // has exactly the size asked for. pad has to be larger than the encoded picture.
    if (pad > 0) out.append(QByteArray(pad - out.size(), '\0'));
    return out;
}

// Returns the full path, so a call can stand directly as the argument of the code under test. The
// QFile closes when it goes out of scope, which flushes the bytes before the caller reads them. An
// older file of the same name is truncated.
QString writeFile(const QString &name, const QByteArray &bytes) {
    const QString path = AppPaths::tempDir() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

class LocmapExportTest : public LocmapTest {
protected:
    // Hungarian is set because the tests compare Hungarian texts. Uploading starts off, so the
    // success message ends with the local path and can be cut apart; the test that needs uploading
    // turns it on itself.
    void SetUp() override {
        LocmapTest::SetUp();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        exportUploadDocs().set(false);
    }
    void TearDown() override {
        // The editor goes first: it was built on the client and the autosave object, so it must
        // not outlive what the base fixture takes down.
        editor.reset();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
        exportUploadDocs().set(true);
        LocmapTest::TearDown();
    }

    // A document with one map page holding an area, opened in the editor.
    LocmapEditor &openEditor(const QJsonObject &exportMeta, int width = 1000, int height = 700,
                             backend::BackendClient *via = nullptr) {
        // The area gives the map page something to draw. Everything is written through the service
        // before the editor exists, so the editor starts from stored data as it would in use.
        docId = runTask(service->createDoc(QStringLiteral("Kórház"), 2));
        const QString page = runTask(service->fetchPages(docId))[0].id;
        runTask(service->addAnnotation(page, QStringLiteral("set"), square(47.5, 19.05),
                                       QStringLiteral("area")));
        // Stored before the document is fetched below, because the dialog's starting values come
        // from the copy handed to the editor.
        runTask(service->updateExportMeta(docId, exportMeta));
        // With via set, the editor talks through that client while the fixture's service keeps its
        // own connection. That lets a test delay the editor's requests without delaying its own.
        editor = std::make_unique<LocmapEditor>(*runTask(service->fetchDoc(docId)), [] {},
                                                via ? *via : *client, &autosave);
        editor->resize(width, height);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        // Pages arrive after the window is shown. Clicking the export button before this would
        // test an editor without its page.
        EXPECT_TRUE(spinUntil([&] { return editor->state().pages.size() == 1; }));
        editor->canvas()->map()->setTileUrlTemplate(QString());
        return *editor;
    }
    // Clicks the real button and waits for a visible dialog. Returns null when none appears in
    // time, so callers assert on it before use.
    LocmapExportDialog *openDialog() {
        QTest::mouseClick(editor->findChild<QPushButton *>("pdfExportButton"), Qt::LeftButton);
        LocmapExportDialog *d = nullptr;
        spinUntil([&] {
            // A dialog closed earlier can still be a child of the editor under the same name, so
            // visibility decides which one counts.
            for (auto *c : editor->findChildren<LocmapExportDialog *>("locmapExportDialog"))
                if (c->isVisible()) d = c;
            return d != nullptr;
        });
        return d;
    }
    // Reads the database row, not the editor's copy. The two differ on purpose after a cancelled
    // dialog, so checks must pick the right one.
    QJsonObject storedMeta() const {
        return dbRow("locmap_documents", docId).value("export_meta").toObject();
    }
    // Gives an empty text when the label is missing or its bar is hidden, so a message that has
    // already gone away does not satisfy a wait.
    QString snack() const {
        auto *label = editor->findChild<QLabel *>("snackText");
        return label && label->parentWidget()->isVisible() ? label->text() : QString();
    }

    testing_support::OutsideServices outside;
    Autosave autosave;
    // Declared after autosave, so it is destroyed before the object it holds a pointer to.
    std::unique_ptr<LocmapEditor> editor;
    QString docId;
};

}  // namespace

// Runs without the fixture, as these checks need neither backend nor editor. It therefore sets the
// language itself and restores it on its last line.
TEST(LocmapExportDialogValues, DefaultsCoverAndLogoChecks) {
    kestrova::appLang().set(QStringLiteral("hu"));
    LocmapExportDialog empty{QJsonObject{}};
    EXPECT_EQ(empty.theme(), "corvan_red");
    EXPECT_TRUE(empty.cover());
    EXPECT_EQ(empty.findChild<QLabel *>("logoState")->text(), "Logó: nincs");
    for (const char *f : {"h1Field", "setField", "locField"})
        EXPECT_TRUE(empty.findChild<QLineEdit *>(f)->text().isEmpty());
    EXPECT_TRUE(empty.findChild<KvoSwitch *>("coverSwitch")->isChecked());

    // Null or a text counts as on; only false is off.
    EXPECT_TRUE(LocmapExportDialog(QJsonObject{{"cover", QJsonValue::Null}}).cover());
    EXPECT_TRUE(LocmapExportDialog(QJsonObject{{"cover", "no"}}).cover());
    EXPECT_FALSE(LocmapExportDialog(QJsonObject{{"cover", false}}).cover());

    // A picture of exactly 1,048,576 bytes is taken, one byte more is not; a text file named
    // .png is refused, and the logo stays as it was.
    LocmapExportDialog d{QJsonObject{}};
    // The refusals run first, while no logo is set, so hasLogo() shows that a refused file leaves
    // nothing behind.
    EXPECT_FALSE(d.logoFromFile(writeFile("big.png", pngBytes(LocmapExportDialog::kLogoLimit + 1))));
    EXPECT_FALSE(d.hasLogo());
    EXPECT_FALSE(d.logoFromFile(writeFile("fake.png", "not a picture at all")));
    EXPECT_FALSE(d.hasLogo());
    EXPECT_TRUE(d.logoFromFile(writeFile("exact.png", pngBytes(LocmapExportDialog::kLogoLimit))));
    EXPECT_EQ(d.findChild<QLabel *>("logoState")->text(), "Logó: beállítva");
    const QString kept = d.exportMeta().value("logo").toString();
    // The limit counts the file's raw bytes, not the stored text: 1,048,576 bytes become 1,398,104
    // base64 characters. Decoding back to the same size also shows that the file is kept whole,
    // with its padding.
    EXPECT_EQ(QByteArray::fromBase64(kept.toLatin1()).size(), LocmapExportDialog::kLogoLimit);
    EXPECT_FALSE(d.logoFromFile(writeFile("fake2.jpg", "still text")));
    EXPECT_EQ(d.exportMeta().value("logo").toString(), kept);
    kestrova::appLang().set(QStringLiteral("en"));
}

// Starts from a partial set of settings with one unknown key, changes some in the dialog and
// exports. The whole object is compared, so a surviving "extra" or a missing key fails the test.
TEST_F(LocmapExportTest, ExportStoresExactlySixKeysAndWritesTheFile) {
    const QString logo = QString::fromLatin1(pngBytes().toBase64());
    openEditor({{"theme", "zrb_gray"}, {"logo", logo}, {"extra", 5}, {"h1", "régi"}});
    LocmapExportDialog *d = openDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->theme(), "zrb_gray");
    EXPECT_EQ(d->findChild<QLineEdit *>("h1Field")->text(), "régi");
    QTest::mouseClick(d->findChild<QPushButton *>("logoRemove"), Qt::LeftButton);
    EXPECT_EQ(d->findChild<QLabel *>("logoState")->text(), "Logó: nincs");
    QTest::mouseClick(d->findChild<QPushButton *>("themeChip-corvan_red"), Qt::LeftButton);
    // Fields are trimmed before storing: two spaces become an empty text, while " - " becomes "-",
    // which is kept as real content.
    d->findChild<QLineEdit *>("h1Field")->setText("  ");
    d->findChild<QLineEdit *>("setField")->setText(" - ");
    QTest::mouseClick(d->findChild<QPushButton *>("exportButton"), Qt::LeftButton);

    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("PDF kész: "); }, 30s));
    EXPECT_FALSE(editor->state().exporting);
    EXPECT_EQ(storedMeta(), (QJsonObject{{"theme", "corvan_red"}, {"cover", true}, {"h1", ""},
                                         {"set", "-"}, {"loc", ""}, {"logo", ""}}));
    // Uploading is off: the message names the file only.
    EXPECT_FALSE(snack().contains("05_Maps")) << snack().toStdString();
    // With uploading off, all that follows the prefix is the path, so cutting the prefix is enough
    // to check the file on disk.
    const QString path = snack().mid(QStringLiteral("PDF kész: ").size());
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(path.startsWith(AppPaths::exportsDir()));

    // On, the copy in the project's files is named once it is there.
    exportUploadDocs().set(true);
    d = openDialog();
    ASSERT_TRUE(d);
    QTest::mouseClick(d->findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    // Waits for the ending, not the "PDF kész: " prefix: the first export's message starts the
    // same way and could still be showing.
    ASSERT_TRUE(spinUntil([&] { return snack().endsWith(" (Docs → 05_Maps & Logistics is)"); }, 30s))
        << snack().toStdString();
}

// An export and a preview started in its dialog overlap: the PDF button stays disabled until
// the last of them has ended, whichever ends first.
TEST_F(LocmapExportTest, ThePdfButtonWaitsForBothAPreviewAndAnExport) {
    // The relay stands between the editor and the backend so that one reply can be held back. This
    // fixes the order: the preview starts first and ends last.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    // The preview's read is held while the export runs, however long that takes: no time-out
    // of the client may end it first.
    auto through = signedInClient(relay.url(), 120'000);
    openEditor({}, 1000, 700, through.get());
    // If this first read were still on its way, the hold set below could catch it in place of the
    // preview's.
    ASSERT_TRUE(spinUntil([&] { return editor->state().annLoads > 0; }));  // the editor's own read is in
    auto *button = editor->findChild<QPushButton *>("pdfExportButton");
    LocmapExportDialog *d = openDialog();
    ASSERT_TRUE(d);
    // The preview's read of the annotations is answered only later.
    relay.holdNext(testing_support::TcpRelay::startsWith("GET /rest/v1/locmap_annotations"),
                   testing_support::TcpRelay::Hold::Reply);
    QTest::mouseClick(d->findChild<QPushButton *>("previewButton"), Qt::LeftButton);
    // The export is clicked only once the preview's reply is being held, so the two really
    // overlap.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }, 30s));
    QTest::mouseClick(d->findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("PDF kész: "); }, 30s));
    // Checked before the release: the finished export alone must not enable the button.
    EXPECT_FALSE(button->isEnabled());  // the preview still runs
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); }, 30s));
    EXPECT_FALSE(editor->state().exporting);
}

TEST_F(LocmapExportTest, PreviewThenCancelStoresNothingButKeepsTheSettings) {
    openEditor({{"h1", "Régi cím"}});
    LocmapExportDialog *d = openDialog();
    ASSERT_TRUE(d);
    d->findChild<QLineEdit *>("h1Field")->setText(" Új cím ");
    QTest::mouseClick(d->findChild<QPushButton *>("previewButton"), Qt::LeftButton);
    LocmapPdfPreviewDialog *p = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        p = d->findChild<LocmapPdfPreviewDialog *>("locmapPdfPreview");
        return p && p->isVisible();
    }, 30s));
    EXPECT_FALSE(editor->state().exporting);
    // No "cover" key was stored, which counts as on, so one map page gives two PDF pages.
    EXPECT_EQ(p->document()->pageCount(), 2);  // the cover and the map page
    QTest::mouseClick(p->findChild<QPushButton *>("previewClose"), Qt::LeftButton);
    // The preview may be hidden or deleted on closing. The lookup runs first, and p is only
    // touched while the dialog is still found.
    ASSERT_TRUE(spinUntil([&] { return !d->findChild<LocmapPdfPreviewDialog *>("locmapPdfPreview") ||
                                       !p->isVisible(); }));
    // Becomes null if the dialog deletes itself on closing, so the wait below never reads a
    // destroyed object.
    QPointer<LocmapExportDialog> first(d);
    QTest::mouseClick(d->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !first || !first->isVisible(); }));
    // Lets already posted events run, so a store triggered by Cancel would have been sent before
    // the marker request.
    ASSERT_TRUE(testing_support::spinPosted());
    runTask(service->fetchDoc(docId));  // a marker request after a store that must not come

    EXPECT_EQ(storedMeta(), (QJsonObject{{"h1", "Régi cím"}}));
    // The editor keeps the trimmed text for this session though the row still has the old title;
    // reopening the dialog shows it again.
    EXPECT_EQ(editor->state().doc.exportMeta.value("h1").toString(), "Új cím");
    d = openDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLineEdit *>("h1Field")->text(), "Új cím");
    QTest::mouseClick(d->findChild<QPushButton *>("cancelButton"), Qt::LeftButton);
}

TEST_F(LocmapExportTest, FailedExportClearsTheFlagAndSaysSo) {
    openEditor({});
    // The exports folder cannot be made: a file stands where it should be.
    const QString folder = AppPaths::exportsDir();
    QDir(folder).removeRecursively();
    writeFile("x", "");
    // QFile::rename does not replace an existing target, so the folder had to be removed first.
    // The assert below confirms that a plain file now blocks the path.
    QFile::rename(AppPaths::tempDir() + "/x", folder);
    ASSERT_TRUE(QFileInfo(folder).isFile());

    LocmapExportDialog *d = openDialog();
    ASSERT_TRUE(d);
    QTest::mouseClick(d->findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return snack().startsWith("A PDF nem készült el: "); }, 30s));
    EXPECT_FALSE(editor->state().exporting);
    // A failed export has to free the button too, or no second try would be possible.
    EXPECT_TRUE(editor->findChild<QPushButton *>("pdfExportButton")->isEnabled());
    // The settings were stored before the export failed.
    EXPECT_EQ(storedMeta().keys().size(), 6);
    // Removes the blocking file, so later exports can make their folder again.
    QFile::remove(folder);
}

// Two themes, two languages and three widths give 12 rounds: 12 preview pictures and, at width
// 1000 only, 4 of the dialog.
TEST_F(LocmapExportTest, DialogAndPreviewPictures) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000, 1600}) {
                const QString suffix = QStringLiteral("%1_%2_%3").arg(width).arg(QString::fromLatin1(lang)).arg(dark ? "dark" : "light");
                openEditor({{"logo", QString::fromLatin1(pngBytes().toBase64())}}, width, 720);
                LocmapExportDialog *d = openDialog();
                ASSERT_TRUE(d);
                if (width == 1000) testing_support::savePng(d, "locmap_export_dialog_" + suffix);
                QTest::mouseClick(d->findChild<QPushButton *>("previewButton"), Qt::LeftButton);
                LocmapPdfPreviewDialog *p = nullptr;
                ASSERT_TRUE(spinUntil([&] {
                    p = d->findChild<LocmapPdfPreviewDialog *>("locmapPdfPreview");
                    // Visible is not enough: the document must have finished loading, or the
                    // picture could show an empty view.
                    return p && p->isVisible() && p->document()->status() == QPdfDocument::Status::Ready;
                }, 30s));
                // The preview follows the editor's width less 56: 700 gives 644, 1000 gives 944,
                // 1600 gives 1544. The wait's result is ignored, so the check after it reports the
                // actual width on a time-out.
                spinUntil([&] { return p->width() == width - 56; });
                EXPECT_EQ(p->width(), width - 56);
                testing_support::savePng(p, "locmap_pdf_preview_" + suffix);
                // Closed from the inside out, with a short turn of the event loop, before the
                // editor that owns both is destroyed and the next round changes theme or width.
                p->reject();
                d->reject();
                spin(20ms);
                editor.reset();
            }
        }
}
