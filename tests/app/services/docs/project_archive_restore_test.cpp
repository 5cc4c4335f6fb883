// The project archive's restore against the local backend: an export loaded back as a new project
// with every reference translated and its documents under it, hostile archives (unsafe paths,
// entries past the limits, bad JSON, foreign users, teams and columns) refused or tamed before they
// touch a row, the two messages of an archive that is not one, a failure half way undone whole,
// and the byte layout of a small archive against its golden file.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <zip.h>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/docs/project_archive_service.h"
#include "services/files/storage_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/build_paths.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "support/zip_builder.h"

using namespace recce_test;
using testing_support::TcpRelay;
using testing_support::ZipEntry;

namespace {

// Fixture of the restore tests. Each test packs or exports a ZIP file, gives its path to the
// service and then compares the rows and documents in the backend with what the archive asked for.
// The helpers read the tables by SQL and not through the service, so a wrong restore cannot hide
// behind its own answer.
class RestoreTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        // A fatal failure in the set-up makes GoogleTest skip the test body, so no test runs
        // without a folder for its ZIP files.
        ASSERT_TRUE(scratch.isValid());
        lang = kestrova::appLang().value();
        // The tests compare messages and titles word for word in Hungarian, so the language has to
        // be fixed before the first restore. It is shared by the whole process, which is why
        // TearDown puts the earlier one back.
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        kestrova::appLang().set(lang);
        RecceTest::TearDown();
    }
    // The language found at set-up, kept for TearDown.
    QString lang;
    // A ZIP file of the entries, in the scratch folder.
    QString zipFile(const QList<ZipEntry> &entries, const QString &name = QStringLiteral("a.zip")) {
        // The default name is the same for each call, and WriteOnly truncates, so a second call
        // replaces the first archive. Run the restore of one archive before building the next, or
        // pass a name. The file is closed when the function returns, so the caller gets a path
        // with all bytes written.
        const QString path = scratch.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(testing_support::makeZip(entries));
        return path;
    }
    static QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
    // The row carries the id of the fixture's own project, which is still in the table. A restore
    // that kept the archived id would collide with it, so a new id has to be given.
    QJsonObject projectRow(const QString &title = QStringLiteral("Régi")) const {
        return QJsonObject{{"id", project}, {"munkacim", title}, {"team_id", team}, {"cegnev", "Kestrova Films"}};
    }
    // The table and the condition become part of the SQL text, and only the params are bound. Pass
    // fixed text for the first two and put values that vary into params as $1, $2 and so on.
    int count(const QString &table, const QString &where, const QList<QVariant> &params) const {
        return sqlValue(QStringLiteral("select count(*) from public.%1 where %2").arg(table, where), params).toInt();
    }
    // Counted over the team and not over one project, so a project that a refused restore leaves
    // behind changes the number whatever its id or title is.
    int teamProjects() const { return count("projects", "team_id = $1", {team}); }
    // Takes in the team-wide locations too, those with no project, which a count by project would
    // miss.
    int teamLocations() const { return count("locations", "team_id = $1", {team}); }
    QJsonArray rowsOf(const QString &table, const QString &where, const QList<QVariant> &params) const {
        return QJsonDocument::fromJson(
                   sqlValue(QStringLiteral("select coalesce(jsonb_agg(to_jsonb(t) order by t.id), '[]') from public.%1 t "
                                           "where %2")
                                .arg(table, where),
                            params)
                       .toUtf8())
            .array();
    }
    // The documents stored under a project, as paths inside it.
    QStringList documentsOf(const QString &projectId) const {
        // A storage service of its own, with its scope pinned to the given project, so the
        // documents of a restored project can be listed without making it the current one.
        StorageService storage(*client);
        const QString teamId = team;
        storage.setScope([teamId] { return std::optional<QString>(teamId); },
                         [projectId] { return std::optional<QString>(projectId); });
        QStringList out;
        // A lambda cannot call itself by name while it is being defined, hence the std::function
        // captured by reference. Folders are entered as they are met and do not appear in the
        // result themselves: "01_Contracts & Legal", then "Malom" in it, gives the one path
        // "01_Contracts & Legal/Malom/szerződés.pdf".
        std::function<void(const QString &)> walk = [&](const QString &path) {
            for (const StorageItem &item : runTask(storage.list(path))) {
                const QString relative = path.isEmpty() ? item.name : path + "/" + item.name;
                if (item.isFolder) walk(relative);
                else out << relative;
            }
        };
        walk(QString());
        return out;
    }
    // Runs the restore and gives the message of the exception it ends with. A restore that
    // succeeds gives a marker text instead, which none of the expected messages begins with, so an
    // unexpected success fails the check.
    QString failureOf(ProjectArchiveService &service, const QString &path) {
        try {
            runTask(service.restore(path));
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no failure>");
    }

    // Removed with its files when the fixture is destroyed. GoogleTest builds a new fixture for
    // each test, so archives do not pass from one test to another.
    QTemporaryDir scratch;
};

}  // namespace

// The copy goes into the same database as the original. A reference left untranslated would still
// point at an existing row and break no foreign key, so the checks compare each reference with the
// id of the new row and do not stop at the row being there.
TEST_F(RestoreTest, AnExportComesBackAsANewProjectWithEveryReferenceTranslated) {
    // The project: a folder tree, locations in it (one team-wide), an annex, a budget draft with
    // its lines, crew with days and an invoice, a security place with a line and a settlement,
    // a recce with a stop, a linked to-do, a note, petty cash and two documents.
    const QString parent = sqlValue("insert into public.folders (team_id, project_id, nev) values ($1, $2, 'Budapest') "
                                    "returning id", {team, project});
    // The child names its parent by id, so the copy is right only if the parent's new id is known
    // when the child gets its final parent_id.
    const QString child = sqlValue("insert into public.folders (team_id, project_id, nev, parent_id) "
                                   "values ($1, $2, 'Belváros', $3) returning id", {team, project, parent});
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, folder_id, created_by) "
                             "values ($1, $2, 'Malom', $3, $4) returning id", {team, project, child, userId});
    const qint64 shared = sqlId("insert into public.locations (team_id, nev) values ($1, 'Közös udvar') returning id",
                                {team});
    sqlId("insert into public.location_annex (location_id, project_id, team_id, nev) values ($1, $2, $3, 'Parkoló') "
          "returning id", {loc, project, team});
    // The locations' status and rate card, the team-wide one's too.
    sqlId("insert into public.location_status (location_id, status, custom_label, custom_color) "
          "values ($1, 'egyedi', 'Tárgyalás alatt', '#FF9F0A') returning id", {loc});
    sqlId("insert into public.location_status (location_id, status) values ($1, 'jovahagyva') returning id", {shared});
    sqlId("insert into public.location_rate_card (location_id, nev, egyseg, ar, sorrend) "
          "values ($1, 'Forgatási nap', 'day', 450000, 0), ($1, 'Építés', 'hour', 20000, 1) returning 1", {loc});
    const qint64 draft = sqlId("insert into public.budget_versions (project_id, team_id, module, status, fo) "
                               "values ($1, $2, 'location', 'draft', true) returning id", {project, team});
    // This version refers to another row of its own table, so ids have to be translated within
    // budget_versions as well as between tables.
    sqlId("insert into public.budget_versions (project_id, team_id, module, status, based_on_version_id) "
          "values ($1, $2, 'security', 'draft', $3) returning id", {project, team, draft});
    sqlId("insert into public.budget_items (project_id, location_id, draft_id, megnevezes, osszeg) "
          "values ($1, $2, $3, 'Bérleti díj', 120000) returning id", {project, loc, draft});
    const qint64 crew = sqlId("insert into public.budget_team (project_id, nev) values ($1, 'Kiss Anna') returning id",
                              {project});
    sqlId("insert into public.timesheet_entries (project_id, member_id, datum) values ($1, $2, '2026-03-02') "
          "returning id", {project, crew});
    sqlId("insert into public.timesheet_invoices (project_id, member_id, osszeg) values ($1, $2, 50000) returning id",
          {project, crew});
    const qint64 secLoc = sqlId("insert into public.security_locations (project_id, location_id, nev) "
                                "values ($1, $2, 'Malom') returning id", {project, loc});
    // The line names its security place and no project. It can reach the new project only through
    // the translated sec_location_id.
    sqlId("insert into public.security_lines (sec_location_id, muszakdij) values ($1, 3800) returning id", {secLoc});
    sqlId("insert into public.security_settlements (project_id, week_start, osszeg) values ($1, '2026-03-02', 9) "
          "returning id", {project});
    const qint64 recce = sqlId("insert into public.recces (team_id, project_id, nev) values ($1, $2, 'Első kör') "
                               "returning id", {team, project});
    sqlId("insert into public.recce_stops (recce_id, location_id, sorrend) values ($1, $2, 1) returning id",
          {recce, loc});
    sqlId("insert into public.todos (team_id, project_id, cim, recce_id, location_id) "
          "values ($1, $2, 'Engedély', $3, $4) returning id", {team, project, recce, loc});
    sqlId("insert into public.notes (team_id, project_id, owner_id, title) values ($1, $2, $3, 'Kulcsok') returning id",
          {team, project, userId});
    sqlId("insert into public.petty_header (project_id, nev) values ($1, 'KP') returning id", {project});
    StorageService storage(*client);
    // One document lies two folders deep, with a space, an ampersand and accented letters in its
    // path, and the other at the root, so both the nesting and the names have to survive the round
    // trip.
    runTask(storage.uploadBytes(QStringLiteral("01_Contracts & Legal/Malom"), QStringLiteral("szerződés.pdf"), "pdf"));
    runTask(storage.uploadBytes(QString(), QStringLiteral("a.txt"), "a"));

    ProjectArchiveService service(*client);
    // The default options have to take in each kind of row set up above, since the checks below
    // look for all of them in the copy.
    const QString path = runTask(service.archive(ArchiveOptions{}));
    // Counted after the set-up, so it already holds "Malom" and "Közös udvar". The restore may add
    // one location, the copy of "Malom".
    const int locationsBefore = teamLocations();
    QStringList progress;
    // The callback writes into a local list by reference. That holds because runTask hands back
    // the result only once the restore has finished.
    const RestoreResult result = runTask(service.restore(path, [&](const QString &t) { progress << t; }));
    const QString fresh = result.projectId;
    // These two stop the test. With no new id, or with the old one, the queries below would read
    // the wrong project and their results would mean nothing.
    ASSERT_FALSE(fresh.isEmpty());
    ASSERT_NE(fresh, project);
    EXPECT_EQ(result.munkacim, "Tavaszi forgatás (visszatöltött)");
    EXPECT_TRUE(result.skipped.isEmpty()) << result.skipped.join(", ").toStdString();
    // The first and last messages pin the order of the work: the project row comes first because
    // the other rows refer to it, and the documents come after the rows.
    EXPECT_EQ(progress.first(), "Új projekt létrehozása…");
    EXPECT_TRUE(progress.contains("locations…"));
    EXPECT_TRUE(progress.contains("timesheet_invoices…"));
    EXPECT_EQ(progress.last(), "Docs: a.txt");
    EXPECT_EQ(sqlValue("select team_id::text from public.projects where id = $1", {fresh}), team);

    // Folders with their parents translated, the location in its new folder.
    const QJsonArray folders = rowsOf("folders", "project_id = $1", {fresh});
    ASSERT_EQ(folders.size(), 2);
    QHash<QString, QJsonObject> byName;
    // Looked up by name, because the new ids are not known beforehand and their order does not
    // tell which folder is the parent.
    for (const QJsonValue &f : folders) byName.insert(f["nev"].toString(), f.toObject());
    EXPECT_EQ(byName["Belváros"]["parent_id"].toString(), byName["Budapest"]["id"].toString());
    EXPECT_NE(byName["Budapest"]["id"].toString(), parent);
    // The team-wide location stays the one row it was; the project's own is copied.
    EXPECT_EQ(teamLocations(), locationsBefore + 1);
    const QJsonArray locations = rowsOf("locations", "project_id = $1", {fresh});
    ASSERT_EQ(locations.size(), 1);
    // The new id of "Malom". The annex, status, rate card, budget line, security place, recce stop
    // and to-do are all checked against it below.
    const qint64 newLoc = locations[0]["id"].toInteger();
    EXPECT_EQ(locations[0]["folder_id"].toString(), byName["Belváros"]["id"].toString());
    EXPECT_EQ(locations[0]["nev"].toString(), "Malom");
    EXPECT_EQ(count("locations", "id = $1 and project_id is null", {shared}), 1);
    EXPECT_EQ(rowsOf("location_annex", "project_id = $1", {fresh}).at(0).toObject().value("location_id").toInteger(), newLoc);
    // The status and rate card under the new location; the team-wide location keeps its one status.
    const QJsonArray status = rowsOf("location_status", "location_id = $1", {newLoc});
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0]["status"].toString(), "egyedi");
    EXPECT_EQ(status[0]["custom_label"].toString(), "Tárgyalás alatt");
    EXPECT_EQ(status[0]["custom_color"].toString(), "#FF9F0A");
    QStringList card;
    // Each rate card row becomes one line of text, so a single comparison covers the name, unit,
    // price and position of both rows, and their order too.
    for (const QJsonValue &c : rowsOf("location_rate_card", "location_id = $1", {newLoc}))
        card << QStringLiteral("%1 %2 %3 %4").arg(c["nev"].toString(), c["egyseg"].toString()).arg(c["ar"].toDouble()).arg(c["sorrend"].toInt());
    EXPECT_EQ(card, (QStringList{"Forgatási nap day 450000 0", "Építés hour 20000 1"}));
    EXPECT_EQ(count("location_status", "location_id = $1", {shared}), 1);
    // The original keeps its two rows, so the rate card was copied and not moved to the new
    // location.
    EXPECT_EQ(count("location_rate_card", "location_id = $1", {loc}), 2);
    // The budget lines under the new draft of the new project.
    const QJsonArray versions = rowsOf("budget_versions", "project_id = $1", {fresh});
    ASSERT_EQ(versions.size(), 2);
    // The version that was based on the first draft has to be based on the copy of that draft, not
    // on the old one, which still exists.
    EXPECT_EQ(versions[1].toObject().value("based_on_version_id").toInteger(), versions[0].toObject().value("id").toInteger());
    const QJsonArray items = rowsOf("budget_items", "project_id = $1", {fresh});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]["draft_id"].toInteger(), versions[0]["id"].toInteger());
    EXPECT_EQ(items[0]["location_id"].toInteger(), newLoc);
    // Crew days and invoices on the new crew row.
    const QJsonArray team2 = rowsOf("budget_team", "project_id = $1", {fresh});
    ASSERT_EQ(team2.size(), 1);
    EXPECT_EQ(rowsOf("timesheet_entries", "project_id = $1", {fresh}).at(0).toObject().value("member_id").toInteger(),
              team2[0]["id"].toInteger());
    EXPECT_EQ(rowsOf("timesheet_invoices", "project_id = $1", {fresh}).at(0).toObject().value("member_id").toInteger(),
              team2[0]["id"].toInteger());
    // Security: the line under the new place, the place at the new location, the settlement.
    const QJsonArray places = rowsOf("security_locations", "project_id = $1", {fresh});
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places[0]["location_id"].toInteger(), newLoc);
    // The lines have no project to be asked for, so they are counted through the new place's id.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {places[0]["id"].toInteger()}), 1);
    EXPECT_EQ(count("security_settlements", "project_id = $1", {fresh}), 1);
    // The recce's stop and the linked to-do point at the new recce and location.
    const QJsonArray recces = rowsOf("recces", "project_id = $1", {fresh});
    ASSERT_EQ(recces.size(), 1);
    const QJsonArray stops = rowsOf("recce_stops", "recce_id = $1", {recces[0]["id"].toInteger()});
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0]["location_id"].toInteger(), newLoc);
    const QJsonArray todos = rowsOf("todos", "project_id = $1", {fresh});
    ASSERT_EQ(todos.size(), 1);
    EXPECT_EQ(todos[0]["recce_id"].toInteger(), recces[0]["id"].toInteger());
    EXPECT_EQ(todos[0]["location_id"].toInteger(), newLoc);
    EXPECT_EQ(rowsOf("notes", "project_id = $1", {fresh}).at(0).toObject().value("title").toString(), "Kulcsok");
    EXPECT_EQ(count("petty_header", "project_id = $1", {fresh}), 1);
    // The documents under the new project.
    EXPECT_EQ(documentsOf(fresh), (QStringList{"01_Contracts & Legal/Malom/szerződés.pdf", "a.txt"}));
    // The old project is untouched.
    EXPECT_EQ(count("locations", "project_id = $1", {project}), 1);
    EXPECT_EQ(count("budget_items", "draft_id = $1", {draft}), 1);

    // Again: a second project with the same title, the suffix once.
    const RestoreResult again = runTask(service.restore(path));
    // The title is built from the one in the archive, which has no suffix, so the second restore
    // gives the same text as the first. Two projects may share a title; their ids tell them apart.
    EXPECT_NE(again.projectId, fresh);
    EXPECT_EQ(again.munkacim, "Tavaszi forgatás (visszatöltött)");
}

TEST_F(RestoreTest, HostileArchivesAreRefusedOrTamedBeforeTheyTouchARow) {
    ProjectArchiveService service(*client);
    // The first number is the most bytes one entry may unpack to, the second the most for all
    // entries together. They are this small so that the cases below can pass them with a few
    // kilobytes.
    service.setLimits(ArchiveLimits{1000, 3000});
    const QByteArray data = json({{"projects", QJsonArray{projectRow()}}});
    // Paths the storage must never be given: refused and named, the rest of the archive restored.
    struct PathCase {
        const char *entry;
        // The name expected in the skipped list. It is the entry's own name, except that a control
        // character is shown as a question mark: the tab in "Docs/a\tb" comes back as "Docs/a?b".
        const char *named;
    };
    // Parent steps at the start and in the middle, a tab, a backslash, empty parts and a single
    // dot. "Docs/" is taken off before a document is stored, so "Docs//x" would leave "/x", a path
    // that starts at the root.
    const QList<PathCase> paths{
        {"Docs/../x", "Docs/../x"},         {"Docs/a/../../x", "Docs/a/../../x"}, {"Docs/a\tb", "Docs/a?b"},
        {"Docs/C:\\x", "Docs/C:\\x"},       {"Docs//x", "Docs//x"},               {"Docs/./x", "Docs/./x"},
        {"Docs/a//b", "Docs/a//b"},
    };
    for (const PathCase &c : paths) {
        SCOPED_TRACE(c.entry);
        // The good document stands after the refused one, so finding it in the project shows that
        // the restore went on past the refusal.
        const QString path = zipFile({{"data.json", data}, {QString::fromUtf8(c.entry), "x"}, {"Docs/ok.txt", "ok"}});
        const RestoreResult r = runTask(service.restore(path));
        EXPECT_EQ(r.skipped, QStringList{QString::fromUtf8(c.named)});
        EXPECT_EQ(documentsOf(r.projectId), QStringList{"ok.txt"});
    }
    // Nothing of the team was stored outside a project folder of its own.
    EXPECT_EQ(sqlValue("select count(*) from storage.objects o where o.name like $1 and split_part(o.name, '/', 2) "
                       "not in (select id::text from public.projects where team_id = $2)",
                       {team + "/%", team}),
              "0");

    // Past the limits, declared or unpacked: nothing written.
    const int projectsBefore = teamProjects();
    struct LimitCase {
        const char *what;
        QList<ZipEntry> entries;
        const char *message;
    };
    // Each case passes one limit. 1001 bytes is one more than an entry may have. Four entries of
    // 900 bytes are each allowed, but together they make 3600 against 3000. The spaces after the
    // JSON leave it valid, so only its size can have it refused.
    const QList<LimitCase> limits{
        {"one entry", {{"data.json", data}, {"Docs/big.bin", QByteArray(1001, '\0')}}, "Docs/big.bin: több mint"},
        {"all entries", {{"data.json", data}, {"Docs/a", QByteArray(900, 'a')}, {"Docs/b", QByteArray(900, 'b')},
                         {"Docs/c", QByteArray(900, 'c')}, {"Docs/d", QByteArray(900, 'd')}},
         "Az archívum több mint"},
        {"data.json itself", {{"data.json", data + QByteArray(1000, ' ')}}, "data.json: több mint"},
    };
    for (const LimitCase &c : limits) {
        SCOPED_TRACE(c.what);
        // Only the beginning of the message is compared, up to where the limit itself is named.
        // The streamed text is evaluated only when the check fails, so the second restore runs
        // just to show what was said.
        EXPECT_TRUE(failureOf(service, zipFile(c.entries)).startsWith(QString::fromUtf8(c.message)))
            << failureOf(service, zipFile(c.entries)).toStdString();
    }
    EXPECT_EQ(teamProjects(), projectsBefore);
}

namespace {

// The ZIP's bytes with the named entry's unpacked size, in its local header and in the central
// directory, set to `size`: headers that lie about what the entry unpacks to.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray &name, quint32 size) {
    // Reads a two-byte number with the low byte first. The cast to uchar matters where char is
    // signed, since a byte from 0x80 up would otherwise turn negative and spoil the sum. The name
    // "Docs/big.bin" has the length bytes 0x0c 0x00, which give 12.
    const auto get16 = [&zip](qsizetype at) { return qsizetype(uchar(zip[at])) | qsizetype(uchar(zip[at + 1])) << 8; };
    // Writes four bytes, the low one first: 900 is 0x384 and becomes 0x84, 0x03, 0, 0. The length
    // of the ZIP stays the same, so the offsets stored in it still hold.
    const auto put32 = [&zip](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) zip[at + i] = char((v >> (8 * i)) & 0xff);
    };
    int patched = 0;
    // Local headers: the name's length is at 26, the name at 30 and the unpacked size at 22. The
    // signature's bytes can also turn up inside an entry's data, so a match is patched only when
    // the name after it is the wanted one.
    for (qsizetype at = 0; (at = zip.indexOf("PK\x03\x04", at)) >= 0; at += 4)
        if (zip.mid(at + 30, get16(at + 26)) == name) put32(at + 22, size), ++patched;
    // The central directory repeats the size, with other offsets: the name's length at 28, the
    // name at 46 and the size at 24. Both copies get the same number, so the headers agree with
    // each other and differ only from the data.
    for (qsizetype at = 0; (at = zip.indexOf("PK\x01\x02", at)) >= 0; at += 4)
        if (zip.mid(at + 46, get16(at + 28)) == name) put32(at + 24, size), ++patched;
    // One local header and one central record. Any other count means that the entry was not found
    // or was matched twice, and the archive would not be the one the test describes.
    EXPECT_EQ(patched, 2) << name.toStdString();
    return zip;
}

}  // namespace

TEST_F(RestoreTest, AnEntryWhoseHeaderLiesAboutItsSizeIsRefusedBeforeAnythingIsWritten) {
    ProjectArchiveService service(*client);
    service.setLimits(ArchiveLimits{1000, 3000});
    const QByteArray data = json({{"projects", QJsonArray{projectRow()}}});
    // The declared sizes are all within the limits, so a check of the headers alone would let
    // these archives through. 20000 bytes are said to be 10, 600 to be 10 and 100 to be 900, so
    // the difference shows only when the entry is unpacked. All four have to end in the same
    // message of a damaged archive.
    const struct {
        const char *what;
        QByteArray entry;
        QByteArray content;
        quint32 declared;
    } cases[] = {
        {"past the limit, said to be small", "Docs/big.bin", QByteArray(20000, '\0'), 10},
        {"within the limit, said to be smaller", "Docs/a.txt", QByteArray(600, 'a'), 10},
        {"said to be larger", "Docs/a.txt", QByteArray(100, 'a'), 900},
        {"data.json said to be small", "data.json", data, 5},
    };
    const int projectsBefore = teamProjects();
    // The stored objects are counted beside the projects, because a document written before the
    // refusal would not show in the number of projects.
    const QString objectsBefore = sqlValue("select count(*) from storage.objects where name like $1", {team + "/%"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QList<ZipEntry> entries{{"data.json", data}};
        // data.json is in the list already. Adding it again would give two entries of one name,
        // and withDeclaredSize would patch four places instead of two.
        if (c.entry != "data.json") entries.append({QString::fromUtf8(c.entry), c.content});
        const QString path = scratch.filePath("lies.zip");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(withDeclaredSize(testing_support::makeZip(entries), c.entry, c.declared));
        // The file object is still in scope during the restore, so it has to be closed here for
        // its bytes to be on disk when the service opens the path.
        out.close();
        const QString failure = failureOf(service, path);
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.entry + ": az archívum sérült ("))) << failure.toStdString();
    }
    EXPECT_EQ(teamProjects(), projectsBefore);
    EXPECT_EQ(sqlValue("select count(*) from storage.objects where name like $1", {team + "/%"}), objectsBefore);
}

TEST_F(RestoreTest, ForeignUsersTeamsAndColumnsNeverReachTheRows) {
    // Another team with a folder of its own, and its owner.
    auto &lb = LocalBackend::shared();
    const QString stranger = lb.createUser(lb.uniqueEmail("stranger"), password);
    const QString otherTeam = lb.createTeam("Másik csapat " + stranger, stranger);
    // A row that really exists. If the archived id were kept, the restored location would link
    // into the other team's folder without any foreign key objecting.
    const QString theirFolder = sqlValue("insert into public.folders (team_id, nev) values ($1, 'Övék') returning id",
                                         {otherTeam});
    // The rows claim another team, another creator, a share token and a column that the table does
    // not have. The two to-dos differ in whom they are assigned to, which separates dropping a
    // foreign user from dropping all assignments.
    const QJsonObject d{
        {"projects", QJsonArray{projectRow()}},
        // A team-wide folder named by the other team's id: copied into this team, theirs untouched.
        {"folders", QJsonArray{QJsonObject{{"id", theirFolder}, {"nev", "Átvett"}, {"team_id", otherTeam},
                                           {"project_id", QJsonValue::Null}}}},
        {"locations", QJsonArray{QJsonObject{{"id", 7}, {"nev", "Idegen"}, {"team_id", otherTeam},
                                             {"project_id", "x"}, {"created_by", stranger}, {"folder_id", theirFolder},
                                             {"gonosz_oszlop", "drop table"}}}},
        {"recces", QJsonArray{QJsonObject{{"id", 3}, {"nev", "R"}, {"created_by", stranger}, {"team_id", otherTeam},
                                          {"share_token", "ellopott"}}}},
        {"todos", QJsonArray{QJsonObject{{"id", 1}, {"cim", "Másé"}, {"assigned_to", stranger}},
                             QJsonObject{{"id", 2}, {"cim", "Enyém"}, {"assigned_to", userId}}}},
    };
    ProjectArchiveService service(*client);
    const RestoreResult r = runTask(service.restore(zipFile({{"data.json", json(d)}})));
    // What is dropped or replaced in a row is not reported: the list of skipped items stays empty
    // although a column and several ids were not taken over.
    EXPECT_TRUE(r.skipped.isEmpty()) << r.skipped.join(", ").toStdString();
    EXPECT_EQ(sqlValue("select nev || '/' || team_id::text from public.folders where id = $1", {theirFolder}),
              "Övék/" + otherTeam);
    // Searched by name in the whole table, so a copy that landed in the other team would be found
    // as well. A team-wide folder has no project to search by.
    const QJsonArray folders = rowsOf("folders", "nev = 'Átvett'", {});
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]["team_id"].toString(), team);
    EXPECT_TRUE(folders[0]["project_id"].isNull());
    const QJsonArray locations = rowsOf("locations", "project_id = $1", {r.projectId});
    ASSERT_EQ(locations.size(), 1);
    EXPECT_EQ(locations[0]["team_id"].toString(), team);
    // A foreign creator is replaced by this test's user, while a foreign assignee further down
    // becomes null. The user's own assignment is kept.
    EXPECT_EQ(locations[0]["created_by"].toString(), userId);
    EXPECT_EQ(locations[0]["folder_id"].toString(), folders[0]["id"].toString());
    const QJsonArray recces = rowsOf("recces", "project_id = $1", {r.projectId});
    ASSERT_EQ(recces.size(), 1);
    EXPECT_EQ(recces[0]["created_by"].toString(), userId);
    EXPECT_TRUE(recces[0]["share_token"].isNull());
    const QJsonArray todos = rowsOf("todos", "project_id = $1", {r.projectId});
    ASSERT_EQ(todos.size(), 2);
    EXPECT_TRUE(todos[0]["assigned_to"].isNull());
    EXPECT_EQ(todos[1]["assigned_to"].toString(), userId);
    // Nothing of the other team's changed.
    EXPECT_EQ(count("locations", "team_id = $1", {otherTeam}), 0);
    EXPECT_EQ(count("projects", "team_id = $1", {otherTeam}), 0);

    // Without a current team the restore is refused before anything is written.
    const int before = teamProjects();
    // The rows are counted by the fixture's own team id, so the count still works after the
    // current team is cleared.
    currentTeam().set(std::nullopt);
    EXPECT_EQ(failureOf(service, zipFile({{"data.json", json(d)}})), "A visszatöltéshez csapatot kell választani.");
    EXPECT_EQ(teamProjects(), before);
}

TEST_F(RestoreTest, WhatIsNotAnArchiveSaysSoAndWritesNothing) {
    ProjectArchiveService service(*client);
    const int before = teamProjects();
    struct Case {
        const char *what;
        QList<ZipEntry> entries;
        const char *message;
    };
    // The last two cases hold a valid project row, so only the faulty table can have them refused,
    // and the message has to name that table. The JSON is complete in both, which means the shape
    // of the tables is checked before the project is created.
    const QList<Case> cases{
        {"no data.json", {{"manifest.json", "{}"}, {"Docs/a.txt", "a"}}, "Ez nem Kestrova archívum (nincs data.json)."},
        {"no project row", {{"data.json", json({{"projects", QJsonArray{}}})}}, "Az archívumban nincs projekt-rekord."},
        {"not JSON", {{"data.json", "{\"projects\": ["}}, "A data.json nem olvasható: "},
        {"not an object", {{"data.json", "[1]"}}, "A data.json nem olvasható: "},
        {"a row that is not an object",
         {{"data.json", json({{"projects", QJsonArray{projectRow()}}, {"locations", QJsonArray{5}}})}},
         "A data.json nem olvasható: locations"},
        {"a table that is not a list",
         {{"data.json", json({{"projects", QJsonArray{projectRow()}}, {"todos", "x"}})}},
         "A data.json nem olvasható: todos"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(failureOf(service, zipFile(c.entries)).startsWith(QString::fromUtf8(c.message)))
            << failureOf(service, zipFile(c.entries)).toStdString();
    }
    QFile junk(scratch.filePath("junk.zip"));
    junk.open(QIODevice::WriteOnly);
    junk.write("not a zip at all");
    // Closed by hand, because the file object outlives the restore that reads the path.
    junk.close();
    EXPECT_TRUE(failureOf(service, junk.fileName()).startsWith("Az archívum nem nyitható meg: "));
    EXPECT_EQ(teamProjects(), before);
}

TEST_F(RestoreTest, AFailureHalfWayRemovesTheNewProjectItsRowsAndItsDocuments) {
    const int projectsBefore = teamProjects();
    const int locationsBefore = teamLocations();
    // The folder and the second location are team-wide. They do not belong to the new project, so
    // removing that project would not take them along, and the undo has to delete them as well.
    const QJsonObject base{
        {"projects", QJsonArray{projectRow()}},
        {"folders", QJsonArray{QJsonObject{{"id", "f1"}, {"nev", "Közös mappa"}, {"project_id", QJsonValue::Null}}}},
        {"locations", QJsonArray{QJsonObject{{"id", 1}, {"nev", "Malom"}},
                                 QJsonObject{{"id", 2}, {"nev", "Közös"}, {"project_id", QJsonValue::Null}}}},
        {"recces", QJsonArray{QJsonObject{{"id", 1}, {"nev", "R"}}}},
    };
    // A reference that is not a whole number, met after rows are in.
    QJsonObject badReference = base;
    badReference.insert("todos", QJsonArray{QJsonObject{{"cim", "x"}, {"recce_id", "egy"}}});
    // The connection lost during the second document, after the first is stored.
    TcpRelay relay(LocalBackend::shared().port());
    // A second client whose traffic passes through the relay; only the service under test uses it.
    // It is declared after the relay and so is destroyed before it.
    auto viaRelay = signedInClient(relay.url());
    struct Case {
        const char *what;
        QByteArray data;
        TcpRelay::Match drop;
        const char *cause;
    };
    // The match picks the upload of b.txt, which follows a.txt in the archive, so one document is
    // already stored when the connection breaks. Other requests do not match, so the deletions of
    // the undo still get through the same relay.
    const QList<Case> cases{
        {"bad reference", json(badReference), {}, "todos: a(z) recce_id nem egész szám."},
        {"lost connection", json(base),
         [](const QByteArray &s) { return s.startsWith("POST /storage/v1/object/") && s.contains("b.txt"); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case before its restore and cleared at the end of the loop, so that one
        // case's match does not act on the next.
        relay.dropWhen = c.drop;
        ProjectArchiveService service(*viaRelay);
        const QString failure =
            failureOf(service, zipFile({{"data.json", c.data}, {"Docs/a.txt", "a"}, {"Docs/b.txt", "b"}}));
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.cause))) << failure.toStdString();
        // The message keeps the cause in front and ends by saying that the half-restored project
        // was deleted. The counts below check that this is true.
        EXPECT_TRUE(failure.endsWith(" — a félig visszatöltött projekt törölve.")) << failure.toStdString();
        EXPECT_EQ(teamProjects(), projectsBefore);
        EXPECT_EQ(teamLocations(), locationsBefore);
        EXPECT_EQ(count("folders", "team_id = $1", {team}), 0);
        EXPECT_EQ(count("recces", "team_id = $1", {team}), 0);
        // Counted over all of the team's objects, so a.txt, stored before the break, has to be
        // gone too.
        EXPECT_EQ(sqlValue("select count(*) from storage.objects where name like $1", {team + "/%"}), "0");
        relay.dropWhen = {};
    }
}

TEST(RestoreRows, InvoicesNeedTheirCrewMemberAndLoseTheirIds) {
    // Old crew ids with their new ones: member 5 of the archive is row 50 in the new project.
    const QHash<qint64, qint64> crew{{5, 50}};
    const QJsonArray archived{
        QJsonObject{{"id", 1}, {"member_id", 5}, {"osszeg", 10}, {"created_by", "u"}, {"created_at", "t"},
                    {"project_id", "old"}},
        QJsonObject{{"id", 2}, {"member_id", 6}},
        QJsonObject{{"id", 3}},
        QJsonValue("not a row"),
    };
    // Only the first row comes through. Its member 5 becomes 50, its project becomes "new", and
    // its id, creator and time are dropped so that the new row gets its own. Member 6 is not in
    // the map, the third row names no member and the fourth is not an object, so these are left
    // out without an error.
    const QJsonArray ready = ProjectArchiveService::szamlakVisszatoltesre(archived, "new", crew);
    ASSERT_EQ(ready.size(), 1);
    // The whole object is compared, so a field that should have been dropped fails the check just
    // as a wrong value does.
    EXPECT_EQ(ready[0].toObject(), (QJsonObject{{"member_id", 50}, {"osszeg", 10}, {"project_id", "new"}}));
    struct PathCase {
        const char *path;
        bool safe;
    };
    // A path passes when each of its parts is a real name. Spaces, ampersands, accents and colons
    // are allowed. An empty part, a dot or two dots as a part, a backslash and a control character
    // are refused; "a/" fails because its last part is empty.
    for (const PathCase &c : QList<PathCase>{{"a.txt", true},      {"01_A & B/c d.pdf", true}, {"ékezet/ő.txt", true},
                                              {"a:b.txt", true},     {"../x", false},            {"a/../x", false},
                                              {"./x", false},        {"/x", false},              {"a//x", false},
                                              {"a\\x", false},       {"a\tb", false},            {"a/", false},
                                              {"", false},           {"..", false}})
        EXPECT_EQ(ProjectArchiveService::safeDocumentPath(QString::fromUtf8(c.path)), c.safe) << c.path;
}

// Compares the list of known columns with the database in both directions. A column added to a
// listed table fails this test until it is put among the known columns or into leftOut, so its
// restore has to be decided and cannot be forgotten.
TEST_F(RestoreTest, EveryColumnTheBackendHasIsRestoredOrLeftOutOnPurpose) {
    // Columns that must not be copied: a share link's token and its settings.
    const QSet<QString> leftOut{"recces.share_token", "recces.share_settings"};
    for (auto it = ProjectArchiveService::knownColumns().constBegin();
         it != ProjectArchiveService::knownColumns().constEnd(); ++it) {
        const QStringList backend =
            sqlValue("select string_agg(column_name, ',' order by column_name) from information_schema.columns "
                     "where table_schema = 'public' and table_name = $1",
                     {it.key()})
                .split(',');
        // A known column that the table no longer has would be written by the restore and rejected
        // by the database.
        for (const QString &column : it.value())
            EXPECT_TRUE(backend.contains(column)) << it.key().toStdString() << "." << column.toStdString();
        for (const QString &column : backend) {
            // The id and the creation time are left out in every table, since a restored row gets
            // new ones. The leftOut entries name the table too, so a column of the same name
            // elsewhere must still be restored.
            if (column == "id" || column == "created_at" || leftOut.contains(it.key() + "." + column)) continue;
            EXPECT_TRUE(it.value().contains(column)) << it.key().toStdString() << "." << column.toStdString();
        }
    }
}

namespace {

// The layout of an archive as text: its entries in order with their sizes, and the two JSON
// entries with what changes between runs (ids, times, the day) written as placeholders.
QString layoutText(const QString &path, const QStringList &volatileValues) {
    QString out;
    for (const ZipEntry &entry : testing_support::readZip(path)) {
        const bool json = entry.name.endsWith(".json");
        // Other entries appear with their size only, so the four bytes of "pdf!" show as (4). The
        // JSON entries have no size here, because ids and times of varying length would change it
        // from run to run.
        out += QStringLiteral("== %1 (%2)\n").arg(entry.name, json ? QStringLiteral("json") : QString::number(entry.data.size()));
        if (!json) continue;
        QString text = QString::fromUtf8(entry.data);
        for (const QString &v : volatileValues) text.replace(v, QStringLiteral("<id>"));
        // A quoted date with a time, such as "2026-03-02T08:15:00+00:00", becomes "<time>". A date
        // alone has no T and stays as it is.
        static const QRegularExpression time(QStringLiteral("\"\\d{4}-\\d\\d-\\d\\dT[0-9:.+\\-Z]+\""));
        // Sequence numbers differ between runs, so "id":123 becomes "id":0. Only these three keys
        // are covered, and only with no space after the colon; a new numeric reference in the
        // golden archive needs its key added here.
        static const QRegularExpression number(QStringLiteral("\"(id|location_id|recce_id)\":\\d+"));
        text.replace(time, QStringLiteral("\"<time>\""));
        text.replace(number, QStringLiteral("\"\\1\":0"));
        out += text + QLatin1Char('\n');
    }
    return out;
}

}  // namespace

TEST_F(RestoreTest, ASmallArchiveIsLaidOutByteForByteAsItsGolden) {
    const QString folder = sqlValue("insert into public.folders (team_id, project_id, nev) values ($1, $2, 'Pest') "
                                    "returning id", {team, project});
    sqlValue("update public.projects set created_by = null where id = $1 returning 1", {project});
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, folder_id) values ($1, $2, "
                             "'Malom', $3) returning id", {team, project, folder});
    sqlId("insert into public.location_status (location_id, status) values ($1, 'jovahagyva') returning id", {loc});
    sqlId("insert into public.location_rate_card (location_id, nev, ar) values ($1, 'Nap', 100) returning id", {loc});
    sqlId("insert into public.todos (team_id, project_id, cim, created_by) values ($1, $2, 'Engedély', null) "
          "returning id", {team, project});
    StorageService storage(*client);
    runTask(storage.uploadBytes(QStringLiteral("01_Contracts & Legal"), QStringLiteral("a.pdf"), "pdf!"));
    ArchiveOptions options;
    // Every group is switched off first and two are switched on again, so a group added later
    // stays out of this archive and the golden file does not change because of it.
    for (const auto &[key, tables] : ProjectArchiveService::groups()) options.setGroup(key, false);
    options.pool = true;
    options.todo = true;
    ProjectArchiveService service(*client);
    const QString path = runTask(service.archive(options));
    // These ids are text and are replaced by value. The location's id is a number and is left to
    // the pattern in layoutText.
    const QString text = layoutText(path, {team, project, folder, userId});
    const QString golden = testing_support::fixturesDir() + QStringLiteral("/archive/small_archive.txt");
    // With the variable set, the golden file is written from the current output and then read
    // back, so that run cannot show a difference. Compare the new file with the old one by eye
    // before keeping it.
    if (qEnvironmentVariableIsSet("KESTROVA_WRITE_GOLDEN")) {
        QDir().mkpath(QFileInfo(golden).absolutePath());
        QFile out(golden);
        out.open(QIODevice::WriteOnly);
        out.write(text.toUtf8());
    }
    // Opened without the text flag, so the line endings are compared as well, and a golden file
    // with converted line endings would not match.
    QFile in(golden);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "no golden file; run once with KESTROVA_WRITE_GOLDEN=1";
    EXPECT_EQ(text.toUtf8(), in.readAll());
}
