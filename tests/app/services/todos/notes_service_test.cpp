// Project notes: the model's titles and snippets, and the service against the local backend with
// its row rules (a member reads and edits a shared note; only the owner deletes, pins or shares).
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "models/note.h"
#include "models/project.h"
#include "models/team.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "services/todos/notes_service.h"
#include "support/project_fixture.h"
#include "support/signin_fixture.h"

using project_fixture::SignedInProject;
using testing_support::runTask;
using testing_support::LocalBackend;

// Each row goes through Note::fromMap and is checked for the title and snippet a list would show.
// Without a title of its own, the first non-blank line of the body becomes the title, trimmed, and
// the snippet starts after it: "\n\n  Fő sor \n  más " gives "Fő sor" and "más". With its own
// title, the snippet starts at the first body line, so "Cím" goes with "Egy Kettő".
TEST(NoteModel, TitlesSnippetsAndTimesAsOneTable) {
    const struct {
        const char *what;
        QJsonObject row;
        QString title, snippet;
    } cases[] = {
        {"null title and body", {{"id", 1}, {"title", QJsonValue()}, {"body", QJsonValue()}}, "", ""},
        {"three lines, no title", {{"id", 2}, {"title", ""}, {"body", "Első\nMásodik\nHarmadik"}},
         "Első", "Második Harmadik"},
        {"own title, two lines", {{"id", 3}, {"title", " Cím "}, {"body", "Egy\nKettő"}}, "Cím", "Egy Kettő"},
        {"leading blank lines", {{"id", 4}, {"title", ""}, {"body", "\n\n  Fő sor \n  más "}}, "Fő sor", "más"},
        {"a number as body", {{"id", 5}, {"body", 12}}, "12", ""},
    };
    for (const auto &c : cases) {
        const Note n = Note::fromMap(c.row, QStringLiteral("me"));
        // The row's label is streamed into the message, since a failure in the loop would
        // otherwise not say which row it came from.
        EXPECT_EQ(n.displayTitle(), c.title) << c.what;
        EXPECT_EQ(n.snippet(), c.snippet) << c.what;
    }
    // 10:00Z and 12:00+02:00 are the same moment, so both spellings must give the same updatedAt.
    const QDateTime utc(QDate(2026, 3, 7), QTime(10, 0), QTimeZone::utc());
    EXPECT_EQ(Note::fromMap({{"id", 1}, {"updated_at", "2026-03-07T10:00:00Z"}}, {}).updatedAt,
              utc.toLocalTime());
    EXPECT_EQ(Note::fromMap({{"id", 1}, {"updated_at", "2026-03-07T12:00:00+02:00"}}, {}).updatedAt,
              utc.toLocalTime());
    // QDateTime compares moments and not time zones, so the two checks above would pass for a UTC
    // value too. That the time is held as local time needs a check of its own.
    EXPECT_EQ(Note::fromMap({{"id", 1}, {"updated_at", "2026-03-07T12:00:00+02:00"}}, {}).updatedAt.timeSpec(),
              Qt::LocalTime);
    // Only a JSON bool counts as a flag: pinned, given as true, is set, while megosztott, given as
    // the string "true", stays false.
    const Note mine = Note::fromMap({{"id", 1}, {"owner_id", "me"}, {"pinned", true}, {"megosztott", "true"}},
                                    QStringLiteral("me"));
    EXPECT_TRUE(mine.sajat);
    EXPECT_TRUE(mine.pinned);
    EXPECT_FALSE(mine.megosztott);
    // With no user known, no note counts as the reader's own, even when the row has an owner.
    EXPECT_FALSE(Note::fromMap({{"id", 1}, {"owner_id", "me"}}, std::nullopt).sajat);
}

namespace {

// Runs each test with a team and a project chosen in the shared currentTeam() and
// currentProject(), which the notes service goes by. The base SetUp comes first because the ids of
// both are taken from it. TearDown empties the two again, so no choice is carried into the next
// test.
struct NotesTest : SignedInProject {
    void SetUp() override {
        SignedInProject::SetUp();
        Team t;
        t.id = team;
        t.nev = "Csapat";
        currentTeam().set(t);
        openProject(true);
    }
    void TearDown() override {
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        SignedInProject::TearDown();
    }
    // Switches between the fixture's project and none in the middle of a test; the same service
    // object must follow the change at its next call.
    void openProject(bool open) {
        if (!open) {
            currentProject().set(std::nullopt);
            return;
        }
        Project p;
        p.id = project;
        p.nev = "Tavaszi forgatás";
        currentProject().set(p);
    }
    static QStringList titles(const QList<Note> &notes) {
        QStringList out;
        for (const Note &n : notes) out.append(n.displayTitle());
        return out;
    }
};

}  // namespace

// The notes are written in the order a, b, c. The list must put the pinned c first and then b
// before a, so the later text comes first among the unpinned ones.
TEST_F(NotesTest, ProjectNotesPinnedFirstAndANoteWithoutAProject) {
    NotesService notes(*client);
    const Note a = runTask(notes.create());
    EXPECT_TRUE(a.sajat);
    EXPECT_EQ(a.displayTitle(), "");
    runTask(notes.save(a.id, "", "Régi\nszöveg"));
    const Note b = runTask(notes.create());
    runTask(notes.save(b.id, "", "Új jegyzet"));
    const Note c = runTask(notes.create());
    runTask(notes.save(c.id, "", "Kitűzött"));
    runTask(notes.setPinned(c.id, true));
    EXPECT_EQ(titles(runTask(notes.fetchAll())), (QStringList{"Kitűzött", "Új jegyzet", "Régi"}));

    openProject(false);
    const Note loose = runTask(notes.create());
    runTask(notes.save(loose.id, "", "Projekt nélkül"));
    // The coalesce turns a null project_id into the word "none", which can't be mistaken for an
    // empty result.
    EXPECT_EQ(sqlValue("select coalesce(project_id::text, 'none') from public.notes where id = $1", {loose.id}),
              "none");
    // Without a project every note of the team is read.
    EXPECT_EQ(runTask(notes.fetchAll()).size(), 4);
    openProject(true);
    // The three project notes again: the one without a project is left out once a project is open.
    EXPECT_EQ(runTask(notes.fetchAll()).size(), 3);
}

// The owner makes one shared and one private note, then a second member of the same team tries
// each write on them through his own client. The stored rows are read by SQL afterwards, so the
// checks don't rest on what either service reports.
TEST_F(NotesTest, AnotherMemberEditsASharedNoteButCannotDeleteOrShareIt) {
    auto &lb = LocalBackend::shared();
    NotesService mine(*client);
    const Note shared = runTask(mine.create());
    runTask(mine.save(shared.id, "", "Közös"));
    runTask(mine.setMegosztott(shared.id, true));
    const Note secret = runTask(mine.create());
    runTask(mine.save(secret.id, "", "Titok"));

    const signin_test::User bob = signin_test::newUser("jegyzet");
    lb.addMember(team, bob.id);
    auto bobClient = signin_test::signedIn(bob);
    NotesService his(*bobClient);
    const QList<Note> seen = runTask(his.fetchAll());
    // The private note is missing from Bob's list although he is in the team; sharing is what lets
    // another member read a note.
    ASSERT_EQ(titles(seen), QStringList{"Közös"});
    EXPECT_FALSE(seen.first().sajat);

    runTask(his.save(shared.id, "", "Közös\nBob is írt bele"));
    EXPECT_EQ(sqlValue("select body from public.notes where id = $1", {shared.id}), "Közös\nBob is írt bele");
    EXPECT_THROW(runTask(his.deleteRow(shared.id)), backend::QueryError);
    EXPECT_THROW(runTask(his.setMegosztott(shared.id, false)), backend::QueryError);
    EXPECT_THROW(runTask(his.setPinned(shared.id, true)), backend::QueryError);
    EXPECT_THROW(runTask(his.save(secret.id, "", "Betörés")), backend::QueryError);
    // The two flags are joined into one string: "true" for still shared and "false" for still not
    // pinned, so "truefalse" shows that neither refused write changed the row.
    EXPECT_EQ(sqlValue("select megosztott::text || pinned::text from public.notes where id = $1", {shared.id}),
              "truefalse");
    EXPECT_EQ(sqlValue("select body from public.notes where id = $1", {secret.id}), "Titok");
    EXPECT_EQ(sqlValue("select count(*) from public.notes where id = $1", {shared.id}), "1");
    // The owner's own delete goes through.
    runTask(mine.deleteRow(secret.id));
    EXPECT_EQ(sqlValue("select count(*) from public.notes where id = $1", {secret.id}), "0");
}

// The two times are compared as the database's own text, at its full precision, so even a tiny
// shift made by the pin would show.
TEST_F(NotesTest, APinKeepsTheTimeOfTheLastTextChange) {
    NotesService notes(*client);
    const Note n = runTask(notes.create());
    runTask(notes.save(n.id, "", "Szöveg"));
    const QString before = sqlValue("select updated_at::text from public.notes where id = $1", {n.id});
    runTask(notes.setPinned(n.id, true));
    EXPECT_EQ(sqlValue("select updated_at::text from public.notes where id = $1", {n.id}), before);
}
