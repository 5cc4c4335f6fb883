// A recce stop's details, picture and typed drive against the local backend and the geocoding
// stand-ins: the address suggestions, the Save with its write-back to the pool, a refused write,
// the upload's file types, the picture chooser, the manual drive, and pictures of the dialogs.
#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_stops_section.h"
#include "screens/recce/stop_details_dialog.h"
#include "services/frame/error_reporter.h"
#include "services/photos/location_photo_service.h"
#include "services/recce/recce_service.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/snack_bar.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;

namespace {

// Fixture for the dialog tests. The helpers insert rows with SQL before an editor opens,
// openReady() brings that editor to rest, and stopOf() and snackText() read what it holds and
// shows afterwards. The language is fixed to Hungarian because the tests compare message texts
// such as "Mentés sikertelen: " literally.
class StopDetailsTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        // Kept so that TearDown can put it back: the setting is reached through a global accessor
        // and would otherwise carry over into the next test.
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
    }
    void TearDown() override {
        kestrova::appLang().set(lang_);
        RecceScreenTest::TearDown();
    }
    // Returns only when the editor is shown and its opening recalculation is over, so a test can
    // take recalcCount as a settled base and count its own runs from there. The waits use EXPECT
    // because gtest's ASSERT macros need a function that returns void.
    std::unique_ptr<RecceEditor> openReady(qint64 id) {
        auto editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(1000, 800);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        // Opening runs one recalculation however many stops there are, and none for a recce
        // without stops. With the wrong number here the wait below would run until it gives up.
        const int runs = editor->state().stops.isEmpty() ? 0 : 1;
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount == runs && !editor->state().recalcRunning;
        }));
        return editor;
    }
    // A location at 47.1, 19.1 with a gallery of two pictures, a.jpg being the current one.
    // Leaving out pontos passes an invalid QVariant, which is stored as null and reads back as
    // "<null>".
    qint64 location(const QString &kodnev, const QString &setNev, const QVariant &pontos = {}) {
        return sqlId("insert into public.locations (team_id, project_id, nev, kodnev, set_nev, "
                     "pontos_cim, lat, lng, kep_url, kepek) values ($1, $2, 'Ház', $3, $4, $5, 47.1, "
                     "19.1, 'https://img/a.jpg', '{https://img/a.jpg,https://img/b.jpg}') "
                     "returning id",
                     {team, project, kodnev, setNev, pontos});
    }
    // A stop on day 1 at position 0, tied to a location. It has the same coordinates as location()
    // gives, so a test that passes equal texts starts with both rows in agreement.
    qint64 poolStop(qint64 recceId, qint64 loc, const QString &nev, const QString &jelenet,
                    const QString &cim) {
        return sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                     "location_id, jelenet, cim, lat, lng) values ($1, 1, 0, $2, $3, $4, $5, 47.1, "
                     "19.1) returning id",
                     {recceId, nev, loc, jelenet, cim});
    }
    // Gives a copy, which stays as it was when a save reloads the list. An unknown id gives a
    // default stop rather than a failure, so a caller that depends on the stop being there has to
    // check its id.
    static RecceStop stopOf(RecceEditorState &s, qint64 id) {
        for (const RecceStop &stop : s.stops)
            if (stop.id == id) return stop;
        return {};
    }
    // Looks from the top-level window, since the message need not be a child of the editor itself.
    // Without a snack bar the result is an empty string, so a startsWith check fails instead of
    // crashing.
    static QString snackText(QWidget *editor) {
        auto *text = editor->window()->findChild<QLabel *>("snackText");
        return text ? text->text() : QString();
    }
    QString lang_;
    testing_support::OutsideServices outside;
};

// One dialog is followed through its whole life: two characters, a third and fourth, a choice, an
// edit, and closing during a search. searchesStarted() and searchesEnded() tell a search that
// never began from one whose answer was dropped.
TEST_F(StopDetailsTest, AddressSuggestionsAfterAPauseFromThreeCharacters) {
    const qint64 r = recce("Részletek", "2025-03-07");
    RecceStop stop(1, 0, QStringLiteral("Malom"));
    QWidget host;
    auto *dialog = new StopDetailsDialog(stop, &host);
    dialog->show();
    QLineEdit *address = dialog->addressField();
    address->clear();
    outside.clearLog();
    QTest::keyClicks(address, "Sz");
    EXPECT_FALSE(dialog->searchPause().isActive());
    // The full pause is waited out, so the zero searches below mean that none was queued, not that
    // the check came too early.
    ASSERT_TRUE(testing_support::spinPastTimers(std::chrono::milliseconds(StopDetailsDialog::kSearchDebounceMs)));
    EXPECT_EQ(dialog->searchesStarted(), 0);
    EXPECT_FALSE(dialog->suggestionList()->isVisibleTo(dialog));
    // A burst of keys: one search, after the last.
    // The second keys come when most of the first pause has passed: the pause starts again. No
    // event runs while the time passes, so the pause cannot end before them however slow the
    // machine is.
    QTest::keyClicks(address, "eg");
    const QTimer &pause = dialog->searchPause();
    ASSERT_TRUE(pause.isActive());
    // Two thirds of the pause are slept away, so about one third is left, which is under the half
    // checked next. Had the following keys not restarted the timer, at most that third would
    // remain; a restart brings it back near the full length, above the half.
    QThread::msleep(StopDetailsDialog::kSearchDebounceMs * 2 / 3);
    ASSERT_LT(pause.remainingTime(), StopDetailsDialog::kSearchDebounceMs / 2);
    QTest::keyClicks(address, "ed");
    EXPECT_EQ(dialog->searchesStarted(), 0);
    EXPECT_GT(pause.remainingTime(), StopDetailsDialog::kSearchDebounceMs / 2);
    // The keys typed so far make "Szeged", sent as one query.
    ASSERT_TRUE(spinUntil([&] { return !dialog->suggestions().isEmpty(); }));
    EXPECT_EQ(dialog->searchesStarted(), 1);
    EXPECT_LE(dialog->suggestions().size(), 5);
    EXPECT_TRUE(dialog->suggestionList()->isVisibleTo(dialog));
    EXPECT_LE(dialog->suggestionList()->height(), 170);
    testing_support::savePng(dialog, "recce_stop_details_suggestions");
    // A copy, not a reference: choosing empties the list, and the checks after it still need the
    // text and the point.
    const GeoResult hit = dialog->suggestions()[0];
    dialog->chooseSuggestion(0);
    EXPECT_EQ(dialog->addressField()->text(), hit.insertText());
    // The point survives the field's text being set by the choice itself; typing by the user is
    // what clears it.
    EXPECT_EQ(dialog->pickedPoint(), hit.pos);
    EXPECT_TRUE(dialog->suggestions().isEmpty());
    // Editing afterwards drops the point.
    QTest::keyClicks(address, " 2");
    EXPECT_EQ(dialog->pickedPoint(), std::nullopt);
    // A search that ends after the dialog closed is dropped.
    ASSERT_TRUE(spinUntil([&] { return dialog->searchesStarted() == 2; }));
    // Closed only once the second search has started, so there is an answer that must be thrown
    // away.
    dialog->reject();
    // Waiting for the end of the search is what gives the empty list its meaning: the answer has
    // come and was not shown.
    ASSERT_TRUE(spinUntil([&] { return dialog->searchesEnded() == 2; }));
    EXPECT_TRUE(dialog->suggestions().isEmpty());
    // Closing does not destroy the dialog, so its counters could still be read above. If an ASSERT
    // leaves the test earlier, the host deletes it as its child.
    delete dialog;
    Q_UNUSED(r);
}

// Enter in any field of the two editors saves, as the keyboard user expects; Escape cancels.
TEST_F(StopDetailsTest, EnterInAFieldSavesAndEscapeCancels) {
    RecceStop stop(1, 0, QStringLiteral("Malom"));
    stop.travelPerc = 20;
    QWidget host;
    // Each row names the field that gets the key and the code the dialog must finish with. The
    // details dialog answers with QDialog's own codes, the drive dialog with its own Save and
    // Cancelled.
    const struct {
        const char *field;
        Qt::Key key;
        int answer;
    } cases[] = {
        {"nameField", Qt::Key_Return, QDialog::Accepted},   {"sceneField", Qt::Key_Enter, QDialog::Accepted},
        {"addressField", Qt::Key_Return, QDialog::Accepted}, {"nameField", Qt::Key_Escape, QDialog::Rejected},
        {"minutesField", Qt::Key_Return, TravelDialog::Save}, {"kmField", Qt::Key_Enter, TravelDialog::Save},
        {"minutesField", Qt::Key_Escape, TravelDialog::Cancelled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.key));
        std::unique_ptr<QDialog> dialog;
        // As a QByteArray the name is compared by its text; comparing the plain char pointers
        // would compare addresses.
        const QByteArray name(c.field);
        // The field decides the dialog: minutes and km belong to the drive, the other names to the
        // stop's details.
        if (name == "minutesField" || name == "kmField")
            dialog = std::make_unique<TravelDialog>(stop, &host);
        else
            dialog = std::make_unique<StopDetailsDialog>(stop, &host);
        // QDialog's codes are 0 and 1, so a key that does not finish the details dialog leaves -1
        // and fails the comparison.
        int answer = -1;
        QObject::connect(dialog.get(), &QDialog::finished, [&](int code) { answer = code; });
        dialog->show();
        auto *field = dialog->findChild<QLineEdit *>(QString::fromLatin1(c.field));
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClick(field, c.key);
        EXPECT_EQ(answer, c.answer);
    }
}

// The cases share one pool stop, its location and one free stop, and each starts from what the
// case before it left. Reordering them changes the results: "a new name" asks for no recalculation
// only because the address is already "Qqqzx Yyyvw 77" from the previous case.
TEST_F(StopDetailsTest, SaveWritesTheStopAndGoesBackToItsLocation) {
    const qint64 r = recce("Részletek", "2025-03-07");
    const qint64 loc = location("Malom", "Udvar", "Pest, Régi út 1.");
    const qint64 id = poolStop(r, loc, "Malom", "Udvar", "Pest, Régi út 1.");
    // No location_id, which makes this a free entry: its save must leave the location untouched.
    const qint64 freeId = sqlId("insert into public.recce_stops (recce_id, nap, sorrend, "
                                "megnevezes, cim) values ($1, 1, 1, 'Kávé', 'Buda') returning id",
                                {r});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    // concat_ws leaves out nulls, so the number of parts shows whether there is a point.
    // "Malom|Udvar|Qqqzx Yyyvw 77" has three parts instead of five: the old coordinates were
    // cleared, not kept beside an address they do not belong to.
    auto locationColumns = [&] {
        return sqlValue("select concat_ws('|', kodnev, set_nev, pontos_cim, lat, lng) from "
                        "public.locations where id = $1",
                        {loc});
    };
    auto stopColumns = [&](qint64 stopId) {
        return sqlValue("select concat_ws('|', megnevezes, jelenet, cim, lat, lng) from "
                        "public.recce_stops where id = $1",
                        {stopId});
    };
    // An empty stopAfter or locationAfter means that row is not compared as a whole.
    // locationWrites counts the PATCH requests to the locations table, and recalc says whether the
    // drive must be computed again.
    struct Case {
        const char *what;
        bool free;
        QString name, scene, address;
        std::optional<LatLng> picked;
        bool recalc;
        int locationWrites;
        QString stopAfter, locationAfter;
    };
    // Recalculation follows the address alone: it is true exactly where the address differs from
    // the stored one. An unchanged save still sends one location write, while emptied names and
    // the free entry send none.
    const Case cases[] = {
        {"no change", false, "Malom", "Udvar", "Pest, Régi út 1.", std::nullopt, false, 1,
         "Malom|Udvar|Pest, Régi út 1.|47.1|19.1", "Malom|Udvar|Pest, Régi út 1.|47.1|19.1"},
        {"a new address with a picked point", false, "Malom", "Udvar", "Eger, Vár 1.",
         LatLng{47.9, 20.37}, true, 2, "Malom|Udvar|Eger, Vár 1.|47.9|20.37",
         "Malom|Udvar|Eger, Vár 1.|47.9|20.37"},
        {"a new address found by the geocoder", false, "Malom", "Udvar", "Szeged", std::nullopt,
         true, 2, "", ""},
        {"an address nobody knows", false, "Malom", "Udvar", "Qqqzx Yyyvw 77", std::nullopt,
         true, 2, "Malom|Udvar|Qqqzx Yyyvw 77", "Malom|Udvar|Qqqzx Yyyvw 77"},
        {"a new name", false, "Új malom", "Udvar", "Qqqzx Yyyvw 77", std::nullopt, false, 2,
         "Új malom|Udvar|Qqqzx Yyyvw 77", "Új malom|Udvar|Qqqzx Yyyvw 77"},
        {"an emptied name and an empty set name", false, "", "", "Qqqzx Yyyvw 77", std::nullopt,
         false, 0, "", "Új malom|Udvar|Qqqzx Yyyvw 77"},
        {"a free entry", true, "Kávészünet", "3. jelenet", "Szeged", std::nullopt, true, 0,
         "", "Új malom|Udvar|Qqqzx Yyyvw 77"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 stopId = c.free ? freeId : id;
        // Read anew for each case, because the save before it has changed the stop in the editor's
        // state.
        const RecceStop before = stopOf(s, stopId);
        // Catches the default stop that stopOf() gives for an unknown id, before it could be
        // saved.
        ASSERT_EQ(before.id, stopId);
        RequestLog log(*client);
        const int recalcs = s.recalcCount;
        runTask(s.saveStopDetails(before, c.name, c.scene, c.address, c.picked));
        EXPECT_EQ(s.recalcCount - recalcs, c.recalc ? 1 : 0);
        EXPECT_EQ(log.count("PATCH /rest/v1/locations"), c.locationWrites);
        if (!c.stopAfter.isEmpty()) {
            EXPECT_EQ(stopColumns(stopId), c.stopAfter);
        }
        if (!c.locationAfter.isEmpty()) {
            EXPECT_EQ(locationColumns(), c.locationAfter);
        }
        if (QString::fromLatin1(c.what).contains("geocoder")) {
            // Both rows get the point the geocoder found.
            const QString point = sqlValue("select concat_ws(',', round(lat::numeric, 2), "
                                           "round(lng::numeric, 2)) from public.recce_stops "
                                           "where id = $1",
                                           {stopId});
            // If no point was found, both coordinates are null and concat_ws gives an empty
            // string. Without this check two rows lacking a point would pass as equal below.
            EXPECT_FALSE(point.isEmpty());
            // The geocoder chooses the point, so the rows are compared with each other rather than
            // with a fixed value, rounded to two decimals: 47.123 and 47.12 count as the same.
            EXPECT_EQ(sqlValue("select concat_ws(',', round(lat::numeric, 2), round(lng::numeric, "
                               "2)) from public.locations where id = $1",
                               {loc}),
                      point);
        }
        if (QString::fromLatin1(c.what).startsWith("an emptied")) {
            // The stop took the empty texts; the location kept its names (the reload then
            // brings the stop in line with it again).
            EXPECT_EQ(sqlValue("select kodnev from public.locations where id = $1", {loc}), "Új malom");
        }
    }
}

// A save writes the stop and its location separately. Here only the second write is refused, which
// shows that the first is not rolled back and that the error stops neither the message nor the
// recalculation.
TEST_F(StopDetailsTest, ARefusedLocationWriteShowsTheMessageAndTheEditorStillReloads) {
    const qint64 r = recce("Részletek", "2025-03-07");
    const qint64 loc = location("Malom", "Udvar");
    const qint64 id = poolStop(r, loc, "Malom", "Udvar", "Pest");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    // The database refuses every change of this location.
    sqlValue("create or replace function public.kv_test_refuse() returns trigger language "
             "plpgsql as $$ begin raise exception 'location locked' using errcode = '42501'; end $$");
    // The condition limits the refusal to this one row. The id is put into the text because
    // Postgres takes no bound parameters in a create trigger statement; it is a number, so it
    // needs no quoting.
    sqlValue(QStringLiteral("create trigger kv_test_refuse before update on public.locations for "
                            "each row when (old.id = %1) execute function public.kv_test_refuse()")
                 .arg(loc));
    // Searches each queued report as JSON text, so it does not matter which field holds the
    // database's message.
    auto reportedLocked = [] {
        for (const QJsonObject &record : ErrorReporter::instance().queue())
            if (QJsonDocument(record).toJson().contains("location locked")) return true;
        return false;
    };
    // The reporter is a shared instance that may hold older records. Only if the message is absent
    // now does finding it later prove that this save reported it.
    ASSERT_FALSE(reportedLocked());
    const int recalcs = s.recalcCount;
    runTask(s.saveStopDetails(stopOf(s, id), "Malom", "Pince", "Buda, Vár 2.", LatLng{47.5, 19.03}));
    // The trigger goes first, since Postgres refuses to drop a function that a trigger still
    // depends on.
    sqlValue("drop trigger kv_test_refuse on public.locations");
    sqlValue("drop function public.kv_test_refuse()");
    EXPECT_TRUE(snackText(editor.get()).startsWith("Mentés sikertelen: ")) << snackText(editor.get()).toStdString();
    // Waited for rather than checked once, as the report may reach the queue after the save has
    // ended.
    EXPECT_TRUE(spinUntil(reportedLocked));
    // The stop keeps what was written; the location nothing; the recalculation still ran.
    EXPECT_EQ(column("recce_stops", id, "cim"), "Buda, Vár 2.");
    EXPECT_EQ(column("recce_stops", id, "jelenet"), "Pince");
    EXPECT_EQ(column("locations", loc, "set_nev"), "Udvar");
    EXPECT_EQ(column("locations", loc, "pontos_cim"), "<null>");
    EXPECT_EQ(s.recalcCount, recalcs + 1);
}

TEST_F(StopDetailsTest, UploadsTakeTheFileTypeAndAPictureChooserStoresItsChoice) {
    // The extension is lowered and falls back to jpg when there is none. In
    // "/home/u/my.photos/IMG" the only dot belongs to a folder, so the file counts as having no
    // extension. A heic file keeps its true extension and is then turned down by
    // isUploadableType().
    const struct {
        const char *path, *ext;
        bool allowed;
    } types[] = {{"PHOTO.JPG", "jpg", true},
                 {"noext", "jpg", true},
                 {"/home/u/my.photos/IMG", "jpg", true},
                 {"C:\\pics\\a.PNG", "png", true},
                 {"a.heic", "heic", false}};
    for (const auto &t : types) {
        const LocationPhotoService::FileType type =
            LocationPhotoService::fileTypeOf(QString::fromUtf8(t.path));
        EXPECT_EQ(type.extension, t.ext) << t.path;
        EXPECT_EQ(RecceEditorState::isUploadableType(type.extension), t.allowed) << t.path;
    }

    const qint64 r = recce("Képek", "2025-03-07");
    const qint64 loc = location("Malom", "Udvar");
    const qint64 id = poolStop(r, loc, "Malom", "Udvar", "Pest");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    QTemporaryDir dir;
    // The QFile closes when the lambda returns, so the bytes are on disk before the upload reads
    // the path. The temporary directory removes the files at the end of the test.
    auto file = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    // A heic file is refused before anything is sent.
    RequestLog log(*client);
    runTask(s.uploadStopPicture(stopOf(s, id), file("a.heic", "heic-bytes")));
    EXPECT_TRUE(snackText(editor.get()).startsWith("Mentés sikertelen: "));
    EXPECT_EQ(log.count("POST /functions/v1/upload-image"), 0);
    EXPECT_EQ(s.uploadingStopId, std::nullopt);
    // A png goes up and becomes the stop's picture; the mark is cleared.
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    {
        // The inner block ends the buffer's life before the byte array it writes into is used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
    }
    // A QCoro task runs at once up to its first wait. Holding it here, instead of handing it
    // straight to runTask, is what lets the next line see the mark while the upload is under way.
    QCoro::Task<> up = s.uploadStopPicture(stopOf(s, id), file("kep.PNG", png));
    EXPECT_EQ(s.uploadingStopId, id);
    runTask(std::move(up));
    EXPECT_EQ(s.uploadingStopId, std::nullopt);
    EXPECT_NE(column("recce_stops", id, "kep_url"), "<null>");
    // Kept to show after the failed upload that the picture was not replaced.
    const QString stored = column("recce_stops", id, "kep_url");
    // Signed out, the upload gives no URL: the message, the picture stays, the mark is cleared.
    runTask(client->auth().signOut());
    runTask(s.uploadStopPicture(stopOf(s, id), file("b.jpg", png)));
    // Compared in full, unlike the other checks: without a URL there is no error text to follow
    // the prefix.
    EXPECT_EQ(snackText(editor.get()), "Mentés sikertelen: ");
    EXPECT_EQ(s.uploadingStopId, std::nullopt);
    // Signed in again before the load and the writes below, which need the session.
    runTask(client->auth().signInWithPassword(email, password));
    EXPECT_EQ(column("recce_stops", id, "kep_url"), stored);

    // The chooser: the current picture framed; a chosen URL is stored.
    runTask(s.load());
    const RecceStop stop = stopOf(s, id);
    // The task waits for the dialog's answer, so it is kept while the test finds and uses the
    // chooser, and is run to its end only after choose().
    QCoro::Task<> pick = editor->pickStopImage(stop, s.locPhotos.value(loc));
    auto *chooser = qobject_cast<StopImageChooser *>(waitDialog("stopImageChooser"));
    ASSERT_NE(chooser, nullptr);
    QStringList framed;
    for (QWidget *tile : chooser->findChildren<QWidget *>("pictureTile"))
        if (tile->property("current").toBool()) framed << tile->property("url").toString();
    EXPECT_TRUE(framed.isEmpty());  // the stop's own upload is not in the gallery
    // The gallery's addresses lead nowhere here: each tile shows the broken-image icon.
    for (QWidget *tile : chooser->findChildren<QWidget *>("pictureTile"))
        EXPECT_TRUE(spinUntil([&] {
            return tile->findChild<QLabel *>("brokenIcon")->isVisibleTo(chooser);
        }));
    testing_support::savePng(chooser, "recce_stop_image_chooser");
    chooser->choose("https://img/b.jpg");
    runTask(std::move(pick));
    EXPECT_EQ(column("recce_stops", id, "kep_url"), "https://img/b.jpg");
    // Takes the stop as reloaded after the first choice. Its picture is now one of the gallery's,
    // so exactly one tile is framed.
    QCoro::Task<> again = editor->pickStopImage(stopOf(s, id), s.locPhotos.value(loc));
    chooser = qobject_cast<StopImageChooser *>(waitDialog("stopImageChooser"));
    framed.clear();
    for (QWidget *tile : chooser->findChildren<QWidget *>("pictureTile"))
        if (tile->property("current").toBool()) framed << tile->property("url").toString();
    EXPECT_EQ(framed, (QStringList{"https://img/b.jpg"}));
    // A refused write shows the message and skips the reload.
    LocalBackend::shared().stop();
    // The chooser was opened while the backend still ran, so only the write of this choice meets
    // the stopped one.
    chooser->choose("https://img/a.jpg");
    runTask(std::move(again));
    // Started again before the stored value is checked, and because the tests that follow share
    // this instance.
    LocalBackend::shared().start();
    EXPECT_TRUE(snackText(editor.get()).startsWith("Mentés sikertelen: "));
    EXPECT_EQ(column("recce_stops", id, "kep_url"), "https://img/b.jpg");
}

TEST_F(StopDetailsTest, ADriveTypedByHandAndBackToTheComputedOne) {
    const qint64 r = recce("Út", "2025-03-07");
    const qint64 id = sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                            "travel_perc, travel_km) values ($1, 1, 0, 'A', 20, 7.5) returning id",
                            {r});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    // "abc" writes nothing.
    RequestLog log(*client);
    runTask(s.saveTravel(stopOf(s, id), "abc", "3"));
    // A later request whose answer is awaited: a write sent by the save before it would be in the
    // log by then, so the zero below is not just an early look.
    runTask(RecceService(*client).fetchRecce(r));
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 0);
    // "12,5" with an empty km keeps the stored km.
    runTask(s.saveTravel(stopOf(s, id), " 12,5 ", ""));
    EXPECT_EQ(column("recce_stops", id, "travel_perc"), "12.5");
    EXPECT_EQ(column("recce_stops", id, "travel_km"), "7.5");
    EXPECT_EQ(column("recce_stops", id, "travel_manual"), "true");
    // The dialog: "Vissza a számoltra" only on a manual leg.
    for (const bool manual : {true, false}) {
        RecceStop stop = stopOf(s, id);
        // Set on a copy only. The stored row stays manual, which the reset further down relies on:
        // the button exists only for such a leg.
        stop.travelManual = manual;
        TravelDialog dialog(stop, editor.get());
        EXPECT_EQ(dialog.findChild<QPushButton *>("resetButton") != nullptr, manual);
        EXPECT_EQ(dialog.minutesField()->text(), "13");  // 12.5 rounded half away from zero
        EXPECT_EQ(dialog.kmField()->text(), "7.5");
        if (manual) testing_support::savePng(&dialog, "recce_travel_dialog");
    }
    // Opens the dialog through the editor, so the button's answer goes all the way to the
    // database, unlike the dialogs built by hand above.
    QCoro::Task<> reset = editor->editTravelTask(stopOf(s, id));
    QDialog *dialog = waitDialog("travelDialog");
    ASSERT_NE(dialog, nullptr);
    click(dialog, "resetButton");
    runTask(std::move(reset));
    EXPECT_EQ(column("recce_stops", id, "travel_manual"), "false");
    // The recalculation put the computed leg back (no route: no drive).
    EXPECT_TRUE(spinUntil([&] { return !s.recalcRunning; }));
}

}  // namespace
