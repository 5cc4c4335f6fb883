// The label editor and the notes and travel panes: what3words and map-link checks, the save
// rules, Cancel giving the rotation back, notes typed into the pane, and the travel editor.
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QJsonArray>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_label_dialog.h"
#include "screens/locmap/locmap_map_button.h"
#include "screens/locmap/locmap_page_panes.h"
#include "services/frame/autosave.h"
#include "services/frame/run_reported.h"
#include "services/geo/map_links.h"
#include "services/locations/location_service.h"
#include "support/env_guard.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinPastTimers;
using testing_support::spinUntil;
using namespace std::chrono_literals;
namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;
using Edits = LocmapLabelDialog::Edits;

namespace {

// Checks the text rules of labels directly on static functions, then the same editing through an
// open editor. The fixture makes a document with one page in the database; a test adds what it
// needs, opens the editor, acts on real widgets and compares the editor's state with the stored
// row. Saves are delayed and asynchronous, so an expected write is polled for. To show that no
// write came, a test waits past the save delay and then makes one more request. The last test
// switches theme and language under an open editor and looks at the same widgets again.
TEST(LocmapLinks, What3wordsAndMapLinkChecks) {
    // The guards set the base addresses that links are checked against, so the expected results
    // name the example hosts.
    EnvGuard base{"KESTROVA_GOOGLE_MAPS_BASE", QStringLiteral("https://maps.example.org")};
    EnvGuard w3w{"KESTROVA_WHAT3WORDS_SHORT_BASE", QStringLiteral("https://w3w.example.org")};
    // An optional holding a text means the input was accepted, std::nullopt that it was refused.
    // The base address, a leading "///" and outer spaces are taken off, and accented letters are
    // allowed. Two or four words, another host, or characters that do not belong in a word are
    // refused.
    const QList<std::pair<QString, std::optional<QString>>> words{
        {"https://w3w.example.org/alma.korte.szilva", QStringLiteral("alma.korte.szilva")},
        {" ///index.home.raft ", QStringLiteral("index.home.raft")},
        {"", QString()},
        {"a.b", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"https://evil.example/a.b.c", std::nullopt},
        {"a.b.c<script>", std::nullopt},
        {"ár.víz.tűrő", QStringLiteral("ár.víz.tűrő")},
    };
    for (const auto &[in, out] : words) EXPECT_EQ(What3words::words(in), out) << in.toStdString();
    EXPECT_TRUE(GMaps::isMapLink(QStringLiteral("https://maps.example.org/?q=47.1,19.2")));
    // Each entry breaks one part of the rule: a scheme that is not a web address, a local file,
    // another host, http in place of https, and a user name before the right host.
    for (const char *bad : {"javascript:alert(1)", "file:///x", "https://other.example/?q=1,2",
                            "http://maps.example.org/?q=1,2", "https://user@maps.example.org/"})
        EXPECT_FALSE(GMaps::isMapLink(QString::fromLatin1(bad))) << bad;
}

TEST(LocmapLabelSave, Rules) {
    EnvGuard base{"KESTROVA_GOOGLE_MAPS_BASE", QStringLiteral("https://maps.example.org")};
    Edits e;
    e.title = QStringLiteral("  Kapu  ");
    // With nothing stored before, the result holds the trimmed title, empty address and w3w, and
    // the default line width 3.5. Comparing the whole object also proves that no "style" or
    // "gmaps" key slips in.
    const QJsonObject fresh = *LocmapLabelDialog::savedContent(QJsonObject{}, e);
    EXPECT_EQ(fresh, (QJsonObject{{"title", "Kapu"}, {"address", ""}, {"w3w", ""}, {"line_w", 3.5}}));
    // The warning box: ticked sets "warn", unticked removes it; "plain" stays.
    e.warn = true;
    EXPECT_EQ(LocmapLabelDialog::savedContent(QJsonObject{}, e)->value("style").toString(), QStringLiteral("warn"));
    // Unticking removes the key altogether instead of storing an empty style.
    e.warn = false;
    EXPECT_FALSE(LocmapLabelDialog::savedContent(QJsonObject{{"style", "warn"}}, e)->contains("style"));
    // The box being off must not touch another style: only "warn" belongs to it.
    EXPECT_EQ(LocmapLabelDialog::savedContent(QJsonObject{{"style", "plain"}}, e)->value("style").toString(),
              QStringLiteral("plain"));
    // "gmaps" only from a search with the searched target.
    const QJsonObject old{{"gmaps", "https://maps.example.org/?q=1.000000,2.000000"}, {"location_id", 5}};
    // A found place alone changes nothing. With the target "doboz" the old link stays; only
    // "keresett" below replaces it.
    e.found = LatLng{47.1234567, 19.5};
    e.linkTarget = QStringLiteral("doboz");
    EXPECT_EQ(LocmapLabelDialog::savedContent(old, e)->value("gmaps"), old.value("gmaps"));
    e.linkTarget = QStringLiteral("keresett");
    const QJsonObject searched = *LocmapLabelDialog::savedContent(old, e);
    // Coordinates are written with six decimals, so 47.1234567 is rounded to 47.123457 and 19.5
    // becomes 19.500000. The comma between them is encoded as %2C.
    EXPECT_EQ(searched.value("gmaps").toString(), QStringLiteral("https://maps.example.org/maps/search/?api=1&query=47.123457%2C19.500000"));
    // Keys the label editor does not handle, such as "location_id", are carried over from the old
    // content.
    EXPECT_EQ(searched.value("location_id").toInt(), 5);
    // A what3words address that is not three words is refused with a message.
    e.w3w = QStringLiteral("a.b");
    QString error;
    // A refusal comes back as an empty optional, with the reason in the text passed by pointer.
    // The earlier calls leave that argument out.
    EXPECT_FALSE(LocmapLabelDialog::savedContent(old, e, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Shared ground for the editor tests: a stored document with its first page, and helpers to open
// the editor, find visible widgets and wait out delayed saves.
class LabelPagesTest : public LocmapTest {
protected:
    // Only database rows are made here. The editor is opened later by each test, after it has
    // added its own labels or pages, so they are part of the first load.
    void SetUp() override {
        LocmapTest::SetUp();
        kestrova::appLang().set(QStringLiteral("en"));
        doc = runTask(service->createDoc(QStringLiteral("Nap"), 1));
        page = runTask(service->fetchPages(doc)).first().id;
    }
    void TearDown() override {
        // Destroyed before the base fixture takes down the client the editor was built on.
        editor.reset();
        LocmapTest::TearDown();
    }
    // Hands the editor a document with nothing but its id; the pages come from the backend, hence
    // the wait for an active page. A failed assert ends only this helper, not the test that called
    // it.
    void open() {
        LocmapDoc d;
        d.id = doc;
        editor = std::make_unique<LocmapEditor>(d, [] {}, *client, &autosave);
        editor->resize(1100, 760);
        editor->show();
        ASSERT_TRUE(spinUntil([&] { return editor->state().aktivPageId.has_value(); }));
        editor->canvas()->map()->setTileUrlTemplate(QString());
    }
    // The editor opened on a page holding one label "KAPU" at 47.5, 19.04; that label.
    AnnPtr openWithKapuLabel() {
        // Stored through the service before open(), so the label arrives by the normal load. The
        // pointer returned refers to the editor's live element, so later checks through it see
        // edits at once. It is null when the label does not arrive in time, and callers assert on
        // that.
        runTask(service->addAnnotation(page, QStringLiteral("custom"),
                                       QJsonObject{{"anchor", lj::coord(47.5, 19.04)}}, QStringLiteral("label"),
                                       QJsonObject{{"title", "KAPU"}}));
        open();
        if (!spinUntil([&] { return editor->state().anns.size() == 1; })) return {};
        return editor->state().anns.first();
    }
    // Past what a change of a label would send: its geometry's pause, then a request of the
    // editor's client whose reply comes after any write sent before it.
    void pastPendingWrites() {
        // The wait must come before the request: a geometry change is sent only after its pause,
        // so a request made earlier would prove nothing about it.
        ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(LocmapEditorState::kGeomSaveMs)));
        runTask(service->fetchPages(doc));
    }
    // Finds a widget by type and name, counting only visible ones, since a dialog closed earlier
    // in the test can still exist under the same name. A time-out is reported with the name but
    // does not stop the test; the caller gets null and has to assert.
    template <typename T>
    T *waitFor(const QString &name) {
        T *found = nullptr;
        const bool ok = spinUntil([&] {
            for (T *w : editor->findChildren<T *>(name))
                if (w->isVisible()) found = w;
            return found != nullptr;
        });
        EXPECT_TRUE(ok) << name.toStdString();
        return found;
    }
    Autosave autosave;
    QString doc, page;
    // Comes after autosave, so it is destroyed first and never holds a pointer to a destroyed
    // object.
    std::unique_ptr<LocmapEditor> editor;
};

TEST_F(LabelPagesTest, CancelGivesTheRotationBackAndPlainHasNoWarning) {
    // Starts at 10 rather than 0, so that giving the rotation back can be told apart from
    // resetting it.
    const QJsonObject geometry{{"anchor", lj::coord(47.5, 19.04)}, {"rot", 10}};
    runTask(service->addAnnotation(page, QStringLiteral("custom"), geometry, QStringLiteral("label"),
                                   QJsonObject{{"title", "KAPU"}, {"style", "plain"}}));
    open();
    ASSERT_TRUE(spinUntil([&] { return editor->state().anns.size() == 1; }));
    const AnnPtr label = editor->state().anns.first();
    editor->canvas()->actions().editLabel(label->id);
    auto *dialog = waitFor<LocmapLabelDialog>(QStringLiteral("locmapLabelDialog"));
    ASSERT_TRUE(dialog);
    // A label with the "plain" style has no warning box at all, so ticking cannot replace that
    // style.
    EXPECT_FALSE(dialog->findChild<QCheckBox *>(QStringLiteral("warnBox")));
    testing_support::savePng(dialog, QStringLiteral("locmap_label_dialog"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("rot_45")), Qt::LeftButton);
    EXPECT_EQ(label->geometry["rot"].toDouble(), 45);  // live on the map
    dialog->reject();
    // The live value goes from 45 back to the 10 held when the dialog opened.
    ASSERT_TRUE(spinUntil([&] { return label->geometry["rot"].toDouble() == 10; }));
    pastPendingWrites();
    // The whole geometry is compared, so neither the tried 45 degrees nor any other change may
    // have reached the row.
    EXPECT_EQ(dbRow(QStringLiteral("locmap_annotations"), label->id)["geometry"].toObject(), geometry);

    // Saved: the rotation and the content are stored, "plain" kept.
    editor->canvas()->actions().editLabel(label->id);
    dialog = waitFor<LocmapLabelDialog>(QStringLiteral("locmapLabelDialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("rot_-45")), Qt::LeftButton);
    dialog->findChild<QLineEdit *>(QStringLiteral("titleField"))->setText(QStringLiteral("  KERT "));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    // Both parts are checked in one poll, because the rotation and the content may reach the row
    // at different moments. The title arrives trimmed.
    ASSERT_TRUE(spinUntil([&] {
        const QJsonObject row = dbRow(QStringLiteral("locmap_annotations"), label->id);
        return row["geometry"].toObject()["rot"].toDouble() == -45 &&
               row["label_content"].toObject()["title"].toString() == QStringLiteral("KERT");
    }));
    EXPECT_EQ(label->labelContent->value("style").toString(), QStringLiteral("plain"));
}

// A double click on a label opens its editor and nothing else. The editor over the map takes the
// second click's release, so the map never sees the button go up: the press-and-hold that
// deletes an element must not start from a double click.
TEST_F(LabelPagesTest, ADoubleClickOnALabelEditsItAndNeverDeletesIt) {
    const AnnPtr label = openWithKapuLabel();
    ASSERT_TRUE(label);
    mapview::MapView *map = editor->canvas()->map();
    // The anchor is only the label's reference point and the drawn marker may lie beside it, so
    // the search below starts from there.
    const QPointF anchor = map->screenPoint(LatLng{47.5, 19.04});
    std::optional<QPoint> on;
    // Tries a grid of at most 41 by 13 points, 2 pixels apart, around the anchor and keeps the
    // first that the map itself reports as a marker. The clicks then hit the label without the
    // test knowing its size.
    for (int dy = -12; dy <= 12 && !on; dy += 2)
        for (int dx = -40; dx <= 40 && !on; dx += 2) {
            const QPoint p = (anchor + QPointF(dx, dy)).toPoint();
            if (map->hitTest(p).kind == MapHit::Kind::Marker) on = p;
        }
    ASSERT_TRUE(on);
    // An ordinary first click. The second is built by hand below, because QTest::mouseDClick would
    // also send the release that the map must not see here.
    QTest::mousePress(map, Qt::LeftButton, {}, *on);
    QTest::mouseRelease(map, Qt::LeftButton, {}, *on);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(*on), map->mapToGlobal(QPointF(*on)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(map, &second);
    auto *dialog = waitFor<LocmapLabelDialog>(QStringLiteral("locmapLabelDialog"));
    ASSERT_TRUE(dialog);
    // Well past the hold that deletes: nothing may come.
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval())));
    // By now a hold timer left running by the second press would have fired, so an open dialog and
    // a present label mean that it did not start.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(editor->state().anns.size(), 1);
    EXPECT_TRUE(editor->state().annById(label->id));
    dialog->reject();
    pastPendingWrites();
    // The row is read as well, since a deletion could reach the database without showing in the
    // editor's list.
    EXPECT_EQ(dbRow(QStringLiteral("locmap_annotations"), label->id)["label_content"].toObject()["title"].toString(),
              QStringLiteral("KAPU"));
}

// Enter in the address search searches and leaves the editor open: the dialog's default
// button must not take the same key and save (or close) what is half typed.
TEST_F(LabelPagesTest, EnterInTheAddressSearchSearchesAndNeitherSavesNorCloses) {
    const AnnPtr label = openWithKapuLabel();
    ASSERT_TRUE(label);
    editor->canvas()->actions().editLabel(label->id);
    auto *dialog = waitFor<LocmapLabelDialog>(QStringLiteral("locmapLabelDialog"));
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    // A changed but unsaved title is what makes a wrong save visible: "FÉLIG" would appear where
    // "KAPU" is expected.
    dialog->findChild<QLineEdit *>(QStringLiteral("titleField"))->setText(QStringLiteral("FÉLIG"));
    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("Andrassy ut 1"));
    // If Enter did close the dialog it could also be deleted, and the wait below must be able to
    // notice that without touching it.
    const QPointer<LocmapLabelDialog> alive(dialog);
    QTest::keyClick(search, Qt::Key_Return);
    // The search answers (a hit shows the link row, none the error line); the editor stays.
    ASSERT_TRUE(spinUntil([&] {
        // Stops waiting at once when the dialog is gone, so the assert after the wait fails
        // straight away instead of after the full time-out.
        if (!alive || !dialog->isVisible()) return true;
        // Either outcome of the search is accepted, so the test does not depend on the address
        // being found.
        return dialog->findChild<QWidget *>(QStringLiteral("linkRow"))->isVisible() ||
               dialog->findChild<QLabel *>(QStringLiteral("searchError"))->isVisible();
    }));
    ASSERT_TRUE(alive && dialog->isVisible());
    // Zero is QDialog's starting result but also the one for a rejection, so it shows only that
    // nothing was accepted; the visibility check above rules out the rejection.
    EXPECT_EQ(dialog->result(), 0);
    EXPECT_EQ(label->labelContent->value("title").toString(), QStringLiteral("KAPU"));
    dialog->reject();
    pastPendingWrites();
    EXPECT_EQ(dbRow(QStringLiteral("locmap_annotations"), label->id)["label_content"].toObject()["title"].toString(),
              QStringLiteral("KAPU"));
}

// Goes through two page kinds in one opened editor: notes first, then the travel editor twice,
// once leaving the ends alone and once choosing one. Each viewport also holds an "own" key that
// the panes do not know, to show that a save merges into the stored object.
TEST_F(LabelPagesTest, NotesTypedInThePaneAndTheTravelEditor) {
    const QString notes = runTask(service->addPage(doc, QStringLiteral("notes"), QStringLiteral("NOTES")));
    runTask(service->updateViewportRaw(notes, QJsonObject{{"notes", QJsonArray{"régi"}}, {"own", 1}}));
    const QString travel = runTask(service->addPage(doc, QStringLiteral("travel"), QStringLiteral("TRAVEL")));
    runTask(service->updateViewportRaw(travel, QJsonObject{{"own", 2},
        {"travel", QJsonObject{{"from", QJsonObject{{"lat", 1}, {"lng", 2}, {"cim", "ELTŰNT"}}},
                               {"to", QJsonObject{{"lat", 1}, {"lng", 2}, {"cim", "ELTŰNT"}}},
                               {"warn", "Régi figyelmeztetés"}}}}));
    const qint64 a = makeLocation(QStringLiteral("Malom"));
    const qint64 b = makeLocation(QStringLiteral("Rét"));
    // The address has outer spaces and the second location gets none, so both the trimming and the
    // leaving out of "addr" are covered below.
    sqlValue(QStringLiteral("update public.locations set lat = 47.5, lng = 19.0, pontos_cim = ' Fő u. 1. ' where id = $1"), {a});
    sqlValue(QStringLiteral("update public.locations set lat = 47.6, lng = 19.1 where id = $1"), {b});
    open();
    LocmapEditorState &s = editor->state();
    // The candidates are put straight into the state, since this test is about the panes and not
    // about how locations are gathered for the day.
    s.locs = runTask(LocationService(*client).fetchByIds({a, b}));
    // Sorted by id so that index 0 is "Malom", whatever order the fetch returned. The combo box
    // choice further down relies on this too.
    std::sort(s.locs.begin(), s.locs.end(), [](const Location &x, const Location &y) { return x.id < y.id; });
    // The point holds the name in capitals, so "Malom" becomes "MALOM", and the address without
    // its outer spaces.
    EXPECT_EQ(locmap_panes::pontOf(s.locs[0]),
              (QJsonObject{{"lat", 47.5}, {"lng", 19.0}, {"cim", "MALOM"}, {"addr", "Fő u. 1."}}));
    EXPECT_FALSE(locmap_panes::pontOf(s.locs[1]).contains("addr"));

    // Notes: typed into the pane, stored once, trimmed, other keys kept.
    s.aktivPageId = notes;
    // Setting the active page changes only the value; notify() makes the editor show the matching
    // pane.
    s.notify();
    auto *field = waitFor<QPlainTextEdit>(QStringLiteral("notesField"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("régi"));
    // Two changes in quick succession stand in for typing. Only the last text is expected in the
    // row.
    field->setPlainText(QStringLiteral("  No parking"));
    field->setPlainText(QStringLiteral("  No parking \n\nQuiet on set"));
    // Each line becomes one entry: outer spaces go and the blank line is dropped, so three lines
    // give two notes.
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_pages"), notes)["viewport"].toObject()["notes"].toArray() ==
               QJsonArray{"No parking", "Quiet on set"};
    }));
    EXPECT_EQ(dbRow(QStringLiteral("locmap_pages"), notes)["viewport"].toObject()["own"].toInt(), 1);

    // Travel: stored ends matching no candidate show the hint; saving with an empty warning
    // keeps the ends, drops "warn" and keeps the other keys.
    s.aktivPageId = travel;
    s.notify();
    ASSERT_TRUE(waitFor<QWidget>(QStringLiteral("travelPane")));
    // Started without waiting for its end, because it lasts as long as the dialog is open and the
    // test has to click in that dialog.
    runReported(locmap_panes::travelSzerkeszt(editor.get()));
    auto *dialog = waitFor<QDialog>(QStringLiteral("travelDialog"));
    ASSERT_TRUE(dialog);
    auto *from = dialog->findChild<QComboBox *>(QStringLiteral("fromBox"));
    // The stored end "ELTŰNT" matches neither location, so nothing is selected although two
    // candidates are offered. Preselecting the first would replace the stored end on saving.
    EXPECT_EQ(from->currentIndex(), -1);
    EXPECT_EQ(from->count(), 2);
    // Spaces alone count as an empty warning, which removes the key.
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("warnField"))->setPlainText(QStringLiteral("  "));
    testing_support::savePng(dialog, QStringLiteral("locmap_travel_dialog"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    // The editor holds the save once it has been stored (the editor opened next starts from it).
    ASSERT_TRUE(spinUntil([&] { return !s.aktivPage()->viewport["travel"].toObject().contains("warn"); }));
    QJsonObject stored = dbRow(QStringLiteral("locmap_pages"), travel)["viewport"].toObject();
    EXPECT_FALSE(stored["travel"].toObject().contains("warn"));
    EXPECT_EQ(stored["own"].toInt(), 2);
    // The unmatched end survives a save in which nobody chose another.
    EXPECT_EQ(stored["travel"].toObject()["from"].toObject()["cim"].toString(), QStringLiteral("ELTŰNT"));

    // Choosing an end stores its point; the pane shows the new route.
    runReported(locmap_panes::travelSzerkeszt(editor.get()));
    dialog = waitFor<QDialog>(QStringLiteral("travelDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("warnField"))->toPlainText().isEmpty());
    from = dialog->findChild<QComboBox *>(QStringLiteral("fromBox"));
    from->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt sends only for a choice by the user,
    // so the test sends it itself.
    emit from->activated(0);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
    // Polls the row for the chosen end, since the save runs on after the click.
    ASSERT_TRUE(spinUntil([&] {
        return dbRow(QStringLiteral("locmap_pages"), travel)["viewport"].toObject()["travel"].toObject()["from"].toObject()
                   ["cim"].toString() == QStringLiteral("MALOM");
    }));
    stored = dbRow(QStringLiteral("locmap_pages"), travel)["viewport"].toObject();
    EXPECT_EQ(stored["travel"].toObject()["from"].toObject()["addr"].toString(), QStringLiteral("Fő u. 1."));
    EXPECT_FALSE(stored["travel"].toObject().contains("warn"));
    // Only "from" was changed, so the route joins the new start with the old end. The pane may
    // hold several labels of this name, so a visible one with the right text is looked for.
    ASSERT_TRUE(spinUntil([&] {
        for (QLabel *l : editor->findChildren<QLabel *>(QStringLiteral("travelRoute")))
            if (l->isVisible() && l->text() == QStringLiteral("MALOM  →  ELTŰNT")) return true;
        return false;
    }));
    testing_support::savePng(editor.get(), QStringLiteral("locmap_travel_pane"));
}

}  // namespace

TEST_F(LabelPagesTest, ASwitchOfThemeOrLanguageRestylesTheOpenEditorInPlace) {
    // A second page is made and shown, so that falling back to the first page after the switch
    // would be noticed.
    const QString second = runTask(service->addPage(doc, QStringLiteral("map"), QStringLiteral("MÁSIK")));
    // Theme and preference are both set, here and at the switch below, so the test starts from
    // light whatever ran before.
    Kvo::apply(ThemeMode::Light);
    themeModePref().set(ThemeMode::Light);
    open();
    LocmapEditorState &s = editor->state();
    s.aktivPageId = second;
    s.notify();
    mapview::MapView *map = editor->canvas()->map();
    // Moved away from where the editor opened, so a camera that is set up afresh would not pass
    // for one that was kept.
    map->setZoom(15.5);
    const LatLng centre = map->center();
    // These pointers are taken once and used again after the switch: the widgets themselves have
    // to change, not be replaced by new ones.
    auto *header = editor->findChild<QLabel *>("dayHeader");
    auto *hint = editor->findChild<QLabel *>("locmapHint");
    auto *panel = editor->findChild<QWidget *>("locmapDayPanel");
    ASSERT_TRUE(header && hint && panel);
    EXPECT_EQ(header->text(), "LOCATIONS OF THE DAY");
    EXPECT_EQ(editor->canvas()->zoomInButton()->toolTip(), "Zoom in");
    EXPECT_TRUE(panel->styleSheet().contains("#ffffff")) << panel->styleSheet().toStdString();

    Kvo::apply(ThemeMode::Dark);
    themeModePref().set(ThemeMode::Dark);
    kestrova::appLang().set(QStringLiteral("hu"));
    // Delivers what the switch has queued before the texts and styles are read.
    QApplication::processEvents();
    EXPECT_EQ(header->text(), "A NAP HELYSZÍNEI");
    EXPECT_TRUE(header->styleSheet().contains("rgba(144,169,168")) << header->styleSheet().toStdString();
    // The full hint is read from a property, as the visible text may be shortened to fit.
    EXPECT_TRUE(hint->property("fullText").toString().startsWith("Címke/pont"));
    EXPECT_TRUE(panel->styleSheet().contains("#073b3b")) << panel->styleSheet().toStdString();
    EXPECT_EQ(editor->canvas()->zoomInButton()->toolTip(), "Nagyítás");
    // Nothing of the open work was lost: the same page and the same camera.
    EXPECT_EQ(s.aktivPageId, second);
    EXPECT_DOUBLE_EQ(map->zoom(), 15.5);
    EXPECT_EQ(map->center().lat, centre.lat);
    EXPECT_EQ(map->center().lng, centre.lng);
    QStringList tabs;
    // Hidden tabs are skipped and the rest filtered by their "shown" mark. Exactly one id must
    // remain, that of the second page.
    for (QWidget *tab : editor->findChildren<QWidget *>("pageTab"))
        if (!tab->isHidden() && tab->property("shown").toBool()) tabs << tab->property("pageId").toString();
    EXPECT_EQ(tabs, QStringList{second});

    // Language and theme outlive this test, so they go back to what the other tests start from.
    kestrova::appLang().set(QStringLiteral("en"));
    themeModePref().set(ThemeMode::Light);
    Kvo::apply(ThemeMode::Light);
}
