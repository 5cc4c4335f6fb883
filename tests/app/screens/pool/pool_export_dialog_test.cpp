// The pool export dialog with real widgets: every change saved at once, the guards, the preview
// (row cap, chips, zoom, header colours), the logo rules, the footer's file name, and pictures of
// the dialog in both themes.
#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "models/project.h"
#include "screens/pool/pool_export_dialog.h"
#include "services/frame/error_reporter.h"
#include "services/session/project_context.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/kvo_switch.h"

using testing_support::runTask;
using testing_support::spinUntil;

namespace {

Location place(qint64 id, const QString &nev, bool located = false) {
    Location l;
    l.id = id;
    l.nev = nev;
    l.set_nev = "Set " + QString::number(id);
    l.pontos_cim = "Budapest, Fő utca " + QString::number(id) + ".";
    l.status = "ok";
    if (located) {
        l.lat = 47.49 + id * 0.01;
        l.lng = 19.04 + id * 0.01;
    }
    l.availability = {QJsonObject{{"from", "2026-03-0" + QString::number(1 + id % 5)},
                                  {"to", "2026-03-1" + QString::number(id % 9)},
                                  {"status", id % 3 == 0 ? "no" : (id % 3 == 1 ? "ok" : "maybe")}}};
    return l;
}

// Ids run from 1 to n, and either all of the places have coordinates or none has.
QList<Location> places(int n, bool located = false) {
    QList<Location> out;
    for (int i = 1; i <= n; ++i) out.append(place(i, "Helyszín " + QString::number(i), located));
    return out;
}

// Loads the stored template anew on each call, so it shows what was really written and not what a
// dialog holds in memory.
PoolExportTemplate saved() {
    return runTask(PoolExportTemplate::load());
}

// The language and the current project are global, so both are set before and put back after each
// test. Hungarian is needed because labels are compared word for word. The stored template is not
// reset here; the tests after the first hand their dialog a template of their own.
class PoolExportDialogTest : public testing::Test {
protected:
    void SetUp() override {
        kestrova::appLang().set("hu");
        currentProject().set(std::nullopt);
    }
    void TearDown() override {
        kestrova::appLang().set("en");
        currentProject().set(std::nullopt);
    }
};

// Waits until the template file holds what the dialog holds.
void expectSaved(const PoolExportDialog &d) {
    EXPECT_TRUE(spinUntil([&] { return saved() == d.sablon(); })) << "the change was not saved";
}

QPushButton *button(QWidget *root, const QString &name) {
    auto *b = root->findChild<QPushButton *>(name);
    // The name goes into the failure message, since the lookup itself would not tell which button
    // was missing.
    EXPECT_TRUE(b) << name.toStdString();
    return b;
}

// Gives real encoded PNG data, so code that looks at the leading bytes recognises the format.
QByteArray pngBytes(int w = 60, int h = 20) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Whether a snack bar of the dialog says the text.
bool snackSays(QWidget *d, const QString &text) {
    // All the labels are searched on each turn, because an earlier snack bar may still be there
    // when the next one appears.
    return spinUntil([&] {
        for (QLabel *l : d->findChildren<QLabel *>("snackText"))
            if (l->text() == text) return true;
        return false;
    });
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // The QFile closes as it goes out of scope here, which flushes the bytes before the caller
    // opens the path.
    return path;
}

}  // namespace

TEST_F(PoolExportDialogTest, EveryChangeIsSavedAndTheButtonsCloseWithOrWithout) {
    QWidget caller;
    caller.resize(1400, 900);
    caller.show();
    // The task is held and not awaited, because it finishes only once a button closes the dialog.
    // The last argument picks the count label: true gives "kijelölt" (selected), false "szűrt
    // lista" (filtered list).
    auto task = showPoolExportDialog(&caller, places(3, true), true);
    PoolExportDialog *d = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (d = caller.findChild<PoolExportDialog *>()) != nullptr; }));
    EXPECT_EQ(d->findChild<QLabel *>("countLabel")->text(), "3 kijelölt helyszín");

    // Each change is followed by its own wait. With a single check at the end, a later save would
    // write the whole template and hide a change that had not been saved by itself.
    d->lapAllit("breakdown", true);
    expectSaved(*d);
    EXPECT_TRUE(saved().breakdown);
    d->oszlopValt("lista", "photo");
    expectSaved(*d);
    EXPECT_TRUE(saved().listaOszlopok.contains("photo"));
    // "lista" dragged down to before "terkep".
    d->moveLap(0, 3);
    expectSaved(*d);
    // The target index counts positions before the row is taken out: moving row 0 to 3 puts
    // "lista" in front of the row that was at 3, so it ends up at index 2.
    EXPECT_EQ(saved().lapSorrend, QStringList({"breakdown", "avail", "lista", "terkep"}));
    button(d, "swatch-FF2F5597")->click();
    expectSaved(*d);
    EXPECT_EQ(saved().fejlecHex, "FF2F5597");
    d->findChild<KvoSwitch *>("cimSorSwitch")->click();
    expectSaved(*d);
    EXPECT_FALSE(saved().cimSor);
    d->lapAllit("avail", true);
    auto *naptar = d->findChild<KvoSwitch *>("naptarSwitch");
    ASSERT_TRUE(naptar);
    naptar->click();
    // The dialog's own state is awaited first. expectSaved compares the file with the dialog, so
    // it would pass at once if the switch had not acted yet.
    ASSERT_TRUE(spinUntil([&] { return !d->sablon().availNaptar; }));
    expectSaved(*d);
    EXPECT_FALSE(saved().availNaptar);

    button(d, "cancelButton")->click();
    // Cancel gives the caller an empty result, but it does not roll back what was already saved.
    EXPECT_FALSE(runTask(std::move(task)));
    // The next wait accepts any visible dialog in d, so the pointer to the first one must not be
    // left in it.
    d = nullptr;
    EXPECT_EQ(saved().fejlecHex, "FF2F5597");  // the changes stay for the next export

    // Export returns the template; the dialog opens with the saved one.
    auto again = showPoolExportDialog(&caller, places(2), false);
    // The first dialog may still wait for its deferred delete: take the one on screen.
    ASSERT_TRUE(spinUntil([&] {
        for (PoolExportDialog *open : caller.findChildren<PoolExportDialog *>())
            if (open->isVisible()) d = open;
        return d && d->isVisible();
    }));
    EXPECT_EQ(d->findChild<QLabel *>("countLabel")->text(), "2 helyszín (szűrt lista)");
    EXPECT_EQ(d->sablon().fejlecHex, "FF2F5597");
    button(d, "exportButton")->click();
    const auto result = runTask(std::move(again));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lapSorrend, QStringList({"breakdown", "avail", "lista", "terkep"}));

    // The caller gone while the template loads: nothing opens.
    auto *gone = new QWidget;
    gone->show();
    auto orphan = showPoolExportDialog(gone, places(1), false);
    // No events are processed between the call and this delete, so the caller is gone before the
    // waiting task can go on.
    delete gone;
    EXPECT_FALSE(runTask(std::move(orphan)));
}

TEST_F(PoolExportDialogTest, Guards) {
    PoolExportTemplate t;
    t.listaOszlopok = {"set", "location"};
    t.terkep = true;
    PoolExportDialog d(places(2), false, t);
    d.show();
    // The list starts with "set" and "location". The first toggle removes "set", the second would
    // empty the list and is refused.
    d.oszlopValt("lista", "set");
    d.oszlopValt("lista", "location");  // the last ticked column stays
    EXPECT_EQ(d.sablon().listaOszlopok, QStringList{"location"});

    // Without coordinates: no map chip, the map row cannot be switched, Export still on.
    EXPECT_FALSE(d.findChild<QPushButton *>("chip-MAP"));
    d.lapAllit("terkep", false);
    // The switch was refused, so the flag keeps the value it came with even though no location can
    // be put on a map.
    EXPECT_TRUE(d.sablon().terkep);
    auto *lapok = d.findChild<QListWidget *>("lapok");
    EXPECT_FALSE(lapok->item(3)->flags() & Qt::ItemIsEnabled);
    d.lapAllit("lista", false);
    // The list is off and the map has no coordinates to show, so no sheet is left. Export stays
    // enabled all the same, because it follows the template's flags and the map flag is still on.
    EXPECT_TRUE(d.sheetNames().isEmpty());
    EXPECT_TRUE(button(&d, "exportButton")->isEnabled());
    EXPECT_TRUE(d.findChild<QLabel *>("emptyHint")->isVisible());

    // The map flag was the last one on; all four kinds off (with coordinates now) disable Export.
    PoolExportDialog located(places(2, true), false, d.sablon());
    located.show();
    // The same template is used, but these places have coordinates, so the switch refused above
    // now works.
    located.lapAllit("terkep", false);
    EXPECT_FALSE(button(&located, "exportButton")->isEnabled());
    EXPECT_EQ(located.findChild<QLabel *>("emptyHint")->text(), "Pipálj be legalább egy tartalmat.");
    EXPECT_TRUE(located.findChild<QLabel *>("emptyHint")->isVisible());
    expectSaved(located);
}

TEST_F(PoolExportDialogTest, Preview) {
    PoolExportTemplate t;
    t.cimSor = false;
    t.fejlecHex = "FF303840";
    t.breakdown = true;
    PoolExportDialog d(places(74), false, t);  // the header and 74 rows
    d.show();
    auto *preview = d.findChild<PoolSheetPreview *>("sheetPreview");
    // The header and 74 locations make 75 rows; with 15 reported as left out, the preview draws
    // 60.
    EXPECT_EQ(preview->moreText(), "+15 további sor");
    const auto &boxes = preview->boxes();
    ASSERT_FALSE(boxes.isEmpty());
    // With the title row off, the column header is the first row, so box 0 carries the header
    // colour. The font turns white on this dark fill.
    EXPECT_EQ(boxes[0].cell->fill, "FF303840");
    EXPECT_EQ(boxes[0].cell->fontColor, "FFFFFFFF");
    // At zoom 1.0 this comes to 158.4 wide. The exact comparison works because the same product is
    // written here.
    EXPECT_EQ(boxes[0].rect.width(), 22 * 7.2);
    EXPECT_EQ(boxes[0].rect.height(), 24);

    // The last sheet shown, its kind switched off: the new last one.
    button(&d, "chip-BREAKDOWN")->click();
    // The chips follow the sheet order: the list is 0 and the breakdown is 1. Removing sheet 1
    // while it is shown has to move the view back to 0, or the index would point past the end.
    EXPECT_EQ(d.shownSheet(), 1);
    d.lapAllit("breakdown", false);
    EXPECT_EQ(d.shownSheet(), 0);

    auto *label = button(&d, "zoomLabel");
    // The click counts here and below have to be high enough to run into the limits, 300% and 40%,
    // and show that further clicks stay there.
    for (int i = 0; i < 12; ++i) button(&d, "zoomPlus")->click();
    EXPECT_EQ(label->text(), "300%");
    EXPECT_EQ(d.zoom(), 3.0);
    for (int i = 0; i < 16; ++i) button(&d, "zoomMinus")->click();
    EXPECT_EQ(label->text(), "40%");
    button(&d, "chip-LOCATION LIST")->click();  // a chip resets the zoom
    EXPECT_EQ(label->text(), "100%");
    // Moves the zoom off 100% first, otherwise the click on the label would have nothing to reset.
    button(&d, "zoomMinus")->click();
    label->click();
    EXPECT_EQ(d.zoom(), 1.0);
}

TEST_F(PoolExportDialogTest, LogoRules) {
    QTemporaryDir dir;
    PoolExportDialog d(places(2), false, PoolExportTemplate());
    d.show();
    d.logoFromFile(writeFile(dir, "logo.jpg", pngBytes()));
    ASSERT_TRUE(d.sablon().logoB64);
    EXPECT_EQ(d.sablon().logoExt, "png");  // the bytes say PNG, whatever the name says
    // Refused files below must leave the logo as it is, so its encoded text is kept for
    // comparison.
    const QString kept = *d.sablon().logoB64;
    expectSaved(d);

    QByteArray big = pngBytes();
    // Pads the file to 1048577 bytes, one more than 1 MB. The PNG data stays at the front, so the
    // size is the reason for the refusal and not the format.
    big.append(QByteArray(1048577 - big.size(), '\0'));
    d.logoFromFile(writeFile(dir, "big.png", big));
    EXPECT_TRUE(snackSays(&d, "A logó túl nagy (max 1 MB)."));
    EXPECT_EQ(d.sablon().logoB64, kept);
    // The reverse of the first case: the name says PNG but the bytes do not, and the bytes decide.
    d.logoFromFile(writeFile(dir, "logo.png", "plain text, not a picture"));
    EXPECT_TRUE(snackSays(&d, "A logó csak PNG vagy JPEG kép lehet."));
    EXPECT_EQ(d.sablon().logoB64, kept);

    auto *preview = d.findChild<PoolSheetPreview *>("sheetPreview");
    // Measured while the title row is on, because the logo goes with that row and widens the
    // preview.
    const int withLogo = preview->sizeHint().width();
    d.setCimSor(false);
    EXPECT_FALSE(button(&d, "logoButton")->isEnabled());
    EXPECT_LT(preview->sizeHint().width(), withLogo);  // the logo left the preview
    EXPECT_EQ(d.sablon().logoB64, kept);                // and stays in the template
    expectSaved(d);
}

TEST_F(PoolExportDialogTest, FooterNamesTheSavedFile) {
    for (const std::optional<QString> &title : {std::optional<QString>("Kék Hold 2"), std::optional<QString>()}) {
        if (title) {
            Project p;
            p.id = "p";
            p.nev = *title;
            currentProject().set(p);
        } else {
            currentProject().set(std::nullopt);
        }
        PoolExportDialog d(places(1), false, PoolExportTemplate());
        const QString name = PoolExportService::fajlnev(title.value_or(QString()));
        // The name is upper-cased, and spaces and the accented letter become underscores: "Kék
        // Hold 2" gives "K_K_HOLD_2". Without a project the prefix is "PROJEKT".
        EXPECT_TRUE(name.startsWith(title ? "K_K_HOLD_2_LOCATIONS_" : "PROJEKT_LOCATIONS_"));
        EXPECT_EQ(d.fajlnev(), name);
        EXPECT_TRUE(d.findChild<QLabel *>("footerText")->text().contains(name));
    }
}

TEST_F(PoolExportDialogTest, PicturesInBothThemes) {
    Project p;
    p.id = "p";
    p.nev = "Kék Hold 2";
    currentProject().set(p);
    PoolExportTemplate t;
    t.avail = true;
    t.logoB64 = QString::fromLatin1(pngBytes(90, 30).toBase64());
    for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The theme is applied before the dialog is built, so its widgets are created with the
        // right colours.
        Kvo::apply(mode);
        const QString theme = mode == ThemeMode::Dark ? "dark" : "light";
        PoolExportDialog d(places(12), false, t);
        d.resize(1280, 800);
        d.show();
        const QImage list = QImage(testing_support::savePng(&d, "pool_export_dialog_list_" + theme));
        button(&d, "chip-CALENDAR")->click();
        const QImage cal = QImage(testing_support::savePng(&d, "pool_export_dialog_calendar_" + theme));
        ASSERT_FALSE(list.isNull());
        ASSERT_FALSE(cal.isNull());
        // The footer's Export button in the accent colour.
        auto *exp = button(&d, "exportButton");
        // The point lies near the button's left edge at half height, clear of the centred text.
        // For a width of 120 the centre is x = 59, and 59 - 56 gives x = 3.
        const QPoint at = exp->mapTo(&d, exp->rect().center() - QPoint(exp->width() / 2 - 4, 0));
        // Widget coordinates are scaled by the pixel ratio to reach the same spot in the image.
        // The accent is expected to be the same in both themes.
        EXPECT_EQ(cal.pixelColor(at * cal.devicePixelRatio()).rgb(), QColor(0x0E, 0x7C, 0x7B).rgb());
    }
    // The theme is global, so the light one is put back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
}

TEST_F(PoolExportDialogTest, ASaveThatCannotBeWrittenReachesTheErrorReports) {
    // A folder where the settings file goes: every write of it fails.
    ASSERT_TRUE(QDir().mkpath(PoolExportTemplate::fajl()));
    PoolExportTemplate t;
    t.listaOszlopok = {"set", "location"};
    PoolExportDialog d(places(2), false, t);
    d.show();
    d.oszlopValt("lista", "set");
    // The queue is shared and may hold other reports, so it is searched for the one that mentions
    // the export settings.
    EXPECT_TRUE(spinUntil([&] {
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (r.value(QStringLiteral("hiba")).toString().contains("export settings"))
                return true;
        return false;
    }));
    EXPECT_EQ(d.sablon().listaOszlopok, QStringList{"location"});  // the change itself stays
    // While this folder stands no template can be saved, so it has to go before another test waits
    // for a save.
    QDir(PoolExportTemplate::fajl()).removeRecursively();
}

namespace {

// The boxes of the dialog's preview against those of the file's whole sheet: the same cells in the
// same places, and the count of the rows left out.
void expectPreviewShows(const PoolSheetPreview &shown, const XlsxSheet &file) {
    // The expected boxes come from a second preview widget that is given the file's sheet, so both
    // sides go through the same layout and row limit and no positions need to be written down
    // here.
    PoolSheetPreview whole;
    whole.setSheet(file, std::nullopt, 1.0);
    EXPECT_EQ(shown.moreText(), whole.moreText()) << file.name.toStdString();
    // Fatal, because the loop reads both lists with the same index.
    ASSERT_EQ(shown.boxes().size(), whole.boxes().size()) << file.name.toStdString();
    for (qsizetype i = 0; i < whole.boxes().size(); ++i) {
        const auto &a = shown.boxes()[i];
        const auto &b = whole.boxes()[i];
        EXPECT_EQ(a.rect, b.rect) << file.name.toStdString() << " box " << i;
        // Also fatal, since the cells are dereferenced below. A box without a cell is compared by
        // its place alone.
        ASSERT_EQ(a.cell.has_value(), b.cell.has_value()) << file.name.toStdString() << " box " << i;
        if (!a.cell) continue;
        EXPECT_TRUE(a.cell->value == b.cell->value && a.cell->fill == b.cell->fill &&
                    a.cell->bold == b.cell->bold && a.cell->photoUrl == b.cell->photoUrl)
            << file.name.toStdString() << " box " << i;
    }
}

}  // namespace

TEST_F(PoolExportDialogTest, ThePreviewShowsTheFileSheetsFirstRowsAndAChangeKeepsTheLists) {
    PoolExportTemplate t;
    t.breakdown = true;
    t.avail = true;
    t.terkep = true;
    const QList<Location> locs = places(75, true);
    PoolExportDialog d(locs, false, t);
    d.show();
    auto *preview = d.findChild<PoolSheetPreview *>("sheetPreview");
    auto *lapok = d.findChild<QListWidget *>("lapok");
    // A QPointer turns null when its widget is destroyed, which is how the end of the test can
    // tell whether the list was replaced.
    QPointer<QListWidget> columns = d.findChild<QListWidget *>("oszlopok-lista");
    ASSERT_TRUE(columns);
    // The two row pointers are kept for their addresses, to be compared after the changes.
    QListWidgetItem *firstSheetRow = lapok->item(0);
    QListWidgetItem *firstColumnRow = columns->item(0);

    const auto everySheet = [&] {
        // The expected sheets are worked out again from the dialog's current template on each
        // call, so the same check serves before and after the changes.
        const QList<XlsxSheet> file = PoolExportService::previewSheets(locs, d.sablon());
        ASSERT_EQ(d.sheetNames().size(), file.size());
        for (int i = 0; i < file.size(); ++i) {
            EXPECT_EQ(d.sheetNames()[i], file[i].name);
            d.showSheet(i);
            expectPreviewShows(*preview, file[i]);
        }
    };
    everySheet();
    // Four kinds give five sheets, because availability brings its calendar along as a sheet of
    // its own.
    EXPECT_EQ(d.sheetNames(), QStringList({"LOCATION LIST", "BREAKDOWN", "AVAILABILITY", "CALENDAR", "MAP"}));

    // A list column ticked while another sheet is in view: the list shows it when it comes back.
    d.showSheet(1);
    d.oszlopValt("lista", "owner");
    d.showSheet(0);
    expectPreviewShows(*preview, PoolExportService::previewSheets(locs, d.sablon()).at(0));
    // And one ticked while its sheet is in view shows at once.
    d.oszlopValt("lista", "contact");
    expectPreviewShows(*preview, PoolExportService::previewSheets(locs, d.sablon()).at(0));
    d.moveLap(0, 3);
    d.setFejlec("FF2F5597");
    d.setNaptar(false);
    everySheet();
    // CALENDAR is gone with the calendar switch, though AVAILABILITY stays, and the list now
    // stands just before the map.
    EXPECT_EQ(d.sheetNames(), QStringList({"BREAKDOWN", "AVAILABILITY", "LOCATION LIST", "MAP"}));

    // The lists and their rows were not made again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A list dropped with deleteLater() would still look alive until the deferred deletes are
    // delivered, so this check is worth something only after the line above.
    EXPECT_TRUE(columns);
    EXPECT_EQ(lapok->item(0), firstSheetRow);
    EXPECT_EQ(columns->item(0), firstColumnRow);
    // Row 0 now stands for "breakdown" although it is the same item that stood for "lista" before:
    // the move gives the existing rows new data instead of making new ones.
    EXPECT_EQ(lapok->item(0)->data(Qt::UserRole).toString(), "breakdown");
}
