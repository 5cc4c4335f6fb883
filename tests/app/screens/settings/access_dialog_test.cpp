// The access dialog against the local backend: the member rows, every switch and check box with
// what it stores, the owner-only editing, a refused write rolled back, a failed load with its
// retry, and a picture.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "screens/settings/access_dialog.h"
#include "services/session/membership_service.h"
#include "support/png.h"
#include "widgets/kvo_switch.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;

namespace {

using Jogok = std::optional<QStringList>;

// The keys in the order the dialog writes them: eight modules, six budget parts, then three
// view-all keys. The tests compare lists with ==, which heeds order, so reordering this list
// breaks them even when the set of keys stays the same.
const QStringList kAll{"pool",          "map",
                       "recce",         "locmap",
                       "email",         "budget",
                       "docs",          "todo",
                       "budget_loc",    "budget_secu",
                       "budget_team",   "budget_timesheet",
                       "budget_petty",  "budget_topsheet",
                       "timesheet_all", "rates_all",
                       "todo_all"};

// The list comes in by value, so kAll stays intact, and the keys that remain keep their order,
// which the comparisons rely on.
QStringList without(QStringList list, const QStringList &drop) {
    for (const QString &d : drop) list.removeAll(d);
    return list;
}

// Reads the rights from the local backend and not from the dialog, so a check sees what was
// stored. A null result and an empty list differ: null grants everything, an empty list nothing.
Jogok storedJogok(const QString &team, const QString &user) {
    return lb().memberRights(team, user);
}

// A team: its owner Olga, Anna with every right, a nameless member with a list holding a key the
// dialog does not know, and a second owner.
struct Crew {
    // Building a crew writes to the backend, and unique e-mail addresses let each test build its
    // own. Some tests read the nameless member as members()[2], which matches the order here:
    // owner, Anna, nameless, second. Check those indexes before adding or moving a member.
    User owner, anna, nameless, second;
    QString team;
    Crew() {
        owner = User{lb().uniqueEmail("acc-owner"), "pw-secret-1", {}};
        owner.id = lb().createUser(owner.email, owner.password, QStringLiteral("Olga Owner"));
        team = lb().createTeam(QStringLiteral("Hozzáférés"), owner.id);
        anna = User{lb().uniqueEmail("acc-anna"), "pw-secret-1", {}};
        anna.id = lb().createUser(anna.email, anna.password, QStringLiteral("Anna Tag"));
        // No role or list is passed, and Anna's rights then read as null, which the dialog shows
        // as every right.
        lb().addMember(team, anna.id);
        nameless = newUser(QStringLiteral("acc-nameless"));
        // These three keys give the subtitle count of 3: pool, budget and the unknown custom_x,
        // which has to survive every edit.
        lb().addMember(team, nameless.id, QStringLiteral("member"),
                       QStringList{"pool", "budget", "custom_x"});
        second = User{lb().uniqueEmail("acc-second"), "pw-secret-1", {}};
        second.id = lb().createUser(second.email, second.password, QStringLiteral("Cili"));
        lb().addMember(team, second.id, QStringLiteral("owner"));
    }
};

class AccessDialogTest : public testing::Test {
protected:
    // The selected team is shared state that outlives a test. Resetting it on both sides keeps one
    // test's team out of the next; the test without a team depends on that.
    void SetUp() override { resetSelection(); }
    void TearDown() override { resetSelection(); }

    // Signs in, makes the user's membership of the crew's team current (with `asOwner` set, as
    // if the user were its owner) and opens the dialog.
    std::unique_ptr<AccessDialog> open(const User &user, std::optional<bool> asOwner = {}) {
        // The fixture keeps the client because the dialog is built on a reference to it. The
        // dialog is a local of the test body and so goes first, before the fixture's members.
        client = signedIn(user);
        Team team = runTask(MembershipService(*client).myTeams()).at(0);
        // Only the program's copy of the team changes. The role stored in the backend stays as it
        // was, so passing true for a plain member gives a dialog that looks editable while its
        // writes are refused.
        if (asOwner) team.szerep = *asOwner ? QStringLiteral("owner") : QStringLiteral("member");
        // The team must be set before the wait below: without one the dialog stays in its loading
        // state and the wait could not succeed.
        currentTeam().set(team);
        auto dialog = std::make_unique<AccessDialog>(*client);
        dialog->show();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the dialog.
        EXPECT_TRUE(spinUntil([&] { return !dialog->isLoading(); }));
        return dialog;
    }

    std::unique_ptr<backend::BackendClient> client;
};

// Gives null while no row for the member exists. One test waits on that; the helpers below use the
// result unchecked, so they need a loaded dialog.
QWidget *row(AccessDialog &d, const QString &userId) {
    return d.findChild<QWidget *>(QStringLiteral("member_") + userId);
}
// The search starts from the member's row because names such as "modul_map" repeat in every
// editable row.
KvoSwitch *toggle(AccessDialog &d, const QString &userId, const QString &name) {
    return row(d, userId)->findChild<KvoSwitch *>(name);
}
QCheckBox *pipa(AccessDialog &d, const QString &userId, const QString &key) {
    return row(d, userId)->findChild<QCheckBox *>(QStringLiteral("pipa_") + key);
}
QString subtitle(AccessDialog &d, const QString &userId) {
    return row(d, userId)->findChild<QLabel *>(QStringLiteral("memberSubtitle"))->text();
}
// Sends a real mouse click to the header. Owners' rows have no buttons at all, so this is for
// plain members only.
void expand(AccessDialog &d, const QString &userId) {
    auto *header = row(d, userId)->findChild<QPushButton *>(QStringLiteral("memberHeader"));
    QTest::mouseClick(header, Qt::LeftButton);
}

}  // namespace

// Checks the rules as plain functions from one list to the next, with no dialog or backend. A null
// list stands for every right and is spelled out as all 17 keys before a key is taken away.
TEST(AccessRules, TheListAfterEachControl) {
    struct Case {
        const char *what;
        Jogok before;
        std::function<QStringList(const Jogok &)> act;
        // A plain list and not an optional one: none of the edits in this table leads back to the
        // null state.
        QStringList after;
    };
    using D = AccessDialog;
    // The expected lists also fix the order. Removal keeps the order of the rest and new keys go
    // to the end: "budget_secu" checked on {pool} gives pool, budget_secu, budget. "budget" alone
    // stands for all six parts, so unchecking budget_loc from {budget, docs} has to write out the
    // other five, or the member would lose them or keep budget_loc.
    const QList<Case> cases{
        {"'Minden jog' off", std::nullopt, [](const Jogok &) { return D::osszesKulcs(); }, kAll},
        {"a module off from every right", std::nullopt,
         [](const Jogok &j) { return D::modulKapcsolva(j, "map", false); }, without(kAll, {"map"})},
        {"budget on brings its six parts",
         QStringList{"pool"},
         [](const Jogok &j) { return D::modulKapcsolva(j, "budget", true); },
         {"pool", "budget", "budget_loc", "budget_secu", "budget_team", "budget_timesheet",
          "budget_petty", "budget_topsheet"}},
        {"budget off takes its parts but keeps the view-all keys",
         QStringList{"budget", "budget_team", "rates_all", "budget_loc", "timesheet_all"},
         [](const Jogok &j) { return D::modulKapcsolva(j, "budget", false); },
         {"rates_all", "timesheet_all"}},
        {"a part unchecked from budget alone",
         QStringList{"budget", "docs"},
         [](const Jogok &j) { return D::alValtva(j, "budget_loc", false); },
         {"budget", "docs", "budget_secu", "budget_team", "budget_timesheet", "budget_petty",
          "budget_topsheet"}},
        {"the last part unchecked takes budget",
         QStringList{"budget", "budget_petty", "pool"},
         [](const Jogok &j) { return D::alValtva(j, "budget_petty", false); },
         {"pool"}},
        {"a part checked brings budget",
         QStringList{"pool"},
         [](const Jogok &j) { return D::alValtva(j, "budget_secu", true); },
         {"pool", "budget_secu", "budget"}},
        {"todo off keeps todo_all",
         QStringList{"todo", "todo_all"},
         [](const Jogok &j) { return D::modulKapcsolva(j, "todo", false); },
         {"todo_all"}},
        {"a view-all key checked alone",
         QStringList{"budget", "budget_team"},
         [](const Jogok &j) { return D::alValtva(j, "rates_all", true); },
         {"budget", "budget_team", "rates_all"}},
        {"unknown keys stay",
         QStringList{"x_new", "pool", "budget_future"},
         [](const Jogok &j) { return D::modulKapcsolva(j, "pool", false); },
         {"x_new", "budget_future"}},
        {"a module already on is not doubled",
         QStringList{"pool"},
         [](const Jogok &j) { return D::modulKapcsolva(j, "pool", true); },
         {"pool"}},
    };
    for (const Case &c : cases) {
        // Names the table row in a failure message, as all cases share one assertion.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.act(c.before), c.after);
    }

    // What is granted: a budget part once any part is listed needs itself, else "budget".
    EXPECT_TRUE(D::has(std::nullopt, "anything"));
    // With "budget" alone every part is granted. In the next check budget_loc is listed as well,
    // so the list is taken as exact and budget_petty, which is not in it, is denied.
    EXPECT_TRUE(D::has(QStringList{"budget"}, "budget_petty"));
    EXPECT_FALSE(D::has(QStringList{"budget", "budget_loc"}, "budget_petty"));
    // A part does not grant its module, which is why checking a part also adds "budget".
    EXPECT_FALSE(D::has(QStringList{"budget_loc"}, "budget"));
    // An empty list denies everything, unlike the null list above, so the two must not be merged.
    EXPECT_FALSE(D::has(QStringList{}, "pool"));
    // The subtitle counts modules and unknown keys, not parts or view-all keys.
    EXPECT_EQ(D::alcim(QStringList{"pool", "budget", "budget_loc", "rates_all", "x_new"}),
              QStringLiteral("3 ") + kestrova::tr(QStringLiteral("modul engedélyezve")));
    EXPECT_EQ(D::alcim(std::nullopt), kestrova::tr(QStringLiteral("minden jog")));
}

// One long chain: each step starts from the list the step before left in the store, so moving or
// removing a step changes the lists expected after it.
TEST_F(AccessDialogTest, RowsAndEverySwitchWriteTheMembersRights) {
    Crew crew;
    auto dialog = open(crew.owner);
    AccessDialog &d = *dialog;
    ASSERT_FALSE(d.loadFailed());
    ASSERT_EQ(d.members().size(), 4);
    EXPECT_TRUE(d.isEditable());

    // Owners' rows have no controls; the nameless member shows "(névtelen)".
    for (const QString &ownerId : {crew.owner.id, crew.second.id}) {
        // Not even a header button exists here, so an owner's row cannot be expanded.
        EXPECT_TRUE(row(d, ownerId)->findChildren<QAbstractButton *>().isEmpty());
        EXPECT_EQ(row(d, ownerId)->findChild<QLabel *>("memberSubtitle")->text(),
                  kestrova::tr(QStringLiteral("Csapatvezető — mindenhez hozzáfér")));
    }
    EXPECT_EQ(row(d, crew.nameless.id)->findChild<QLabel *>("memberName")->text(),
              kestrova::tr(QStringLiteral("(névtelen)")));
    EXPECT_EQ(subtitle(d, crew.anna.id), kestrova::tr(QStringLiteral("minden jog")));
    EXPECT_EQ(subtitle(d, crew.nameless.id),
              QStringLiteral("3 ") + kestrova::tr(QStringLiteral("modul engedélyezve")));

    const QString anna = crew.anna.id;
    auto *body = row(d, anna)->findChild<QWidget *>("memberBody");
    EXPECT_FALSE(body->isVisible());
    expand(d, anna);
    EXPECT_TRUE(body->isVisible());
    // A click returns before its write has reached the backend, so the store is polled until it
    // holds the expected list. On a timeout the message prints the last stored list, with "<null>"
    // for every right.
    auto waitFor = [&](const QString &user, const Jogok &expected) {
        EXPECT_TRUE(spinUntil([&] { return storedJogok(crew.team, user) == expected; }))
            << "stored: "
            << storedJogok(crew.team, user).value_or(QStringList{"<null>"}).join(',').toStdString();
    };

    // "Minden jog" off: all 17 keys, every control still on.
    KvoSwitch *minden = toggle(d, anna, "mindenJog");
    EXPECT_TRUE(minden->isChecked());
    QTest::mouseClick(minden, Qt::LeftButton);
    waitFor(anna, kAll);
    EXPECT_FALSE(minden->isChecked());
    // The header is a button too but stands for no right, and "mindenJog" itself has just gone
    // off, so both are left out.
    for (auto *b : row(d, anna)->findChildren<QAbstractButton *>()) {
        if (b != minden && b->objectName() != QLatin1String("memberHeader")) {
            EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();
        }
    }

    // Back to every right, then "map" off: the 17 keys without "map".
    minden->click();
    // Switching back on stores null again, not the 17 keys written out.
    waitFor(anna, std::nullopt);
    toggle(d, anna, "modul_map")->click();
    waitFor(anna, without(kAll, {"map"}));
    EXPECT_FALSE(minden->isChecked());
    // Eight modules less "map" make 7; the budget parts and view-all keys in the list are not
    // counted.
    EXPECT_EQ(subtitle(d, anna), QStringLiteral("7 ") + kestrova::tr("modul engedélyezve"));

    // Budget off takes its parts and keeps the view-all keys; its check boxes are disabled.
    toggle(d, anna, "modul_budget")->click();
    waitFor(anna, {{"pool", "recce", "locmap", "email", "docs", "todo", "timesheet_all",
                    "rates_all", "todo_all"}});
    EXPECT_FALSE(pipa(d, anna, "budget_loc")->isEnabled());
    EXPECT_FALSE(pipa(d, anna, "budget_loc")->isChecked());
    EXPECT_FALSE(pipa(d, anna, "rates_all")->isEnabled());
    EXPECT_TRUE(pipa(d, anna, "rates_all")->isChecked()) << "disabled, still shows the key";
    // On again: budget and its six parts.
    toggle(d, anna, "modul_budget")->click();
    // The order matters here as well: it is the order in which the dialog appends the parts when
    // budget goes on.
    const QStringList parts{"budget_loc",       "budget_secu",  "budget_team",
                            "budget_timesheet", "budget_petty", "budget_topsheet"};
    // "budget" and its parts now stand at the end, because switching on appends and does not put a
    // key back in its former place.
    waitFor(anna, QStringList{"pool", "recce", "locmap", "email", "docs", "todo", "timesheet_all",
                              "rates_all", "todo_all", "budget"} +
                      parts);
    EXPECT_TRUE(pipa(d, anna, "budget_loc")->isEnabled());

    // Unchecking every part: the last one takes "budget" with it.
    for (const QString &part : parts) pipa(d, anna, part)->click();
    // The six clicks follow one another without waiting, and only the final list is polled, so the
    // last write has to be the one that remains in the store.
    waitFor(anna, {{"pool", "recce", "locmap", "email", "docs", "todo", "timesheet_all",
                    "rates_all", "todo_all"}});
    // Nobody clicked the module switch; it follows the list once the last part has taken "budget"
    // out.
    EXPECT_FALSE(toggle(d, anna, "modul_budget")->isChecked());
    EXPECT_FALSE(pipa(d, anna, "budget_team")->isEnabled());

    // Todo off keeps todo_all: its check box is disabled but checked.
    toggle(d, anna, "modul_todo")->click();
    waitFor(anna, {{"pool", "recce", "locmap", "email", "docs", "timesheet_all", "rates_all",
                    "todo_all"}});
    EXPECT_FALSE(pipa(d, anna, "todo_all")->isEnabled());
    EXPECT_TRUE(pipa(d, anna, "todo_all")->isChecked());

    // "budget" alone shows all six parts checked; unchecking one keeps the unknown key.
    const QString nameless = crew.nameless.id;
    expand(d, nameless);
    for (const QString &part : parts) EXPECT_TRUE(pipa(d, nameless, part)->isChecked());
    pipa(d, nameless, "budget_loc")->click();
    // The first entry of parts is budget_loc, so mid(1) is the other five. They are appended
    // behind custom_x, giving pool, budget, custom_x and then the five parts.
    waitFor(nameless, QStringList{"pool", "budget", "custom_x"} + parts.mid(1));
    // The list grew from three keys to eight, yet the count stays 3 because parts are not counted.
    EXPECT_EQ(subtitle(d, nameless),
              QStringLiteral("3 ") + kestrova::tr(QStringLiteral("modul engedélyezve")));
    toggle(d, nameless, "modul_pool")->click();
    waitFor(nameless, QStringList{"budget", "custom_x"} + parts.mid(1));
}

TEST_F(AccessDialogTest, AMemberCannotChangeRights) {
    Crew crew;
    auto dialog = open(crew.anna);
    AccessDialog &d = *dialog;
    ASSERT_EQ(d.members().size(), 4);
    EXPECT_FALSE(d.isEditable());
    const QString nameless = crew.nameless.id;
    expand(d, nameless);
    for (auto *b : row(d, nameless)->findChildren<QAbstractButton *>()) {
        if (b->objectName() != QLatin1String("memberHeader")) {
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        }
    }
    // Direct calls go round the disabled controls, so the editing functions have to refuse by
    // themselves. Either call would show: the first would add "docs", the second would store null.
    d.modulKapcsol(nameless, "docs", true);
    d.mindenJog(nameless, true);
    // A write that must not happen gives nothing to wait for, so the test lets a fixed time pass
    // before it looks.
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(storedJogok(crew.team, nameless), (QStringList{"pool", "budget", "custom_x"}));
    // The dialog's own copy is checked too, as an edit is shown before the backend has answered.
    EXPECT_EQ(d.members()[2].jogok, (QStringList{"pool", "budget", "custom_x"}));
}

TEST_F(AccessDialogTest, ARefusedWriteIsReportedAndTheStoredRightsComeBack) {
    Crew crew;
    // The user's copy of the team still says "owner" (demoted meanwhile): the backend refuses.
    auto dialog = open(crew.anna, true);
    AccessDialog &d = *dialog;
    const QString nameless = crew.nameless.id;
    expand(d, nameless);
    KvoSwitch *docs = toggle(d, nameless, "modul_docs");
    ASSERT_TRUE(docs->isEnabled());
    docs->click();
    // Checked with no event loop in between: the switch moves before the answer arrives, which is
    // why a refusal has to be rolled back.
    EXPECT_TRUE(docs->isChecked()) << "shown at once";
    ASSERT_TRUE(spinUntil([&] { return d.findChild<QLabel *>("snackText") != nullptr; }));
    // Only the fixed beginning is compared; the text after the colon is left open.
    EXPECT_TRUE(d.findChild<QLabel *>("snackText")
                    ->text()
                    .startsWith(kestrova::tr(QStringLiteral("A jogosultság mentése nem sikerült")) +
                                QStringLiteral(": ")));
    // The rows may be missing while the rights are loaded again, hence the test for the row as
    // well. The earlier docs pointer may be stale after this, so the switch is looked up anew
    // below.
    ASSERT_TRUE(spinUntil([&] { return !d.isLoading() && row(d, nameless); }));
    EXPECT_EQ(d.members()[2].jogok, (QStringList{"pool", "budget", "custom_x"}));
    EXPECT_FALSE(toggle(d, nameless, "modul_docs")->isChecked());
    EXPECT_EQ(storedJogok(crew.team, nameless), (QStringList{"pool", "budget", "custom_x"}));

    // The rights watch brings the real role: the controls turn disabled at once.
    Team demoted = *currentTeam().value();
    demoted.szerep = QStringLiteral("member");
    currentTeam().set(demoted);
    // No waiting after the set above: the open dialog has to react within the change signal
    // itself.
    EXPECT_FALSE(toggle(d, nameless, "modul_docs")->isEnabled());
    EXPECT_FALSE(pipa(d, nameless, "budget_loc")->isEnabled());
}

TEST_F(AccessDialogTest, AFailedLoadOffersARetry) {
    Crew crew;
    // Signing in and fetching the team need the backend, so both come before it goes offline. The
    // helper open() does not fit, as it would do these steps and build the dialog in one go.
    client = signedIn(crew.owner);
    currentTeam().set(runTask(MembershipService(*client).myTeams()).at(0));
    Offline offline;
    AccessDialog d(*client);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return d.loadFailed(); }, std::chrono::seconds(10)));
    auto *failure = d.findChild<QWidget *>("loadFailure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_FALSE(d.findChild<QLabel *>("loadFailureText")->text().isEmpty());
    testing_support::savePng(&d, QStringLiteral("access_dialog_load_failed"));
    // The connection has to be back before the retry is pressed, or the second load would fail
    // like the first.
    offline.end();
    QTest::mouseClick(d.findChild<QPushButton *>("retry"), Qt::LeftButton);
    // Both conditions are needed, since a load that fails again is also no longer loading.
    ASSERT_TRUE(spinUntil([&] { return !d.isLoading() && !d.loadFailed(); }));
    EXPECT_EQ(d.members().size(), 4);
    EXPECT_FALSE(failure->isVisible());
}

TEST_F(AccessDialogTest, WithoutATeamTheLoaderStays) {
    AccessDialog d(*newClient());
    d.show();
    // No load is expected to end, so there is no condition to poll, only a short time in which the
    // state must not change.
    spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(d.isLoading());
    EXPECT_TRUE(d.findChild<QWidget *>("loader")->isVisible());
}

TEST_F(AccessDialogTest, Picture) {
    Crew crew;
    // Writes the rights directly, before the dialog loads them, so the picture shows a mix: two
    // budget parts checked and four not, one view-all key on with budget, and some modules off.
    lb().sql(QStringLiteral("update team_members set jogok = $3 where team_id = $1::uuid and "
                            "user_id = $2::uuid"),
             {crew.team, crew.anna.id,
              QStringList{"pool", "map", "recce", "budget", "budget_loc", "budget_team",
                          "rates_all", "todo", "todo_all"}});
    auto dialog = open(crew.owner);
    expand(*dialog, crew.anna.id);
    // Expanding the row makes the content taller, so the dialog is fitted again before it is
    // drawn.
    dialog->adjustSize();
    spin(std::chrono::milliseconds(50));
    const QString path = testing_support::savePng(dialog.get(), QStringLiteral("access_dialog"));
    // Only the existence of the file is checked; what the picture looks like is left to the eye.
    EXPECT_TRUE(QFile::exists(path));
}
