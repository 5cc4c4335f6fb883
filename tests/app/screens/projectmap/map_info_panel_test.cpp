// The info panel of a selected drawing against the local backend: the in-place texts (saved once
// on a real change, typing kept through redraws, a failed save reported), the colour ring and
// choice, the pin icon, the layer move, the delete with its question, and pictures.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "map_screen_fixture.h"
#include "platform/mapview/map_view.h"
#include "screens/projectmap/map_info_panel.h"
#include "screens/projectmap/map_sidebar_panel.h"
#include "services/frame/error_reporter.h"
#include "support/png.h"

using namespace projectmap_test;

namespace {

// Drives the panel the way a user would and checks each outcome in three places: the widgets, the
// screen's state and the database row. Drawings are written straight into the database by
// drawing(), so they have to exist before open() loads the screen and settle() waits for it. After
// that select() puts an id into the shared state and redraws, which fills the panel. Edits made
// through the panel's child widgets reach the row asynchronously, so column() is mostly polled
// inside spinUntil, while dialog() waits for a question to appear.
class MapInfoPanelTest : public MapViewTest {
protected:
    qint64 drawing(qint64 layerId, const QString &tipus, const QString &coords,
                   const QString &nev = QStringLiteral("Daru")) {
        // coords is JSON text holding a list of latitude, longitude pairs; a pin has one pair, a
        // line or area several. No colour or icon is given here, which the tests of the inherited
        // colour and the default icon depend on.
        return sqlId("insert into public.map_features (project_id, layer_id, tipus, nev, coords) "
                     "values ($1, $2, $3, $4, $5::jsonb) returning id",
                     {project, layerId, tipus, nev, coords});
    }
    // Changes the selection without a click on the map. The redraw is needed because writing
    // selectedId alone does not refresh the panel.
    void select(qint64 id) {
        screen->state().selectedId = id;
        screen->redraw();
    }
    MapInfoPanel *panel() { return screen->infoPanel(); }
    QLineEdit *nameField() {
        // The named child is the PanelText wrapper, so the editor itself is looked up inside it by
        // type.
        return panel()->findChild<PanelText *>("infoName")->findChild<QLineEdit *>();
    }
    QString column(const QString &col, qint64 id) {
        // The column name is spliced into the text because SQL cannot bind an identifier, so only
        // literals from the tests belong there. The coalesce turns NULL into the word null, which
        // keeps it apart from an empty string.
        return sqlValue(QStringLiteral("select coalesce(%1::text, 'null') from public.map_features "
                                       "where id = $1")
                            .arg(col),
                        {id});
    }
    static QDialog *dialog(const char *name) {
        QDialog *found = nullptr;
        // Each turn looks through the top-level windows again, because the dialog may only appear
        // once events have run. Hidden dialogs of the same name are passed over, and the result
        // stays null when the wait runs out.
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(w);
                    d && d->objectName() == QLatin1String(name) && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(MapInfoPanelTest, TheNameIsSavedOnceOnARealChangeAndTypingSurvivesRedraws) {
    const qint64 l = layer("Réteg");
    const qint64 f = drawing(l, "pin", "[[47.5, 19.0]]");
    open();
    settle();
    select(f);
    ASSERT_TRUE(panel()->isVisible());
    QLineEdit *name = nameField();
    EXPECT_EQ(name->text(), "Daru");

    RequestLog log(*client);
    name->setText("  Daru  ");  // only blanks around the same name
    emit name->editingFinished();
    name->setText("  Kamera daru ");
    emit name->editingFinished();
    emit name->editingFinished();  // no change since the save: nothing more
    EXPECT_TRUE(spinUntil([&] { return column("nev", f) == "Kamera daru"; }));
    // A superfluous request would be sent a little later, so the count below is only meaningful
    // after events have had time to run.
    testing_support::spin(std::chrono::milliseconds(150));
    // Three signals were sent, but only the middle one carried a new name: the first text trims to
    // Daru, and the third repeats what was just saved.
    EXPECT_EQ(log.lines.filter("PATCH /rest/v1/map_features").size(), 1)
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(screen->state().selected()->nev, "Kamera daru");

    // While the field is being edited a redraw keeps what is typed.
    QApplication::setActiveWindow(screen.get());
    // Focus arrives only in an active window and through events, hence the activation before and
    // the wait after. Without real focus the redraw would be free to overwrite the field.
    name->setFocus();
    ASSERT_TRUE(spinUntil([&] { return name->hasFocus(); }));
    name->setText("félig gépel");
    screen->redraw();
    EXPECT_EQ(name->text(), "félig gépel");
    name->clearFocus();

    // A failed save is reported and the panel keeps the new text.
    const auto reported = [] {
        // The queue may hold reports of other kinds, so a record counts only when its error text
        // carries the tag for map drawings.
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (r.value("hiba").toString().contains("[map drawing]")) return true;
        return false;
    };
    // The backend is shared with the other tests, so it must be started again at the end. Only
    // EXPECT checks stand in between: a failing ASSERT would return early and leave it stopped.
    LocalBackend::shared().stop();
    name->setText("Offline név");
    emit name->editingFinished();
    EXPECT_TRUE(spinUntil(reported));
    // The state is not rolled back after the failure, so state and field still agree on the
    // unsaved name.
    EXPECT_EQ(screen->state().selected()->nev, "Offline név");
    EXPECT_EQ(name->text(), "Offline név");
    LocalBackend::shared().start();
}

// A name or description typed and then left by a press on the panel's "×", on a toolbar tool
// or on another drawing (the field keeps the focus through each) is saved for the drawing it was
// typed for.
TEST_F(MapInfoPanelTest, WhatIsTypedIsSavedForItsDrawingWhateverEndsTheSelection) {
    const qint64 l = layer("Réteg");
    const qint64 a = drawing(l, "pin", "[[47.5, 19.0]]", "Első");
    const qint64 b = drawing(l, "pin", "[[47.6, 19.1]]", "Második");
    open();
    settle();
    QApplication::setActiveWindow(screen.get());
    // Sends real key events instead of setText, so the field sees an edit by the user; selecting
    // all first makes the typed text replace the old one. A failing ASSERT in here leaves only the
    // lambda, not the test.
    const auto typeInto = [&](QWidget *field, const QString &text) {
        field->setFocus();
        ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
        QTest::keySequence(field, QKeySequence::SelectAll);
        QTest::keyClicks(field, text);
    };
    // One way of ending the selection: the text names it in a failure message, the function
    // carries it out.
    struct Case {
        const char *what;
        std::function<void()> leave;
    };
    const QList<Case> cases{
        {"the close button",
         [&] { QTest::mouseClick(panel()->findChild<QToolButton *>("closeInfo"), Qt::LeftButton); }},
        {"a toolbar tool",
         [&] {
             // Tool buttons are named after the number of their enum value, so the name is built
             // from the enum and not written out.
             QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("tool_%1").arg(int(MapTool::line))),
                               Qt::LeftButton);
         }},
        {"another drawing", [&] { select(b); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The toolbar case leaves the line tool active, so each turn goes back to the select tool
        // before choosing the drawing.
        screen->chooseTool(MapTool::select);
        select(a);
        ASSERT_TRUE(panel()->isVisible());
        // The counter gives Daru 1, Daru 2 and Daru 3. With one fixed name the later turns would
        // pass on what the first had already saved.
        const QString name = QStringLiteral("Daru %1").arg(++n);  // typed keys: ASCII only
        typeInto(nameField(), name);
        c.leave();
        EXPECT_TRUE(spinUntil([&] { return column("nev", a) == name; }));
        // In the last case this drawing is the selected one by the time the save happens, so a
        // save that followed the current selection would show up here.
        EXPECT_EQ(column("nev", b), "Második");
    }
    // The description too.
    screen->chooseTool(MapTool::select);
    select(a);
    // QPlainTextEdit has no editingFinished signal, unlike the name's QLineEdit, so the
    // description's save on leaving is checked separately.
    typeInto(panel()->findChild<PanelText *>("infoDescription")->findChild<QPlainTextEdit *>(), "A kapu mellett");
    QTest::mouseClick(panel()->findChild<QToolButton *>("closeInfo"), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return column("leiras", a) == "A kapu mellett"; }));
}

TEST_F(MapInfoPanelTest, ColourIconLayerAndDelete) {
    const qint64 blue = layer("Kék");
    const qint64 other = layer("Másik");
    sqlValue("update public.map_layers set szin = '#1E88E5' where id = $1", {blue});
    const qint64 pin = drawing(blue, "pin", "[[47.5, 19.0]]");
    const qint64 area =
        drawing(blue, "polygon", "[[47.5, 19.0], [47.501, 19.0], [47.501, 19.001]]", "Díszlet");
    open();
    settle();
    select(pin);
    // No own colour: the ring sits on the layer's.
    int ringed = 0;
    // Goes over every tool button of the panel, not just the expected one, so a second ring would
    // make the sum 2.
    for (QToolButton *b : panel()->findChildren<QToolButton *>())
        ringed += b->property("ringed").toBool() ? 1 : 0;
    EXPECT_EQ(ringed, 1);
    EXPECT_TRUE(panel()->findChild<QToolButton *>("infoColour_1E88E5")->property("ringed").toBool());
    EXPECT_TRUE(panel()->findChild<QToolButton *>("infoIcon_place")->property("tinted").toBool());
    EXPECT_EQ(panel()->findChild<QLabel *>("infoPosition")->text(), "47.50000, 19.00000");

    panel()->findChild<QToolButton *>("infoColour_43A047")->click();
    EXPECT_TRUE(spinUntil([&] { return column("szin", pin) == "#43A047"; }));
    EXPECT_TRUE(panel()->findChild<QToolButton *>("infoColour_43A047")->property("ringed").toBool());
    panel()->findChild<QToolButton *>("infoIcon_car")->click();
    EXPECT_TRUE(spinUntil([&] { return column("ikon", pin) == "car"; }));
    bool redrawnAsCar = false;
    // A marker's value is f: followed by the drawing's id, and its sprite key ends in the glyph's
    // number. Results are gathered with |= so that later markers do not undo a match.
    for (const MapMarker &m : screen->state().mapCtrl->markers())
        redrawnAsCar |= m.value.toString() == QString("f:%1").arg(pin) &&
                        m.spriteKey.endsWith(QString::number(int(map_markers::pinGlyph("car"))));
    EXPECT_TRUE(redrawnAsCar);

    // An area shows its length and size, and no position.
    select(area);
    // The length is that of the two drawn sides, about 111 m north and 75 m east; the closing side
    // is not counted. The area is the triangle's, half of their product.
    EXPECT_EQ(panel()->findChild<QLabel *>("infoMeasure")->text(),
              "Hossz: 186 m   ·   Terület: 4186 m²");
    EXPECT_FALSE(panel()->findChild<QLabel *>("infoPosition")->isVisible());
    EXPECT_FALSE(panel()->findChild<QToolButton *>("movePin")->isVisible());

    // Another layer: written, and the sidebar lists it there.
    auto *layers = panel()->findChild<QComboBox *>("infoLayer");
    const int index = layers->findData(other);
    ASSERT_GE(index, 0);
    layers->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // signal is sent by hand.
    emit layers->activated(index);
    EXPECT_TRUE(spinUntil([&] { return column("layer_id", area) == QString::number(other); }));
    EXPECT_TRUE(spinUntil([&] {
        // The rows are fetched anew on each turn, since a redraw may rebuild them. A drawing's row
        // has to come after the row of its layer.
        const auto &rows = screen->sidebar()->list()->rows();
        int layerRow = -1, featureRow = -1;
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == MapSidebarList::Kind::Layer && rows[i].id == other) layerRow = i;
            if (rows[i].kind == MapSidebarList::Kind::Feature && rows[i].id == area) featureRow = i;
        }
        return layerRow >= 0 && featureRow > layerRow;
    }));

    // Delete asks first: cancel keeps it, the confirmation removes it.
    select(area);
    // The click has to return while the question is still open, otherwise the next line could not
    // reach its buttons.
    panel()->findChild<QToolButton *>("deleteFeature")->click();
    dialog("deleteFeatureDialog")->findChild<QPushButton *>("cancel")->click();
    testing_support::spin(std::chrono::milliseconds(150));
    EXPECT_EQ(column("id", area), QString::number(area));
    panel()->findChild<QToolButton *>("deleteFeature")->click();
    dialog("deleteFeatureDialog")->findChild<QPushButton *>("confirmDelete")->click();
    EXPECT_TRUE(spinUntil([&] { return screen->state().selectedId == std::nullopt; }));
    // Read once without waiting, so the selection may only be cleared after the row is gone from
    // the database.
    EXPECT_EQ(sqlValue("select count(*) from public.map_features where id = $1", {area}), "0");
    EXPECT_FALSE(panel()->isVisible());
}

TEST_F(MapInfoPanelTest, InfoPanelPng) {
    const qint64 l = layer("Logisztika");
    const qint64 line = drawing(l, "line", "[[47.5, 19.0], [47.51, 19.02], [47.52, 19.03]]",
                                "Kamionút éjjel");
    const qint64 pin = drawing(l, "pin", "[[47.505, 19.01]]", "Stábparkoló");
    for (const bool dark : {false, true}) {
        // Theme and language are set before open(), which builds a new screen for each
        // combination. Two themes, two languages, two widths and two drawings give 16 pictures.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000}) {
                open(width, 720);
                settle();
                screen->state().mapCtrl->moveTo({47.51, 19.015}, 13);
                for (const qint64 id : {line, pin}) {
                    select(id);
                    // The panel must end within the window, also at the narrow width of 700.
                    EXPECT_LE(panel()->geometry().right(), width);
                    testing_support::savePng(screen.get(),
                                             QStringLiteral("projectmap_info_%1_%2_%3_%4")
                                                 .arg(id == line ? "line" : "pin",
                                                      dark ? "dark" : "light", lang)
                                                 .arg(width));
                }
            }
        }
    }
    // Theme and language belong to the whole program, so they are put back for whatever test runs
    // next.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
