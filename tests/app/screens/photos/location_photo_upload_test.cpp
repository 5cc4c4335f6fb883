// Adding photos to a location from the computer and from a shared folder link, against the local
// backend's "upload-image" and "dropbox-images" functions.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "photo_fixture.h"
#include "screens/locations/location_detail_dialog.h"
#include "screens/photos/location_photos.h"
#include "screens/photos/photo_progress_dialog.h"
#include "services/locations/location_service.h"
#include "services/pool/dropbox_import_service.h"
#include "support/env_guard.h"
#include "support/png.h"

using photo_fixture::PhotoTest;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The blank-field test aside, each import that gets past the link check starts from this link.
// Unless a test scripts a reply, the backend lists 20 photos for it, and the expected counters and
// batch counts below rest on that number.
const QString kLink = QStringLiteral("https://www.dropbox.com/scl/fo/forgatas/abc?rlkey=k&dl=0");

// Lets a test compare three records of one operation: the requests that reached each backend
// function, the progress values shown on the way, and what the location's row holds afterwards.
// LocationPhotos takes the fixture's window and client, so its requests pass through the network
// object watched here.
class PhotoUploadTest : public PhotoTest {
protected:
    void SetUp() override {
        PhotoTest::SetUp();
        // A request is counted when its reply finishes, not when it is sent, so a refused upload
        // counts as much as an accepted one. Tests that store photos beforehand set the counter
        // back to zero before the operation they measure.
        QObject::connect(&client->network(), &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply *reply) {
                             const QString path = reply->url().path();
                             if (path.endsWith(QLatin1String("/upload-image"))) ++uploadRequests;
                             if (path.endsWith(QLatin1String("/dropbox-images"))) ++dropboxRequests;
                         });
    }

    std::unique_ptr<LocationPhotos> photosOf(const Location &loc) {
        auto photos = std::make_unique<LocationPhotos>(&window, loc, [this] { ++changes; },
                                                       client.get());
        // Whatever parent the constructor set, the unique_ptr is to be the only owner.
        photos->setParent(nullptr);
        // The value standing at the start is appended by hand, and the listener adds the later
        // ones. The raw pointer is enough in the lambda because the connection ends with its
        // sender.
        QObject::connect(photos.get(), &LocationPhotos::importingChanged, &context,
                         [this, p = photos.get()](bool on) {
                             // The signal also comes with false at the end of an operation, when
                             // there is nothing more to record. The progress exists only during an
                             // operation, hence the null checks here and in the listener.
                             if (!on || !p->progress()) return;
                             seen.append(p->progress()->value());
                             p->progress()->listen(&context, [this, p] {
                                     if (p->progress()) seen.append(p->progress()->value());
                                 });
                         });
        return photos;
    }

    // The QFile is closed and flushed by its destructor on return, so the caller gets the path of
    // a complete file. The directory belongs to the fixture and is removed with it.
    QString file(const QString &name, const QByteArray &bytes) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QStringList pngFiles(int n) const {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << file(QStringLiteral("kep_%1.png").arg(i), photo_fixture::pngBytes(100 + i));
        return out;
    }
    // Steps without a total, such as the listing of a shared folder, are left out. A step that
    // changes only the label repeats the counter before it, so just the first occurrence of each
    // text is kept: 0/20, 8/20, 8/20 becomes 0/20, 8/20.
    QStringList counters() const {
        QStringList out;
        for (const PhotoProgress &p : seen)
            if (p.total > 0) out << QStringLiteral("%1/%2").arg(p.done).arg(p.total);
        out.removeDuplicates();
        return out;
    }
    // Reads the location's row from the backend, not the gallery held by LocationPhotos, so that a
    // test can tell a saved photo from one that is merely shown.
    QStringList storedPhotos(qint64 id) const {
        QStringList out;
        for (const QJsonValue &v : row(id).value("kepek").toArray()) out << v.toString();
        return out;
    }

    QTemporaryDir dir;
    // Receiver of the signal connections made here and in the tests. They are cut when it is
    // destroyed, so no lambda runs on a fixture that is gone.
    QObject context;
    // The last one counts calls of the callback given to LocationPhotos: one for an operation that
    // added photos, however many, and none when nothing was added.
    int uploadRequests = 0, dropboxRequests = 0, changes = 0;
    QList<PhotoProgress> seen;
};

}  // namespace

TEST_F(PhotoUploadTest, DesktopFilesAreUploadedOneByOneAppendedAndCounted) {
    const Location loc = locationWith({});
    auto photos = photosOf(loc);
    QStringList files = pngFiles(3);
    // The order becomes kep_0, jegyzet.txt, kep_1, kep_2 and the .jpg name below. The refused text
    // file stands in the middle to show that the photos after it still go.
    files.insert(1, file(QStringLiteral("jegyzet.txt"), "not a photo"));
    files.append(file(QStringLiteral("x.jpg&ct=text%2Fhtml"), "<html>"));
    runTask(photos->uploadFiles(files));
    // All five files are sent and the backend's answer decides, so two refusals leave three
    // photos. The counter below still runs to 5/5 because it counts files dealt with, not photos
    // accepted.
    EXPECT_EQ(uploadRequests, 5);
    EXPECT_EQ(snackText(), "3 kép hozzáadva.");
    const QStringList stored = storedPhotos(loc.id);
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(photos->gallery(), stored);
    // No cover before: the first new photo is the stored one and shown large.
    EXPECT_EQ(row(loc.id).value("kep_url").toString(), stored.first());
    EXPECT_EQ(photos->cover(), stored.first());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(counters(), QStringList({"0/5", "1/5", "2/5", "3/5", "4/5", "5/5"}));
    EXPECT_EQ(seen.last().label, "Galéria frissítése…");
    EXPECT_FALSE(photos->importing());
    EXPECT_FALSE(photos->progress());
    // Asks the storage itself: a refused file could be absent from the location's list and still
    // have left an object behind.
    EXPECT_EQ(sqlValue(QStringLiteral("select count(*) from storage.objects "
                                      "where metadata->>'mimetype' not like 'image/%'")),
              "0");
}

TEST_F(PhotoUploadTest, AFileThatCannotBeReadKeepsThePhotosUploadedBeforeIt) {
    const QStringList urls = uploadPhotos(1);
    const Location loc = locationWith(urls, urls[0]);
    auto photos = photosOf(loc);
    QStringList files = pngFiles(3);
    // The path lies in the directory but no file was written there. It stands third, so two photos
    // go before it and kep_2 comes after it.
    files.insert(2, dir.filePath(QStringLiteral("eltunt.png")));
    uploadRequests = 0;
    runTask(photos->uploadFiles(files));
    // An unreadable file ends the run: kep_0 and kep_1 were sent, kep_2 was not. With the photo
    // stored at the start that makes three, and the two new ones are saved despite the error
    // message.
    EXPECT_EQ(uploadRequests, 2);
    EXPECT_TRUE(snackText().startsWith("Mentés sikertelen: ")) << snackText().toStdString();
    EXPECT_TRUE(snackText().contains("eltunt.png"));
    EXPECT_EQ(storedPhotos(loc.id).size(), 3);
    EXPECT_EQ(photos->gallery().size(), 3);
    EXPECT_EQ(photos->cover(), urls[0]);  // the cover stays
    EXPECT_EQ(row(loc.id).value("kep_url").toString(), urls[0]);
    EXPECT_EQ(changes, 1);
}

// A file over the backend's file size limit is not sent and says so; the others still go.
TEST_F(PhotoUploadTest, AFileOverTheSizeLimitIsNotSentAndTheOthersGo) {
    EnvGuard limit("KESTROVA_BACKEND_FILE_SIZE_LIMIT", QString::number(2 * 1024 * 1024));
    const Location loc = locationWith({});
    auto photos = photosOf(loc);
    QStringList files = pngFiles(2);
    // One byte over the limit of 2097152, the smallest size that must be refused. The limit is
    // checked before sending, so only the two small files appear among the requests.
    files.insert(1, file(QStringLiteral("nagy.jpg"), QByteArray(2 * 1024 * 1024 + 1, 'x')));
    runTask(photos->uploadFiles(files));
    EXPECT_EQ(uploadRequests, 2);
    EXPECT_EQ(snackText(), "Mentés sikertelen: nagy.jpg: túl nagy (max 2 MB)");
    EXPECT_EQ(storedPhotos(loc.id).size(), 2);
    // The file that was not sent moves the counter too, otherwise the progress would stop at 2/3.
    EXPECT_EQ(counters(), QStringList({"0/3", "1/3", "2/3", "3/3"}));
}

TEST_F(PhotoUploadTest, SignedOutNothingIsSentAndNoneIsAdded) {
    const Location loc = locationWith({});
    auto photos = photosOf(loc);
    // Signing out comes after the object is built, so the session has to be looked at when the
    // upload starts, not when LocationPhotos is made.
    runTask(client->auth().signOut());
    window.setLocale(QLocale(QStringLiteral("en")));
    runTask(photos->uploadFiles(pngFiles(2)));
    EXPECT_EQ(uploadRequests, 0);
    EXPECT_EQ(snackText(), "0 images added.");
    EXPECT_TRUE(photos->gallery().isEmpty());
    EXPECT_EQ(changes, 0);
}

TEST_F(PhotoUploadTest, TheOpenFilesDialogOffersTheImageGroup) {
    auto photos = photosOf(locationWith({}));
    // A QCoro task runs at once up to its first wait, so the dialog is opened by this call and the
    // task stays suspended until the dialog is answered.
    auto task = photos->uploadFromDesktop();
    QFileDialog *chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chooser = window.findChild<QFileDialog *>(QStringLiteral("photoFileDialog"));
        return chooser && chooser->isVisible();
    }));
    EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(chooser->nameFilters(),
              QStringList{"images (*.png *.jpg *.jpeg *.gif *.webp *.heic)"});
    chooser->reject();
    // The task is run to its end while the object still exists. Cancelling is not an error and not
    // an empty upload either: no message appears, not even one about 0 photos.
    runTask(std::move(task));
    EXPECT_EQ(uploadRequests, 0);
    EXPECT_TRUE(snackText().isEmpty());
}

TEST_F(PhotoUploadTest, ASharedFolderIsFetchedInBatchesOfEightWhateverTheSubfolder) {
    const QStringList urls = uploadPhotos(1);
    const Location loc = locationWith(urls, urls[0]);
    auto photos = photosOf(loc);
    QLineEdit field(&window);
    // The blanks around the link must be trimmed before it is used, as in text pasted by hand.
    field.setText(QStringLiteral("  ") + kLink + QStringLiteral(" "));
    uploadRequests = 0;
    runTask(photos->importFromField(&field));
    // Twenty photos in batches of eight make 8 + 8 + 4, so three requests follow the listing.
    EXPECT_EQ(dropboxRequests, 4);  // the listing and three batches
    EXPECT_EQ(counters(), QStringList({"0/20", "8/20", "16/20", "20/20"}));
    EXPECT_EQ(seen.first().label, "Kapcsolódás és képek listázása…");
    // While the listing runs the number of photos is not known, and a total of 0 stands for that.
    // This is the step that counters() leaves out.
    EXPECT_EQ(seen.first().total, 0);
    EXPECT_EQ(snackText(), "20 kép hozzáadva.");
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(storedPhotos(loc.id).size(), 21);
    EXPECT_EQ(photos->gallery().size(), 21);
    EXPECT_EQ(photos->cover(), urls[0]);
    EXPECT_EQ(changes, 1);

    // Again: the photos are there already and are not added twice, yet they count.
    field.setText(kLink);
    runTask(photos->importFromField(&field));
    // The message gives the photos handled, not the newly added ones: it says 20 again while the
    // row stays at 1 + 20 = 21.
    EXPECT_EQ(snackText(), "20 kép hozzáadva.");
    EXPECT_EQ(storedPhotos(loc.id).size(), 21);
}

TEST_F(PhotoUploadTest, BlanksDoNothingAndAnEmptyListingSaysSo) {
    auto photos = photosOf(locationWith({}));
    QLineEdit field(&window);
    field.setText(QStringLiteral("   "));
    runTask(photos->importFromField(&field));
    // A blank field ends before anything starts: no request, no progress and no message.
    EXPECT_EQ(dropboxRequests, 0);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(snackText().isEmpty());

    // The scripted reply takes the place of the next answer of the function, here the listing. 204
    // means that the backend took the script.
    ASSERT_EQ(photo_fixture::scriptDropboxReply("{\"items\":[]}", 200), 204);
    field.setText(kLink);
    runTask(photos->importFromField(&field));
    EXPECT_EQ(snackText(), "Nem találtam képet a linken.");
    // The field is emptied only after a successful import, so the link stays here for correction.
    EXPECT_EQ(field.text(), kLink);
    EXPECT_EQ(changes, 0);
}

TEST_F(PhotoUploadTest, AFailingSecondBatchKeepsTheFirstBatch) {
    const Location loc = locationWith({});
    auto photos = photosOf(loc);
    bool scripted = false;
    // The failure can be scripted only once the first batch is in, since a reply set earlier would
    // be used up by the listing or by that batch. The progress reaching 8 marks the moment between
    // the two batches.
    QObject::connect(photos.get(), &LocationPhotos::importingChanged, &context,
                     [&, p = photos.get()](bool on) {
                         if (!on || !p->progress()) return;
                         p->progress()->listen(&context, [&, p] {
                             // The flag keeps a later step that also reports 8 from scripting a
                             // second failure.
                             if (!scripted && p->progress() && p->progress()->value().done == 8) {
                                 scripted = true;
                                 EXPECT_EQ(photo_fixture::scriptDropboxReply(
                                               "{\"error\":\"tárhely megtelt\"}", 500),
                                           204);
                             }
                         });
                     });
    QLineEdit field(&window);
    field.setText(kLink);
    runTask(photos->importFromField(&field));
    // Without this the test could go on when the listener never ran and no failure was set up.
    ASSERT_TRUE(scripted);
    EXPECT_TRUE(snackText().startsWith("Mentés sikertelen: ")) << snackText().toStdString();
    EXPECT_EQ(storedPhotos(loc.id).size(), 8);
    EXPECT_EQ(photos->gallery().size(), 8);
    EXPECT_EQ(field.text(), kLink);  // kept for another try
    EXPECT_EQ(changes, 1);
}

// The photos object goes while an upload or an import waits on the network: the operation ends
// without touching it (its memory is overwritten here, so any use of a member would crash), and
// what was already fetched is still added to the location.
TEST_F(PhotoUploadTest, AnOperationWhoseObjectWentTouchesNothingOfIt) {
    // One kind of operation: how it is started, when it counts as waiting on the network, and how
    // many photos the location must hold in the end.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(LocationPhotos &)> start;
        std::function<bool()> waiting;
        int added;
    };
    const QStringList files = pngFiles(2);
    const QList<Case> cases = {
        {"upload", [&](LocationPhotos &p) { return p.uploadFiles(files); },
         [&] { return uploadRequests >= 1; }, 2},
        {"import", [](LocationPhotos &p) { return p.importDropbox(kLink); },
         [&] { return dropboxRequests >= 1; }, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The waiting conditions ask for at least one request, so a count left from the case
        // before would satisfy them at once.
        uploadRequests = dropboxRequests = 0;
        const Location loc = locationWith({});
        // The object is built in a local buffer because that memory may still be written to after
        // the destructor has run, which freed heap memory may not.
        alignas(LocationPhotos) unsigned char storage[sizeof(LocationPhotos)];
        auto *photos = new (storage) LocationPhotos(&window, loc, [] {}, client.get());
        // The window must never delete an object that was not allocated with new.
        photos->setParent(nullptr);
        QCoro::Task<> task = c.start(*photos);
        // One reply has finished and more work remains: the second file of the upload, or the
        // batches after the listing. The object is destroyed at that point.
        ASSERT_TRUE(spinUntil(c.waiting));
        photos->~LocationPhotos();
        std::memset(storage, 0xA5, sizeof storage);
        runTask(std::move(task));
        // The whole operation is carried through without its object: both files and all 20 photos
        // of the folder end up in the row.
        EXPECT_EQ(storedPhotos(loc.id).size(), c.added);
    }
}

TEST_F(PhotoUploadTest, LinksOutsideTheProviderAndUnlistedPathsAreRefused) {
    const Location loc = locationWith({});
    auto photos = photosOf(loc);
    // Each link keeps the folder path of kLink and changes the scheme or the host: a loopback
    // address, plain http, a private address, a host that merely begins with the provider's name,
    // and localhost.
    for (const QString &link :
         {QStringLiteral("https://127.0.0.1/scl/fo/forgatas/abc"),
          QStringLiteral("http://www.dropbox.com/scl/fo/forgatas/abc"),
          QStringLiteral("https://10.0.0.7/scl/fo/forgatas/abc"),
          QStringLiteral("https://www.dropbox.com.evil.example/scl/fo/forgatas/abc"),
          QStringLiteral("https://localhost/scl/fo/forgatas/abc")}) {
        runTask(photos->importDropbox(link));
        EXPECT_TRUE(snackText().startsWith("Mentés sikertelen: ")) << link.toStdString();
    }
    // A listing that names a path its folder does not hold: nothing is fetched for it.
    ASSERT_EQ(photo_fixture::scriptDropboxReply(
                  "{\"items\":[{\"id\":\"id:forgatas-1\",\"path\":\"../x.jpg\"},"
                  "{\"id\":\"id:forgatas-2\",\"path\":\"/../../etc/passwd\"}]}",
                  200),
              204);
    // The count is taken as a difference, so it does not depend on what the refused links above
    // did. The 2 are the listing and a single batch, which holds both paths.
    const int before = dropboxRequests;
    runTask(photos->importDropbox(kLink));
    EXPECT_EQ(dropboxRequests - before, 2);
    EXPECT_EQ(snackText(), "0 kép hozzáadva.") << snackText().toStdString();
    EXPECT_TRUE(storedPhotos(loc.id).isEmpty());
    EXPECT_EQ(changes, 0);
}

TEST_F(PhotoUploadTest, WhileAnOperationRunsBothButtonsAreOffAndTheProgressCannotBeDismissed) {
    auto photos = photosOf(locationWith({}));
    QLineEdit field(&window);
    field.setText(kLink);
    QPushButton importButton(QStringLiteral("Beolvasás"), &window);
    QPushButton uploadButton(QStringLiteral("Feltöltés a gépről"), &window);
    photos->bindAddButtons(&field, &importButton, &uploadButton);
    EXPECT_TRUE(importButton.isEnabled());
    // An ASSERT inside the lambda leaves only the lambda, so this flag shows that it ran and got
    // to its last line.
    bool checked = false;
    QObject::connect(photos.get(), &LocationPhotos::importingChanged, &context, [&](bool on) {
        if (!on) return;
        // The dialog has to exist, and both buttons have to be off, by the time
        // importingChanged(true) is sent.
        auto *pd = window.findChild<DropboxProgressDialog *>();
        ASSERT_TRUE(pd);
        EXPECT_FALSE(importButton.isEnabled());
        EXPECT_FALSE(uploadButton.isEnabled());
        // Three ways of dismissing a dialog are tried in turn: reject(), the Escape key and
        // close(). It must still be visible after all of them.
        pd->reject();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(pd, &escape);
        pd->close();
        EXPECT_TRUE(pd->isVisible());
        checked = true;
    });
    // The import runs within the click up to its first wait, so importing() is already true on the
    // next line.
    QTest::mouseClick(&importButton, Qt::LeftButton);
    // A second press while it runs starts nothing.
    ASSERT_TRUE(photos->importing());
    // click() on a disabled button does nothing. For the upload button the absence of a file
    // dialog shows it, for the import button the final count of 4 requests, which is one import
    // and not two.
    importButton.click();
    uploadButton.click();
    EXPECT_FALSE(window.findChild<QFileDialog *>());
    ASSERT_TRUE(spinUntil([&] { return !photos->importing(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(checked);
    EXPECT_EQ(dropboxRequests, 4);
    EXPECT_TRUE(importButton.isEnabled());
    EXPECT_TRUE(uploadButton.isEnabled());
    EXPECT_TRUE(field.text().isEmpty());
    // The dialog is looked up anew on each try because it may be hidden or already deleted, and a
    // kept pointer could dangle.
    EXPECT_TRUE(spinUntil([&] {
        auto *pd = window.findChild<DropboxProgressDialog *>();
        return !pd || !pd->isVisible();
    }));
}

// The detail dialog with the progress dialog drawn where it stands over it, as one picture.
static void saveOver(QWidget *under, QWidget *over, const QString &name) {
    QPixmap shot = under->grab();
    // Both positions are in the same coordinates, so their difference is the place within the
    // picture: a dialog at (300, 200) over one at (100, 50) is drawn at (200, 150). The temporary
    // painter ends with this statement, so the pixmap is free for the label below.
    QPainter(&shot).drawPixmap(over->geometry().topLeft() - under->geometry().topLeft(),
                               over->grab());
    QLabel view;
    view.setPixmap(shot);
    view.resize(shot.size());
    testing_support::savePng(&view, name);
}

TEST_F(PhotoUploadTest, ProgressDialogDeterminateAndIndeterminatePng) {
    Location location;
    location.id = makeLocation(QStringLiteral("Kúria"));
    location.nev = QStringLiteral("Kúria");
    auto service = std::make_shared<LocationService>(*client);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Over the detail dialog it is opened from, as the photo controls open it.
        LocationDetailDialog detail(location, {}, [] {}, false, &window,
                                    LocationDetailDialog::Services{service, {}});
        detail.show();
        // Declared before the dialog that shows it, so it is destroyed after it.
        Observable<PhotoProgress> progress(
            PhotoProgress{0, QStringLiteral("Kapcsolódás és képek listázása…"), 0});
        DropboxProgressDialog pd(progress, QStringLiteral("Dropbox import"), QIcon(), &detail);
        pd.show();
        QApplication::processEvents();
        // It stands over the detail dialog, within its frame.
        EXPECT_TRUE(detail.geometry().contains(pd.geometry()));
        EXPECT_EQ(pd.parentWidget(), &detail);
        EXPECT_EQ(pd.counterLabel()->text(), "…");
        // A maximum of 0, equal to the minimum, makes a QProgressBar show a busy indicator without
        // a percentage.
        EXPECT_EQ(pd.bar()->maximum(), 0);
        saveOver(&detail, &pd, dark ? "photos_progress_listing_dark" : "photos_progress_listing_light");
        // No events are processed between this and the checks, so the dialog must update its
        // labels and bar within set().
        progress.set({8, QStringLiteral("Képek beolvasása…"), 20});
        EXPECT_EQ(pd.counterLabel()->text(), "8 / 20");
        EXPECT_EQ(pd.bar()->maximum(), 20);
        EXPECT_EQ(pd.bar()->value(), 8);
        EXPECT_EQ(pd.stepLabel()->text(), "Képek beolvasása…");
        saveOver(&detail, &pd, dark ? "photos_progress_batches_dark" : "photos_progress_batches_light");
        // The dialog refuses to be dismissed in the ordinary ways, so it is ended through
        // finish().
        pd.finish();
    }
    // The loop ends with the dark theme, which is set back for whatever runs next.
    Kvo::apply(ThemeMode::Light);
}
