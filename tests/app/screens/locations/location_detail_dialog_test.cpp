// The location detail dialog against the local backend: what it shows at start (photos, title,
// sets, status), the contract stages and their writes, the details view, the edit form with its
// save, cancel and close, the thumbnails and the photo link, the pool's way in, and pictures.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "models/contract_status.h"
#include "screens/pool/location_pool_screen.h"
#include "services/frame/error_reporter.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "detail_fixture.h"
#include "widgets/contract_status_line.h"

using namespace detail_test;
using namespace std::chrono_literals;

namespace {

// The rows of the view as shown (rebuilt views show after the event loop has run).
QStringList infoTexts(LocationDetailDialog *d) {
    spin(30ms);
    QStringList out;
    for (QWidget *row : d->detailsBox()->findChildren<QWidget *>(QStringLiteral("infoRow"))) {
        // isHidden() tells only whether the row itself was hidden, so the parent's isVisible() is
        // asked too; a row inside a container that is not on screen would otherwise be counted as
        // shown.
        if (row->isHidden() || !row->parentWidget()->isVisible()) continue;
        // The selectable flag is folded into the text, so one list comparison checks wording,
        // order and selectability together: a selectable phone row reads "+36 30 123 4567 [sel]".
        out << row->findChild<QLabel *>(QStringLiteral("infoText"))->text() +
                   (row->property("selectable").toBool() ? QStringLiteral(" [sel]") : QString());
    }
    return out;
}

// Null stands both for a hint that does not exist and for one that is not visible, so callers only
// compare with nullptr.
QLabel *hint(LocationDetailDialog *d) {
    spin(30ms);
    auto *label = d->detailsBox()->findChild<QLabel *>(QStringLiteral("detailsHint"));
    return label && label->isVisible() ? label : nullptr;
}

}  // namespace

// One stored row serves all the cases. Each case reads it again, changes that copy in memory and
// opens the dialog on the copy, so a change made by one case never reaches the next and the title,
// photos and status must come from the object passed in.
TEST_F(DetailTest, StartsFromTheLocationAsGiven) {
    const qint64 id = add(QStringLiteral("Malom"));
    struct Case {
        const char *name;
        std::function<void(Location &)> setup;
        std::function<void(LocationDetailDialog *)> check;
    };
    const QList<Case> cases = {
        {"main photo also listed: once, first",
         [](Location &l) {
             // The main photo a.jpg is also second in the list. The expected gallery is a, b: the
             // main photo moves to the front and its second mention is dropped, which leaves two
             // thumbnails and not three.
             l.kep_url = QStringLiteral("https://img.example/a.jpg");
             l.kepek = {QStringLiteral("https://img.example/b.jpg"),
                        QStringLiteral("https://img.example/a.jpg")};
         },
         [](LocationDetailDialog *d) {
             EXPECT_EQ(d->galleryUrls(), (QStringList{QStringLiteral("https://img.example/a.jpg"),
                                                      QStringLiteral("https://img.example/b.jpg")}));
             EXPECT_EQ(d->coverUrl(), QStringLiteral("https://img.example/a.jpg"));
             EXPECT_TRUE(d->thumbStrip()->isVisible());
             EXPECT_EQ(d->thumbs().size(), 2);
             EXPECT_TRUE(d->galleryLabel()->isVisible());
             EXPECT_TRUE(d->copyLinkButton()->isVisible());
         }},
        {"no photos",
         [](Location &) {},
         [](LocationDetailDialog *d) {
             EXPECT_TRUE(d->galleryUrls().isEmpty());
             EXPECT_FALSE(d->coverUrl().has_value());
             EXPECT_FALSE(d->thumbStrip()->isVisible());
             EXPECT_FALSE(d->picture()->hasImage());
             EXPECT_FALSE(d->galleryLabel()->isVisible());
             EXPECT_FALSE(d->copyLinkButton()->isVisible());
             // With no photo the large area offers nothing to open, so it keeps the plain arrow,
             // and the click below must not reach the gallery hook.
             EXPECT_EQ(d->photoArea()->cursor().shape(), Qt::ArrowCursor);
             int opened = 0;
             LocationDetailDialog::hooks().openGallery = [&](auto *, const QString &, bool) {
                 ++opened;
             };
             QTest::mouseClick(d->photoArea(), Qt::LeftButton, {}, QPoint(200, 200));
             // The hook is reached through the class, not through this dialog, and it holds a
             // reference to the local counter. It has to be cleared before the counter goes out of
             // scope, or a later tap would write to a dead variable.
             LocationDetailDialog::hooks().openGallery = nullptr;
             EXPECT_EQ(opened, 0);
         }},
        {"code name trimmed as title",
         [](Location &l) { l.kodnev = QStringLiteral("  KÓD-7  "); },
         [](LocationDetailDialog *d) { EXPECT_EQ(d->titleLabel()->text(), "KÓD-7"); }},
        {"blank code name, no name",
         [](Location &l) {
             // A code name of spaces only counts as none. The name is removed as well, because the
             // title falls back to the fixed text only when neither is left.
             l.kodnev = QStringLiteral("   ");
             l.nev = std::nullopt;
         },
         [](LocationDetailDialog *d) {
             EXPECT_EQ(d->titleLabel()->text(), "Unnamed location");
         }},
        {"legacy set names split and trimmed",
         [](Location &l) { l.set_nev = QStringLiteral(" A / B /  "); },
         [](LocationDetailDialog *d) {
             // Splitting " A / B /  " at the slashes gives three parts; after trimming, the last
             // one is empty and is dropped, so two names remain.
             EXPECT_EQ(d->setNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
         }},
        {"no status, no pill",
         [](Location &) {},
         [](LocationDetailDialog *d) { EXPECT_FALSE(d->statusPill()->isVisible()); }},
        {"other without a label",
         [](Location &l) { l.status = QStringLiteral("other"); },
         [](LocationDetailDialog *d) {
             EXPECT_TRUE(d->statusPill()->isVisible());
             // The status "other" carries no label of its own here, so the pill shows a general
             // word instead of staying empty or hidden.
             EXPECT_EQ(d->statusPillLabel()->text(), "Custom");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Location l = read(id);
        c.setup(l);
        LocationDetailDialog *d = open(l);
        c.check(d);
        d->done(0);
    }
    // The Hungarian title of an unnamed location.
    kestrova::appLang().set(QStringLiteral("hu"));
    // The language is switched before the dialog is opened, so the title is built in Hungarian
    // from the start. Only the name is removed, as the row was added without a code name.
    Location unnamed = read(id);
    unnamed.nev = std::nullopt;
    EXPECT_EQ(open(unnamed)->titleLabel()->text(), "Névtelen helyszín");
}

// The dialog is opened on a location that has no sets, so whatever is suggested must come from the
// other row of the team. The joined text "Konyha / Hall" comes back as two names in alphabetical
// order, Hall before Konyha.
TEST_F(DetailTest, SetSuggestionsComeFromTheTeam) {
    add(QStringLiteral("Egyik"), {{QStringLiteral("set_nev"), QStringLiteral("Konyha / Hall")}});
    const qint64 id = add(QStringLiteral("Másik"));
    LocationDetailDialog *d = open(read(id));
    // The suggestions arrive after the dialog is already open, so the test waits for the first
    // non-empty list before it compares the names.
    ASSERT_TRUE(spinUntil([&] { return !d->allSetNameList().isEmpty(); }));
    EXPECT_EQ(d->allSetNameList(), (QStringList{QStringLiteral("Hall"), QStringLiteral("Konyha")}));

    currentTeam().set(std::nullopt);
    LocationDetailDialog *without = open(read(id));
    // Nothing signals that no list will come, so a fixed wait gives a stray answer time to arrive
    // before the list is checked to be empty.
    spin(300ms);
    EXPECT_TRUE(without->allSetNameList().isEmpty());
}

TEST_F(DetailTest, ContractStageChangeWritesTheMapAndTellsTheOpener) {
    const qint64 id = add(QStringLiteral("Szerződéses"));
    throughRelay();
    LocationDetailDialog *d = open(read(id));
    const auto &stages = contractAllapotok(QStringLiteral("szerzodes"));
    // Stages 0 and 1 are both indexed below; the test stops here if the step has fewer, instead of
    // reading past the end of the list.
    ASSERT_GE(stages.size(), 2);
    // This first choice goes through the task and is run to its end, so the count and the stored
    // map can be checked at once. The later choices go through the picker's signal, which hands
    // back no task, and need a wait.
    runTask(d->stageRows()->valaszt(QStringLiteral("szerzodes"), stages.at(0).kulcs));
    EXPECT_EQ(changes, 1);
    const QJsonObject stored =
        QJsonDocument::fromJson(column(id, QStringLiteral("contract_status")).toUtf8()).object();
    EXPECT_EQ(stored.value(QStringLiteral("szerzodes_st")).toString(), stages.at(0).kulcs);
    // The stored column, the dialog's map and the map behind the status line must be equal as a
    // whole, not only in the changed step; a write that dropped another key would show here.
    EXPECT_EQ(stored, d->contractMap());
    EXPECT_EQ(d->statusLine()->contractStatus(), d->contractMap());

    // Two quick choices, the first write held back while the second could pass: the second is
    // the one stored.
    auto choose = [&](const QString &stage) {
        d->stageRows()->picker(QStringLiteral("szerzodes"))->chosen(QStringLiteral("szerzodes"),
                                                                    stage);
    };
    // Stage 1 is chosen first and its write held; stage 0 follows 50 ms later. If the held write
    // were allowed to land last, the row would end at stage 1, so finding stage 0 below shows that
    // the order of the choices was kept.
    holdFirstWrite([&] { choose(stages.at(1).kulcs); },
                   [&] {
                       spin(50ms);
                       choose(stages.at(0).kulcs);
                   },
                   1);
    // The counter already stands at 1 from the first choice, and each of the two quick ones adds
    // one more. At 3 both writes have been answered, and only then is the stored map final.
    ASSERT_TRUE(spinUntil([&] { return changes == 3; }, 15s));
    const QJsonObject last =
        QJsonDocument::fromJson(column(id, QStringLiteral("contract_status")).toUtf8()).object();
    EXPECT_EQ(last.value(QStringLiteral("szerzodes_st")).toString(), stages.at(0).kulcs);
}

TEST_F(DetailTest, RefusedContractWriteIsReportedAndTheOpenerNotTold) {
    const qint64 id = add(QStringLiteral("Zárt"));
    refuse(id);
    LocationDetailDialog *d = open(read(id));
    // The queue is measured after the dialog has opened and before the choice is made, so reports
    // left from earlier do not count as this refusal's.
    const auto before = ErrorReporter::instance().queue().size();
    const auto &stages = contractAllapotok(QStringLiteral("szamla"));
    d->stageRows()->picker(QStringLiteral("szamla"))->chosen(QStringLiteral("szamla"),
                                                             stages.at(0).kulcs);
    ASSERT_TRUE(spinUntil([&] {
        // The size is compared before the last entry is read: the && stops there while nothing new
        // has come, so last() is never called on an empty queue.
        const auto q = ErrorReporter::instance().queue();
        return q.size() > before &&
               QJsonDocument(q.last()).toJson().contains("location is locked");
    }));
    EXPECT_EQ(changes, 0);
    // The row was added without a contract map and reads "{}"; it must still do so, since the
    // refused write may leave no part of the choice behind.
    EXPECT_EQ(column(id, QStringLiteral("contract_status")), "{}");
    // The picker went back to what is stored.
    EXPECT_FALSE(contractAllapotKulcs(d->contractMap(), QStringLiteral("szamla")).has_value());
}

TEST_F(DetailTest, DetailsViewRows) {
    struct Case {
        const char *name;
        std::optional<QString> pontos, hely;
        std::optional<double> lat, lng;
        std::optional<QString> contact, phone;
        QStringList rows;  // empty: the hint
    };
    // A street address stands alone even when coordinates are known, while a district gets them
    // appended with five decimals, so 47.5 reads 47.50000. Rows with coordinates or a phone number
    // are selectable; a plain address or a contact's name is not.
    const QList<Case> cases = {
        {"street address with coordinates", QStringLiteral("Fő utca 12"), {}, 47.5, 19.04, {}, {},
         {QStringLiteral("Fő utca 12")}},
        {"district with coordinates", QStringLiteral("Óbuda"), {}, 47.5, 19.04, {}, {},
         {QStringLiteral("Óbuda · 47.50000, 19.04000 [sel]")}},
        {"coordinates only", {}, {}, 47.5, 19.04, {}, {},
         {QStringLiteral("47.50000, 19.04000 [sel]")}},
        {"place and contacts", {}, QStringLiteral("Szentendre, Duna-part"), {}, {},
         QStringLiteral("Kovács Anna"), QStringLiteral("+36 30 123 4567"),
         {QStringLiteral("Szentendre, Duna-part"), QStringLiteral("Kovács Anna"),
          QStringLiteral("+36 30 123 4567 [sel]")}},
        {"nothing", {}, {}, {}, {}, {}, {}, {}},
    };
    const qint64 id = add(QStringLiteral("Nézet"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Location l = read(id);
        // All the fields of the case are assigned, the empty ones too, so a missing value in the
        // table really is missing in the dialog and nothing of the stored row shows through.
        l.pontos_cim = c.pontos;
        l.hely = c.hely;
        l.lat = c.lat;
        l.lng = c.lng;
        l.tulajdonos_nev = c.contact;
        l.tulajdonos_kontakt = c.phone;
        LocationDetailDialog *d = open(l);
        EXPECT_EQ(infoTexts(d), c.rows);
        // Checked in both directions: the hint must be there when no row is, and must be gone as
        // soon as there is one.
        EXPECT_EQ(hint(d) != nullptr, c.rows.isEmpty());
        d->done(0);
    }
}

TEST_F(DetailTest, SaveWritesTrimmedTextsAndBlanksAsNull) {
    const qint64 id = add(QStringLiteral("Mentendő"),
                          {{QStringLiteral("hely"), QStringLiteral("Régi hely")},
                           {QStringLiteral("leiras"), QStringLiteral("régi jegyzet")},
                           {QStringLiteral("tulajdonos_nev"), QStringLiteral("Régi Név")}});
    LocationDetailDialog *d = open(read(id));
    d->startEditing();
    // The row has no exact address, so the address field is filled from the place instead of
    // starting empty.
    EXPECT_EQ(d->cimField()->text(), "Régi hely");
    d->cimField()->setText(QStringLiteral("  Fő utca 3, Budapest  "));
    // Three spaces trim down to nothing, and nothing is stored as null, not as an empty string.
    // The old name "Régi Név" is therefore cleared by this save.
    d->nevField()->setText(QStringLiteral("   "));
    d->kontaktField()->setText(QStringLiteral(" anna@example.org "));
    d->jelenetekField()->setPlainText(QStringLiteral(" 12, 14A "));
    d->leirasField()->setPlainText(QString());
    runTask(d->saveDetails());
    EXPECT_FALSE(d->isEditing());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(snackText(d), "Saved");
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "Fő utca 3, Budapest");
    // The one address field feeds two columns: a typed address replaces the old place as well as
    // the exact address.
    EXPECT_EQ(column(id, QStringLiteral("hely")), "Fő utca 3, Budapest");
    EXPECT_EQ(column(id, QStringLiteral("tulajdonos_nev")), "<null>");
    EXPECT_EQ(column(id, QStringLiteral("tulajdonos_kontakt")), "anna@example.org");
    EXPECT_EQ(column(id, QStringLiteral("jelenetek")), "12, 14A");
    EXPECT_EQ(column(id, QStringLiteral("leiras")), "<null>");
    // The view is rebuilt from the saved values without reopening the dialog. The emptied name has
    // no row any more, and the scenes, though stored, are not among these rows.
    EXPECT_EQ(infoTexts(d), (QStringList{QStringLiteral("Fő utca 3, Budapest"),
                                         QStringLiteral("anna@example.org [sel]")}));

    // Everything blank: the place stays, the view shows the hint.
    d->startEditing();
    for (QLineEdit *f : {d->cimField(), d->nevField(), d->kontaktField()}) f->clear();
    d->jelenetekField()->clear();
    runTask(d->saveDetails());
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "<null>");
    EXPECT_EQ(column(id, QStringLiteral("jelenetek")), "<null>");
    EXPECT_EQ(column(id, QStringLiteral("hely")), "Fő utca 3, Budapest");
    EXPECT_NE(hint(d), nullptr);
}

TEST_F(DetailTest, FailedSaveKeepsTheFormAndCancelRestores) {
    const qint64 id = add(QStringLiteral("Offline"), {{QStringLiteral("pontos_cim"), QStringLiteral("Óbuda")},
                                                      {QStringLiteral("lat"), 47.5},
                                                      {QStringLiteral("lng"), 19.04}});
    LocationDetailDialog *d = open(read(id));
    d->startEditing();
    d->cimField()->setText(QStringLiteral("Új cím 1"));
    // The refusal is set up only after the dialog is open and the text typed, so opening works as
    // usual and the save is the one step that fails.
    refuse(id);
    runTask(d->saveDetails());
    // The trigger is dropped as soon as the failed save has ended, because the second save further
    // down has to go through on the same row.
    lb().sql(QStringLiteral("drop trigger detail_refuse on public.locations"));
    EXPECT_TRUE(d->isEditing());
    // The saving state must end on failure too, while editing goes on, so that the typed text can
    // be sent again.
    EXPECT_FALSE(d->isSaving());
    EXPECT_TRUE(snackText(d).startsWith(QStringLiteral("Save failed: location is locked")))
        << snackText(d).toStdString();
    EXPECT_EQ(d->cimField()->text(), "Új cím 1");
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "Óbuda");
    EXPECT_EQ(changes, 0);

    // Cancel: saved texts and coordinates back, nothing written; a later save writes them.
    d->jelenetekField()->setPlainText(QStringLiteral("99"));
    // Coordinates are not part of a text field, so they are changed separately here; cancelling
    // has to put back both the texts and the pair 47.5, 19.04.
    d->setCoordinates(10.0, 20.0);
    d->cancelEditing();
    EXPECT_FALSE(d->isEditing());
    EXPECT_EQ(d->cimField()->text(), "Óbuda");
    EXPECT_EQ(d->jelenetekField()->toPlainText(), "");
    EXPECT_EQ(d->latitude(), 47.5);
    d->startEditing();
    // This save sends the form exactly as the cancel left it. Had the 99 or the latitude 10
    // survived anywhere in the dialog, it would be written to the row now.
    runTask(d->saveDetails());
    EXPECT_EQ(column(id, QStringLiteral("jelenetek")), "<null>");
    EXPECT_EQ(column(id, QStringLiteral("lat")), "47.5");
    EXPECT_EQ(column(id, QStringLiteral("pontos_cim")), "Óbuda");
}

TEST_F(DetailTest, ClosingDuringASaveLetsTheWriteFinishQuietly) {
    const qint64 id = add(QStringLiteral("Lassú"));
    LocationDetailDialog *d = open(read(id));
    // The delay is set after the location was read, so it leaves the dialog's opening alone and
    // keeps the write under way long enough to close in the middle of it.
    slowDown(id, 0.6);
    d->startEditing();
    d->kontaktField()->setText(QStringLiteral("06 1 234 5678"));
    d->bottomSaveButton()->click();
    // Checked straight after the click, with no event loop run between: the saving state must be
    // set within the click itself, and the disabled button then keeps a second click from starting
    // another save.
    ASSERT_TRUE(d->isSaving());
    EXPECT_FALSE(d->bottomSaveButton()->isEnabled());
    // The typed phone number is already on its way, so closing now must not bring up the question
    // about unsaved edits; the dialog goes at once.
    d->reject();  // Escape
    EXPECT_FALSE(d->isVisible());
    ASSERT_TRUE(spinUntil(
        [&] { return column(id, QStringLiteral("tulajdonos_kontakt")) == "06 1 234 5678"; }));
    pastWrites(id);  // the write's answer has come and been handled
    // The write succeeded, yet a dialog that was closed in the meantime neither tells the opener
    // nor shows a message.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(snackText(d), "");
}

TEST_F(DetailTest, ClosingWithUnsavedEditsAsks) {
    const qint64 id = add(QStringLiteral("Kérdez"));
    // Discard: closed, nothing written.
    LocationDetailDialog *d = open(read(id));
    d->startEditing();
    d->reject();  // nothing typed: closes at once
    EXPECT_FALSE(d->isVisible());
    d = open(read(id));
    d->startEditing();
    d->nevField()->setText(QStringLiteral("Nagy Péter"));
    d->reject();
    auto *ask = d->findChild<QDialog *>(QStringLiteral("unsavedDialog"));
    ASSERT_TRUE(spinUntil([&] { return ask && ask->isVisible(); }));
    EXPECT_TRUE(d->isVisible());
    ask->findChild<QPushButton *>(QStringLiteral("discardEdits"))->click();
    ASSERT_TRUE(spinUntil([&] { return !d->isVisible(); }));
    EXPECT_EQ(column(id, QStringLiteral("tulajdonos_nev")), "<null>");

    // Save: written as a details save, then closed.
    d = open(read(id));
    d->startEditing();
    d->nevField()->setText(QStringLiteral(" Nagy Péter "));
    d->reject();
    // The pointer still refers to the question of the previous dialog. It is cleared and looked up
    // again inside the wait, so only the new dialog's own question can be clicked.
    ask = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        ask = d->findChild<QDialog *>(QStringLiteral("unsavedDialog"));
        return ask && ask->isVisible();
    }));
    ask->findChild<QPushButton *>(QStringLiteral("saveEdits"))->click();
    ASSERT_TRUE(spinUntil([&] { return !d->isVisible(); }));
    // The row is read as soon as the dialog is gone, so the save has to be finished before the
    // dialog closes. The text arrives trimmed, as it does from the save button.
    EXPECT_EQ(column(id, QStringLiteral("tulajdonos_nev")), "Nagy Péter");
    // One change for the whole test: the untouched form and the discarded edits before it must not
    // have told the opener anything.
    EXPECT_EQ(changes, 1);
}

TEST_F(DetailTest, ThumbnailTapChangesThePhotoAndCopyTakesIt) {
    const QString a = photo(Qt::red, QStringLiteral("a"));
    const QString b = photo(Qt::blue, QStringLiteral("b"));
    const qint64 id = add(QStringLiteral("Képes"), {{QStringLiteral("kep_url"), a},
                                                   {QStringLiteral("kepek"), QStringList{a, b}}});
    LocationDetailDialog *d = open(read(id));
    ASSERT_EQ(d->thumbs().size(), 2);
    EXPECT_TRUE(d->thumbs().at(0)->isCurrent());
    // The first photo is both the main one and the first in the list, so the dialog starts on it
    // with its thumbnail marked and without a tap.
    EXPECT_EQ(d->picture()->source(), a);
    EXPECT_TRUE(spinUntil([&] { return d->picture()->hasImage(); }));
    EXPECT_FALSE(d->picture()->ringShown());
    QTest::mouseClick(d->thumbs().at(1), Qt::LeftButton);
    EXPECT_EQ(d->coverUrl(), b);
    EXPECT_EQ(d->picture()->source(), b);
    // The large photo loads with a ring over the one before, which goes once it is there.
    EXPECT_TRUE(d->picture()->ringShown());
    EXPECT_TRUE(spinUntil([&] { return d->picture()->hasImage() && !d->picture()->ringShown(); }));
    EXPECT_FALSE(d->thumbs().at(0)->isCurrent());
    EXPECT_TRUE(d->thumbs().at(1)->isCurrent());
    EXPECT_EQ(column(id, QStringLiteral("kep_url")), a);  // nothing written
    d->copyLinkButton()->click();
    // The link copied belongs to the photo shown now, not to the stored main photo, which is still
    // the first one.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), b);
    EXPECT_EQ(snackText(d), "Image link copied");
    EXPECT_EQ(changes, 0);

    // A double tap opens the viewer on that photo, single view.
    QString viewed;
    bool grid = true;
    LocationDetailDialog::hooks().openGallery = [&](auto *, const QString &url, bool g) {
        viewed = url;
        grid = g;
    };
    // The cover is the second photo at this point, so the double tap also has to bring the first
    // one back as the cover; the tap on the large area then opens whatever the cover is.
    QTest::mouseDClick(d->thumbs().at(0), Qt::LeftButton);
    QTest::mouseClick(d->photoArea(), Qt::LeftButton, {}, QPoint(300, 200));
    LocationDetailDialog::hooks().openGallery = nullptr;
    EXPECT_EQ(d->coverUrl(), a);
    EXPECT_EQ(viewed, a);
    EXPECT_TRUE(grid);  // the last one, the tap on the large photo
}

TEST_F(DetailTest, PoolOpensTheDialog) {
    const qint64 id = add(QStringLiteral("Poolból"));
    LocationPoolScreen pool(svc);
    pool.resize(900, 600);
    pool.show();
    pool.open(read(id));
    // The pool does not hand the dialog back, so it is looked for among the top-level windows by
    // its object name, and its location id shows that it is the right one.
    auto *d = shownTopLevel<LocationDetailDialog>(QStringLiteral("locationDetailDialog"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->location().id, id);
    d->done(0);
}

TEST_F(DetailTest, DialogPng) {
    const QString a = photo(QColor(0x4A, 0x7A, 0x8C), QStringLiteral("a"));
    const QString b = photo(QColor(0xC9, 0x8B, 0x4E), QStringLiteral("b"));
    const qint64 full =
        add(QStringLiteral("Öreg malom"),
            {{QStringLiteral("kodnev"), QStringLiteral("MALOM")},
             {QStringLiteral("jelleg"), QStringLiteral("Ipari épület")},
             {QStringLiteral("pontos_cim"), QStringLiteral("Malom utca 4, Szentendre")},
             {QStringLiteral("tulajdonos_nev"), QStringLiteral("Kovács Anna")},
             {QStringLiteral("tulajdonos_kontakt"), QStringLiteral("+36 30 123 4567")},
             {QStringLiteral("leiras"), QStringLiteral("Csak hétvégén forgatható, a kulcs a portán.")},
             {QStringLiteral("set_nevek"), QStringList{QStringLiteral("Hall"), QStringLiteral("Pince")}},
             {QStringLiteral("kep_url"), a},
             {QStringLiteral("kepek"), QStringList{a, b}},
             {QStringLiteral("contract_status"),
              QStringLiteral("{\"szerzodes\": true, \"szerzodes_st\": \"alairva\"}")}});
    // The status lives in a table of its own and not in the location row, so it is inserted
    // separately, and the fetch below must ask for it explicitly.
    lb().sql(QStringLiteral("insert into public.location_status (location_id, status) values ($1, 'yes')"),
             {full});
    const qint64 bare = add(QStringLiteral("Üres telek"));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("hu"));
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        LocationFetchOptions withStatus;
        withStatus.withStatus = true;
        Location l;
        for (const Location &row : runTask(svc->fetchAll(user.team, withStatus)))
            if (row.id == full) l = row;
        // The fetch returns every location of the team and the loop keeps the matching one. If
        // none matched, the default object would be drawn, so the test stops here instead.
        ASSERT_EQ(l.id, full);
        LocationDetailDialog *d = open(l);
        // A widget never grows past its maximum height, so the limit is lifted first; only then
        // does the resize to 1500 take effect and the whole content fit into one picture.
        d->setMaximumHeight(QWIDGETSIZE_MAX);
        d->resize(760, 1500);
        // The photos load after the dialog opens; this wait gives them and the layout time to
        // settle before the picture is taken.
        spin(300ms);
        testing_support::savePng(d, QStringLiteral("location_detail_view_") + theme);
        d->startEditing();
        spin(100ms);
        testing_support::savePng(d, QStringLiteral("location_detail_edit_") + theme);
        d->cancelEditing();
        d->done(0);
        LocationDetailDialog *e = open(read(bare));
        e->setMaximumHeight(QWIDGETSIZE_MAX);
        e->resize(760, 1300);
        spin(300ms);
        testing_support::savePng(e, QStringLiteral("location_detail_nophoto_") + theme);
        e->done(0);
    }
}

// Opened from a window, the dialog stands over a barrier on it: a click beside the dialog closes
// it, and over unsaved edits asks first, as Escape does; the window behind takes no click.
TEST_F(DetailTest, AClickOutsideClosesAndAsksOverEdits) {
    QWidget window;
    window.resize(1000, 800);
    int behind = 0;
    auto *button = new QPushButton(QStringLiteral("behind"), &window);
    // The button covers x 10 to 130 and y 10 to 50. The clicks at (30, 30) therefore fall right on
    // it and would raise the counter if the barrier let them through.
    button->setGeometry(10, 10, 120, 40);
    QObject::connect(button, &QPushButton::clicked, [&behind] { ++behind; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const qint64 id = add(QStringLiteral("Kívül"));
    // The barrier while it stands (a closed dialog's is hidden at once, deleted later).
    auto barrierOf = [&window]() -> QWidget * {
        for (QWidget *b : window.findChildren<QWidget *>(QStringLiteral("dismissBarrier")))
            if (b->isVisible()) return b;
        return nullptr;
    };

    // A guarded pointer, since the dialog may be deleted by itself after closing; the waits below
    // test it for null before they ask whether it is visible.
    QPointer<LocationDetailDialog> d = LocationDetailDialog::showFor(
        &window, read(id), {}, [this] { ++changes; }, false, LocationDetailDialog::Services{svc, {}});
    ASSERT_TRUE(d && d->isVisible());
    // Within the window, centred on it.
    EXPECT_TRUE(window.geometry().contains(d->geometry()));
    // One pixel of difference is allowed, as the centre of an even width or height is rounded.
    EXPECT_LE(std::abs(d->frameGeometry().center().x() - window.geometry().center().x()), 1);
    EXPECT_LE(std::abs(d->frameGeometry().center().y() - window.geometry().center().y()), 1);
    ASSERT_NE(barrierOf(), nullptr);
    // A child's geometry is relative to its parent, so it is compared with rect(), which starts at
    // 0,0, and not with the window's place on the screen.
    EXPECT_EQ(barrierOf()->geometry(), window.rect());
    QTest::mouseClick(barrierOf(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(behind, 0);
    ASSERT_TRUE(spinUntil([&] { return !d || !d->isVisible(); }));
    // The barrier gets a wait of its own, because it need not vanish in the same moment as the
    // dialog.
    EXPECT_TRUE(spinUntil([&] { return barrierOf() == nullptr; }));

    // With edits the question comes first; dismissing it keeps the dialog and its barrier.
    d = LocationDetailDialog::showFor(&window, read(id), {}, [this] { ++changes; }, false,
                                      LocationDetailDialog::Services{svc, {}});
    d->startEditing();
    d->nevField()->setText(QStringLiteral("Új tulajdonos"));
    QTest::mouseClick(barrierOf(), Qt::LeftButton, {}, QPoint(30, 30));
    QDialog *ask = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        ask = d->findChild<QDialog *>(QStringLiteral("unsavedDialog"));
        return ask && ask->isVisible();
    }));
    ask->reject();
    ASSERT_TRUE(spinUntil([&] { return !ask->isVisible(); }));
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(barrierOf(), nullptr);
    // The edits are cancelled first, so that the reject that follows has nothing to ask about and
    // closes the dialog.
    d->cancelEditing();
    d->reject();
    EXPECT_TRUE(spinUntil([&] { return !d || !d->isVisible(); }));
}
