// A kept file of the photo side that cannot be read is renamed aside and said so in the log,
// never loaded as empty and then overwritten; an upload acknowledged is on the disk.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/pool/pool_export_template.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::runTask;

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

}  // namespace

TEST(DamagedKeptFiles, RenamedAsideAndReported) {
    // The first entry is whole and the second breaks off after its key, so the text as a whole is
    // not valid JSON. A loader must not take the one good entry and go on as if the file were
    // fine.
    const QByteArray damaged = R"([{"l":5,"p":"/x/a.jpg","e":"jpg"},{"l":)";
    struct Case {
        const char *name;
        QString path;
        QString pattern;
        QString logPrefix;
        // Loads the damaged file and then gives the store a chance to save, since it is the save
        // that would destroy the old content if it had not been moved away.
        std::function<void()> loadAndSave;
    } cases[] = {
        {"upload queue", UploadQueue::filePath(), "upload_queue.unreadable-*.json", "[upload] ",
         [] {
             UploadQueue queue;
             runTask(queue.load());
             runTask(queue.enqueue({PendingUpload(-7, "/x/b.jpg", "jpg")}));
             queue.flush();
         }},
        {"image index", LocalImageStore::indexFilePath(), "local_images_index.unreadable-*.json",
         "[images] ",
         [] {
             // The two calls after the load change the index, so that there is something to write
             // before the flush.
             LocalImageStore store;
             runTask(store.load());
             runTask(store.remapLocation(1, 2));
             runTask(store.takePaths(3, {"/x/c.jpg"}, 4));
             store.flush();
         }},
        {"sent photos", LocalImageStore::sentFilePath(), "local_images_sent.unreadable-*.json",
         "[images] ",
         [] {
             // Nothing is changed here, yet the last check of the loop wants readable JSON at the
             // path, so the load and the flush alone have to leave a new file.
             LocalImageStore store;
             runTask(store.load());
             store.flush();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.path, damaged);
        // A new capture for each case, so a line logged for an earlier file cannot satisfy this
        // one.
        LogCapture log;
        c.loadAndSave();
        const QStringList aside =
            QDir(AppPaths::appSupportDir()).entryList({c.pattern}, QDir::Files);
        // Has to stop the test on failure, because first() below needs an element. Each case has
        // its own pattern, so files set aside by the others are not counted.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(QDir(AppPaths::appSupportDir()).filePath(aside.first())), damaged);
        EXPECT_FALSE(log.lines.filter(c.logPrefix + "unreadable file").isEmpty())
            << log.lines.join('\n').toStdString();
        // The store went on with a file of its own.
        EXPECT_TRUE(QJsonDocument::fromJson(readFile(c.path)).isArray() ||
                    QJsonDocument::fromJson(readFile(c.path)).isObject());
    }
}

TEST(DamagedKeptFiles, AcknowledgedUploadIsOnTheDisk) {
    UploadQueue queue;
    runTask(queue.load());
    runTask(queue.enqueue({PendingUpload(-7, "/x/b.jpg", "jpg")}));
    // No flush: the enqueue returned only once the file held the entry.
    const QJsonArray entries = QJsonDocument::fromJson(readFile(UploadQueue::filePath())).array();
    // The queue is still alive at this point, so the entry cannot have been written by its
    // destructor.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]["p"].toString(), "/x/b.jpg");
}

// The export template, the settings file and the kept session, each damaged four ways and read
// again: the damaged file is kept aside as it was (the next save would write over it) and the
// log says why.
TEST(DamagedKeptFiles, TemplateSettingsAndSessionAreKeptAside) {
    using Damage = std::function<QByteArray(const QByteArray &, char)>;
    // Each damage takes the good bytes and the file's separator. Cutting the 23 bytes of the
    // settings file leaves 11, ending in "lang=e", which still looks like an INI file and must be
    // noticed all the same.
    const QList<QPair<const char *, Damage>> damages{
        {"cut short", [](const QByteArray &b, char) { return b.left(b.size() / 2); }},
        {"garbage",
         [](const QByteArray &b, char) {
             QByteArray out = b;
             // The length is given because the bytes contain a zero, where a plain C string would
             // end. Eight bytes replace eight, so a file long enough keeps its size.
             out.replace(out.size() / 3, 8, QByteArray("\xff\x00\xfe]]\x01\x80\x7f", 8));
             return out;
         }},
        {"emptied", [](const QByteArray &, char) { return QByteArray(); }},
        // The first separator of a key and its value changed.
        {"one changed byte",
         [](const QByteArray &b, char separator) {
             // In the settings file "lang=en" becomes "lang#en", in the session the colon after
             // "access_token" changes. The separator must occur in the file, or indexOf gives -1.
             QByteArray out = b;
             out[out.indexOf(separator)] = '#';
             return out;
         }},
    };
    struct File {
        const char *name;
        char separator;
        QString logPrefix;
        std::function<QString()> write;       // writes a good file, returns its path
        std::function<bool()> readBack;       // reads it as the program does
    };
    // The session's file name further down contains the first part of this host and the port, so
    // the two have to be changed together.
    const QString sessionBase = QStringLiteral("http://127.0.0.1:9");
    auto sessionClient = [&] {
        backend::ClientOptions options;
        // Read at each call, not once, because the loop below moves the home folder between
        // rounds.
        options.storageFolder = AppPaths::appSupportDir();
        // With the keychain off the session is kept in the file that the test damages.
        options.useKeychain = false;
        options.autoRefresh = false;
        return std::make_unique<backend::BackendClient>(sessionBase, QStringLiteral("anon"),
                                                        options);
    };
    const File files[] = {
        {"export template", ':', "[export] ",
         [] {
             PoolExportTemplate t;
             t.fejlecHex = QStringLiteral("FF123456");
             t.logoB64 = QStringLiteral("iVBORw0KGgo=");
             // Saved by the program's own code, so the damage is done to a file in its real form.
             runTask(t.save());
             return PoolExportTemplate::fajl();
         },
         [] { return runTask(PoolExportTemplate::load()).fejlecHex == "FF123456"; }},
        {"settings", '=', "[prefs] ",
         [] {
             // As QSettings writes it; the program reads it first after the damage, as at a start.
             const QString path = QDir(AppPaths::configDir()).filePath("settings.ini");
             writeFile(path, "[ui]\nlang=en\nscale=125\n");
             return path;
         },
         [] { return AppPaths::settings()->value(QStringLiteral("ui/scale")).toInt() == 125; }},
        {"session", ':', "[auth] ",
         [] {
             // One day ahead (86400 seconds), so that the undamaged session is still valid when it
             // is read back.
             const qint64 later = QDateTime::currentSecsSinceEpoch() + 86400;
             const QString path =
                 QDir(AppPaths::appSupportDir()).filePath("sb-127-9-auth-token.secret");
             writeFile(path, QStringLiteral(R"({"access_token":"a.b.c","refresh_token":"r",)"
                                            R"("token_type":"bearer","expires_in":86400,)"
                                            R"("expires_at":%1,"user":{"id":"u1","email":"e"}})")
                                 .arg(later)
                                 .toUtf8());
             return path;
         },
         [&] {
             auto client = sessionClient();
             runTask(client->initialize());
             return client->auth().isSignedIn();
         }},
    };
    for (const File &file : files) {
        for (const auto &[kind, damage] : damages) {
            SCOPED_TRACE(std::string(file.name) + ", " + kind);
            {
                // A trial run in a folder of its own: if the good file could not be read, a failed
                // read after the damage would prove nothing. The folder is removed at the end of
                // the block.
                QTemporaryDir good;
                qputenv("KESTROVA_HOME", good.path().toUtf8());
                file.write();
                ASSERT_TRUE(file.readBack()) << "the good file is read";
            }
            // A second, empty home, so that the damaged file is the first one read there and
            // nothing from the trial run is found beside it.
            QTemporaryDir home;
            qputenv("KESTROVA_HOME", home.path().toUtf8());
            const QString path = file.write();
            const QByteArray damaged = damage(readFile(path), file.separator);
            writeFile(path, damaged);
            LogCapture log;
            // The result is ignored: what counts is the file set aside and the log line.
            file.readBack();
            const QFileInfo info(path);
            // Turns true only for a file that is really there with the same bytes. That matters
            // for the emptied case, where the expected content is empty too.
            bool keptAsItWas = false;
            for (const QString &name : info.dir().entryList(
                     {info.completeBaseName() + ".unreadable-*"}, QDir::Files))
                keptAsItWas = keptAsItWas || readFile(info.dir().filePath(name)) == damaged;
            EXPECT_TRUE(keptAsItWas);
            EXPECT_FALSE(log.lines.filter(file.logPrefix).isEmpty())
                << log.lines.join('\n').toStdString();
        }
    }
}
