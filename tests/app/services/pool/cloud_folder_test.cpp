// The shared cloud folder flows against the local backend's "dropbox-images" stand-in and its
// trees: the one-off import (grouping, batches of 15, short and failed batches, a second run)
// and the live sync over changing trees (new, moved and removed photos, unlink, a changed
// link, failures in the middle, an empty listing, another team).
#include <QJsonArray>
#include <QJsonDocument>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/backend_fixture.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/catalog_service.h"
#include "services/pool/cloud_folder_import.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/dropbox_sync_service.h"
#include "services/pool/linked_folder_sync.h"
#include "support/cloud_folder_fixture.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using backend_test::makeUser;
using backend_test::TestUser;
using cloud_folder_fixture::File;
using cloud_folder_fixture::files;
using cloud_folder_fixture::link;
using cloud_folder_fixture::putTree;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// Every test here works on the same backend, which is why each one uses its own user prefix, tree
// name and file id prefix.
LocalBackend &lb() { return LocalBackend::shared(); }

// Renders each group as "name:count" in list order, so comparing the result checks the order of
// the groups as well as their sizes.
QStringList groupText(const CloudFolderGroups &groups) {
    QStringList out;
    for (const auto &g : groups) out << QStringLiteral("%1:%2").arg(g.first).arg(g.second.size());
    return out;
}

// One member of a team with its own services.
struct Member {
    TestUser user;
    // Declared ahead of the services built from it, as is the queue: members are destroyed in
    // reverse order, so the services go first.
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> locations;
    std::unique_ptr<DropboxImportService> dropbox;
    std::unique_ptr<DropboxSyncService> records;
    std::unique_ptr<CatalogService> catalog;

    // The client is initialized and signed in before any service is built from it, so the services
    // act as this user from their first call.
    explicit Member(const QString &prefix) : user(makeUser(prefix)) {
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        client = backend_test::makeClient(options);
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        queue = std::make_unique<SyncQueue>();
        locations = std::make_unique<LocationService>(*client, queue.get());
        dropbox = std::make_unique<DropboxImportService>(*client);
        records = std::make_unique<DropboxSyncService>(*client);
        catalog = std::make_unique<CatalogService>(*client);
    }
    // The flow works through this member's services and so with this member's rights, whichever
    // team id is later passed to it. Keep the Member alive while the flow is in use.
    CloudFolderImport importer() { return CloudFolderImport(*dropbox, *locations, *catalog); }
    LinkedFolderSync syncer() { return LinkedFolderSync(*dropbox, *records, *locations, *catalog); }
    // Writes the row by SQL instead of through LocationService, so the setup does not depend on
    // the code under test. Returns the new id.
    qint64 add(const QString &nev, const QString &kodnev) {
        return lb().sqlValue("insert into public.locations (team_id, nev, kodnev) values ($1, $2, "
                             "$3) returning id",
                             {user.team, nev, kodnev})
            .toLongLong();
    }
    // The location's photos, as file names ("<id>.jpg" of the stored copies).
    QStringList photos(qint64 id) const {
        // to_json turns the array column into text that Qt can parse. Text that is not a JSON
        // array gives an empty list, so a wrong id looks like a location without photos.
        const QJsonArray list = QJsonDocument::fromJson(
                                    lb().sqlValue("select to_json(kepek) from public.locations "
                                                  "where id = $1",
                                                  {id})
                                        .toUtf8())
                                    .array();
        QStringList out;
        for (const QJsonValue &v : list) out << v.toString().section('/', -1);
        return out;
    }
    // Counts pending records too, not just finished ones.
    int recordCount() const {
        return lb().sqlValue("select count(*) from public.dropbox_synced_files where team_id = $1",
                             {user.team})
            .toInt();
    }
};

// Dashes are not allowed in an unquoted SQL name, so "cb-k-18" becomes "test_cbk18". Tags that
// differ only in their dashes would share one name.
QString trigger(const QString &tag) { return "test_" + QString(tag).remove('-'); }

// Makes the stand-in's storing of a fetched image whose id contains `marker` fail.
void failFetchesOf(const QString &marker) {
    // One name serves both the function and the trigger. The marker is matched anywhere in the
    // object name, so "cf-k" hits every file of that series while "cb-k-18" is meant for one.
    const QString fn = trigger(marker);
    lb().sql(QStringLiteral("create or replace function public.%1() returns trigger language "
                            "plpgsql as $$ begin if new.name like '%%%2%%' then raise exception "
                            "'refused for the test'; end if; return new; end $$")
                 .arg(fn, marker));
    // The trigger is created without "or replace", so one left from an earlier call has to go
    // first.
    lb().sql(QStringLiteral("drop trigger if exists %1 on storage.objects").arg(fn));
    lb().sql(QStringLiteral("create trigger %1 before insert or update on storage.objects for "
                            "each row execute function public.%1()")
                 .arg(fn));
}
// Drops only the trigger. The function stays behind and is replaced by the next failFetchesOf with
// the same marker.
void allowFetchesOf(const QString &marker) {
    lb().sql(QStringLiteral("drop trigger if exists %1 on storage.objects").arg(trigger(marker)));
}

// Makes every removal from the location's photo list fail.
void failRemovalsFrom(qint64 location) {
    // The location id is part of the name, so blocks on different locations do not replace each
    // other.
    const QString fn = trigger(QStringLiteral("noremove%1").arg(location));
    lb().sql(QStringLiteral("create or replace function public.%1() returns trigger language "
                            "plpgsql as $$ begin raise exception 'no removals for the test'; "
                            "end $$")
                 .arg(fn));
    lb().sql(QStringLiteral("drop trigger if exists %1 on public.locations").arg(fn));
    // The condition compares list lengths, so only an update that shortens this location's list is
    // refused. Appends still pass, which lets a move get halfway.
    lb().sql(QStringLiteral("create trigger %1 before update of kepek on public.locations for "
                            "each row when (new.id = %2 and cardinality(new.kepek) < "
                            "cardinality(old.kepek)) execute function public.%1()")
                 .arg(fn)
                 .arg(location));
}
// Has to build the same tag as failRemovalsFrom, or the "if exists" would quietly leave the
// trigger in place.
void allowRemovalsFrom(qint64 location) {
    lb().sql(QStringLiteral("drop trigger if exists %1 on public.locations")
                 .arg(trigger(QStringLiteral("noremove%1").arg(location))));
}

}  // namespace

TEST(CloudFolderGroups, FirstPathPartCountsAndSinglePartsAreLeftOut) {
    // Takes a QJsonValue so that a null and a number can stand in for the path as well as a
    // string.
    auto item = [](const QJsonValue &path) { return QJsonObject{{"id", "x"}, {"path", path}}; };
    const QList<QJsonObject> items{item("/Malom/1.jpg"), item("/kint.jpg"),
                                   item("/Kert/belső/mély/2.jpg"), item("//Malom//3.jpg"),
                                   item(QJsonValue()), item(7), item("/Kert/4.jpg")};
    // Malom gets 1.jpg and, despite the doubled slashes, 3.jpg; Kert gets the deeply nested 2.jpg
    // and 4.jpg. The single-part path, the null and the number are dropped without an error.
    EXPECT_EQ(groupText(CloudFolderImport::group(items)), (QStringList{"Malom:2", "Kert:2"}));
    EXPECT_TRUE(CloudFolderImport::group({item("/egy.jpg"), item("ketto.png")}).isEmpty());
}

TEST(CloudFolderImportRun, FixtureTreeGroupsAndMatches) {
    Member m(QStringLiteral("cloud-fixture"));
    m.add("Egri vár", "EGER");
    const qint64 villa = m.add("Villa Rosa", "VILLA");
    const QList<QJsonObject> items =
        runTask(m.dropbox->listImages(QStringLiteral("https://www.dropbox.com/scl/fo/helyszinek/h")));
    const CloudFolderGroups groups = CloudFolderImport::group(items);
    // The nested "belső" folder counts towards "Egri vár".
    EXPECT_EQ(groupText(groups), (QStringList{"Villa Rosa – ext:3", "Egri vár:2",
                                             "Szentendre Fő tér:1", "Budavári Palota:1"}));
    CloudFolderImport import = m.importer();
    // The team has no location for the Szentendre and Budavár groups, so they are missing from the
    // matches and the totals below count two folders, not four.
    const CloudFolderMatches matches = runTask(import.match(groups, m.user.team));
    QStringList matched;
    for (const auto &p : matches) matched << p.first + "->" + p.second.nev.value_or(QString());
    EXPECT_EQ(matched, (QStringList{"Villa Rosa – ext->Villa Rosa", "Egri vár->Egri vár"}));
    // Progress is optional: a null pointer runs the import without reports.
    const CloudImportTotals totals = runTask(import.run(groups, matches, m.user.team, nullptr));
    EXPECT_EQ(totals.folders, 2);
    // Three photos from the Villa Rosa folder and two from Egri vár.
    EXPECT_EQ(totals.added, 5);
    EXPECT_EQ(totals.skipped, 0);
    // Egri vár is a catalogue place: its contacts were filled in and it was recorded.
    EXPECT_EQ(totals.contacts, 1);
    EXPECT_EQ(totals.assigned, 1);
    EXPECT_EQ(m.photos(villa).size(), 3);
    // With nothing skipped the summary has no "kihagyva" part; the batch test below shows it with
    // one.
    EXPECT_EQ(totals.summary(), "Dropbox-import kész: 2 mappa, 5 kép · kontakt/cím beolvasva 1 "
                                "helyszínhez · webes fiókhoz rendelve 1 helyszín.");
}

TEST(CloudFolderImportRun, BatchesShortAndFailedBatchesAndASecondRun) {
    Member m(QStringLiteral("cloud-batches"));
    const qint64 malom = m.add("Régi malom", "MALOM");
    const qint64 kert = m.add("Kertész udvar", "KERT");
    // 31 files make batches of 15, 15 and 1. KERT's 20 files become 21 with the item inserted
    // below, giving batches of 15 and 6.
    QList<File> tree = files("cb-m", "MALOM", 31);
    tree += files("cb-k", "KERT", 20);
    putTree("cloud-batches", tree);
    const QString l = link("cloud-batches");
    CloudFolderImport import = m.importer();

    QList<QJsonObject> items = runTask(m.dropbox->listImages(l));
    // An item the store does not know: its batch comes back one URL short.
    items.insert(35, QJsonObject{{"id", "cb-nincs"}, {"path", "/KERT/nincs.jpg"}});
    const CloudFolderGroups groups = CloudFolderImport::group(items);
    // The unknown item counts here because grouping looks only at paths. Inserted at index 35,
    // after 31 MALOM files and four of KERT's, it falls into KERT's first batch.
    ASSERT_EQ(groupText(groups), (QStringList{"MALOM:31", "KERT:21"}));
    const CloudFolderMatches matches = runTask(import.match(groups, m.user.team));
    ASSERT_EQ(matches.size(), 2);

    // The second batch of KERT (cb-k-15 to cb-k-20) fails as a whole.
    failFetchesOf("cb-k-18");
    Observable<QString> progress;
    QStringList texts;
    QObject context;
    // Collects every value, so the order and number of the messages can be checked and not just
    // the last one.
    progress.listen(&context, [&] { texts << progress.value(); });
    const CloudImportTotals totals = runTask(import.run(groups, matches, m.user.team, &progress));
    // Lifted before the second run, which has to be able to fetch the files that failed here.
    allowFetchesOf("cb-k-18");
    // The photo counter moves by batch size, not by success: KERT reaches 15/21 with 14 photos
    // stored and 21/21 after a failed batch. The folder counter shows the folders finished before
    // the current one.
    EXPECT_EQ(texts, (QStringList{"MALOM — 15/31 kép (0/2 mappa kész)",
                                  "MALOM — 30/31 kép (0/2 mappa kész)",
                                  "MALOM — 31/31 kép (0/2 mappa kész)",
                                  "KERT — 15/21 kép (1/2 mappa kész)",
                                  "KERT — 21/21 kép (1/2 mappa kész)"}));
    EXPECT_EQ(m.photos(malom).size(), 31);
    // The first batch of 15 less the unknown item. The second batch added nothing.
    EXPECT_EQ(m.photos(kert).size(), 14);
    // 31 from MALOM and 14 from KERT.
    EXPECT_EQ(totals.added, 45);
    // The unknown item, plus all six files of the failed batch and not just the one whose storing
    // was refused.
    EXPECT_EQ(totals.skipped, 1 + 6);
    EXPECT_TRUE(totals.summary().startsWith("Dropbox-import kész: 2 mappa, 45 kép (7 kihagyva)"));

    // Again with the same link: every image is fetched again, no address is added twice.
    const CloudImportTotals again = runTask(import.run(groups, matches, m.user.team, nullptr));
    // Only the unknown item is skipped now. Photos already on the list do not count as skipped,
    // and KERT grows from 14 to 20 with the batch that failed before.
    EXPECT_EQ(again.skipped, 1);
    EXPECT_EQ(m.photos(malom).size(), 31);
    EXPECT_EQ(m.photos(kert).size(), 20);
    // removeDuplicates returns how many entries it took out, so 0 means that each name was there
    // once.
    EXPECT_EQ(m.photos(malom).removeDuplicates(), 0);

    // A listing that fails reaches the caller.
    EXPECT_THROW(runTask(m.dropbox->listImages(link("nincs-ilyen-fa"))), std::exception);
}

TEST(LinkedFolderSyncRuns, ChangingTrees) {
    Member m(QStringLiteral("cloud-sync"));
    const qint64 malom = m.add("Régi malom", "MALOM");
    const qint64 kert = m.add("Kertész udvar", "KERT");
    const QString l = link("cloud-sync");
    LinkedFolderSync sync = m.syncer();
    QStringList texts;
    // One step of a chain: each run starts from the photos and records the previous one left, so
    // the expected counts are running totals and the order of the steps matters.
    struct Run {
        const char *name;
        QList<File> tree;
        QString summary;
        int malom, kert, records;
    };
    const QList<File> base = files("cs-m", "MALOM", 3) + files("cs-k", "KERT", 2);
    QList<File> moved = base;
    // Only the path changes. The file id stays the same, which is what makes this a move and not
    // one removal and one new photo.
    moved[0].second = "/KERT/001-athozva.jpg";  // cs-m-1 to KERT
    QList<File> renamed = moved;
    // Takes in the file moved just before, so three files lose their location: the two original
    // KERT files and cs-m-1.
    for (File &f : renamed)
        if (f.second.startsWith("/KERT/")) f.second.replace("/KERT/", "/Egeszen mas/");
    QList<File> single = renamed;
    single[1].second = "/002.jpg";  // cs-m-2 now directly in the shared folder
    // 16 new files are one more than a batch holds. With cs-m-3, the only photo still on MALOM,
    // that makes 17 records.
    QList<File> many = single + files("cs-n", "KERT", 16);
    const QList<Run> runs{
        {"first", base, "Szinkron kész: +5 új, 0 átmozgatva, 0 kivezetve.", 3, 2, 5},
        {"unchanged", base, "Szinkron kész: +0 új, 0 átmozgatva, 0 kivezetve.", 3, 2, 5},
        {"moved", moved, "Szinkron kész: +0 új, 1 átmozgatva, 0 kivezetve.", 2, 3, 5},
        {"renamed to match nothing", renamed, "Szinkron kész: +0 új, 0 átmozgatva, 3 kivezetve.", 2, 0, 2},
        {"a single-part path", single, "Szinkron kész: +0 új, 0 átmozgatva, 1 kivezetve.", 1, 0, 1},
        {"16 new", many, "Szinkron kész: +16 új, 0 átmozgatva, 0 kivezetve.", 1, 16, 17},
    };
    for (const Run &r : runs) {
        // Names the step in every failure message, since all the steps share the assertions below.
        SCOPED_TRACE(r.name);
        putTree("cloud-sync", r.tree);
        Observable<QString> progress;
        texts.clear();
        QObject context;
        progress.listen(&context, [&] { texts << progress.value(); });
        const SyncTotals totals = runTask(sync.sync(m.user.team, l, &progress));
        EXPECT_EQ(totals.summary(), r.summary);
        EXPECT_EQ(m.photos(malom).size(), r.malom);
        EXPECT_EQ(m.photos(kert).size(), r.kert);
        EXPECT_EQ(m.recordCount(), r.records);
        if (QLatin1String(r.name) == QLatin1String("moved")) {
            // The same stored copy moved between the lists.
            EXPECT_FALSE(m.photos(malom).join(',').contains("cs-m-1"));
            EXPECT_TRUE(m.photos(kert).join(',').contains("cs-m-1"));
            EXPECT_TRUE(texts.contains("Átmozgatás: KERT…"));
        }
        if (QLatin1String(r.name) == QLatin1String("16 new")) {
            // The sync reports after each batch, so 16 files give a message at 15 and another at
            // 16.
            EXPECT_TRUE(texts.contains("KERT — új képek 15/16…"));
            EXPECT_TRUE(texts.contains("KERT — új képek 16/16…"));
        }
    }

    // Unlink and link again: everything is new.
    runTask(m.records->unlink(m.user.team));
    EXPECT_EQ(m.recordCount(), 0);
    // The last argument is the link saved so far; there is none after unlinking.
    runTask(sync.saveLink(m.user.team, l, std::nullopt));
    const SyncTotals fresh = runTask(sync.sync(m.user.team, l, nullptr));
    // 16 KERT files and cs-m-3 count as new because their records are gone. KERT still ends with
    // 16 photos, so no address is listed twice.
    EXPECT_EQ(fresh.added, 17);
    EXPECT_EQ(m.photos(kert).size(), 16);
}

TEST(LinkedFolderSyncRuns, FailuresKeepWhatWasDoneAndNeverLoseAPhoto) {
    Member m(QStringLiteral("cloud-fail"));
    const qint64 malom = m.add("Régi malom", "MALOM");
    const qint64 kert = m.add("Kertész udvar", "KERT");
    const QString l = link("cloud-fail");
    LinkedFolderSync sync = m.syncer();
    runTask(sync.saveLink(m.user.team, l, std::nullopt));

    // An error in the middle: KERT's fetch fails after MALOM's photos were added and recorded.
    putTree("cloud-fail", files("cf-m", "MALOM", 4) + files("cf-k", "KERT", 3));
    failFetchesOf("cf-k");
    // Unlike the one-off import, which counts a failed batch as skipped and goes on, the sync
    // passes the error to its caller.
    EXPECT_THROW(runTask(sync.sync(m.user.team, l, nullptr)), std::exception);
    allowFetchesOf("cf-k");
    EXPECT_EQ(m.photos(malom).size(), 4);
    EXPECT_EQ(m.recordCount(), 4);
    const SyncTotals rerun = runTask(sync.sync(m.user.team, l, nullptr));
    // MALOM's four files are known from their records, so only KERT's three count as new.
    EXPECT_EQ(rerun.added, 3);
    EXPECT_EQ(m.photos(malom).size(), 4);
    EXPECT_EQ(m.photos(kert).size(), 3);

    // An empty listing, and a reply without an item list, remove nothing.
    putTree("cloud-fail", {});
    // Taken at face value, an empty listing would mean that every file was removed, so it is
    // raised as an error before anything is changed.
    EXPECT_THROW(runTask(sync.sync(m.user.team, l, nullptr)), EmptyListingError);
    cloud_folder_fixture::script(QJsonObject{{"valami", "más"}});
    EXPECT_THROW(runTask(sync.sync(m.user.team, l, nullptr)), EmptyListingError);
    // The four MALOM and three KERT records from the rerun above.
    EXPECT_EQ(m.recordCount(), 7);
    EXPECT_EQ(m.photos(malom).size(), 4);

    // A move whose removal from the old location fails leaves the photo on both; the rerun
    // finishes the move.
    QList<File> moved = files("cf-m", "MALOM", 4) + files("cf-k", "KERT", 3);
    // cf-m-1 keeps its id and gets a path under KERT, so the sync has to treat it as moved.
    moved[0].second = "/KERT/athozva.jpg";
    putTree("cloud-fail", moved);
    failRemovalsFrom(malom);
    EXPECT_THROW(runTask(sync.sync(m.user.team, l, nullptr)), std::exception);
    allowRemovalsFrom(malom);
    // The photo is added to the new location before it leaves the old one. A failure between the
    // two steps therefore leaves it listed twice instead of nowhere.
    EXPECT_TRUE(m.photos(malom).join(',').contains("cf-m-1"));
    EXPECT_TRUE(m.photos(kert).join(',').contains("cf-m-1"));
    const SyncTotals finished = runTask(sync.sync(m.user.team, l, nullptr));
    // The interrupted move still counts as one to do. KERT goes from three photos to four, not
    // five, so the copy added earlier is not added again.
    EXPECT_EQ(finished.moved, 1);
    EXPECT_EQ(m.photos(malom).size(), 3);
    EXPECT_EQ(m.photos(kert).size(), 4);

    // A changed link drops the old link's records first: the old photos stay.
    putTree("cloud-fail-2", files("cf2", "KERT", 2));
    const QString other = link("cloud-fail-2");
    // The currently saved link is passed along so that saveLink can tell that the link has
    // changed.
    runTask(sync.saveLink(m.user.team, other, runTask(m.records->savedUrl(m.user.team))));
    EXPECT_EQ(m.recordCount(), 0);
    EXPECT_EQ(runTask(m.records->savedUrl(m.user.team)), other);
    const SyncTotals switched = runTask(sync.sync(m.user.team, other, nullptr));
    EXPECT_EQ(switched.summary(), "Szinkron kész: +2 új, 0 átmozgatva, 0 kivezetve.");
    EXPECT_EQ(m.photos(malom).size(), 3);
    // The four photos from the old link and two from the new one.
    EXPECT_EQ(m.photos(kert).size(), 6);
}

// A subfolder "MALOM2" synced to "MALOM" (the only location it matched), then a location
// "MALOM2" added, which scores higher: the synced subfolder keeps its location and its photos.
TEST(LinkedFolderSyncRuns, ANewLocationDoesNotTakeOverASyncedSubfolder) {
    Member m(QStringLiteral("cloud-keep"));
    const qint64 malom = m.add("Régi malom", "MALOM");
    putTree("cloud-keep", files("ck", "MALOM2", 3));
    const QString l = link("cloud-keep");
    LinkedFolderSync sync = m.syncer();
    EXPECT_EQ(runTask(sync.sync(m.user.team, l, nullptr)).added, 3);
    ASSERT_EQ(m.photos(malom).size(), 3);
    // Added only after the first sync, when the subfolder's three files already have records that
    // tie them to the old location.
    const qint64 malom2 = m.add("Új malom", "MALOM2");
    const SyncTotals again = runTask(sync.sync(m.user.team, l, nullptr));
    EXPECT_EQ(again.summary(), "Szinkron kész: +0 új, 0 átmozgatva, 0 kivezetve.");
    EXPECT_EQ(m.photos(malom).size(), 3);
    EXPECT_TRUE(m.photos(malom2).isEmpty());
    // A subfolder without records is still matched by score, to the new location.
    putTree("cloud-keep", files("ck", "MALOM2", 3) + files("ck2", "MALOM22", 2));
    // MALOM22 has files with ids of their own and no records, so it goes to the new location,
    // while MALOM2 beside it stays where it was.
    EXPECT_EQ(runTask(sync.sync(m.user.team, l, nullptr)).added, 2);
    EXPECT_EQ(m.photos(malom).size(), 3);
    EXPECT_EQ(m.photos(malom2).size(), 2);
}

// A run stopped after the fetched files were recorded but before their photos were appended (the
// append refused): the rerun appends each file's photo once, from the records, without fetching.
TEST(LinkedFolderSyncRuns, ARefusedAppendIsFinishedFromThePendingRecords) {
    Member m(QStringLiteral("cloud-pending"));
    const qint64 malom = m.add("Régi malom", "MALOM");
    putTree("cloud-pending", files("cp", "MALOM", 3));
    const QString l = link("cloud-pending");
    LinkedFolderSync sync = m.syncer();
    // Created without "or replace", so it has to be dropped below or the next run on the same
    // database would fail here.
    lb().sql(QStringLiteral("create function public.cloud_no_append() returns trigger language "
                            "plpgsql as $$ begin raise exception 'no appends for the test'; end $$"));
    // Refuses every change of this location's photo list, whereas failRemovalsFrom stops only the
    // shortening ones.
    lb().sql(QStringLiteral("create trigger cloud_no_append before update of kepek on "
                            "public.locations for each row when (new.id = %1) execute function "
                            "public.cloud_no_append()")
                 .arg(malom));
    EXPECT_THROW(runTask(sync.sync(m.user.team, l, nullptr)), std::exception);
    // The trigger goes first, because the database refuses to drop a function that a trigger still
    // uses.
    lb().sql(QStringLiteral("drop trigger cloud_no_append on public.locations"));
    lb().sql(QStringLiteral("drop function public.cloud_no_append()"));
    EXPECT_TRUE(m.photos(malom).isEmpty());
    // Taken after the failed run, whose fetched files are already stored. An equal count after the
    // rerun shows that it stored no further objects.
    const int stored = lb().sqlValue("select count(*) from storage.objects").toInt();
    const SyncTotals rerun = runTask(sync.sync(m.user.team, l, nullptr));
    // The photos count as added in the run that appends them, although their files were fetched in
    // the run before.
    EXPECT_EQ(rerun.added, 3);
    EXPECT_EQ(m.photos(malom).size(), 3);
    EXPECT_EQ(lb().sqlValue("select count(*) from storage.objects").toInt(), stored);
    EXPECT_EQ(lb().sqlValue("select count(*) filter (where pending) from "
                            "public.dropbox_synced_files where team_id = $1",
                            {m.user.team}),
              "0");
    // With no record pending any more, a further run has nothing left to append.
    EXPECT_EQ(runTask(sync.sync(m.user.team, l, nullptr)).added, 0);
    EXPECT_EQ(m.photos(malom).size(), 3);
}

TEST(LinkedFolderSyncRuns, AnotherTeamsMemberCanNeitherReadNorChange) {
    Member alice(QStringLiteral("cloud-alice"));
    Member bob(QStringLiteral("cloud-bob"));
    const qint64 malom = alice.add("Régi malom", "MALOM");
    bob.add("Régi malom", "MALOM");
    putTree("cloud-teams", files("ct", "MALOM", 2));
    const QString l = link("cloud-teams");
    LinkedFolderSync mine = alice.syncer();
    runTask(mine.saveLink(alice.user.team, l, std::nullopt));
    runTask(mine.sync(alice.user.team, l, nullptr));
    ASSERT_EQ(alice.recordCount(), 2);

    // Bob runs the flows against Alice's team: he sees no link, reads no records, and every
    // write is refused; Alice's photos and records stay.
    LinkedFolderSync theirs = bob.syncer();
    // For a stranger the read gives no value instead of throwing, the same answer as for a team
    // without a link.
    EXPECT_EQ(runTask(bob.records->savedUrl(alice.user.team)), std::nullopt);
    // A link other than the saved one would drop the saved link's records first.
    EXPECT_THROW(runTask(theirs.saveLink(alice.user.team, link("masik"), l)), backend::QueryError);
    // Either outcome is accepted: a run that finds nothing to do, or an exception. What has to
    // hold is checked after the block.
    try {
        const SyncTotals t = runTask(theirs.sync(alice.user.team, l, nullptr));
        EXPECT_EQ(t.summary(), "Szinkron kész: +0 új, 0 átmozgatva, 0 kivezetve.");
    } catch (const std::exception &) {
        // refused: as good as nothing done
    }
    // Counted by SQL and not through Bob's client, so the check does not depend on what Bob is
    // allowed to see.
    EXPECT_EQ(alice.recordCount(), 2);
    EXPECT_EQ(alice.photos(malom).size(), 2);
    EXPECT_EQ(runTask(alice.records->savedUrl(alice.user.team)), l);
}
