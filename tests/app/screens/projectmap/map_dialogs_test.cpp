// The map settings and the view-only share dialogs opened from the map tab, against the local
// backend: the PDF style stored or not, the share made on the first open with its link, the
// switches written and shown, the link copied, nothing shared without a project; and pictures.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "map_screen_fixture.h"
#include "screens/projectmap/map_settings_dialog.h"
#include "screens/projectmap/map_share_dialog.h"
#include "support/png.h"
#include "widgets/kvo_switch.h"

using namespace projectmap_test;

namespace {

// Opens the settings and share dialogs with the map's own buttons, works their controls and
// compares what is shown with what is stored. The PDF style is kept in the application's settings,
// while the share is a database row for the project. Writes that follow a click are waited for
// with spinUntil; where nothing may happen, the test lets a fixed time pass and then looks.
// Dialogs are opened again to show that they start from the stored values.
class MapDialogsTest : public MapViewTest {
protected:
    // The cast to D finds the dialog by class as well as by name, so the caller can use its own
    // methods. Only a visible one counts, as a dialog closed earlier may still be in the list;
    // null means none appeared in time.
    template <typename D>
    static D *shown(const char *name) {
        D *found = nullptr;
        spinUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<D *>(w);
                    d && d->objectName() == QLatin1String(name) && d->isVisible())
                    found = d;
            return found != nullptr;
        });
        return found;
    }
    void click(const char *button) {
        screen->findChild<QToolButton *>(QString::fromLatin1(button))->click();
    }
    // Gives the switch and the permissions as one text, such as true {"fotok": false}. The
    // coalesce is needed because joining with a null would make the whole text null.
    QString shareRow() const {
        return sqlValue("select coalesce(enabled::text, 'null') || ' ' || perms::text from "
                        "public.map_share where project_id = $1",
                        {project});
    }
};

TEST_F(MapDialogsTest, TheMapSettingsStoreThePdfStyleOnSaveOnly) {
    open();
    // With nothing stored, the PDF takes the style passed in, which is the one on the screen.
    EXPECT_EQ(MapSettingsDialog::storedPdfStyle(), "");
    EXPECT_EQ(MapSettingsDialog::pdfStyle("streets-v12"), "streets-v12");

    click("mapSettingsButton");
    auto *dialog = shown<MapSettingsDialog>("mapSettingsDialog");
    ASSERT_NE(dialog, nullptr);
    auto *style = dialog->findChild<QComboBox *>("pdfStyle");
    // The first entry means "as on the screen", followed by the five fixed styles; index 5 is the
    // dark one, stored as dark-v11.
    ASSERT_EQ(style->count(), 6);
    EXPECT_EQ(style->itemText(0), "Mint a képernyőn");
    EXPECT_EQ(style->itemText(5), "Sötét");
    style->setCurrentIndex(5);
    dialog->findChild<QPushButton *>("cancel")->click();
    // A write that must not happen cannot be waited for, so a late one gets 50 ms to show itself.
    testing_support::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(AppPaths::settings()->contains("map_pdf_style"));

    click("mapSettingsButton");
    dialog = shown<MapSettingsDialog>("mapSettingsDialog");
    dialog->findChild<QComboBox *>("pdfStyle")->setCurrentIndex(5);
    dialog->findChild<QPushButton *>("save")->click();
    EXPECT_TRUE(spinUntil([] {
        return AppPaths::settings()->value("map_pdf_style").toString() == "dark-v11";
    }));
    EXPECT_EQ(MapSettingsDialog::pdfStyle("streets-v12"), "dark-v11");

    click("mapSettingsButton");
    dialog = shown<MapSettingsDialog>("mapSettingsDialog");
    EXPECT_EQ(dialog->findChild<QComboBox *>("pdfStyle")->currentIndex(), 5);
    // Going back to the first entry keeps the key with an empty value. That is why the check below
    // asks for contains as well: a missing key would also read as empty.
    dialog->findChild<QComboBox *>("pdfStyle")->setCurrentIndex(0);
    dialog->findChild<QPushButton *>("save")->click();
    EXPECT_TRUE(spinUntil([] {
        return AppPaths::settings()->contains("map_pdf_style") &&
               AppPaths::settings()->value("map_pdf_style").toString().isEmpty();
    }));
    EXPECT_EQ(MapSettingsDialog::pdfStyle("outdoors-v12"), "outdoors-v12");

    // A stored id that is none of the five reads as "".
    saveUiPref("map_pdf_style", QStringLiteral("mapbox-legacy"));
    EXPECT_EQ(MapSettingsDialog::storedPdfStyle(), "");
    // With the first argument true the label is the satellite one even for an unknown id;
    // otherwise it comes from the id.
    EXPECT_EQ(MapView::styleLabel(true, "mapbox-legacy"), "Műhold");
    EXPECT_EQ(MapView::styleLabel(false, "light-v11"), "Light");
}

TEST_F(MapDialogsTest, TheShareDialogMakesTheLinkAndWritesItsSwitches) {
    open();
    settle();
    click("shareButton");
    auto *dialog = shown<MapShareDialog>("mapShareDialog");
    ASSERT_NE(dialog, nullptr);
    // The row is there as soon as the dialog is visible, with no button pressed, so it is read
    // without waiting.
    EXPECT_EQ(sqlValue("select count(*) from public.map_share where project_id = $1", {project}),
              "1");
    const QString token = sqlValue("select token from public.map_share where project_id = $1",
                                   {project});
    EXPECT_TRUE(dialog->findChild<QLineEdit *>("shareLink")->text().endsWith("?t=" + token));
    EXPECT_EQ(dialog->findChild<QLabel *>("linkState")->text(), "A link él");
    // These are the permission keys, and each switch is named perm_ plus its key. On a new share
    // all are on except the last, rejtettek.
    const QStringList keys{"fotok", "cimek", "rajzok", "utvonal", "rejtettek"};
    QList<bool> on;
    for (const QString &k : keys) on << dialog->findChild<KvoSwitch *>("perm_" + k)->isChecked();
    EXPECT_EQ(on, (QList<bool>{true, true, true, true, false}));

    dialog->findChild<KvoSwitch *>("perm_fotok")->click();
    // The whole stored value is compared: only the switched key is written, and the four untouched
    // ones are not added to the row.
    EXPECT_TRUE(spinUntil([&] { return shareRow() == R"(true {"fotok": false})"; }))
        << shareRow().toStdString();
    EXPECT_FALSE(dialog->findChild<KvoSwitch *>("perm_fotok")->isChecked());
    dialog->findChild<KvoSwitch *>("linkSwitch")->click();
    EXPECT_TRUE(spinUntil([&] { return shareRow().startsWith("false"); }));
    // The label is waited for separately, because the row can change before the dialog shows it.
    EXPECT_TRUE(spinUntil([&] {
        return dialog->findChild<QLabel *>("linkState")->text() == "A link kikapcsolva";
    }));
    dialog->findChild<QPushButton *>("copyLink")->click();
    // The link can still be copied while it is switched off.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dialog->info().url);
    dialog->findChild<QPushButton *>("done")->click();

    // Opened again: the same row, as stored.
    click("shareButton");
    dialog = shown<MapShareDialog>("mapShareDialog");
    ASSERT_NE(dialog, nullptr);
    // The same token shows that opening again reuses the row, so a link already handed out stays
    // the same.
    EXPECT_EQ(dialog->info().token, token);
    EXPECT_FALSE(dialog->findChild<KvoSwitch *>("linkSwitch")->isChecked());
    dialog->findChild<QPushButton *>("done")->click();
}

TEST_F(MapDialogsTest, WithoutAProjectNothingIsShared) {
    // Must come before open(), so that the screen starts without a project.
    setProject(std::nullopt);
    const QString before = sqlValue("select count(*) from public.map_share");
    open();
    click("shareButton");
    // Gives a dialog or an insert 300 ms to appear before both are ruled out.
    testing_support::spin(std::chrono::milliseconds(300));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "mapShareDialog" && w->isVisible());
    EXPECT_EQ(sqlValue("select count(*) from public.map_share"), before);
}

TEST_F(MapDialogsTest, DialogsPng) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            // The screen is opened after theme and language are set. Each of the four rounds saves
            // three pictures, named for example projectmap_share_dark_en.
            open(1000, 700);
            click("mapSettingsButton");
            auto *settings = shown<MapSettingsDialog>("mapSettingsDialog");
            ASSERT_NE(settings, nullptr);
            testing_support::savePng(settings, QStringLiteral("projectmap_settings_%1_%2")
                                                   .arg(dark ? "dark" : "light", lang));
            // Closes the dialog without saving, so no style is stored by taking pictures.
            settings->reject();
            click("shareButton");
            auto *share = shown<MapShareDialog>("mapShareDialog");
            ASSERT_NE(share, nullptr);
            testing_support::savePng(share, QStringLiteral("projectmap_share_%1_%2")
                                                .arg(dark ? "dark" : "light", lang));
            // The share dialog is closed before the screen itself is pictured with its buttons.
            share->reject();
            testing_support::savePng(screen.get(), QStringLiteral("projectmap_buttons_%1_%2")
                                                       .arg(dark ? "dark" : "light", lang));
        }
    }
    // Puts back the shared language and theme, on which the Hungarian texts in other tests depend.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
