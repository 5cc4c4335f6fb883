// The profile tab against the local backend: its load and the saves of the editable columns
// (a missing row, the day rate, a failed load, saves one after another), the teams list and
// the owner's invitations, the recovery mail and sign-out, the template library's block, and a
// picture of an owner's profile in both themes.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QFile>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "screens/profile/profile_screen.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/membership_service.h"
#include "services/session/project_service.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using namespace recce_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// Drives a real ProfileScreen widget and checks each action from two sides: what the widgets show
// and, where data changes, what the database holds. The fixture owns the one screen; open() builds
// it and waits out its load, then a test acts through an input, a click or one of the screen's
// tasks. Tests that need a failure or a half-finished request give the screen a client that talks
// through TcpRelay, which drops or holds chosen requests. Language, theme, current team and
// current project are set outside the screen, so a test sets them before open() and the changed
// language and theme are put back afterwards.
class ProfileScreenTest : public RecceTest {
protected:
    // The language is pinned because the tests compare Hungarian texts word for word. The previous
    // value is kept first, so that TearDown can put it back.
    void SetUp() override {
        RecceTest::SetUp();
        lang = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // The order matters: the screen goes first, so it neither redraws for the language change nor
    // outlives what the base fixture set up.
    void TearDown() override {
        screen.reset();
        kestrova::appLang().set(lang);
        RecceTest::TearDown();
    }
    QString lang;
    // Ends the wait on a failed load too, since it watches loading() and not loaded(); callers
    // check error() themselves. The returned reference dies with the next open() or
    // screen.reset(). When a screen is already open, the new one is built before the assignment
    // destroys the old one, so a test that must not have both alive resets first.
    ProfileScreen &open(backend::BackendClient &c) {
        screen = std::make_unique<ProfileScreen>(c, &reporter);
        screen->resize(900, 1400);
        screen->show();
        EXPECT_TRUE(spinUntil([&] { return !screen->loading(); }));
        return *screen;
    }
    // Types into an input and leaves it, as a user does.
    void type(const QString &column, const QString &text) {
        QLineEdit *edit = screen->field(column);
        edit->setText(text);
        // Calls ment() directly; no key or focus event is sent. The wait on saving() is still
        // needed, because ment() can return while its values are queued behind a running save.
        runTask(screen->ment());
        ASSERT_TRUE(spinUntil([&] { return !screen->saving(); }));
    }
    QString stored(const QString &column) const {
        // A column name cannot be bound as a parameter, so it is pasted into the statement: pass
        // fixed names, not input. The coalesce keeps SQL null ("<null>") apart from an empty
        // string, a difference several tests rely on.
        return sqlValue(QStringLiteral("select coalesce(%1::text, '<null>') from public.profiles "
                                       "where id = $1")
                            .arg(column),
                        {userId});
    }
    // The newest snack bar's text (a replaced one lingers, hidden, until it is deleted).
    QString snackText() const {
        // Searches from the window, not the screen, so a snack bar placed outside the screen's own
        // tree is found as well. With none visible the result is a null string, which fails a text
        // comparison instead of crashing.
        for (QLabel *label : screen->window()->findChildren<QLabel *>(QStringLiteral("snackText")))
            if (label->isVisible()) return label->text();
        return {};
    }
    // Visibility is judged relative to the screen, so a widget scrolled out of view still counts,
    // while one hidden by itself or by a parent inside the screen does not. That filters out
    // replaced widgets still waiting for deletion.
    QList<QWidget *> shown(const QString &name) const {
        QList<QWidget *> out;
        for (QWidget *w : screen->findChildren<QWidget *>(name))
            if (w->isVisibleTo(screen.get())) out << w;
        return out;
    }
    // Declared before the screen, which is given its address: members are destroyed in reverse
    // order, so the reporter outlives the screen.
    ErrorReporter reporter;
    std::unique_ptr<ProfileScreen> screen;
};

}  // namespace

TEST_F(ProfileScreenTest, AMissingRowIsCreatedAndEachColumnIsSavedAsItReads) {
    // Leaves the signed-in user with no profile row at all, so the first save below has to create
    // it.
    sqlValue("update public.profiles set teljes_nev = null where id = $1 returning 1", {userId});
    sqlValue("delete from public.team_members where user_id = $1 returning 1", {userId});
    sqlValue("delete from public.profiles where id = $1 returning 1", {userId});
    ProfileScreen &s = open(*client);
    // A missing row counts as a successful, empty load. If it were an error, the saves that follow
    // would be blocked, as after a failed load.
    EXPECT_FALSE(s.error()) << s.error().value_or("").toStdString();
    for (const QString &column : ProfileScreen::mezoOszlopok()) EXPECT_TRUE(s.field(column)->text().isEmpty());

    // Surrounding blanks are cut before storing, and the badge takes one letter from the result: "
    // Kiss Anna " gives "Kiss Anna" and "K".
    type("teljes_nev", "  Kiss Anna ");
    EXPECT_EQ(stored("teljes_nev"), "Kiss Anna");
    EXPECT_EQ(s.findChild<QLabel *>("profileBadge")->text(), "K");

    struct Rate {
        const char *typed;
        const char *stored;
        bool invalid;
    };
    // The rows depend on their order. Blanks inside a number are dropped and a comma or a dot
    // marks the decimals, so "12 000,5" is stored as 12000.5. "abc" marks the input invalid and
    // leaves the 12.5 of the row before it. The empty text then clears both the mark and the
    // stored value.
    for (const Rate &r : {Rate{"12 500", "12500", false}, Rate{"12 000,5", "12000.5", false},
                          Rate{"12.5", "12.5", false}, Rate{"abc", "12.5", true},
                          Rate{"", "<null>", false}}) {
        SCOPED_TRACE(r.typed);
        type("default_daily_rate", QString::fromUtf8(r.typed));
        EXPECT_EQ(stored("default_daily_rate"), r.stored);
        EXPECT_EQ(s.field("default_daily_rate")->property("invalid").toBool(), r.invalid);
    }
    // Blanks alone count as empty, and an empty position is stored as null.
    type("default_position", "   ");
    EXPECT_EQ(stored("default_position"), "<null>");
    // Unlike the position and the rate, an empty phone reads back as an empty string, not null.
    EXPECT_EQ(stored("telefon"), "");
}

TEST_F(ProfileScreenTest, ASaveGoesToTheCallersOwnRowWhateverIdItCarries) {
    const signin_test::User other = signin_test::newUser(QStringLiteral("otherprofile"));
    ProfileService profile(*client);
    // The object names the other user's id, yet the write must land in the signed-in user's row;
    // the second query shows that the named row kept its null.
    runTask(profile.save(QJsonObject{{"id", other.id}, {"telefon", "+36 1 999"}}));
    EXPECT_EQ(stored("telefon"), "+36 1 999");
    EXPECT_EQ(sqlValue("select coalesce(telefon, '<null>') from public.profiles where id = $1", {other.id}),
              "<null>");
}

TEST_F(ProfileScreenTest, AStoredRateIsShownRoundedAndReloadsKeepWhatIsTyped) {
    sqlValue("update public.profiles set default_daily_rate = 12500.6, szerep = 'admin' where id = $1 "
             "returning 1",
             {userId});
    ProfileScreen &s = open(*client);
    // Rounded to a whole number for display: 12500.6 reads 12501.
    EXPECT_EQ(s.field("default_daily_rate")->text(), "12501");
    EXPECT_EQ(s.findChild<QLabel *>("accountRole")->text(), "Fiók-szerep: admin");
    // Set without ment(), so the text exists only in the input when load() runs. A reload that
    // refilled this input from the row would lose it.
    s.field("cim")->setText("Budapest, Fő utca 1.");
    runTask(s.load());
    EXPECT_EQ(s.field("cim")->text(), "Budapest, Fő utca 1.");
}

TEST_F(ProfileScreenTest, AFailedLoadSavesNothingUntilRetrySucceeds) {
    sqlValue("update public.profiles set teljes_nev = 'Tárolt Név' where id = $1 returning 1", {userId});
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    // Set before open(), so that the screen's very first profile request is the one that fails.
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/profiles");
    ProfileScreen &s = open(*viaRelay);
    ASSERT_TRUE(s.error());
    EXPECT_FALSE(s.loaded());
    ASSERT_EQ(shown("profileRetry").size(), 1);

    RequestLog log(*viaRelay);
    // The dangerous case: after a failed load an empty input says nothing about the row. Were
    // ment() to send it, the stored name would be wiped, so no POST may leave until a load has
    // succeeded.
    s.field("teljes_nev")->setText("");
    runTask(s.ment());
    EXPECT_EQ(log.count("POST /rest/v1/profiles"), 0);
    EXPECT_EQ(stored("teljes_nev"), "Tárolt Név");

    // An empty predicate drops nothing, so the retry gets through and the input ends up with the
    // stored name.
    relay.dropWhen = {};
    qobject_cast<QPushButton *>(shown("profileRetry").first())->click();
    ASSERT_TRUE(spinUntil([&] { return s.loaded(); }));
    EXPECT_FALSE(s.error());
    EXPECT_EQ(s.field("teljes_nev")->text(), "Tárolt Név");
}

TEST_F(ProfileScreenTest, SavesRunOneAfterAnotherAndTheNewestValuesLandLast) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    ProfileScreen &s = open(*viaRelay);
    // Holding the first POST freezes the screen in the middle of a save, which makes the overlap
    // certain instead of a matter of timing.
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/profiles"));
    s.field("telefon")->setText("+36 1 111");
    // Started with runReported because this task cannot finish while its request is held; waiting
    // for it with runTask would block the test before release().
    runReported(s.ment(), "first save", &reporter);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    s.field("telefon")->setText("+36 1 222");
    // Returns although the first save is still open, so saving() has to stay true for the queued
    // one. Sent side by side, the two could arrive in either order and "+36 1 111" might win.
    runTask(s.ment());  // queued behind the held one
    EXPECT_TRUE(s.saving());
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !s.saving(); }));
    // Both requests reach the backend: the queued save is neither dropped nor merged into the held
    // one.
    EXPECT_EQ(relay.answeredCount("POST /rest/v1/profiles"), 2);
    EXPECT_EQ(stored("telefon"), "+36 1 222");
}

TEST_F(ProfileScreenTest, TeamsListDotsTheCurrentTeamsNameAndWithoutTeamsSaysSo) {
    auto &lb = LocalBackend::shared();
    const QString other = lb.createTeam(QStringLiteral("Stáb"), userId);
    // Gives the current team the same name as the second one, so the two can be told apart by id
    // alone.
    sqlValue("update public.teams set nev = 'Stáb' where id = $1 returning 1", {team});
    ProfileScreen &s = open(*client);
    ASSERT_EQ(s.memberships().size(), 2);
    int dots = 0;
    // The mark goes by name, not by id: with two teams called "Stáb" both dots are current and the
    // sum is 2.
    for (QWidget *dot : shown("teamDot")) dots += dot->property("current").toBool() ? 1 : 0;
    EXPECT_EQ(dots, 2);
    EXPECT_TRUE(shown("noTeams").isEmpty());
    EXPECT_FALSE(shown("teamBlock").isEmpty());
    screen.reset();

    // A user of no team: the line, and no team management.
    const signin_test::User loner = signin_test::newUser(QStringLiteral("loner"));
    auto lonerClient = signin_test::signedIn(loner);
    // The current team is not tied to a client, so it would still hold the first user's team when
    // the screen opens for the loner.
    currentTeam().set(std::nullopt);
    ProfileScreen &alone = open(*lonerClient);
    ASSERT_EQ(shown("noTeams").size(), 1);
    EXPECT_EQ(qobject_cast<QLabel *>(shown("noTeams").first())->text(),
              "Még nem vagy egyetlen csapat tagja sem.");
    EXPECT_TRUE(shown("teamBlock").isEmpty());
    EXPECT_TRUE(alone.invitations().isEmpty());
    Q_UNUSED(other);
}

TEST_F(ProfileScreenTest, AnOwnerInvitesCopiesAndRevokesAndAMemberCannot) {
    // An accepted and a revoked invitation exist from the start; the list must leave both out and
    // show pending ones only.
    sqlValue("insert into public.team_invites (team_id, email, status) values ($1, 'old@x.hu', "
             "'accepted'), ($1, 'gone@x.hu', 'revoked') returning 1",
             {team});
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    ProfileScreen &s = open(*viaRelay);
    EXPECT_TRUE(s.invitations().isEmpty());

    // An address without "@" is turned down with false, and the count confirms that no pending row
    // was left behind.
    EXPECT_FALSE(runTask(s.meghivoLetrehoz("nomail.hu")));
    EXPECT_EQ(sqlValue("select count(*) from public.team_invites where team_id = $1 and status = "
                       "'pending'",
                       {team}),
              "0");
    ASSERT_TRUE(runTask(s.meghivoLetrehoz("  Anna@X.HU ")));
    ASSERT_EQ(s.invitations().size(), 1);
    EXPECT_EQ(s.invitations().first().email, "anna@x.hu");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), InviteService::linkFor(s.invitations().first()));
    ASSERT_EQ(shown("inviteRow").size(), 1);
    s.meghivoLinkMasol(s.invitations().first());
    EXPECT_EQ(snackText(), "Link a vágólapon.");

    // A refused revoke: a message, the list as it was.
    relay.dropWhen = TcpRelay::startsWith("DELETE /rest/v1/team_invites");
    // The row may leave the list only once the backend has deleted it; otherwise a live invitation
    // would vanish from the owner's sight.
    runTask(s.meghivoVisszavon(s.invitations().first()));
    EXPECT_TRUE(snackText().startsWith("A meghívó visszavonása nem sikerült: "));
    EXPECT_EQ(s.invitations().size(), 1);
    relay.dropWhen = {};
    runTask(s.meghivoVisszavon(s.invitations().first()));
    EXPECT_TRUE(s.invitations().isEmpty());
    EXPECT_TRUE(shown("inviteRow").isEmpty());
    screen.reset();

    // A member who is not the owner sees no team management, and the backend refuses them.
    const signin_test::User member = signin_test::newUser(QStringLiteral("member"));
    sqlValue("insert into public.team_members (team_id, user_id, szerep) values ($1, $2, 'member') "
             "returning 1",
             {team, member.id});
    auto memberClient = signin_test::signedIn(member);
    // The same team with the role swapped: the screen decides from this value whether to show the
    // management block.
    Team asMember = teamValue(team);
    asMember.szerep = QStringLiteral("member");
    currentTeam().set(asMember);
    open(*memberClient);
    EXPECT_TRUE(shown("teamBlock").isEmpty());
    EXPECT_TRUE(screen->invitations().isEmpty());
    InviteService invites(*memberClient);
    // Goes past the screen and calls the service directly, so the refusal cannot come from the
    // hidden block.
    EXPECT_ANY_THROW(runTask(invites.create(team, QStringLiteral("x@y.hu"))));
}

TEST_F(ProfileScreenTest, TheRecoveryMailAndSignOutGoThroughTheAuthService) {
    ProfileScreen &s = open(*client);
    EXPECT_EQ(s.email(), email);
    RequestLog log(*client);
    // The log is created after open(), so the load's own requests stay out of the count.
    runTask(s.jelszoLevel());
    EXPECT_EQ(log.count("POST /auth/v1/recover"), 1);
    EXPECT_EQ(snackText(), "Elküldtük a levelet.");

    // Called on a temporary that is gone after this statement. The watch lives on beyond it, which
    // is why its state is read through static functions.
    MembershipService(*client).figyelJogokat();
    ASSERT_TRUE(spinUntil([] { return MembershipService::figyelesFut(); }));
    EXPECT_EQ(MembershipService::figyeltCsatorna(), "jogok_" + userId);
    // Sign-out has to end the watch as well as the session; a watch left running would stay on the
    // channel of a user who is no longer signed in.
    runTask(s.kijelentkezes());
    EXPECT_FALSE(MembershipService::figyelesFut());
    EXPECT_FALSE(client->auth().isSignedIn());
}

TEST_F(ProfileScreenTest, TemplatesUploadStopAtAFailureAndCopyAllNeedsTemplates) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    ProfileScreen &s = open(*viaRelay);
    auto *copyAll = s.findChild<QPushButton *>("templatesCopyAll");
    ASSERT_TRUE(copyAll);
    // With no templates there is nothing to copy, so the button starts disabled.
    EXPECT_FALSE(copyAll->isEnabled());
    EXPECT_EQ(shown("noTemplates").size(), 1);

    QTemporaryDir dir;
    QStringList paths;
    for (const char *name : {"a.docx", "b.pdf", "c.xlsx"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 1536 bytes are 1.5 KB, which the size label below rounds to "2 KB". The file is closed,
        // and so flushed, when f goes out of scope at the end of each pass.
        f.write(QByteArray(1536, 'x'));
        paths << f.fileName();
    }
    // Matches just the upload of b.pdf, so the file before it succeeds and the one after it would
    // too.
    relay.dropWhen = [](const QByteArray &start) {
        return start.startsWith("POST /storage/v1/object/user-files/") && start.contains("b.pdf");
    };
    // Files go up in order and the first failure ends the run: a.docx is kept, b.pdf fails, and
    // c.xlsx stays out of the list although the relay would have let it pass. The message counts
    // what was done, here 1.
    runTask(s.sablonokFeltoltese(paths));
    EXPECT_FALSE(s.templatesBusy());
    ASSERT_EQ(s.templates().size(), 1);
    EXPECT_EQ(s.templates().first().name, "a.docx");
    EXPECT_TRUE(snackText().startsWith("1 sablon feltöltve, a következő nem sikerült: "));
    ASSERT_EQ(shown("templateSize").size(), 1);
    EXPECT_EQ(qobject_cast<QLabel *>(shown("templateSize").first())->text(), "2 KB");
    s.findChild<QPushButton *>("templatesCopyAll");
    // Looked up again instead of reusing copyAll, because the list is drawn anew after changes and
    // the old pointer may belong to a replaced one.
    EXPECT_TRUE(s.findChild<QPushButton *>("templatesCopyAll")->isEnabled());

    relay.dropWhen = {};
    // mid(1) leaves out a.docx, which is already stored: 2 files are uploaded now and the library
    // holds 3.
    runTask(s.sablonokFeltoltese(paths.mid(1)));
    EXPECT_EQ(snackText(), "2 sablon feltöltve.");
    EXPECT_EQ(s.templates().size(), 3);
    runTask(s.osszesSablonMasol());
    EXPECT_EQ(snackText(), "3 sablon bemásolva ide: Docs/Templates");
    // Reads the target folder through a service of its own, so the copies are confirmed by the
    // backend and not just by the message.
    StorageService docs(*client);
    EXPECT_EQ(runTask(docs.list(QStringLiteral("Templates"))).size(), 3);
    runTask(s.sablonTorlese("b.pdf"));
    EXPECT_EQ(s.templates().size(), 2);
}

// A template's copy button, clicked with the mouse: the list is drawn anew at once (busy, its
// buttons off) while the button's click is still being handled, so the old list must outlive
// the click; the copy then lands and the list comes back.
TEST_F(ProfileScreenTest, ATemplatesCopyButtonOutlivesItsOwnClick) {
    ProfileScreen &s = open(*client);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("a.docx")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'x'));
    // Closing flushes the bytes to disk; without it the upload could read an empty or partial
    // file.
    f.close();
    runTask(s.sablonokFeltoltese({f.fileName()}));
    ASSERT_EQ(s.templates().size(), 1);

    // QPointer turns null when the button is destroyed, so the test can ask whether it still lives
    // without touching freed memory.
    QPointer<QToolButton> copy = s.findChild<QToolButton *>(QStringLiteral("templateCopy"));
    ASSERT_TRUE(copy);
    // Delivers press and release synchronously, so the click handler, including the redraw it
    // starts, has run by the time this returns.
    QTest::mouseClick(copy, Qt::LeftButton, Qt::NoModifier, copy->rect().center());
    EXPECT_TRUE(copy) << "the clicked button was deleted during its own click";
    EXPECT_TRUE(s.templatesBusy());
    // The list shown is the busy one: the clicked button has left it.
    ASSERT_EQ(shown("templateCopy").size(), 1);
    EXPECT_NE(shown("templateCopy").first(), copy.data());
    EXPECT_FALSE(shown("templateCopy").first()->isEnabled());

    ASSERT_TRUE(spinUntil([&] { return !s.templatesBusy(); }));
    EXPECT_EQ(snackText(), QStringLiteral("„a.docx\" — bemásolva ide: Docs/Templates"));
    EXPECT_TRUE(shown("templateCopy").first()->isEnabled());
    StorageService docs(*client);
    EXPECT_EQ(runTask(docs.list(QStringLiteral("Templates"))).size(), 1);
    // Flushes deletions that are still pending, so the final check does not depend on whether the
    // earlier wait already handled them. The old button must be gone by now, or each redraw would
    // leave a list behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(copy.isNull());
}

TEST_F(ProfileScreenTest, TheArchiveButtonWaitsForTheExportAndShowsItsSteps) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    ProfileScreen &s = open(*viaRelay);
    auto *button = s.findChild<QPushButton *>("archiveButton");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    ArchiveOptions options;
    for (const auto &[key, tables] : ProjectArchiveService::groups()) options.setGroup(key, false);
    options.todo = true;
    options.documents = false;
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/todos"));
    runReported(s.archiveWith(options), "archive", &reporter);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(s.findChild<QLabel *>("archiveProgress")->text(), "todos…");
    // Must come back at once while the first export is held. If it waited for that one, the test
    // would hang here, since release() comes after it.
    runTask(s.archiveWith(options));  // busy: nothing
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !s.archiveBusy(); }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(QFile::exists(s.lastArchive()));
    EXPECT_TRUE(snackText().startsWith("Archívum kész: "));
}

TEST_F(ProfileScreenTest, TheRestoreButtonShowsItsStepsThenOpensTheNewProjectWhenListed) {
    sqlValue("insert into public.todos (team_id, project_id, cim) values ($1, $2, 'Engedély') returning id",
             {team, project});
    ArchiveOptions options;
    for (const auto &[key, tables] : ProjectArchiveService::groups()) options.setGroup(key, false);
    options.todo = true;
    options.documents = false;
    const QString path = runTask(ProjectArchiveService(*client).archive(options));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    // Puts a list without the restored project into the cache. The screen has to fetch a fresh one
    // to find the new project and make it current.
    runTask(ProjectService(*viaRelay).myProjects());  // the list as cached before the restore
    ProfileScreen &s = open(*viaRelay);
    auto *restore = s.findChild<QPushButton *>("restoreButton");
    auto *archive = s.findChild<QPushButton *>("archiveButton");
    ASSERT_TRUE(restore && archive);
    EXPECT_TRUE(restore->isEnabled());

    // While it runs, neither button starts anything and the text follows the steps.
    relay.holdNext(TcpRelay::startsWith("POST /rest/v1/todos"));
    runReported(s.restoreFrom(path), "restore", &reporter);
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    EXPECT_FALSE(restore->isEnabled());
    EXPECT_FALSE(archive->isEnabled());
    EXPECT_EQ(s.findChild<QLabel *>("archiveProgress")->text(), "todos…");
    runTask(s.restoreFrom(path));  // busy: nothing
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return !s.archiveBusy(); }));
    ASSERT_TRUE(s.lastRestore());
    EXPECT_TRUE(restore->isEnabled());
    // Copied out as a string because the screen that owns lastRestore() is replaced further down.
    const QString first = s.lastRestore()->projectId;
    EXPECT_EQ(currentProject().value()->id, first);
    EXPECT_EQ(snackText(), "Visszatöltve: Tavaszi forgatás (visszatöltött)");

    // A list that does not hold the new project (the cached one, the network lost) keeps the
    // current project and still tells the result.
    currentProject().set(projectValue(project));
    // Set before the second restore, so its fresh project list cannot be fetched and the new id
    // cannot be found.
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/projects");
    // Replaces the screen, so s, restore and archive from above are dangling from here on.
    ProfileScreen &again = open(*viaRelay);
    runTask(again.restoreFrom(path));
    ASSERT_TRUE(again.lastRestore());
    EXPECT_NE(again.lastRestore()->projectId, first);
    EXPECT_EQ(currentProject().value()->id, project);
    EXPECT_EQ(snackText(), "Visszatöltve: Tavaszi forgatás (visszatöltött)");
    // Two finished restores, two projects. The call made while the first one was busy would have
    // added a third.
    EXPECT_EQ(sqlValue("select count(*) from public.projects where team_id = $1 and munkacim like '%(visszatöltött)'",
                       {team}),
              "2");
}

TEST(ProfileTemplates, IconsAndSizes) {
    // Zero gives an empty text, not "0 B". Bytes run up to 1023, KB are rounded to whole numbers
    // (1536 / 1024 = 1.5, shown as 2), and MB keep one decimal.
    EXPECT_EQ(ProfileScreen::meret(0), "");
    EXPECT_EQ(ProfileScreen::meret(1023), "1023 B");
    EXPECT_EQ(ProfileScreen::meret(1536), "2 KB");
    EXPECT_EQ(ProfileScreen::meret(1048576), "1.0 MB");
    // The extension decides, whatever its case; a name without one falls back to the outline icon.
    EXPECT_EQ(ProfileScreen::fajlIkon("Szerzodes.DOCX"), KvoGlyph::fileDocument);
    EXPECT_EQ(ProfileScreen::fajlIkon("a.pdf"), KvoGlyph::filePdf);
    EXPECT_EQ(ProfileScreen::fajlIkon("tabla.numbers"), KvoGlyph::table);
    EXPECT_EQ(ProfileScreen::fajlIkon("kep.heic"), KvoGlyph::image);
    EXPECT_EQ(ProfileScreen::fajlIkon("README"), KvoGlyph::fileOutline);
    // Paths of both styles are cut at their last separator, so a Windows path gives the bare file
    // name on any platform.
    EXPECT_EQ(UserLibraryService::baseName("C:\\Users\\anna\\minta.docx"), "minta.docx");
    EXPECT_EQ(UserLibraryService::baseName("/home/anna/x\\y/minta.docx"), "minta.docx");
    EXPECT_EQ(UserLibraryService::baseName("/home/anna/minta.docx"), "minta.docx");
}

TEST_F(ProfileScreenTest, PictureOfAnOwnersProfileInBothThemes) {
    sqlValue("update public.profiles set teljes_nev = 'Kovács Éva', telefon = '+36 30 123 4567', "
             "titulus = 'Location manager', cegnev = 'Kestrova Films', default_daily_rate = 45000 "
             "where id = $1 returning 1",
             {userId});
    // No status is given, and the row still appears among the pending invitations.
    sqlValue("insert into public.team_invites (team_id, email) values ($1, 'uj.tag@pelda.hu') returning 1",
             {team});
    for (const bool dark : {false, true}) {
        // Language and theme are set before open(), so the screen is built with them from the
        // start.
        kestrova::appLang().set(dark ? QStringLiteral("en") : QStringLiteral("hu"));
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        ProfileScreen &s = open(*client);
        ASSERT_EQ(s.invitations().size(), 1);
        const QString path =
            testing_support::savePng(&s, QStringLiteral("profile_%1").arg(dark ? "dark" : "light"));
        // Read back from the saved file, so the checks cover what was written to disk and not the
        // live widget.
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // The badge's accent is drawn.
        bool seen = false;
        // Looks for one pixel of exactly the accent colour in the top 200 rows and stops at the
        // first hit; clamping to the picture's height keeps the reads inside a shorter image.
        for (int x = 0; x < picture.width() && !seen; ++x)
            for (int y = 0; y < 200 && y < picture.height() && !seen; ++y)
                seen = picture.pixelColor(x, y) == QColor::fromRgba(Kvo::accent);
        EXPECT_TRUE(seen);
        screen.reset();
    }
    // TearDown restores the language but not the theme, so later tests would otherwise run in
    // dark.
    Kvo::apply(ThemeMode::Light);
}

TEST_F(ProfileScreenTest, PicturesOfTheRestoreDialog) {
    // The test does not write this archive: the dialog is cancelled each time, so its content is
    // never needed.
    const QString path = QDir(AppPaths::downloadsDir()).filePath(QStringLiteral("Tavaszi_forgatas_archiv_20260301.zip"));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        // Hides the fixture's member of the same name, which keeps the original language for
        // TearDown.
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            // Two themes, two languages and two widths make eight dialogs; all three values go
            // into the picture's name, so none overwrites another.
            for (const int width : {700, 1000}) {
                ProfileScreen &s = open(*client);
                s.window()->resize(width, 800);
                // The task stays open until the dialog is answered, so it is started without
                // waiting and the dialog is polled for below.
                runReported(s.visszatoltFajl(path), "restore dialog", &reporter);
                QDialog *dialog = nullptr;
                ASSERT_TRUE(spinUntil([&] {
                    dialog = s.findChild<QDialog *>("restoreDialog");
                    return dialog && dialog->isVisible();
                }));
                // The whole dialog fits the window, its text unclipped beside the buttons.
                EXPECT_LE(dialog->width(), width);
                auto *start = dialog->findChild<QPushButton *>("restoreStart");
                ASSERT_TRUE(start);
                EXPECT_TRUE(start->isVisible());
                // Budget versions are restored: the text does not say they come later.
                for (QLabel *l : dialog->findChildren<QLabel *>())
                    EXPECT_FALSE(l->text().contains("budget", Qt::CaseInsensitive)) << l->text().toStdString();
                testing_support::savePng(dialog, QStringLiteral("profile_restore_dialog_%1_%2_%3")
                                                      .arg(dark ? "dark" : "light", lang)
                                                      .arg(width));
                // Escape closes it and nothing starts.
                QTest::keyClick(dialog, Qt::Key_Escape);
                // Waits until the dialog has left the screen's tree, not merely been hidden,
                // before checking that the cancelled restore did not start.
                ASSERT_TRUE(spinUntil([&] { return !s.findChild<QDialog *>("restoreDialog"); }));
                EXPECT_FALSE(s.archiveBusy());
                screen.reset();
            }
        }
    }
    Kvo::apply(ThemeMode::Light);
}
