// The Map Planner tab against the local backend: the document list (order, create, a second
// create tap, cancel, a new version, delete after a question), the editor frame (tab names, the
// page close cross, the GPS toggle, the category chips, the shortcuts and where they go) and
// pictures of both at three widths in both themes and languages.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/services/locmap/locmap_fixture.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_screen.h"
#include "services/locations/location_service.h"
#include "services/frame/autosave.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace locmap_test;
using testing_support::spin;
using testing_support::spinPosted;
using testing_support::spinUntil;
using namespace std::chrono_literals;
namespace lj = locmap_json;

namespace {

// The fixture adds a real, shown LocmapScreen to the backend fixture it derives from, whose
// client, service and project it uses. A test first puts rows into the database through service or
// SQL, then calls openScreen, then clicks child widgets found by object name and checks both the
// screen's state and the stored rows. Theme and language are global, so both are set before and
// after each test.
class LocmapScreenTest : public LocmapTest {
protected:
    void SetUp() override {
        LocmapTest::SetUp();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
    }
    // The screen goes first because it was built on the client and on a pointer to autosave. The
    // resets after it matter for the picture tests, whose loops end in the dark theme.
    void TearDown() override {
        screen.reset();
        Kvo::apply(ThemeMode::Light);
        kestrova::appLang().set(QStringLiteral("en"));
        LocmapTest::TearDown();
    }
    // Each call replaces the screen, so references to an earlier screen or its editor dangle
    // afterwards. It returns only after the first load has ended, so tests can read docs() and
    // cards() at once.
    LocmapScreen &openScreen(int width = 1000, int height = 700) {
        screen = std::make_unique<LocmapScreen>(*client, &autosave);
        screen->resize(width, height);
        screen->show();
        screen->activateWindow();
        // EXPECT is used because gtest's ASSERT macros return without a value, which doesn't
        // compile in a function that returns a reference. A failure here is recorded and the test
        // goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        EXPECT_TRUE(spinUntil([&] { return !screen->isLoading(); }));
        spin(10ms);
        return *screen;
    }
    // The search is recursive and gives null when no child has this name and type.
    template <typename T>
    static T *child(QWidget *w, const QString &name) {
        return w->findChild<T *>(name);
    }
    // The lookup is repeated on each pass, since the dialog may appear only after the click's
    // events have run. The result is null if none turned up before the wait ended, so callers
    // assert it first.
    QDialog *waitDialog(const QString &name) {
        QDialog *d = nullptr;
        spinUntil([&] {
            d = screen->findChild<QDialog *>(name);
            return d && d->isVisible();
        });
        return d;
    }
    // isHidden() is true for a card that was itself hidden, not for one that merely sits under a
    // hidden parent or is scrolled out of sight. The tests index the result as the list's order,
    // top card first.
    QList<QWidget *> cards() const {
        QList<QWidget *> out;
        for (QWidget *w : screen->findChildren<QWidget *>(QStringLiteral("docCard")))
            if (!w->isHidden()) out << w;
        return out;
    }

    // Declared before the screen so that it is destroyed after it; the screen keeps a pointer to
    // it.
    Autosave autosave;
    std::unique_ptr<LocmapScreen> screen;
};

TEST_F(LocmapScreenTest, ListCreateOpensTheNewDocumentAndCancelMakesNone) {
    runTask(service->createDoc(QStringLiteral("Régebbi"), 1));
    runTask(service->createDoc(QStringLiteral("Újabb"), 2));
    LocmapScreen &s = openScreen();
    ASSERT_EQ(s.docs().size(), 2);
    // Made second but listed first: the list runs from newest to oldest.
    EXPECT_EQ(s.docs()[0].title, QStringLiteral("Újabb"));
    EXPECT_EQ(cards().size(), 2);

    // Cancel makes nothing.
    QTest::mouseClick(child<QPushButton>(&s, "newDocButton"), Qt::LeftButton);
    QDialog *dialog = waitDialog(QStringLiteral("newLocmapDialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    // A create would have been sent by the time the click's events have run; a request after
    // it is answered after it.
    ASSERT_TRUE(spinPosted());
    runTask(service->fetchDocs());
    // The count comes from the database and not from the screen, so a document that was created
    // but not yet listed would show up too.
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_documents where project_id = $1::uuid"), {project}), 2);
    EXPECT_FALSE(s.editor());

    // A document that sorts first (made later elsewhere): the one just made opens, not it.
    const QString future = sqlDoc(project, QStringLiteral("Jövő"));
    // Outside the backend's own stamping trigger.
    lb().sql(QStringLiteral("alter table public.locmap_documents disable trigger locmap_documents_stamp"));
    // With this date the row sorts ahead of whatever the test creates next, so "open the first in
    // the list" and "open the one just made" give different results.
    lb().sql(QStringLiteral("update public.locmap_documents set created_at = '2099-01-01' where id = $1::uuid"),
             {future});
    // Disabling a trigger changes the table itself and not just this session, so it has to be
    // turned back on before the next document is created.
    lb().sql(QStringLiteral("alter table public.locmap_documents enable trigger locmap_documents_stamp"));
    // A second tap while the dialog is open opens no second one; an empty title and a day
    // that is no number make "LocMap (v1)", which opens on its page "MAP 1".
    QTest::mouseClick(child<QPushButton>(&s, "newDocButton"), Qt::LeftButton);
    dialog = waitDialog(QStringLiteral("newLocmapDialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(child<QPushButton>(&s, "newDocButton"), Qt::LeftButton);
    ASSERT_TRUE(spinPosted());
    // findChildren also counts hidden dialogs, so exactly one means that the second tap added none
    // and that the dialog cancelled earlier is gone.
    EXPECT_EQ(s.findChildren<QDialog *>(QStringLiteral("newLocmapDialog")).size(), 1);
    // The title field is left untouched, and this text can't be read as a day number, so both
    // parts drop out of the label.
    child<QLineEdit>(dialog, "dayField")->setText(QStringLiteral("hét"));
    QTest::mouseClick(child<QPushButton>(dialog, "createButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.editor() != nullptr; }));
    LocmapEditor *editor = s.editor();
    EXPECT_EQ(editor->state().doc.label(), QStringLiteral("LocMap (v1)"));
    ASSERT_TRUE(spinUntil([&] { return editor->tabNames() == QStringList{"MAP 1"}; }));
    // The document dated 2099 heads the list while the editor shows another one, which proves that
    // the editor was not chosen by list position.
    EXPECT_EQ(s.docs().first().title, QStringLiteral("Jövő"));
    // Four rows: the two made at the start, the one inserted by SQL and the one from the dialog.
    // The cancelled dialog and the second tap added nothing.
    EXPECT_EQ(count(QStringLiteral("select count(*) from public.locmap_documents where project_id = $1::uuid"), {project}), 4);

    // Back to the list, reloaded.
    QTest::mouseClick(child<QToolButton>(editor, "backButton"), Qt::LeftButton);
    // Both conditions are needed: the editor must be gone and the list must show all four cards,
    // including the row that was inserted behind the screen's back.
    ASSERT_TRUE(spinUntil([&] { return !s.editor() && cards().size() == 4; }));
}

// The new-document dialog in both languages and themes: its hints show whole in their fields.
TEST_F(LocmapScreenTest, PicturesOfTheNewDocumentDialog) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            // Theme and language are set before the screen is built, so its widgets are created
            // with them from the start.
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            const QString suffix = QStringLiteral("%1_%2").arg(QString::fromLatin1(lang)).arg(dark ? "dark" : "light");
            LocmapScreen &s = openScreen();
            QTest::mouseClick(child<QPushButton>(&s, "newDocButton"), Qt::LeftButton);
            QDialog *dialog = waitDialog(QStringLiteral("newLocmapDialog"));
            ASSERT_TRUE(dialog);
            spin(40ms);
            testing_support::savePng(dialog, QStringLiteral("locmap_new_dialog_") + suffix);
            for (const char *name : {"titleField", "dayField"}) {
                auto *field = child<QLineEdit>(dialog, QString::fromLatin1(name));
                ASSERT_TRUE(field);
                const QString hint = field->placeholderText();
                const int room = field->contentsRect().width() - 8;  // the style's inner margins
                // The hint is measured in the field's own font. With a contents width of 200, for
                // example, it may take up to 192 pixels.
                EXPECT_LE(field->fontMetrics().horizontalAdvance(hint), room)
                    << name << " " << suffix.toStdString();
            }
            QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
            // Without this, the next openScreen would build its new screen while the old one still
            // exists, because the assignment frees the old one last.
            screen.reset();
        }
}

TEST_F(LocmapScreenTest, NewVersionAndDeleteAfterAQuestion) {
    const QString doc = runTask(service->createDoc(QStringLiteral("Kastély"), 3));
    LocmapScreen &s = openScreen();
    ASSERT_EQ(cards().size(), 1);
    QTest::mouseClick(child<QToolButton>(cards()[0], "versionButton"), Qt::LeftButton);
    // The documents and their cards are waited for together, because the steps below index both.
    ASSERT_TRUE(spinUntil([&] { return s.docs().size() == 2 && cards().size() == 2; }));
    // The new version keeps the title and day and only raises the version number. As the newest
    // document it takes index 0, which moves the original to index 1.
    EXPECT_EQ(s.docs()[0].label(), QStringLiteral("Kastély — D3 (v2)"));
    EXPECT_FALSE(s.editor());  // the list stays

    // The log starts after the new version was made, so it covers only the requests of the delete
    // steps.
    RequestLog log(*client);
    QWidget *card = cards()[1];
    // This makes sure that the card about to be deleted is the original and not its new version,
    // as the two labels differ only in the version.
    ASSERT_EQ(card->property("docId").toString(), doc);
    QTest::mouseClick(child<QToolButton>(card, "deleteButton"), Qt::LeftButton);
    QDialog *dialog = waitDialog(QStringLiteral("deleteLocmapDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(child<QLabel>(dialog, "body")->text().contains(QStringLiteral("Kastély — D3 (v1)")));
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    ASSERT_TRUE(spinPosted());
    runTask(service->fetchDocs());  // a marker request after the non-event
    EXPECT_EQ(log.count(QStringLiteral("DELETE /rest/v1/locmap_documents")), 0);
    // The card is looked up afresh, since a list rebuilt in the meantime would have replaced the
    // widget.
    QTest::mouseClick(child<QToolButton>(cards()[1], "deleteButton"), Qt::LeftButton);
    dialog = waitDialog(QStringLiteral("deleteLocmapDialog"));
    ASSERT_TRUE(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.docs().size() == 1; }));
    // The shorter list alone doesn't tell which document went; the missing row shows it was the
    // original.
    EXPECT_TRUE(dbRow(QStringLiteral("locmap_documents"), doc).isEmpty());
}

// Adds helpers that open a document in the editor through the screen's own open(), without a click
// on a card. The editor belongs to the screen, so screen.reset() ends its life as well.
class LocmapFrameTest : public LocmapScreenTest {
protected:
    // The editor can exist before its pages have arrived, so this waits until at least one is
    // there. The returned reference is valid until the screen is reset or opened again.
    LocmapEditor &openEditor(const QString &doc, int width = 1000) {
        LocmapScreen &s = openScreen(width, 700);
        runTask(s.open(doc));
        EXPECT_TRUE(s.editor());
        EXPECT_TRUE(spinUntil([&] { return !s.editor()->state().pages.isEmpty(); }));
        spin(20ms);
        s.editor()->canvas()->map()->setTileUrlTemplate(QString());
        return *s.editor();
    }
    // A document of three pages without titles: map (order 2), travel (1), map (0).
    QString threePages() {
        const QString doc = sqlDoc(project, QStringLiteral("Lapok"));
        for (const auto &[type, order] : {std::pair{"map", 2}, std::pair{"travel", 1}, std::pair{"map", 0}})
            sqlValue(QStringLiteral("insert into public.locmap_pages (document_id, page_type, sort_order) "
                                    "values ($1::uuid, $2, $3)"),
                     {doc, QString::fromLatin1(type), order});
        return doc;
    }
    // Counts the crosses that are not hidden, since a tab may own a cross without showing it.
    int closeCrosses(LocmapEditor &e) {
        int n = 0;
        for (QWidget *w : e.findChildren<QWidget *>(QStringLiteral("pageClose")))
            if (!w->isHidden()) ++n;
        return n;
    }
};

TEST_F(LocmapFrameTest, TabsCloseCrossGpsAndChips) {
    LocmapEditor &e = openEditor(threePages());
    // An untitled map page is numbered by its position among all pages, not among the maps: the
    // travel page takes position 2, so the second map is "MAP 3".
    EXPECT_EQ(e.tabNames(), (QStringList{"MAP 1", "TRAVEL", "MAP 3"}));
    // Three pages but one cross, and the click below shows that it belongs to the first page.
    ASSERT_TRUE(spinUntil([&] { return closeCrosses(e) == 1; }));
    QList<LocmapPage> deleted;
    // The action is replaced by a recorder, so the click asks for the deletion but no page is
    // removed.
    e.actions().deletePageConfirm = [&](const LocmapPage &p) { deleted << p; };
    QTest::mouseClick(e.findChild<QWidget *>(QStringLiteral("pageClose")), Qt::LeftButton);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].id, e.state().pages.first().id);

    // A location of the day with a parking annex that has coordinates.
    const qint64 loc = makeLocation(QStringLiteral("Malom"));
    sqlValue(QStringLiteral("insert into public.location_annex (location_id, nev, tipus, lat, lng) "
                            "values ($1, 'P1', 'parking', 47.41, 19.21)"),
             {loc});
    runTask(LocationService(*client).fetchByIds({loc}));
    Location day = runTask(LocationService(*client).fetchByIds({loc})).first();
    e.state().locs << day;
    e.state().notify();
    runTask(e.state().loadAnnexek());
    QWidget *card = nullptr;
    // The annex chip is part of the condition because a day card can exist before the annexes are
    // loaded. The card is fetched on each pass, so the pointer kept is the latest one.
    ASSERT_TRUE(spinUntil([&] {
        card = e.findChild<QWidget *>(QStringLiteral("dayCard"));
        return card && card->findChild<QWidget *>(QStringLiteral("chip_crew_parking"));
    }));
    // GPS toggle: waiting, then not.
    QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("gpsButton")), Qt::LeftButton);
    // The id of the location waiting for a pin is held in the shared state, and an empty value
    // means that none is waiting.
    EXPECT_EQ(e.state().pinPlaceLocId, loc);
    QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("gpsButton")), Qt::LeftButton);
    EXPECT_FALSE(e.state().pinPlaceLocId);
    // PARKING places the area at the annex at once; SET starts drawing, a second tap ends it.
    std::optional<std::pair<QString, LatLng>> placed;
    e.actions().teruletIde = [&](const Location &, const QString &cat, LatLng at) { placed = {cat, at}; };
    QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("chip_crew_parking")), Qt::LeftButton);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->first, QStringLiteral("crew_parking"));
    // The position passed on is that of the annex row inserted above, and the map zooms in on the
    // spot in the same tap.
    EXPECT_EQ(placed->second, (LatLng{47.41, 19.21}));
    EXPECT_DOUBLE_EQ(e.canvas()->map()->zoom(), 17);
    // The tap may have rebuilt the day cards, so the old pointer is not used again.
    card = e.findChild<QWidget *>(QStringLiteral("dayCard"));
    QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("chip_set")), Qt::LeftButton);
    // Location and category together name the drawing target, and the draw layer shows while it is
    // set.
    EXPECT_EQ(e.state().targetLoc, loc);
    EXPECT_EQ(e.state().targetCat, QStringLiteral("set"));
    EXPECT_TRUE(e.canvas()->drawLayer()->isVisible());
    QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("chip_set")), Qt::LeftButton);
    EXPECT_FALSE(e.state().targetLoc);

    // The route buttons: the text tool twice returns to "rect"; the route tool empties a route.
    QTest::mouseClick(e.findChild<QToolButton *>(QStringLiteral("textButton")), Qt::LeftButton);
    EXPECT_EQ(e.state().tool, QStringLiteral("text"));
    QTest::mouseClick(e.findChild<QToolButton *>(QStringLiteral("textButton")), Qt::LeftButton);
    EXPECT_EQ(e.state().tool, QStringLiteral("rect"));
    // A point is put in first so that the emptying can be seen; with no points left, undo is
    // disabled.
    e.state().routePts = {LatLng{1, 1}};
    QTest::mouseClick(e.findChild<QToolButton *>(QStringLiteral("routeButton")), Qt::LeftButton);
    EXPECT_EQ(e.state().tool, QStringLiteral("route"));
    EXPECT_TRUE(e.state().routePts.isEmpty());
    EXPECT_FALSE(e.findChild<QToolButton *>(QStringLiteral("undoButton"))->isEnabled());

    // A single-page document has no close cross.
    screen.reset();
    // The reset above destroyed the first editor, so e must not be used from here on.
    LocmapEditor &single = openEditor(runTask(service->createDoc(QStringLiteral("Egy"), 1)));
    // Without this wait a count of zero crosses would also pass before any tab exists.
    ASSERT_TRUE(spinUntil([&] { return single.tabNames() == QStringList{"MAP 1"}; }));  // the tabs are built
    EXPECT_EQ(closeCrosses(single), 0);
}

TEST_F(LocmapFrameTest, ShortcutsGoToTheEditorNotToATextField) {
    LocmapEditor &e = openEditor(runTask(service->createDoc(QStringLiteral("Billentyű"), 1)));
    QStringList tools;
    int escapes = 0, deletes = 0;
    // The recorders take the place of the real actions, so the test sees which action a key calls
    // and with what tool name, without the tool changing.
    e.actions().eszkoz = [&](const QString &t) { tools << t; };
    e.actions().escNyomva = [&] { ++escapes; };
    e.actions().delNyomva = [&] { ++deletes; };
    e.setFocus();
    for (const Qt::Key k : {Qt::Key_V, Qt::Key_T, Qt::Key_U, Qt::Key_N, Qt::Key_S}) QTest::keyClick(&e, k);
    QTest::keyClick(&e, Qt::Key_Escape);
    QTest::keyClick(&e, Qt::Key_Delete);
    QTest::keyClick(&e, Qt::Key_Backspace);
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);  // with a modifier it is no shortcut
    EXPECT_EQ(tools, (QStringList{"select", "rect", "route", "offarrow", "text"}));
    EXPECT_EQ(escapes, 1);
    // Delete and Backspace share one action, hence two calls.
    EXPECT_EQ(deletes, 2);

    // A text field of the editor keeps its letters and keys.
    auto *field = new QLineEdit(&e);
    field->show();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // These are the same five letters that chose tools above. They must end up as text, and
    // Backspace must remove the "s" without raising the delete count.
    QTest::keyClicks(field, QStringLiteral("vtuns"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("vtun"));
    EXPECT_EQ(tools.size(), 5);
    EXPECT_EQ(deletes, 2);
    // With the keyboard outside the editor, a press on the canvas brings it back.
    auto *outside = new QLineEdit(screen.get());
    outside->show();
    outside->setFocus();
    ASSERT_TRUE(outside->hasFocus());
    QTest::mouseClick(e.canvas()->map(), Qt::LeftButton, {}, QPoint(300, 300));
    // The focus may land on the editor or on a child of it. The key is sent to whichever has it,
    // so the shortcut must work from there too.
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == &e || e.isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_U);
    EXPECT_EQ(tools.last(), QStringLiteral("route"));
}

TEST_F(LocmapFrameTest, PicturesOfTheListAndTheFrame) {
    runTask(service->createDoc(QStringLiteral("Kastély"), 3));
    // A long title and a two-digit day put the narrow width of 700 to the test.
    const QString doc = runTask(service->createDoc(QStringLiteral("Régi malom és a hozzá tartozó rét"), 12));
    runTask(service->addPage(doc, QStringLiteral("notes"), QStringLiteral("NOTES")));
    runTask(service->addPage(doc, QStringLiteral("travel"), QStringLiteral("TRAVEL")));
    const qint64 a = makeLocation(QStringLiteral("Régi malom és környéke"));
    const qint64 b = makeLocation(QStringLiteral("Kert"));
    sqlValue(QStringLiteral("update public.locations set lat = 47.5, lng = 19.04 where id = $1"), {a});
    // Fetched after the update, so the first location carries its coordinates into every round.
    const QList<Location> day = runTask(LocationService(*client).fetchByIds({a, b}));
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            // Two themes, two languages and three widths make twelve rounds, each saving the list,
            // the frame and the map page.
            for (const int width : {700, 1000, 1600}) {
                const QString suffix = QStringLiteral("%1_%2_%3").arg(width).arg(QString::fromLatin1(lang)).arg(dark ? "dark" : "light");
                LocmapScreen &s = openScreen(width, 720);
                testing_support::savePng(&s, QStringLiteral("locmap_list_") + suffix);
                EXPECT_EQ(cards().size(), 2);
                for (QWidget *c : cards()) EXPECT_LE(c->geometry().right(), s.width());
                runTask(s.open(doc));
                ASSERT_TRUE(spinUntil([&] { return s.editor() && s.editor()->state().pages.size() == 3; }));
                LocmapEditor &e = *s.editor();
                e.canvas()->map()->setTileUrlTemplate(QString());
                // The state belongs to the editor, which is new in each round, so locations and
                // target are filled in again and then announced with notify().
                e.state().locs = day;
                e.state().targetLoc = a;
                e.state().targetCat = QStringLiteral("set");
                e.state().notify();
                spin(40ms);
                const QString name = QStringLiteral("locmap_frame_") + suffix;
                const QImage img(testing_support::savePng(&e, name));
                // The top bar's own colour at its left end.
                EXPECT_EQ(QColor(img.pixel(2, 2)), QColor::fromRgba(0xFF20262B)) << name.toStdString();
                // The map page with the drawing banner of the chosen target.
                e.state().aktivPageId = e.state().pages.last().id;
                e.state().notify();
                spin(40ms);
                testing_support::savePng(&e, name + QStringLiteral("_map"));
                EXPECT_TRUE(e.canvas()->isVisible());
                auto *pdf = e.findChild<QPushButton *>(QStringLiteral("pdfExportButton"));
                // The button's right edge is converted to the editor's coordinates, because its
                // own position is relative to its parent. At width 700 it may lie at 700 at most.
                EXPECT_LE(pdf->mapTo(&e, QPoint(pdf->width(), 0)).x(), e.width()) << name.toStdString();
                // The old screen goes before the next round changes the theme and language, so
                // they are never applied to a screen still open.
                screen.reset();
            }
        }
}

}  // namespace
