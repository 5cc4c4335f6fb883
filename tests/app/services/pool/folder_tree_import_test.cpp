// The import of a local tree of photo folders into the pool, against the local backend and
// real files: the walk of fixture trees (links left alone), the catalogue and its follow-up
// procedures, folder mirroring and filing, the size limit and the progress text, and a whole
// run without a connection that the sync queue and the upload queue finish later.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/backend_fixture.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/catalog_service.h"
#include "services/pool/folder_tree_import.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/sync_replay.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// The one shared instance: a test that stops it changes what later tests meet, so the fixture
// starts it again both before and after a test.
LocalBackend &lb() { return LocalBackend::shared(); }

// The seed picks the hue, kept below 360 by the remainder: seed 1 gives 37, seed 10 gives 370 %
// 360 = 10. Photos with neighbouring seeds therefore differ in content and not just in name.
QByteArray pngBytes(int seed) {
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((seed * 37) % 360, 200, 200));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// A temporary folder tree of photos.
struct Tree {
    // Deletes the folder with its contents when the Tree goes out of scope, so paths handed out by
    // the methods below are valid only as long as the Tree lives.
    QTemporaryDir dir;
    int n = 0;
    QString path(const QString &rel = {}) const { return rel.isEmpty() ? dir.path() : dir.filePath(rel); }
    // Writes PNG data whatever the extension says, and raises the counter first, so the first
    // photo has seed 1. That lets the walk test show that the file name decides what counts as a
    // photo.
    QString photo(const QString &rel) { return file(rel, pngBytes(++n)); }
    // Creates the missing parent folders first, since opening a file for writing does not make
    // them. The file is closed when the function returns, so its bytes are on disk before a caller
    // opens it again.
    QString file(const QString &rel, const QByteArray &bytes) {
        const QString full = dir.filePath(rel);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return full;
    }
    // Creates an empty file and then stretches it to the wanted length, without holding that many
    // bytes in memory. The result has the right size but no image content, which is enough for
    // checks on size.
    QString sized(const QString &rel, qint64 size) {
        const QString full = file(rel, QByteArray());
        QFile f(full);
        f.open(QIODevice::ReadWrite);
        f.resize(size);
        return full;
    }
};

// Flattens the preview into comparable lines: two spaces per level, a plus sign for a folder, the
// name and the count. A location "Kert" at depth 1 with one photo becomes "  Kert 1", a top folder
// "+Dél 0".
QStringList rowsText(const FolderImportPlan &plan) {
    QStringList out;
    for (const FolderPreviewRow &r : plan.rows)
        out << QStringLiteral("%1%2%3 %4")
                   .arg(QString(r.depth * 2, QLatin1Char(' ')), r.folder ? "+" : "", r.name)
                   .arg(r.count);
    return out;
}

struct ImportTest : testing::Test {
    void SetUp() override {
        lb().start();
        user = makeUser(QStringLiteral("folderimp"));
        client = signIn(user);
        queue = std::make_unique<SyncQueue>();
        queue->setRetryInterval(200);
        // The queue has its client before the location service is built on top of it.
        queue->setClient(client.get());
        locations = std::make_unique<LocationService>(*client, queue.get());
        catalog = std::make_unique<CatalogService>(*client);
        store = std::make_unique<LocalImageStore>();
        // A signed-out client: entries are queued but nothing is sent.
        idle = backend_test::makeClient();
        // Because nothing leaves this queue, a test can count its entries after an import and find
        // them all still there.
        uploads = std::make_unique<UploadQueue>(idle.get(), store.get());
    }
    // Both queues go before the backend is started, so neither is still around when a backend that
    // a test left stopped comes up again.
    void TearDown() override {
        uploads.reset();
        queue.reset();
        lb().start();
    }
    // Initialises the client before signing in and waits for both steps, so the caller gets a
    // client that already has its session.
    static std::unique_ptr<backend::BackendClient> signIn(const TestUser &u) {
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        auto c = backend_test::makeClient(options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(u.email, u.password));
        return c;
    }
    // Inserts straight into the table, past the location service and its sync queue. An empty code
    // name is stored as null, so leaving out the second argument makes a location without a code.
    qint64 addLocation(const QString &nev, const QString &kodnev = {}) {
        return lb().sqlValue("insert into public.locations (team_id, nev, kodnev) values ($1, $2, "
                             "nullif($3, '')) returning id",
                             {user.team, nev, kodnev})
            .toLongLong();
    }
    // Works on the fixture's own services, which is why a test can look into the store and the
    // upload queue after a run.
    FolderTreeImport importer() { return FolderTreeImport(*locations, *catalog, *store, *uploads); }
    // Results come back as text, so counts are compared with strings such as "3", and a null
    // column has to be made visible with coalesce in the query.
    QString value(const QString &sql, const QList<QVariant> &params = {}) {
        return lb().sqlValue(sql, params);
    }

    TestUser user;
    // Declared ahead of the services that are built on them: members are destroyed in reverse
    // order, so the clients outlive those services.
    std::unique_ptr<backend::BackendClient> client, idle;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> locations;
    std::unique_ptr<CatalogService> catalog;
    std::unique_ptr<LocalImageStore> store;
    std::unique_ptr<UploadQueue> uploads;
};

}  // namespace

// Needs no backend: real files are scanned and the plan is checked in its two forms, the preview
// rows and the entries to import. A folder with both photos and subfolders shows up twice, as a
// folder row with 0 and as an indented location row for its own photos.
TEST(FolderTreeWalk, FixtureTrees) {
    // Stands apart from the fixture trees and serves as the target of the links further down; it
    // has to last until the final walk.
    QTemporaryDir outside;
    {
        QFile f(QDir(outside.path()).filePath("kint.jpg"));
        f.open(QIODevice::WriteOnly);
        f.write(pngBytes(1));
    }
    struct Case {
        const char *name;
        QStringList photos;
        QStringList rows;
        QStringList paths;  // each entry's name after its path
    };
    // What the cases pin down: photos lying directly in the chosen folder give no entry; x.txt is
    // ignored although it holds PNG data; ".JPG" counts like ".jpg"; names starting with a dot are
    // left out, folder or file; and Dél comes before Észak although it was created later.
    const QList<Case> cases{
        {"photos only in the chosen folder", {"a.jpg", "b.png"}, {}, {}},
        {"a folder with photos and subfolders",
         {"Budapest/a.jpg", "Budapest/Gellért/b.jpg", "Budapest/Gellért/c.webp", "Budapest/x.txt"},
         {"+Budapest 0", "  Budapest 1", "  Gellért 2"},
         {"/Budapest", "Budapest/Gellért"}},
        {"same names in two branches",
         {"Észak/Kert/a.jpg", "Dél/Kert/b.JPG", "Dél/.rejtett/c.jpg", "Dél/.d.jpg"},
         {"+Dél 0", "  Kert 1", "+Észak 0", "  Kert 1"},
         {"Dél/Kert", "Észak/Kert"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        for (const QString &p : c.photos) tree.photo(p);
        const FolderImportPlan plan =
            FolderTreeImport::walk(FolderImportService::scanTreeNow(tree.path()), {});
        EXPECT_EQ(rowsText(plan), c.rows);
        QStringList paths;
        // An entry's path holds the folders above it without its own name. Gellért gives
        // "Budapest/Gellért", while the entry for Budapest's own photos has an empty path and
        // gives "/Budapest".
        for (const FolderImportEntry &e : plan.entries)
            paths << e.path.join('/') + '/' + e.name;
        EXPECT_EQ(paths, c.paths);
    }

    // Links are never followed: neither a linked folder nor a linked photo leaves the tree.
    Tree tree;
    tree.photo("Helyek/Malom/1.jpg");
    // The first argument is the target, the second the link. This overload throws on failure, so a
    // system that cannot make links fails the test instead of passing it without links.
    std::filesystem::create_directory_symlink(outside.path().toStdString(),
                                              tree.path("Helyek/Kint").toStdString());
    std::filesystem::create_directory_symlink(outside.path().toStdString(),
                                              tree.path("Kifele").toStdString());
    std::filesystem::create_symlink(QDir(outside.path()).filePath("kint.jpg").toStdString(),
                                    tree.path("Helyek/Malom/2.jpg").toStdString());
    const FolderImportPlan plan =
        FolderTreeImport::walk(FolderImportService::scanTreeNow(tree.path()), {});
    // A followed link would show here as an extra row for Kint or Kifele, or as a count of 2 for
    // Malom.
    EXPECT_EQ(rowsText(plan), (QStringList{"+Helyek 0", "  Malom 1"}));
    ASSERT_EQ(plan.entries.size(), 1);
    EXPECT_EQ(plan.entries[0].files, (QStringList{tree.path("Helyek/Malom/1.jpg")}));
}

// Parses fixed replies without a backend. Names and codes are separate maps under the key that was
// asked for, so a place can have a name and no code.
TEST(CatalogReplies, OnlyObjectsCount) {
    struct Case {
        const char *name;
        QJsonValue reply;
        QHash<QString, QString> names, codes;
    };
    // The last case walks through the entry rules: name and code are trimmed, a blank name falls
    // back to the key ("Névtelen"), a numeric code becomes text ("42"), a missing code leaves no
    // entry in the codes, and a value that is not an object is dropped from both maps.
    const QList<Case> cases{
        {"a list", QJsonArray{QJsonObject{{"nev", "x"}}}, {}, {}},
        {"a text", QJsonValue("Egri vár"), {}, {}},
        {"hits",
         QJsonObject{{"Eger", QJsonObject{{"nev", " Egri vár "}, {"kod", " EGRIVAR "}}},
                     {"Holloko", QJsonObject{{"nev", "Hollókő ófalu"}}},
                     {"Névtelen", QJsonObject{{"nev", "  "}, {"kod", 42}}},
                     {"Rossz", QJsonValue("nem objektum")}},
         {{"Eger", "Egri vár"}, {"Holloko", "Hollókő ófalu"}, {"Névtelen", "Névtelen"}},
         {{"Eger", "EGRIVAR"}, {"Névtelen", "42"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogEntries e = CatalogService::read(c.reply);
        EXPECT_EQ(e.names, c.names);
        EXPECT_EQ(e.codes, c.codes);
    }
}

TEST_F(ImportTest, CatalogueLookupAndFollowUp) {
    const CatalogEntries hits = runTask(
        catalog->lookup({"Egri vár", "hollókő ófalu", "Ismeretlen hely", "Eg"}));
    // Hits are keyed by the name as it was asked and carry the catalogue's spelling, so case does
    // not matter. "Eg" is merely the beginning of a name and finds nothing.
    EXPECT_EQ(hits.names, (QHash<QString, QString>{{"Egri vár", "Egri vár"},
                                                   {"hollókő ófalu", "Hollókő ófalu"}}));
    // Hollókő ófalu is a hit without a code, so it is missing here rather than present with an
    // empty text.
    EXPECT_EQ(hits.codes, (QHash<QString, QString>{{"Egri vár", "EGRIVAR"}}));

    // Two catalogue places of the team, one with an owner already written down.
    const qint64 eger = addLocation("Egri vár", "EGRIVAR");
    const qint64 malom = addLocation("Régi malom");
    lb().sql("update public.locations set tulajdonos_nev = 'Saját Béla' where id = $1", {malom});
    // Not a catalogue place: it keeps the counts below at 2 although the team has three locations.
    addLocation("Saját kert");
    TestUser other = makeUser(QStringLiteral("folderimp-other"));
    // The same name in another team, to show that the follow-up stays within the team it was
    // called for.
    const qint64 theirs =
        lb().sqlValue("insert into public.locations (team_id, nev) values ($1, 'Egri vár') "
                      "returning id",
                      {other.team})
            .toLongLong();

    const CatalogFollowUp first = runTask(catalog->followUp(user.team));
    // The mill counts too: its owner's name was already there, but its contact was blank and got
    // filled.
    EXPECT_EQ(first.contacts, 2);
    EXPECT_EQ(first.assigned, 2);
    // Joining with || yields null if either column is null, so this one comparison proves that
    // both were filled.
    EXPECT_EQ(value("select tulajdonos_nev || ' / ' || pontos_cim from public.locations where id = $1", {eger}),
              "Dobó István Vármúzeum / Eger, Vár 1.");
    // Only blank columns are filled.
    EXPECT_EQ(value("select tulajdonos_nev || ' / ' || tulajdonos_kontakt from public.locations where id = $1", {malom}),
              "Saját Béla / +36 30 111 2233");
    EXPECT_EQ(value("select coalesce(tulajdonos_nev, '-') from public.locations where id = $1", {theirs}), "-");

    // Nothing new the second time.
    const CatalogFollowUp second = runTask(catalog->followUp(user.team));
    EXPECT_EQ(second.contacts, 0);
    EXPECT_EQ(second.assigned, 0);

    // Another team's id is refused by both procedures.
    EXPECT_THROW(runTask(client->rpc("backfill_private", QJsonObject{{"p_team", other.team}}).value()),
                 backend::QueryError);
    EXPECT_THROW(runTask(client->rpc("register_manual_purchase", QJsonObject{{"p_team", other.team}}).value()),
                 backend::QueryError);
    // The service turns the refusal into a count of zero, whereas the direct calls above throw.
    EXPECT_EQ(runTask(catalog->followUp(other.team)).contacts, 0);
    EXPECT_EQ(value("select coalesce(tulajdonos_nev, '-') from public.locations where id = $1", {theirs}), "-");
    // The refused calls must leave no trace on the purchase side either, not just on the location.
    EXPECT_EQ(value("select count(*) from private.catalog_purchases where team_id = $1", {other.team}), "0");
    // The catalogue itself cannot be read.
    EXPECT_THROW(runTask(client->from("location_catalog").select("*").rows()), backend::QueryError);

    {
        // With the backend stopped, lookup and follow-up return empty results instead of throwing.
        // An import without a connection depends on this, since it goes through the same two
        // calls.
        testing_support::LocalBackend::shared().stop();
        EXPECT_TRUE(runTask(catalog->lookup({"Egri vár"})).names.isEmpty());
        EXPECT_EQ(runTask(catalog->followUp(user.team)).contacts, 0);
        lb().start();
    }
}

TEST_F(ImportTest, MirrorsFoldersFilesMatchesAndNamesFromTheCatalogue) {
    // The one location that exists before the first run; it has no folder yet, so the import has
    // to file it as well as match it.
    const qint64 gellert = addLocation("Gellért fürdő", "GELLERT");
    Tree tree;
    tree.photo("Budapest/a.jpg");
    tree.photo("Budapest/Gellért fürdő/b.jpg");
    tree.photo("Vidék/Heves/Egri vár/c.jpg");
    tree.photo("Vidék/Heves/Hollókő ófalu/d.jpg");
    tree.photo("Vidék/Heves/Ismeretlen tanya/e.jpg");
    FolderTreeImport import = importer();

    // The same tree is imported twice, so the second round shows what a repeated import reuses and
    // what it adds again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const FolderImportPlan plan = runTask(import.plan(tree.path(), user.team));
        ASSERT_EQ(plan.entries.size(), 5);
        // The second time every folder finds the location the first run made of it.
        EXPECT_EQ(plan.matched(), round == 1 ? 1 : 5);
        // Only folders without a matching location are looked up; in the second round all five are
        // matched.
        const CatalogEntries entries = runTask(catalog->lookup(plan.unmatchedNames()));
        Observable<QString> progress;
        const FolderImportTotals totals = runTask(import.run(plan, entries, user.team, &progress));
        EXPECT_EQ(totals.entries, 5);
        // First round: five entries less the one matched location makes four new ones.
        EXPECT_EQ(totals.created, round == 1 ? 4 : 0);
        // Photos are copied again on a repeated run; only locations and folders are reused.
        EXPECT_EQ(totals.copied, 5);
        EXPECT_EQ(totals.skipped, 0);
        // The first run mirrors the tree (Budapest, Vidék and Vidék/Heves); the second finds
        // those folders and makes none.
        EXPECT_EQ(value("select count(*) from public.folders where team_id = $1", {user.team}), "3");
    }
    // Shows the folder with at most one parent, as in "Vidék/Heves"; ancestors further up would
    // not appear. A location without a folder gives no row.
    const auto folderOf = [&](qint64 id) {
        return value("select coalesce(p.nev || '/', '') || f.nev from public.locations l "
                     "join public.folders f on f.id = l.folder_id "
                     "left join public.folders p on p.id = f.parent_id where l.id = $1",
                     {id});
    };
    EXPECT_EQ(folderOf(gellert), "Budapest");
    // Returns the code name and the folder id of the newest location with that name, separated by
    // a bar; nothing after the bar means it is not filed.
    const auto created = [&](const QString &nev) {
        return value("select kodnev || '|' || coalesce(folder_id::text, '') from public.locations "
                     "where team_id = $1 and nev = $2 order by id desc limit 1",
                     {user.team, nev});
    };
    EXPECT_EQ(created("Egri vár").section('|', 0, 0), "EGRIVAR");
    // A hit without a code takes the folder's name as its code name.
    EXPECT_EQ(created("Hollókő ófalu").section('|', 0, 0), "Hollókő ófalu");
    EXPECT_EQ(created("Ismeretlen tanya").section('|', 0, 0), "Ismeretlen tanya");
    // Budapest's own photos sit directly in the chosen folder: no folder.
    EXPECT_EQ(created("Budapest").section('|', 1), "");
    const qint64 eger = value("select id from public.locations where team_id = $1 and nev = 'Egri vár' "
                              "order by id desc limit 1", {user.team}).toLongLong();
    EXPECT_EQ(folderOf(eger), "Vidék/Heves");
    // One photo from each round.
    EXPECT_EQ(store->pathsFor(gellert).size(), 2);
    // Five photos in two rounds, all still waiting because this queue's client is signed out.
    EXPECT_EQ(uploads->entries().size(), 10);
}

// With a project open, a folder is matched only to that project's locations (or those of no
// project), never to another project's location of the same name.
TEST_F(ImportTest, MatchesOnlyTheOpenProjectsLocations) {
    const QString open = lb().createProject(user.team, QStringLiteral("Nyitott"));
    const QString other = lb().createProject(user.team, QStringLiteral("Másik"));
    // A null project stands for a location that belongs to no project.
    const auto inProject = [&](const QString &nev, const QVariant &project) {
        return lb().sqlValue("insert into public.locations (team_id, nev, project_id) values ($1, "
                             "$2, $3) returning id",
                             {user.team, nev, project})
            .toLongLong();
    };
    const qint64 mine = inProject(QStringLiteral("Egri vár"), open);
    const qint64 shared = inProject(QStringLiteral("Régi malom"), QVariant());
    inProject(QStringLiteral("Gellért fürdő"), other);
    // Has to be set before the plan is made. The id is captured by copy because the location
    // service belongs to the fixture and outlives this test's local variables.
    locations->setProjectSource([open] { return std::optional<QString>(open); });
    Tree tree;
    tree.photo("Egri vár/a.jpg");
    tree.photo("Régi malom/b.jpg");
    tree.photo("Gellért fürdő/c.jpg");
    FolderTreeImport import = importer();
    const FolderImportPlan plan = runTask(import.plan(tree.path(), user.team));
    QHash<QString, qint64> matched;
    // An entry without a match is recorded as 0.
    for (const auto &e : plan.entries) matched.insert(e.name, e.match ? e.match->id : 0);
    EXPECT_EQ(matched.value("Egri vár"), mine);
    EXPECT_EQ(matched.value("Régi malom"), shared);
    EXPECT_EQ(matched.value("Gellért fürdő"), 0);
}

// A tree whose top folders are there already files into them: no second "Budapest". Names
// compare trimmed and exactly; a folder of that name elsewhere in the pool is another folder.
TEST_F(ImportTest, ATreeWhoseTopFoldersExistCreatesNone) {
    // Without a parent the folder is at the top level. The id is returned as text, ready to
    // compare with folder_id::text below.
    const auto folder = [&](const QString &nev, const QVariant &parent = {}) {
        return value("insert into public.folders (team_id, nev, tipus, parent_id) "
                     "values ($1, $2, 'sajat', $3) returning id",
                     {user.team, nev, parent});
    };
    const QString budapest = folder("Budapest");
    // Stored with spaces around it: the tree's "Vidék" must still find it.
    const QString videk = folder(" Vidék ");
    const QString regi = folder("Régi");
    folder("Belváros", regi);  // the same name at another level
    folder("budapest");        // other capitals: another name
    Tree tree;
    tree.photo("Budapest/Belváros/Kávéház/a.jpg");
    tree.photo("Budapest/Gellért/b.jpg");
    tree.photo("Vidék/Tanya/c.jpg");
    FolderTreeImport import = importer();
    const FolderImportPlan plan = runTask(import.plan(tree.path(), user.team));
    // Runs without catalogue hits and without a progress receiver; both are optional.
    runTask(import.run(plan, {}, user.team, nullptr));

    // Compares the stored name untrimmed, so " Vidék " and "Vidék" are counted apart. One and zero
    // together show that the old folder was reused as it stands and got no trimmed twin.
    const auto count = [&](const QString &nev) {
        return value("select count(*) from public.folders where team_id = $1 and nev = $2",
                     {user.team, nev});
    };
    EXPECT_EQ(count("Budapest"), "1");
    EXPECT_EQ(count(" Vidék "), "1");
    EXPECT_EQ(count("Vidék"), "0");
    // Below a reused folder the tree goes on: Belváros is made once, under Budapest.
    EXPECT_EQ(count("Belváros"), "2");
    EXPECT_EQ(value("select count(*) from public.folders where nev = 'Belváros' and parent_id = $1",
                    {budapest}),
              "1");
    const auto filedIn = [&](const QString &nev) {
        return value("select coalesce(folder_id::text, '-') from public.locations "
                     "where team_id = $1 and nev = $2",
                     {user.team, nev});
    };
    EXPECT_EQ(filedIn("Gellért"), budapest);
    EXPECT_EQ(filedIn("Tanya"), videk);
    // Five folders made by hand plus the new Belváros under Budapest. Kávéház, Gellért and Tanya
    // hold the photos and become locations, not folders.
    EXPECT_EQ(value("select count(*) from public.folders where team_id = $1", {user.team}), "6");
}

TEST_F(ImportTest, SizeLimitAndProgressEveryTenPhotos) {
    Tree tree;
    for (int i = 0; i < 12; ++i) tree.photo(QStringLiteral("Első/%1.jpg").arg(i, 2, 10, QChar('0')));
    // Exactly at the limit is still accepted; one byte more, as in the next file, is skipped. The
    // name sorts after 00 to 11, which makes it the last photo of its folder.
    tree.sized("Első/99-pont.jpg", FolderTreeImport::kMaxFileBytes);
    tree.sized("Második/00-tul-nagy.jpg", FolderTreeImport::kMaxFileBytes + 1);
    for (int i = 1; i < 10; ++i) tree.photo(QStringLiteral("Második/%1.png").arg(i, 2, 10, QChar('0')));
    FolderTreeImport import = importer();
    const FolderImportPlan plan = runTask(import.plan(tree.path(), user.team));
    // The plan counts the oversized file too: 12 + 1 in Első and 1 + 9 in Második make 23.
    ASSERT_EQ(plan.totalFiles(), 23);
    Observable<QString> progress;
    QStringList texts;
    QObject context;
    progress.listen(&context, [&] { texts << progress.value(); });
    const FolderImportTotals totals = runTask(import.run(plan, {}, user.team, &progress));
    EXPECT_EQ(totals.copied, 22);
    EXPECT_EQ(totals.skipped, 1);
    // One text at the start and one at every tenth photo, naming the folder being worked on. Első
    // has 13 files, so 10 falls in it and 20 in Második; 23 is no multiple of ten and brings no
    // closing text.
    EXPECT_EQ(texts, (QStringList{"Bemásolás — 0 / 23 kép (Első)", "Bemásolás — 10 / 23 kép (Első)",
                                  "Bemásolás — 20 / 23 kép (Második)"}));
    EXPECT_TRUE(totals.summary().endsWith(" (1 kihagyva)."));
    const qint64 first = value("select id from public.locations where team_id = $1 and nev = 'Első'",
                               {user.team}).toLongLong();
    // The twelve small photos and the one at the limit. Stopping here on failure keeps last()
    // below from reading an empty list.
    ASSERT_EQ(store->pathsFor(first).size(), 13);
    EXPECT_EQ(QFileInfo(store->pathsFor(first).last()).size(), FolderTreeImport::kMaxFileBytes);
}

TEST_F(ImportTest, OfflineRunFinishesOnceTheBackendIsBack) {
    // The pool was loaded once while online (what the disk cache keeps).
    LocationFetchOptions options;
    runTask(locations->fetchAll(user.team, options));
    // Uses the signed-in client, unlike the fixture's upload queue, because these uploads have to
    // arrive in the end.
    auto sender = std::make_unique<UploadQueue>(client.get(), store.get());
    sender->setRetryInterval(200);
    // Locations made offline carry a temporary id until their creation is replayed. The store
    // switches to the real id first and the upload queue second, each step awaited. The callback
    // refers to the local sender, so the sync queue must be drained before sender goes.
    queue->onLocationRemapped = [this, &sender](qint64 temp, qint64 real) -> QCoro::Task<> {
        co_await store->remapLocation(temp, real);
        co_await sender->remapLocation(temp, real);
    };
    Tree tree;
    tree.photo("Nyár/Tanya/1.jpg");
    tree.photo("Nyár/Tanya/2.jpg");
    tree.photo("Nyár/Part/3.png");
    FolderTreeImport import(*locations, *catalog, *store, *sender);

    lb().stop();
    const FolderImportPlan plan = runTask(import.plan(tree.path(), user.team));
    // Tanya and Part; Nyár has no photos of its own and is only a folder.
    ASSERT_EQ(plan.entries.size(), 2);
    const CatalogEntries entries = runTask(catalog->lookup(plan.unmatchedNames()));
    EXPECT_TRUE(entries.names.isEmpty());
    const FolderImportTotals totals = runTask(import.run(plan, entries, user.team, nullptr));
    // Locations that are merely queued count as created.
    EXPECT_EQ(totals.created, 2);
    EXPECT_EQ(totals.copied, 3);
    EXPECT_EQ(totals.contacts, 0);
    QList<qint64> temps;
    for (const PendingUpload &u : sender->entries()) {
        // A negative id marks a location the backend does not know yet.
        EXPECT_LT(u.locationId(), 0);
        if (!temps.contains(u.locationId())) temps << u.locationId();
    }
    // Two locations for three photos: both Tanya photos share one temporary id.
    EXPECT_EQ(temps.size(), 2);
    EXPECT_EQ(sender->entries().size(), 3);
    // The Nyár folder must be waiting in the sync queue as well, or the locations would have
    // nothing to be filed into later.
    bool tmpFolder = false;
    for (const QJsonValue &op : queue->operations())
        if (op["op"].toString() == "createFolder") tmpFolder = true;
    EXPECT_TRUE(tmpFolder);
    // Direct SQL still works while the backend is stopped for clients, which lets the test confirm
    // that nothing has reached the pool.
    EXPECT_EQ(value("select count(*) from public.locations where team_id = $1", {user.team}), "0");

    lb().start();
    testing_support::replayQueue(*queue);
    // The locations have to exist under their real ids before the photo checks below make sense,
    // so a timeout ends the test here.
    ASSERT_TRUE(spinUntil([&] { return queue->pendingCount().value() == 0; }, 20s));
    // An empty sync queue does not mean the photos have arrived: the upload queue works on its
    // own, so the photo arrays are polled until they hold three in total.
    EXPECT_TRUE(spinUntil([&] {
        return value("select coalesce(sum(cardinality(kepek)), 0) from public.locations where team_id = $1",
                     {user.team}) == "3";
    }, 30s));
    // Sorted by name so that the text is stable; the inner join would leave out a location that
    // was not filed.
    EXPECT_EQ(value("select string_agg(l.nev || '@' || f.nev, ',' order by l.nev) from public.locations l "
                    "join public.folders f on f.id = l.folder_id where l.team_id = $1",
                    {user.team}),
              "Part@Nyár,Tanya@Nyár");
    // Waited for separately, since an entry may leave the queue a little after its photo shows up
    // in the location.
    EXPECT_TRUE(spinUntil([&] { return sender->entries().isEmpty(); }, 20s));
    sender.reset();
}
