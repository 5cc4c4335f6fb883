// The document editor against the local backend: file names from titles, renames, the questions
// before another document or an unreadable one is replaced, the save button held during a save, a
// refused upload, a failed removal of the old file, leaving with and without changes, the tab's
// new and opened documents, and a picture of a formatted page in the dark theme.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractTextDocumentLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "platform/richtext/delta_document.h"
#include "screens/docs/doc_editor_screen.h"
#include "screens/docs/docs_screen.h"
#include "services/frame/run_reported.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/dialog_answers.h"
#include "support/local_backend.h"
#include "support/png.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using testing_support::dialogNamed;
using testing_support::click;

namespace {

// The backend is shared between tests, so triggers and functions a test adds through `sql` have to
// be dropped again before it ends.
LocalBackend &lb() { return LocalBackend::shared(); }


// In this format a line's attributes sit on its newline insert, so `header` 1 belongs to the line
// "Terv", while `bold` sits on the run "tulajt" itself. As plain text the document reads "Terv",
// newline, "Hívd fel a tulajt".
const char *kPlan = R"([{"insert":"Terv"},{"insert":"\n","attributes":{"header":1}},)"
                    R"({"insert":"Hívd fel a "},{"insert":"tulajt","attributes":{"bold":true}},{"insert":"\n"}])";

}  // namespace

// Fixture for one page at a time: `openPage` starts the page as a running coroutine, the test then
// presses its controls, and `closedWith` waits for the answer the coroutine leaves in `result`.
// The user and project are made anew for each test, so the folder "Jegyzet" starts empty.
class DocEditor : public ::testing::Test {
protected:
    // The sign-in comes before the project because the project is created in the new user's team.
    // The window must be shown before a page opens: `openPage` picks the page by `isVisible`,
    // which is false for a child of a hidden window.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("hu"));
        lb().start();
        user = makeUser(QStringLiteral("doceditor"));
        screen_signin::signInApp(user);
        project = lb().createProject(user.team, QStringLiteral("Jegyzetek"));
        Project p;
        p.id = project;
        p.teamId = user.team;
        currentProject().set(p);
        storage = std::make_unique<StorageService>(backend::BackendClient::instance());
        window.resize(1100, 760);
        window.show();
    }
    // The current project and team are application-wide values, so they are emptied here and do
    // not reach the next test.
    void TearDown() override {
        currentProject().set(std::nullopt);
        currentTeam().set(std::nullopt);
        lb().start();
    }

    // The page opened over the window; `result` holds whether it was saved once it closes.
    DocEditorScreen *openPage(std::optional<QString> fileName, std::optional<QByteArray> content,
                              const QString &folder = QStringLiteral("Jegyzet")) {
        // Without this reset, the answer of an earlier page in the same test would make
        // `closedWith` return at once.
        result.reset();
        // The lambda captures nothing and takes its data as parameters. Parameters are copied into
        // the coroutine frame, whereas captures would live in the temporary lambda, which is gone
        // after this statement while the page is still open.
        running = std::make_shared<QCoro::Task<>>(
            [](DocEditor *t, QString f, std::optional<QString> name, std::optional<QByteArray> bytes,
               StorageService s) -> QCoro::Task<> {
                // The page's answer arrives only when it closes: true after a save, false when it
                // was left. Until then `result` stays empty, which the tests read as "still open".
                QCoro::Task<bool> page = DocEditorScreen::open(&t->window, f, name, bytes, s);
                t->result = co_await page;
            }(this, folder, fileName, content, *storage));
        // A QCoro task runs at once up to its first suspension, so the page is expected to exist
        // here without turning the event loop.
        DocEditorScreen *page = nullptr;
        for (DocEditorScreen *p : window.findChildren<DocEditorScreen *>())
            if (p->isVisible()) page = p;  // a closed page may still wait to be deleted
        // An `ASSERT_` macro returns void and cannot be used in a function with a return value, so
        // a missing page is recorded here and the null pointer is still returned.
        EXPECT_NE(page, nullptr);
        return page;
    }
    // False means either that the page did not close in time or that it closed with the other
    // answer. The wait stands first so that `*result` is not read while it is empty.
    bool closedWith(bool saved) {
        return spinUntil([&] { return result.has_value(); }) && *result == saved;
    }
    // Names come in the order the service lists them, and the tests compare whole lists, so they
    // check that order too.
    QStringList files(const QString &folder = QStringLiteral("Jegyzet")) {
        QStringList out;
        for (const StorageItem &e : runTask(storage->list(folder))) out << e.name;
        return out;
    }
    QByteArray stored(const QString &name, const QString &folder = QStringLiteral("Jegyzet")) {
        return runTask(storage->download(folder, name));
    }
    // Writes to "Jegyzet", the default folder of `openPage`, `files` and `stored`, so a file put
    // here is the one those helpers see.
    void put(const QString &name, const QByteArray &bytes) {
        runTask(storage->uploadBytes(QStringLiteral("Jegyzet"), name, bytes));
    }

    QString snackText() const { return testing_support::snackText(window); }

    TestUser user;
    QString project;
    std::unique_ptr<StorageService> storage;
    // Parent of the pages and their dialogs, and the root of every widget search in this fixture.
    QWidget window;
    // Empty while the page is open, then true for saved and false for left without saving.
    std::optional<bool> result;
    // Keeps the task of the page opened last. The next `openPage` replaces it, so a test closes
    // one page before it opens another.
    std::shared_ptr<QCoro::Task<>> running;
};

TEST_F(DocEditor, TitlesBecomeFileNames) {
    // The title is trimmed first and the ending is then added: "  Terv " gives "Terv.kvodoc", and
    // a title with nothing left gives "document.kvodoc". The ending is added even when the title
    // already ends in ".KVODOC".
    for (const auto &[title, file] :
         {std::pair{"  Terv ", "Terv.kvodoc"}, std::pair{"", "document.kvodoc"},
          std::pair{"   ", "document.kvodoc"}, std::pair{"X.KVODOC", "X.KVODOC.kvodoc"}})
        EXPECT_EQ(DocEditorScreen::fileNameFor(QString::fromUtf8(title)), QString::fromUtf8(file));
    // Only the lower-case ending is cut off. "X.KVODOC" therefore stays whole as a title, and
    // saving it yields "X.KVODOC.kvodoc", a different file.
    EXPECT_EQ(DocEditorScreen::titleOf(QStringLiteral("Terv.kvodoc")), QStringLiteral("Terv"));
    EXPECT_EQ(DocEditorScreen::titleOf(QStringLiteral("X.KVODOC")), QStringLiteral("X.KVODOC"));
}

TEST_F(DocEditor, ANewDocumentWithoutTitleIsDocumentAndAsksBeforeReplacingOne) {
    DocEditorScreen *page = openPage(std::nullopt, std::nullopt);
    page->editor()->setPlainText(QStringLiteral("első"));
    page->saveButton()->click();
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(files(), QStringList{QStringLiteral("document.kvodoc")});
    // Both sides are parsed before they are compared, so the check is on the content and not on
    // how the writer spaces or splits the JSON.
    EXPECT_EQ(DeltaDocument::parse(stored(QStringLiteral("document.kvodoc"))),
              DeltaDocument::parse(R"([{"insert":"első\n"}])"));

    // A second one asks; "No" keeps the page and the stored file.
    page = openPage(std::nullopt, std::nullopt);
    page->editor()->setPlainText(QStringLiteral("második"));
    page->saveButton()->click();
    // The button is already off while the question is open, so a second press cannot start a
    // second save beside the first.
    EXPECT_FALSE(page->saveButton()->isEnabled()) << "held from the first press";
    QDialog *ask = dialogNamed(window, "docReplaceDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("document.kvodoc már létezik. Lecseréled?"));
    click(ask, "noButton");
    // The button coming back is the sign that the "No" has been handled. Checking earlier would
    // prove nothing, since the save would still be pending.
    ASSERT_TRUE(spinUntil([&] { return page->saveButton()->isEnabled(); }));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(stored(QStringLiteral("document.kvodoc")).contains("első"));
    // "Yes" replaces it.
    page->saveButton()->click();
    click(dialogNamed(window, "docReplaceDialog"), "yesButton");
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(stored(QStringLiteral("document.kvodoc")).contains("második"));
}

// Covers three saves: onto a name taken by another file, onto a free name, and with an unchanged
// title whose file name still differs from the stored one.
TEST_F(DocEditor, RenamesStoreTheNewFileRemoveTheOldAndAskBeforeTakingAnothersName) {
    put(QStringLiteral("Plan.kvodoc"), kPlan);
    put(QStringLiteral("Más.kvodoc"), R"([{"insert":"más\n"}])");
    put(QStringLiteral("X.KVODOC"), R"([{"insert":"nagybetűs\n"}])");

    DocEditorScreen *page = openPage(QStringLiteral("Plan.kvodoc"), stored(QStringLiteral("Plan.kvodoc")));
    EXPECT_EQ(page->titleField()->text(), QStringLiteral("Plan"));
    EXPECT_TRUE(page->readError().isEmpty());
    // The `header` attribute on the first newline of `kPlan` has to arrive as the heading level of
    // the first block.
    EXPECT_EQ(page->editor()->document()->begin().blockFormat().headingLevel(), 1);
    // Another document's title: asked, and "No" leaves both as they are.
    page->titleField()->setText(QStringLiteral("Más"));
    page->saveButton()->click();
    click(dialogNamed(window, "docReplaceDialog"), "noButton");
    ASSERT_TRUE(spinUntil([&] { return page->saveButton()->isEnabled(); }));
    EXPECT_EQ(files(), (QStringList{"Más.kvodoc", "Plan.kvodoc", "X.KVODOC"}));
    EXPECT_TRUE(stored(QStringLiteral("Más.kvodoc")).contains("más"));

    // "Plan 2" is free, so no question is answered here. The save stores the new file first-hand
    // and removes "Plan.kvodoc", leaving three files as before.
    page->titleField()->setText(QStringLiteral("Plan 2"));
    page->saveButton()->click();
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(files(), (QStringList{"Más.kvodoc", "Plan 2.kvodoc", "X.KVODOC"}));
    EXPECT_EQ(DeltaDocument::parse(stored(QStringLiteral("Plan 2.kvodoc"))), DeltaDocument::parse(kPlan));

    // The ending in capitals stays in the title; the saved file gets its own ending.
    page = openPage(QStringLiteral("X.KVODOC"), stored(QStringLiteral("X.KVODOC")));
    EXPECT_EQ(page->titleField()->text(), QStringLiteral("X.KVODOC"));
    // The title is untouched, yet this is a rename: the name built from it is "X.KVODOC.kvodoc",
    // so the file "X.KVODOC" is removed after the save.
    page->saveButton()->click();
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(files(), (QStringList{"Más.kvodoc", "Plan 2.kvodoc", "X.KVODOC.kvodoc"}));
}

// The two halves fail at different steps of a rename. When the upload is refused nothing is saved
// and the page stays; when only the removal is refused the document is saved, and the page closes
// with a message.
TEST_F(DocEditor, ARefusedUploadKeepsThePageAndAFailedRemovalSaysTheOldFileStayed) {
    put(QStringLiteral("Régi.kvodoc"), kPlan);
    // The `%` in 'R%gi' covers the "é", because object names are stored with accented letters
    // escaped. A delete has to return `old`: in a before-delete trigger `new` is null, and
    // returning null would skip the row without an error.
    lb().sql(QStringLiteral(
        "create function public.doc_refuse() returns trigger language plpgsql as $$ begin "
        "if (tg_op = 'INSERT' and new.name like '%/Tiltott.kvodoc') or "
        "(tg_op = 'DELETE' and old.name like '%/R%gi.kvodoc') then raise exception 'zárolt'; end if; "
        "if tg_op = 'DELETE' then return old; end if; return new; end $$"));
    lb().sql(QStringLiteral("create trigger doc_refuse before insert or delete on storage.objects "
                            "for each row execute function public.doc_refuse()"));
    DocEditorScreen *page = openPage(QStringLiteral("Régi.kvodoc"), stored(QStringLiteral("Régi.kvodoc")));
    page->editor()->append(QStringLiteral("új sor"));
    page->titleField()->setText(QStringLiteral("Tiltott"));
    page->saveButton()->click();
    // Only the start of the message is compared, as the rest carries the reason for the failure.
    ASSERT_TRUE(spinUntil([&] { return snackText().startsWith(QStringLiteral("Mentés sikertelen: ")); }));
    EXPECT_TRUE(page->saveButton()->isEnabled());
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->editor()->toPlainText().endsWith(QStringLiteral("új sor")));
    EXPECT_EQ(page->titleField()->text(), QStringLiteral("Tiltott"));

    // The trigger lets "Új" be inserted but refuses to delete the old file, so the save succeeds
    // and both files remain.
    page->titleField()->setText(QStringLiteral("Új"));
    page->saveButton()->click();
    ASSERT_TRUE(closedWith(true));
    // The trigger depends on the function and has to go first. Both must go, or later tests on
    // this backend would run into them.
    lb().sql(QStringLiteral("drop trigger doc_refuse on storage.objects"));
    lb().sql(QStringLiteral("drop function public.doc_refuse()"));
    EXPECT_EQ(files(), (QStringList{"Régi.kvodoc", "Új.kvodoc"}));
    EXPECT_EQ(snackText(), QStringLiteral("Mentve; a régi fájl megmaradt: Régi.kvodoc"));
}

// Each round stores damaged bytes, opens them, refuses the replacement and leaves, so the next
// round starts with no page open.
TEST_F(DocEditor, UnreadableContentShowsTheErrorAndIsReplacedOnlyWhenTheUserSaysSo) {
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // The first four are valid JSON of the wrong shape: an object or a string instead of a list, a
    // list item that is not an object, and an insert that is not text. The last does not parse at
    // all.
    for (const Case &c : {Case{"an object", R"({"insert":"a\n"})"}, Case{"a text", R"("szöveg")"},
                          Case{"a number", "[5]"},
                          Case{"an embed", R"([{"insert":"a"},{"insert":{"image":"k.png"}}])"},
                          Case{"not JSON", "{{{"}}) {
        SCOPED_TRACE(c.what);
        put(QStringLiteral("Sérült.kvodoc"), c.bytes);
        DocEditorScreen *page = openPage(QStringLiteral("Sérült.kvodoc"), c.bytes);
        EXPECT_FALSE(page->readError().isEmpty());
        auto *bar = page->findChild<QLabel *>(QStringLiteral("docReadError"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->text().startsWith(QStringLiteral("A dokumentum nem olvasható: ")));
        EXPECT_TRUE(page->editor()->toPlainText().isEmpty());
        page->saveButton()->click();
        click(dialogNamed(window, "docUnreadableDialog"), "noButton");
        ASSERT_TRUE(spinUntil([&] { return page->saveButton()->isEnabled(); }));
        // Compared byte for byte, because a rewritten file could differ even if it still failed to
        // parse.
        EXPECT_EQ(stored(QStringLiteral("Sérült.kvodoc")), c.bytes) << "nothing written";
        // The page closes without a question: an unreadable document that shows an empty editor
        // does not count as changed, nor does the refused save.
        runTask(page->back());
        ASSERT_TRUE(closedWith(false));
    }
}

// Goes through an untouched page, a changed title answered with "Cancel" and then "Discard", and
// changed text answered with "Save".
TEST_F(DocEditor, BackAsksOnlyWithChanges) {
    DocEditorScreen *page = openPage(std::nullopt, std::nullopt);
    runTask(page->back());
    ASSERT_TRUE(closedWith(false));

    page = openPage(std::nullopt, std::nullopt);
    page->titleField()->setText(QStringLiteral("Vázlat"));
    EXPECT_TRUE(page->hasChanges());
    page->findChild<QToolButton *>(QStringLiteral("docBack"))->click();
    click(dialogNamed(window, "docLeaveDialog"), "cancelButton");
    // Cancel keeps the page: its back control asks again (and "Discard" then closes it).
    EXPECT_FALSE(result.has_value());
    page->findChild<QToolButton *>(QStringLiteral("docBack"))->click();
    click(dialogNamed(window, "docLeaveDialog"), "discardButton");
    ASSERT_TRUE(closedWith(false));
    EXPECT_TRUE(files().isEmpty());

    // Saving from the leave question closes the page with true, like the save button. The title
    // was left empty, so the file becomes "document.kvodoc".
    page = openPage(std::nullopt, std::nullopt);
    page->editor()->insertPlainText(QStringLiteral("megtartom"));
    page->findChild<QToolButton *>(QStringLiteral("docBack"))->click();
    click(dialogNamed(window, "docLeaveDialog"), "saveButton");
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(files(), QStringList{QStringLiteral("document.kvodoc")});
}

TEST_F(DocEditor, TheTabOpensNewAndStoredDocumentsAndListsAgainAfterASave) {
    put(QStringLiteral("Plan.kvodoc"), kPlan);
    // The tab is a child of `window`, so the pages it opens can be found from `window` in the same
    // way as those from `openPage`.
    auto *tab = new DocsScreen(&window);
    tab->resize(window.size());
    tab->show();
    ASSERT_TRUE(spinUntil([&] { return !tab->loading(); }));
    tab->enter(QStringLiteral("Jegyzet"));
    ASSERT_TRUE(spinUntil([&] { return !tab->loading() && tab->shown().size() == 1; }));
    // A copy, because `shown()` is replaced when the tab lists again after the save.
    StorageItem plan = tab->shown().first();
    // Started without waiting: `megnyit` is still running while the page is open, and the test has
    // to work the page in the meantime.
    launchBound(tab, QStringLiteral("open"), [tab, plan] { return tab->megnyit(plan); });
    DocEditorScreen *page = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (page = window.findChild<DocEditorScreen *>()) != nullptr; }));
    EXPECT_EQ(page->titleField()->text(), QStringLiteral("Plan"));
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("Terv\nHívd fel a tulajt"));
    page->titleField()->setText(QStringLiteral("Plan 2"));
    page->saveButton()->click();
    // The test does not ask for a listing, so the new name can only show up if the tab lists again
    // by itself once the page has saved.
    ASSERT_TRUE(spinUntil([&] {
        return tab->shown().size() == 1 && tab->shown().first().name == QLatin1String("Plan 2.kvodoc");
    }));

    launchBound(tab, QStringLiteral("new"), [tab] { return tab->newDoc(); });
    ASSERT_TRUE(spinUntil([&] { return (page = window.findChild<DocEditorScreen *>()) != nullptr; }));
    EXPECT_TRUE(page->titleField()->text().isEmpty());
    page->titleField()->setText(QStringLiteral("Új jegyzet"));
    page->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return tab->shown().size() == 2; }));
    EXPECT_EQ(files(), (QStringList{"Plan 2.kvodoc", "Új jegyzet.kvodoc"}));
    // Deleted while the project is still set, before `TearDown` empties it.
    delete tab;
}

TEST_F(DocEditor, AClickOnACheckBoxTicksItAndTheSaveKeepsIt) {
    put(QStringLiteral("Lista.kvodoc"),
        R"([{"insert":"Áram"},{"insert":"\n","attributes":{"list":"unchecked"}}])");
    DocEditorScreen *page = openPage(QStringLiteral("Lista.kvodoc"), stored(QStringLiteral("Lista.kvodoc")));
    QTextEdit *edit = page->editor();
    // Lets pending layout and resize events run, so that the positions read below are those on
    // screen.
    QApplication::processEvents();
    const QTextBlock block = edit->document()->begin();
    const QRectF line = edit->document()->documentLayout()->blockBoundingRect(block);
    // The box stands left of the text: the first point of the line the layout says is on it.
    QPoint box;
    // Steps along the middle of the line from the left edge to 80 pixels past the start of the
    // text, and stops at the first point whose marker belongs to this block. A null point means
    // "not found".
    for (int x = 0; x < int(line.left()) + 80 && box.isNull(); ++x) {
        const QPointF at(x, line.center().y());
        if (edit->document()->documentLayout()->blockWithMarkerAt(at) == block) box = at.toPoint();
    }
    ASSERT_FALSE(box.isNull());
    // The layout works in document coordinates and the click in viewport coordinates; the scroll
    // bar values are the distance between the two.
    const QPoint onScreen = box - QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
    // Two pixels further right, so the click lands inside the box and not on the edge where the
    // scan first met it.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, onScreen + QPoint(2, 0));
    EXPECT_EQ(edit->document()->begin().blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
    EXPECT_TRUE(page->hasChanges());
    page->saveButton()->click();
    ASSERT_TRUE(closedWith(true));
    // The key and value are searched for without a space, so this also relies on the document
    // being stored as compact JSON.
    EXPECT_TRUE(stored(QStringLiteral("Lista.kvodoc")).contains(R"("list":"checked")"));
}

TEST_F(DocEditor, AFormattedPageInTheDarkThemePicture) {
    // The theme is set before the page is built, so the page is created with the dark colours.
    Kvo::apply(ThemeMode::Dark);
    const QByteArray doc = R"([{"insert":"Helyszínbejárás"},{"insert":"\n","attributes":{"header":1}},)"
                           R"({"insert":"Résztvevők: "},{"insert":"Anna","attributes":{"bold":true}},)"
                           R"({"insert":", "},{"insert":"Bence","attributes":{"italic":true,"color":"#e60000"}},)"
                           R"({"insert":"\n"},{"insert":"Áram az udvaron"},{"insert":"\n","attributes":{"list":"checked"}},)"
                           R"({"insert":"Parkolás a hátsó utcában"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
                           R"({"insert":"Zaj: villamos 10 percenként"},{"insert":"\n","attributes":{"blockquote":true}},)"
                           R"({"insert":"térkép","attributes":{"link":"https://example.org"}},{"insert":"\n"}])";
    // These bytes are not in the storage; the page shows what it is handed, and nothing is saved
    // in this test.
    DocEditorScreen *page = openPage(QStringLiteral("Bejárás.kvodoc"), doc);
    QApplication::processEvents();
    testing_support::savePng(&window, QStringLiteral("doc_editor_dark"));
    const QImage shot = window.grab().toImage();
    // The picture is in device pixels and widget positions are in logical ones, so points are
    // multiplied by this ratio: at 2, the point (100, 50) is read at (200, 100).
    const qreal dpr = shot.devicePixelRatio();
    QWidget *sheet = page->findChild<QWidget *>(QStringLiteral("docSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_LE(sheet->width(), 820);
    // Six pixels in from the lower left corner, away from the text at the top. The sheet stays
    // white in the dark theme, so the colours of a document show on the same ground.
    const QPoint onSheet = sheet->mapTo(&window, QPoint(6, sheet->height() - 6));
    EXPECT_EQ(shot.pixelColor((QPointF(onSheet) * dpr).toPoint()).rgb(), QColor(Qt::white).rgb());
    // Eight pixels left of the sheet lies the surround, which does follow the theme. The sheet is
    // at most 820 wide in a window of 1100, which leaves room for it.
    const QPoint onSurround = sheet->mapTo(&window, QPoint(-8, 40));
    EXPECT_EQ(shot.pixelColor((QPointF(onSurround) * dpr).toPoint()).rgb(), QColor(0x0A, 0x40, 0x40).rgb());
    runTask(page->back());
    closedWith(false);
    // The theme belongs to the whole application, so it is put back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
}
