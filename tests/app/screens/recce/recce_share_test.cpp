// The recce editor's share dialog and its map PDF button against the local backend and the map
// stand-in: the dialog's choices, cancel, copy and revoke, a refused share or revoke, and the
// map PDF's messages.
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_share.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/recce/map_pdf.h"
#include "support/build_paths.h"
#include "support/env_guard.h"
#include "support/outside_services.h"
#include "support/pdf_read.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;

namespace {

// An absent window or label gives an empty text, so a test can also use this to check that nothing
// was said.
QString snackText(QWidget *window) {
    auto *label = window ? window->findChild<QLabel *>(QStringLiteral("snackText")) : nullptr;
    return label ? label->text() : QString();
}

class RecceShareTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        // Dialogs are closed while their editor still exists, since the share task waiting on one
        // works with that editor. The loop runs over a list returned by value, so closing a window
        // does not disturb it.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w)) w->close();
        // Must happen here: `editor` is declared before `outside` and `web`, so left to the
        // destructor it would go after them.
        editor.reset();
        kestrova::appLang().set(lang_);
        // The upload choice is a shared preference that tests switch off, so it is put back for
        // the next one.
        exportUploadDocs().set(true);
        RecceScreenTest::TearDown();
    }
    // Returns once the editor has loaded its recce and shows the "editor" view. The reference is
    // valid until the next open() or a reset of `editor`.
    RecceEditor &open(qint64 id, int width = 900) {
        editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(width, 700);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        return *editor;
    }
    QString tokenOf(qint64 r) {
        return sqlValue("select coalesce(share_token, '<null>') from public.recces where id = $1",
                        {r});
    }
    // A null column reads as an empty object, in which each choice looks unset.
    QJsonObject settingsOf(qint64 r) {
        return QJsonDocument::fromJson(
                   sqlValue("select coalesce(share_settings::text, '{}') from public.recces where id = $1",
                            {r})
                       .toUtf8())
            .object();
    }
    // Searches the whole record as JSON, so the text may stand in any field. Quotes and
    // backslashes are escaped there, so a text containing them would not match.
    static bool reported(const QString &text) {
        for (const QJsonObject &record : ErrorReporter::instance().queue())
            if (QJsonDocument(record).toJson().contains(text.toUtf8())) return true;
        return false;
    }

    std::unique_ptr<RecceEditor> editor;
    testing_support::OutsideServices outside;
    // Sets the address that share links begin with for as long as the fixture lives.
    EnvGuard web{"KESTROVA_WEB_PUBLIC_ADDRESS", QStringLiteral("https://web.kestrova.example")};
    QString lang_;
};

TEST_F(RecceShareTest, TheDialogStartsFromTheDefaultsCancelsCopiesAndRevokes) {
    const qint64 r = recce(QStringLiteral("Kert"));
    // The stored choices are the exact opposite of the dialog's defaults, so a dialog that read
    // them back would fail on all five boxes.
    sqlValue("update public.recces set share_token = 'aaaaaaaaaaaaaaaaaaaaaaaa', share_settings "
             "= '{\"idok\":false,\"cimek\":false,\"fotok\":false,\"utvonal\":false,\"kontaktok\":true}' "
             "where id = $1 returning id",
             {r});
    RecceEditor &e = open(r);
    ASSERT_TRUE(e.findChild<QWidget *>("shareButton")->isVisible());
    // A known text on the clipboard makes a copy visible, and equally the lack of one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // The stored choices are not read back; cancel changes and copies nothing.
    runReported(RecceShare::shareMap(e));
    QDialog *dialog = waitDialog("recceShareDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 340);
    for (const char *key : {"idok", "cimek", "fotok", "utvonal"})
        EXPECT_TRUE(dialog->findChild<QCheckBox *>(QString::fromLatin1(key) + "Box")->isChecked()) << key;
    EXPECT_FALSE(dialog->findChild<QCheckBox *>("kontaktokBox")->isChecked());
    dialog->findChild<QCheckBox *>("fotokBox")->setChecked(false);
    click(dialog, "cancelButton");
    ASSERT_TRUE(spinUntil([] { return openDialog("recceShareDialog") == nullptr; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(tokenOf(r), "aaaaaaaaaaaaaaaaaaaaaaaa");
    // Contacts are still on in the row, although the cancelled dialog had them off, so cancel
    // wrote nothing.
    EXPECT_TRUE(settingsOf(r).value("kontaktok").toBool());

    // Copy: the token kept, the ticked choices stored, the link on the clipboard and said.
    runReported(RecceShare::shareMap(e));
    dialog = waitDialog("recceShareDialog");
    // Unticked again because each dialog starts from the defaults and the choice made before the
    // cancel is not remembered.
    dialog->findChild<QCheckBox *>("fotokBox")->setChecked(false);
    click(dialog, "copyButton");
    const QString link = "https://web.kestrova.example/megoszt/recce/aaaaaaaaaaaaaaaaaaaaaaaa";
    // The row and the message are read right after this without another wait, so the choices must
    // be stored before the link reaches the clipboard.
    ASSERT_TRUE(spinUntil([] { return QGuiApplication::clipboard()->text() != "before"; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(snackText(e.window()), "Link a vágólapon: " + link);
    // All five choices are written, the ones that are off as well, replacing the earlier object.
    EXPECT_EQ(settingsOf(r), (QJsonObject{{"idok", true}, {"cimek", true}, {"fotok", false},
                                          {"utvonal", true}, {"kontaktok", false}}));

    // Revoke: the token goes, the dialog closes, nothing is copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    runReported(RecceShare::shareMap(e));
    dialog = waitDialog("recceShareDialog");
    click(dialog, "revokeButton");
    ASSERT_TRUE(spinUntil([] { return openDialog("recceShareDialog") == nullptr; }));
    EXPECT_EQ(tokenOf(r), "<null>");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(RecceShareTest, ARefusedShareOrRevokeIsReportedAndTheDialogStaysOpen) {
    const qint64 r = recce(QStringLiteral("Kert"));
    sqlValue("update public.recces set share_token = 'bbbbbbbbbbbbbbbbbbbbbbbb' where id = $1 "
             "returning id",
             {r});
    // Opened while the recce still belongs to the user's team, because the editor has to load it
    // first.
    RecceEditor &e = open(r);
    // The recce moves to another team: this user's writes change no row.
    auto &lb = LocalBackend::shared();
    // This user exists only to own the second team; the signed-in user is not made a member of it.
    const QString other = lb.createUser(lb.uniqueEmail("share-owner"), password);
    const QString otherTeam = lb.createTeam("Más " + lb.uniqueEmail("t"), other);
    sqlValue("update public.recces set team_id = $2, project_id = null where id = $1 returning id",
             {r, otherTeam});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    runReported(RecceShare::shareMap(e));
    QDialog *dialog = waitDialog("recceShareDialog");
    ASSERT_NE(dialog, nullptr);
    click(dialog, "revokeButton");
    // A write that changes no row raises no error by itself, so the report shows that the program
    // noticed. The report is also the only sign to wait for, as the dialog stays as it was.
    ASSERT_TRUE(spinUntil([] { return reported("could not be revoked"); }));
    EXPECT_TRUE(dialog->isVisible());
    // Enabled again after the failure, so the user can retry from the same dialog.
    EXPECT_TRUE(dialog->findChild<QPushButton *>("revokeButton")->isEnabled());
    click(dialog, "copyButton");
    // Copy already fails at reading the recce, before any write, which is why its message differs
    // from the one for revoke.
    ASSERT_TRUE(spinUntil([] { return reported("cannot be read for sharing"); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(tokenOf(r), "bbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(snackText(e.window()).isEmpty());
}

TEST_F(RecceShareTest, TheMapPdfSaysWhatItDidAndTheDocsPartOnlyWithUploads) {
    const qint64 r = recce(QStringLiteral("Kert és Ház"));
    const qint64 s = stop(r, 1, QStringLiteral("Kapu"));
    RecceEditor &e = open(r);
    ASSERT_TRUE(e.findChild<QWidget *>("mapPdfButton")->isVisible());
    QStringList said;
    QObject::connect(&e.state(), &RecceEditorState::snack, &e,
                     [&](const QString &t) { said << t; });
    // The newest message, or an empty text while nothing has been said, so a missing message fails
    // the comparison and not the list access.
    const auto last = [&] { return said.isEmpty() ? QString() : said.last(); };
    // No stop with coordinates.
    QList<RecceStop> stops = e.state().stops;
    runTask(RecceShare::mapPdf(e));
    EXPECT_EQ(last(), "Nincs koordinátás megálló — előbb számold újra az útvonalat.");

    for (RecceStop &st : stops)
        if (st.id == s) {
            // The coordinates go only into the editor's memory. The stored stop has none, so the
            // list is set again before each later export in case a reload has replaced it.
            st.lat = 47.4979;
            st.lng = 19.0402;
            st.ido = QStringLiteral("9:00-9:45");
        }
    e.state().stops = stops;
    // The name is upper-cased and each run of characters outside A to Z becomes one "_", accented
    // letters included: "Kert és Ház" gives KERT_S_H_Z. The date is the day of the export, so a
    // second export on the same day names the same file.
    const QString file = QDir(AppPaths::exportsDir())
                             .filePath("MAP_KERT_S_H_Z_" + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf");
    exportUploadDocs().set(true);
    runTask(RecceShare::mapPdf(e));
    EXPECT_EQ(last(), "Térkép-PDF: " + file + " (Docs → 05_Maps & Logistics is)");
    // With uploads off the file is still made, and only the Docs part of the message goes.
    exportUploadDocs().set(false);
    e.state().stops = stops;  // a reload of the editor meanwhile reads the stored stops again
    runTask(RecceShare::mapPdf(e));
    EXPECT_EQ(last(), "Térkép-PDF: " + file);

    // The map service refuses: the image could not be made, and the token reaches no report.
    outside.script("mapbox", QJsonObject{{"path_prefix", "/styles/"}, {"status", 401}});
    e.state().stops = stops;
    runTask(RecceShare::mapPdf(e));
    EXPECT_EQ(last(),
              "A térkép képe nem készült el: a térképszolgáltatás nem adott képet.");
    // The queue is searched for the name of the request parameter, which would show up if a report
    // quoted the map address in full.
    for (const QJsonObject &record : ErrorReporter::instance().queue())
        EXPECT_FALSE(QJsonDocument(record).toJson().contains("access_token"));
}

TEST_F(RecceShareTest, PicturesOfTheShareDialogAndTheMapPdf) {
    const qint64 r = recce(QStringLiteral("Kert"));
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            RecceEditor &e = open(r, 1000);
            runReported(RecceShare::shareMap(e));
            QDialog *dialog = waitDialog("recceShareDialog");
            ASSERT_NE(dialog, nullptr);
            spin(50ms);
            testing_support::savePng(dialog, QStringLiteral("recce_share_%1_%2")
                                                 .arg(QString::fromLatin1(lang), dark ? "dark" : "light"));
            // Closing ends the share task that waits on the dialog; the dialog must be gone before
            // the editor it works on is reset.
            dialog->close();
            spinUntil([] { return openDialog("recceShareDialog") == nullptr; });
            editor.reset();
        }
    // This fixture's teardown does not touch the theme, so the test puts it back itself.
    Kvo::apply(ThemeMode::Light);
    // One page of the numbered map, as an image.
    QList<RecceStop> places;
    // Thirty places in a grid of 6 latitudes by 5 longitudes: number 7 lies at 47.49 + 1 * 0.004
    // and 19.03 + 1 * 0.006. Every third has a time and every second an address, so 0 has both, 1
    // neither, 2 only an address and 3 only a time.
    for (int i = 0; i < 30; ++i) {
        RecceStop s(i, i, QStringLiteral("Helyszín hosszabb névvel %1").arg(i + 1));
        s.lat = 47.49 + (i % 6) * 0.004;
        s.lng = 19.03 + (i / 6) * 0.006;
        if (i % 3 == 0) s.ido = QStringLiteral("9:00-9:45");
        if (i % 2 == 0) s.cim = QStringLiteral("Budapest, Fő utca %1.").arg(i + 1);
        places << s;
    }
    // The export is wanted only as a local file here; teardown switches uploads on again.
    exportUploadDocs().set(false);
    const MapPdfResult result = runTask(MapPdf::exportMap("Tavaszi forgatás", "Kert és Ház", places));
    ASSERT_TRUE(result.path.has_value());
    QFile f(*result.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pdf = f.readAll();
    // The number of pages is taken from the file and not fixed by the test. Pages count from 0 and
    // the pictures from 1, so the first is recce_map_pdf_1.png.
    for (int page = 0; page < pdf_tools::pageCount(pdf); ++page)
        pdf_tools::page(pdf, page, 2)
            .save(QDir(testing_support::testPngDir())
                      .filePath(QStringLiteral("recce_map_pdf_%1.png").arg(page + 1)));
}

}  // namespace
