// The project archive's export against the local backend: what "data.json" and the manifest hold
// for the chosen groups, the team-wide pool rows, the rows read through their parents, the
// documents walked whole (a placeholder-only folder adds nothing), the file name and its
// replacement, and an export that fails whole (a refused table read or download, documents
// without a team) leaving no file.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <zip.h>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "services/docs/project_archive_service.h"
#include "services/files/storage_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "support/zip_builder.h"

using namespace recce_test;
using testing_support::TcpRelay;

namespace {

// The entries of a ZIP by name.
QMap<QString, QByteArray> readZip(const QString &path) {
    // QMap keeps its keys sorted, so the order of the entries inside the archive is lost here, and
    // of two entries with one name the later stays.
    QMap<QString, QByteArray> out;
    for (const testing_support::ZipEntry &entry : testing_support::readZip(path)) out.insert(entry.name, entry.data);
    return out;
}

// Works on the raw bytes: a key is placed by the first spot where it stands quoted with ":[" right
// behind it. For {"b":[],"a":[]} the parsed keys come as a, b, but "b" is found at byte 1 and "a"
// at byte 8, so the result is b, a. This needs compact JSON whose top-level values are arrays; a
// key not found in that form gets -1 and sorts to the front.
QStringList keysInOrder(const QByteArray &json) {
    // QJsonObject sorts its keys: read the top-level keys in the order they were written.
    QStringList keys;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    for (const QString &k : o.keys()) keys << k;
    std::sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) {
        return json.indexOf("\"" + a.toUtf8() + "\":[") < json.indexOf("\"" + b.toUtf8() + "\":[");
    });
    return keys;
}

// Starts from everything off, so a test turns on just what it checks. The group keys come from the
// service itself, so a group added there is switched off here too; the documents have a flag of
// their own.
ArchiveOptions none() {
    ArchiveOptions o;
    for (const auto &[key, tables] : ProjectArchiveService::groups()) o.setGroup(key, false);
    o.documents = false;
    return o;
}

// An entry missing from the ZIP gives an empty object in both readers instead of a crash, so a
// test notices it through the values it expects.
class ArchiveTest : public RecceTest {
protected:
    QJsonObject manifest(const QMap<QString, QByteArray> &zip) const {
        return QJsonDocument::fromJson(zip.value("manifest.json")).object();
    }
    QJsonObject data(const QMap<QString, QByteArray> &zip) const {
        return QJsonDocument::fromJson(zip.value("data.json")).object();
    }
};

}  // namespace

TEST(ArchiveFileName, RemovedCharactersLeaveNoTraceAndSpacesBecomeUnderscores) {
    const QDate day(2026, 3, 5);
    // The slash goes but the spaces on both its sides stay, so two underscores meet in "Word__2".
    EXPECT_EQ(ProjectArchiveService::fileName("Word / 2", day), "Word__2_archiv_20260305.zip");
    // Nothing is left of this name, so the file name begins with the underscore of the ending.
    EXPECT_EQ(ProjectArchiveService::fileName("/:*?", day), "_archiv_20260305.zip");
    EXPECT_EQ(ProjectArchiveService::fileName("Tavaszi forgatás-2", day), "Tavaszi_forgatás-2_archiv_20260305.zip");
}

TEST_F(ArchiveTest, WithNothingChosenOnlyTheProjectIsWrittenAndTheSameDayReplaces) {
    ProjectArchiveService service(*client);
    QStringList progress;
    const QString path = runTask(service.archive(none(), [&](const QString &t) { progress << t; }));
    EXPECT_TRUE(path.startsWith(AppPaths::downloadsDir()));
    EXPECT_TRUE(path.endsWith(ProjectArchiveService::fileName(currentProject().value()->nev, QDate::currentDate())));
    const auto zip = readZip(path);
    // The keys come out alphabetically: this checks which entries exist, not the order they were
    // written in.
    EXPECT_EQ(zip.keys(), (QStringList{"data.json", "manifest.json"}));
    EXPECT_EQ(manifest(zip).value("tartalom").toArray(), QJsonArray{"projects"});
    EXPECT_EQ(manifest(zip).value("team_id").toString(), team);
    EXPECT_EQ(data(zip).value("projects").toArray().first().toObject().value("id").toString(), project);
    // Compared as a whole list: with the documents off, no further step may be reported.
    EXPECT_EQ(progress, (QStringList{"Projekt-adatok…", "ZIP írása…"}));
    // Again the same day: the same path, one file, no leftover.
    EXPECT_EQ(runTask(service.archive(none())), path);
    EXPECT_EQ(QDir(AppPaths::downloadsDir()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
}

TEST_F(ArchiveTest, GroupsTakeTheTeamWideRowsAndChildrenThroughTheirParents) {
    // Three owners of a location: this project, the team as a whole (no project_id) and another
    // project of the same team. The first two belong in the export, the third must stay out.
    const qint64 own = makeLocation("Malom");
    const qint64 teamWide = sqlValue("insert into public.locations (team_id, nev) values ($1, 'Közös') returning id",
                                     {team}).toLongLong();
    const QString otherProject = LocalBackend::shared().createProject(team, QStringLiteral("Másik"));
    sqlValue("insert into public.locations (team_id, project_id, nev) values ($1, $2, 'Másiké') returning id",
             {team, otherProject});
    sqlValue("insert into public.todos (team_id, project_id, cim) values ($1, $2, 'Engedély') returning id", {team, project});
    // A status for the project's own location and for 250 more: read whole, 200 locations a request.
    sqlValue("insert into public.location_status (location_id, status) values ($1, 'jovahagyva') returning id", {own});
    // One statement: the inner insert hands its 250 new ids to the outer one, which gives each
    // location one status.
    sqlValue("with l as (insert into public.locations (team_id, project_id, nev) select $1, $2, 'L' || g "
             "from generate_series(1, 250) g returning id) "
             "insert into public.location_status (location_id, status) select id, 'egyedi' from l returning 1",
             {team, project});
    ArchiveOptions options = none();
    options.pool = true;
    options.recce = true;
    options.todo = true;
    RequestLog log(*client);
    ProjectArchiveService service(*client);
    const auto zip = readZip(runTask(service.archive(options)));
    const QJsonObject d = data(zip);
    QList<qint64> locations;
    for (const QJsonValue &row : d.value("locations").toArray()) locations << row.toObject().value("id").toInteger();
    std::sort(locations.begin(), locations.end());
    // 1 of the project, 1 team-wide and 250 generated make 252; a 253rd would be the other
    // project's row.
    ASSERT_EQ(locations.size(), 252);
    // Ids rise with each insert, so after the sort the two locations made first lead the list.
    EXPECT_EQ(locations.mid(0, 2), (QList<qint64>{own, teamWide}));
    // 250 generated statuses and the one of the project's own location; the team-wide location has
    // none.
    EXPECT_EQ(d.value("location_status").toArray().size(), 251);
    // 252 parent ids at 200 a request are asked for as 200 and 52, hence two reads.
    EXPECT_EQ(log.count("GET /rest/v1/location_status"), 2);
    // This would hold for an absent key as well; the key order compared below shows that the empty
    // table is really written.
    EXPECT_TRUE(d.value("location_rate_card").toArray().isEmpty());
    EXPECT_EQ(d.value("todos").toArray().size(), 1);
    // No recces: their stops are an empty list, not read.
    EXPECT_TRUE(d.value("recce_stops").toArray().isEmpty());
    EXPECT_EQ(log.count("GET /rest/v1/recce_stops"), 0);
    const QStringList order = keysInOrder(zip.value("data.json"));
    EXPECT_EQ(order, (QStringList{"projects", "folders", "locations", "location_status", "location_rate_card",
                                  "location_annex", "recces", "todos", "notes", "recce_stops"}));
    QStringList tartalom;
    for (const QJsonValue &v : manifest(zip).value("tartalom").toArray()) tartalom << v.toString();
    EXPECT_EQ(tartalom, order);
}

TEST_F(ArchiveTest, DocumentsAreWalkedWholeAndAPlaceholderOnlyFolderAddsNothing) {
    StorageService storage(*client);
    runTask(storage.createFolderPath(QStringLiteral("03_Üres")));
    // Spaces, an ampersand and accented letters in the folder and file names have to reach the ZIP
    // unchanged.
    runTask(storage.uploadBytes(QStringLiteral("01_Contracts & Legal/Malom"), QStringLiteral("szerződés.pdf"), "pdf"));
    runTask(storage.uploadBytes(QString(), QStringLiteral("a.txt"), "a"));
    // The names run from f000.jpg to f149.jpg, so finding the last one later shows that a long
    // folder is not cut off.
    for (int i = 0; i < 150; ++i)
        runTask(storage.uploadBytes(QStringLiteral("Fotók"), QStringLiteral("f%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "x"));
    ArchiveOptions options = none();
    options.documents = true;
    ProjectArchiveService service(*client);
    const auto zip = readZip(runTask(service.archive(options)));
    QStringList docs;
    for (const QString &name : zip.keys())
        if (name.startsWith("Docs/")) docs << name;
    // 150 photos, the contract and the file at the root; the empty folder's placeholder would make
    // it 153.
    EXPECT_EQ(docs.size(), 152);
    EXPECT_TRUE(docs.contains("Docs/01_Contracts & Legal/Malom/szerződés.pdf"));
    EXPECT_TRUE(docs.contains("Docs/a.txt"));
    EXPECT_TRUE(docs.contains("Docs/Fotók/f149.jpg"));
    for (const QString &name : docs) EXPECT_FALSE(name.contains("Üres") || name.endsWith(".keep")) << name.toStdString();
    EXPECT_EQ(zip.value("Docs/01_Contracts & Legal/Malom/szerződés.pdf"), "pdf");
    EXPECT_EQ(manifest(zip).value("tartalom").toArray().last().toString(), "docs_files");
}

TEST_F(ArchiveTest, AnExportThatCannotBeWholeFailsWithTheNameAndLeavesNoFile) {
    // Only the exporting client goes through the relay. The upload below uses the fixture's direct
    // client, so a drop rule cannot disturb the preparation.
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    ProjectArchiveService service(*viaRelay);
    StorageService storage(*client);
    runTask(storage.uploadBytes(QStringLiteral("Docs"), QStringLiteral("b.txt"), "b"));
    struct Case {
        const char *what;
        TcpRelay::Match drop;
        ArchiveOptions options;
        const char *named;
    };
    ArchiveOptions todo = none();
    todo.todo = true;
    ArchiveOptions docs = none();
    docs.documents = true;
    // Each rule drops one kind of request and lets the others through. In "Docs/Docs/b.txt" the
    // first "Docs" is the archive's own folder for documents, the second is the folder the file
    // was uploaded to.
    const QList<Case> cases{
        {"table", TcpRelay::startsWith("GET /rest/v1/todos"), todo, "todos"},
        {"download", [](const QByteArray &s) { return s.startsWith("GET /storage/v1/object/") && s.contains("b.txt"); },
         docs, "Docs/Docs/b.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        relay.dropWhen = c.drop;
        try {
            runTask(service.archive(c.options));
            // Records the failure without throwing, so the catch below is not entered and the
            // folder is still checked.
            ADD_FAILURE() << "the export did not fail";
        } catch (const std::exception &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromLatin1(c.named))) << e.what();
        }
        // No export succeeds in this test, so the folder has to be empty after each case, without
        // even a partly written ZIP.
        EXPECT_TRUE(QDir(AppPaths::downloadsDir()).entryList(QDir::Files).isEmpty());
    }
    // With the rule cleared, the refusals below cannot come from a dropped request.
    relay.dropWhen = {};
    // Documents without a team: refused before anything is read.
    currentTeam().set(std::nullopt);
    RequestLog log(*viaRelay);
    EXPECT_ANY_THROW(runTask(service.archive(docs)));
    EXPECT_TRUE(log.lines.isEmpty());
    // Even with nothing chosen the project's own row is exported, so without a current project
    // there is nothing to write and the call has to fail.
    currentProject().set(std::nullopt);
    EXPECT_ANY_THROW(runTask(service.archive(none())));
}
