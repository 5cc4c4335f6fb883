// The address book: entries made from mail and by hand, the crew and location owners read from
// the local backend, suggestions, and the learned addresses' file of each user.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/app_paths.h"
#include "models/team.h"
#include "services/mail/address_book.h"
#include "services/session/team_context.h"
#include "support/signin_fixture.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// Fills only the envelope, so a book given this message takes its addresses from there; the case
// that needs header parsing builds its own message instead.
MailMessage messageWith(QList<mail::MailAddress> from, QList<mail::MailAddress> to = {}) {
    MailMessage m;
    m.envelope.from = std::move(from);
    m.envelope.to = std::move(to);
    return m;
}

// The id decides whose crew and locations the book asks for; the name is a fixed filler that no
// check looks at.
Team teamOf(const QString &id) {
    Team t;
    t.id = id;
    t.nev = QStringLiteral("Csapat");
    return t;
}

// Reads the book's file from disk rather than the book in memory. A missing file, unreadable JSON
// and an empty list all come back as an empty array, so an empty result does not prove that the
// file exists.
QJsonArray fileOf(const AddressBook &book) {
    QFile f(book.fajl());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
// runs on after a failed open. The QFile closes when it goes out of scope, which flushes the data
// before a book reads the path.
void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

class AddressBookTest : public FreshSelectionTest {};

// The cases share one book and run in the listed order, each starting from what the earlier ones
// left. "Keeps the name" needs the entry made just before it, and "added again by hand" needs Anna
// from the case above; moving or removing a case changes the ones after it.
TEST_F(AddressBookTest, EntriesFromMailAndByHandAsOneTable) {
    const User u = newUser(QStringLiteral("book-add"));
    auto client = signedIn(u);
    AddressBook book(client.get());
    // Learns one sender through a whole message, as real mail would. The parameters are address
    // then name, while MailAddress is filled name first.
    const auto learn = [&book](const QString &address, const QString &name) {
        book.tanul({messageWith({mail::MailAddress{name, address}})});
    };
    struct Case {
        const char *what;
        std::function<void()> step;
        QString address;
        std::optional<Cimzett> expected;  // none: not in the book
    };
    // The steps capture the book and the learn helper by reference and do nothing while the list
    // is built; they run in the loop below. The source is part of what is expected: Béla enters as
    // kStab and turns into kKorabbi once mail brings a name for him.
    const QList<Case> cases = {
        {"mixed case with blanks is trimmed and lower-cased",
         [&] { learn(QStringLiteral("  Kata.Kis@X.HU "), QStringLiteral(" Kis Kata ")); },
         QStringLiteral("kata.kis@x.hu"), Cimzett{QStringLiteral("kata.kis@x.hu"), QStringLiteral("Kis Kata"), AddressBook::kKorabbi}},
        {"learned again without a name keeps the name", [&] { learn(QStringLiteral("kata.kis@x.hu"), {}); },
         QStringLiteral("kata.kis@x.hu"), Cimzett{QStringLiteral("kata.kis@x.hu"), QStringLiteral("Kis Kata"), AddressBook::kKorabbi}},
        {"learned with another name replaces it", [&] { learn(QStringLiteral("KATA.kis@x.hu"), QStringLiteral("Katalin")); },
         QStringLiteral("kata.kis@x.hu"), Cimzett{QStringLiteral("kata.kis@x.hu"), QStringLiteral("Katalin"), AddressBook::kKorabbi}},
        {"a crew entry stays out of the file",
         [&] { book.add(QStringLiteral("bela@crew.hu"), QStringLiteral("Béla"), AddressBook::kStab); },
         QStringLiteral("bela@crew.hu"), Cimzett{QStringLiteral("bela@crew.hu"), QStringLiteral("Béla"), AddressBook::kStab}},
        {"a crew entry learned from mail with a name becomes a learned one",
         [&] { learn(QStringLiteral("bela@crew.hu"), QStringLiteral("Kovács Béla")); },
         QStringLiteral("bela@crew.hu"), Cimzett{QStringLiteral("bela@crew.hu"), QStringLiteral("Kovács Béla"), AddressBook::kKorabbi}},
        {"a name before the address in angle brackets",
         [&] { EXPECT_TRUE(book.hozzaad(QStringLiteral("Anna Nagy <Anna@Y.hu>"), {})); },
         QStringLiteral("anna@y.hu"), Cimzett{QStringLiteral("anna@y.hu"), QStringLiteral("Anna Nagy"), AddressBook::kKorabbi}},
        {"added again by hand is not new", [&] { EXPECT_FALSE(book.hozzaad(QStringLiteral("anna@y.hu"), {})); },
         QStringLiteral("anna@y.hu"), Cimzett{QStringLiteral("anna@y.hu"), QStringLiteral("Anna Nagy"), AddressBook::kKorabbi}},
        {"a text without an address changes nothing",
         [&] {
             // The size is taken inside the step, so the check holds however many entries earlier
             // cases have made. Both a text with no address and a text of blanks must be refused,
             // even though a name is given.
             const int before = book.size();
             EXPECT_FALSE(book.hozzaad(QStringLiteral("nincs kukac"), QStringLiteral("Név")));
             EXPECT_FALSE(book.hozzaad(QStringLiteral("   "), QStringLiteral("Név")));
             EXPECT_EQ(book.size(), before);
         },
         QStringLiteral("nincs kukac"), std::nullopt},
        {"a message without an envelope is read from its headers",
         [&] {
             // The envelope stays empty and the addresses sit in raw header text: a sender with a
             // name, a bare address, and a quoted name, with the last two sharing one
             // comma-separated header.
             MailMessage m;
             m.addHeader(QStringLiteral("from"), QStringLiteral("Szabó Gergő <gergo@z.hu>"));
             m.addHeader(QStringLiteral("cc"), QStringLiteral("cc1@z.hu, \"Cc Kettő\" <cc2@z.hu>"));
             book.tanul({m});
         },
         QStringLiteral("cc2@z.hu"), Cimzett{QStringLiteral("cc2@z.hu"), QStringLiteral("Cc Kettő"), AddressBook::kKorabbi}},
    };
    // The trace puts the case's description into a failure message. EXPECT lets the loop go on, so
    // one broken step may show up again in the cases that build on it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.step();
        // Both sides are optionals: a missing entry equals only std::nullopt, so the same line
        // covers the case where nothing may be added.
        EXPECT_EQ(book.entry(c.address), c.expected);
    }
    // The table looks up one address per case; these are the other two from the header message,
    // the sender and the first copy recipient.
    EXPECT_TRUE(book.entry(QStringLiteral("gergo@z.hu")));
    EXPECT_TRUE(book.entry(QStringLiteral("cc1@z.hu")));
    // The file holds the learned entries only, in the book's order; the former crew entry is
    // written since it became a learned one.
    QStringList written;
    for (const QJsonValue &v : fileOf(book)) written << v.toObject().value(QStringLiteral("email")).toString();
    EXPECT_EQ(written, (QStringList{QStringLiteral("kata.kis@x.hu"), QStringLiteral("bela@crew.hu"), QStringLiteral("anna@y.hu"),
                                    QStringLiteral("gergo@z.hu"), QStringLiteral("cc1@z.hu"), QStringLiteral("cc2@z.hu")}));
}

// A book without a client is enough here, since the entries are added by hand and nothing is
// loaded.
TEST_F(AddressBookTest, SuggestionsAreRankedAndCut) {
    AddressBook book(nullptr);
    // The query "ba": the start of a crew member's name and of a learned entry's name, and
    // inside the address of a third.
    book.add(QStringLiteral("zoli@x.hu"), QStringLiteral("Balázs Zoltán"), AddressBook::kStab);  // -4 -2
    book.add(QStringLiteral("bor@x.hu"), QStringLiteral("Bartók Anna"), AddressBook::kKorabbi);  // -4
    book.add(QStringLiteral("kubatov@x.hu"), QStringLiteral("Kiss"), AddressBook::kKorabbi);     // 0
    // Has "ba" in neither name nor address, so it must be left out of the result, not merely
    // ranked last.
    book.add(QStringLiteral("nincs@x.hu"), QStringLiteral("Kovács"), AddressBook::kKorabbi);
    QStringList got;
    // The blanks and capitals in the query must not matter. Lower scores come first: zoli has -4
    // -2 = -6, bor -4, kubatov 0.
    for (const Cimzett &c : book.keres(QStringLiteral("  BA "))) got << c.email;
    EXPECT_EQ(got, (QStringList{QStringLiteral("zoli@x.hu"), QStringLiteral("bor@x.hu"), QStringLiteral("kubatov@x.hu")}));
    // A blank query gives no suggestions; it does not match the whole book.
    EXPECT_TRUE(book.keres(QStringLiteral("   ")).isEmpty());

    // Nine equal candidates: eight come back, by display text in character code order
    // (capitals before small letters).
    AddressBook many(nullptr);
    // Given out of order, so that the order of adding cannot pass for sorting. "Ádám" is the one
    // cut: its first letter has code 193, behind "c" with 99, so it comes ninth.
    const QStringList names = {QStringLiteral("b"), QStringLiteral("Cili"), QStringLiteral("a"), QStringLiteral("Béla"),
                               QStringLiteral("Ádám"), QStringLiteral("Zoé"), QStringLiteral("Anna"), QStringLiteral("c"),
                               QStringLiteral("Dóra")};
    for (int i = 0; i < names.size(); ++i)
        many.add(QStringLiteral("x%1@tie.hu").arg(i), names[i], AddressBook::kHelyszin);
    QStringList shown;
    for (const Cimzett &c : many.keres(QStringLiteral("@tie"))) shown << c.nev;
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Anna"), QStringLiteral("Béla"), QStringLiteral("Cili"), QStringLiteral("Dóra"),
                                  QStringLiteral("Zoé"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // The whole book by display text, lower-cased.
    QStringList all;
    for (const Cimzett &c : book.osszes()) all << c.kijelzo();
    EXPECT_EQ(all, (QStringList{QStringLiteral("Balázs Zoltán <zoli@x.hu>"), QStringLiteral("Bartók Anna <bor@x.hu>"),
                                QStringLiteral("Kiss <kubatov@x.hu>"), QStringLiteral("Kovács <nincs@x.hu>")}));
}

// Three books share this test's files: the first writes user A's, the second belongs to B, and the
// third reads A's file and then changes user.
TEST_F(AddressBookTest, TheFileIsReadOncePerUserAndKeepsWhatCameBeforeAFault) {
    const User a = newUser(QStringLiteral("book-a"));
    auto clientA = signedIn(a);
    {
        AddressBook book(clientA.get());
        // The path must exist before the test can write to it, hence the ASSERT. It carries the
        // user's id, which keeps the users' files apart.
        ASSERT_FALSE(book.fajl().isEmpty());
        EXPECT_TRUE(book.fajl().endsWith(QStringLiteral("/cimjegyzek_") + a.id + QStringLiteral(".json")));
        // The third element is no object: the reading ends there.
        writeFile(book.fajl(), R"([{"email":"egy@x.hu","nev":"Egy"},{"email":"ketto@x.hu","nev":null},5,{"email":"negy@x.hu","nev":"Négy"}])");
        runTask(book.betolt());
        EXPECT_EQ(book.size(), 2);
        EXPECT_EQ(book.entry(QStringLiteral("egy@x.hu"))->forras, AddressBook::kKorabbi);
        // A null name is no fault: the entry is kept with an empty name.
        EXPECT_TRUE(book.entry(QStringLiteral("ketto@x.hu"))->nev.isEmpty());
        // A second load in the same run reads nothing again.
        writeFile(book.fajl(), R"([{"email":"ot@x.hu","nev":"Öt"}])");
        runTask(book.betolt());
        EXPECT_FALSE(book.entry(QStringLiteral("ot@x.hu")));
        EXPECT_TRUE(book.hozzaad(QStringLiteral("sajat@a.hu"), QStringLiteral("Az A-é")));
        // The file is the user's alone.
        EXPECT_EQ(QFile(book.fajl()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }
    // Another user of the same computer has a book of their own, also when they sign in on the
    // same client while the program runs.
    const User b = newUser(QStringLiteral("book-b"));
    auto clientB = signedIn(b);
    AddressBook bookB(clientB.get());
    runTask(bookB.betolt());
    // User B has no file yet, so loading must leave the book empty rather than fail or pick up A's
    // entries.
    EXPECT_EQ(bookB.size(), 0);
    AddressBook switching(clientA.get());
    runTask(switching.betolt());
    EXPECT_TRUE(switching.entry(QStringLiteral("sajat@a.hu")));
    runTask(clientA->auth().signOut());
    runTask(clientA->auth().signInWithPassword(b.email, b.password));
    // The same book loads a second time, and here it must read again: once per user is the rule,
    // and the client's user has changed. A's entries have to go before B's are used.
    runTask(switching.betolt());
    EXPECT_FALSE(switching.entry(QStringLiteral("sajat@a.hu")));
    EXPECT_EQ(switching.size(), 0);
}

// The shared file must be in place before the first load. That load takes its entries into the
// user's own file and removes the shared one, so the second user finds nothing to take over.
TEST_F(AddressBookTest, TheOldSharedFileGoesToTheFirstUserOnce) {
    writeFile(AddressBook::sharedFajl(), R"([{"email":"regi@x.hu","nev":"Régi"}])");
    const User first = newUser(QStringLiteral("book-first"));
    auto c1 = signedIn(first);
    AddressBook book1(c1.get());
    runTask(book1.betolt());
    EXPECT_EQ(book1.entry(QStringLiteral("regi@x.hu"))->nev, QStringLiteral("Régi"));
    EXPECT_FALSE(QFile::exists(AddressBook::sharedFajl()));
    EXPECT_EQ(fileOf(book1).size(), 1);
    const User second = newUser(QStringLiteral("book-second"));
    auto c2 = signedIn(second);
    AddressBook book2(c2.get());
    runTask(book2.betolt());
    EXPECT_FALSE(book2.entry(QStringLiteral("regi@x.hu")));
}

TEST_F(AddressBookTest, CrewAndLocationOwnersOfTheCurrentTeam) {
    const User owner = newUser(QStringLiteral("book-owner"));
    const QString team = lb().createTeam(QStringLiteral("Könyv stáb"), owner.id);
    const QString crewId = lb().createUser(lb().uniqueEmail(QStringLiteral("crew")), QStringLiteral("pw-secret-1"),
                                           QStringLiteral("Stáb Tag"));
    lb().addMember(team, crewId);
    // The address was generated inside the createUser call, which returned only the id, so it is
    // read back from the backend.
    const QString crewMail = lb().sqlValue(QStringLiteral("select email from auth.users where id = $1"), {crewId});
    // Takes QVariant so that a row can hold a real null as well as an empty text; the two lead to
    // different names below.
    const auto location = [](const QString &teamId, const QVariant &nev, const QVariant &owner, const QVariant &contact) {
        lb().sql(QStringLiteral("insert into public.locations (team_id, nev, tulajdonos_nev, tulajdonos_kontakt) values ($1, $2, $3, $4)"),
                 {teamId, nev, owner, contact});
    };
    // One contact text holds a phone number and two addresses, parted by a comma and a semicolon.
    // Each address becomes an entry under the owner's name, and the number is passed over.
    location(team, QStringLiteral("Malom"), QStringLiteral("Szabó Gergely"), QStringLiteral("+36 30 123 4567, a@x.hu; b@y.hu"));
    // With a null owner the location's own name is used, so the entry is called "Stég".
    location(team, QStringLiteral("Stég"), QVariant(), QStringLiteral("steg@balaton.hu"));
    // An empty owner is not a null one: the entry keeps an empty name and does not fall back to
    // "Udvar".
    location(team, QStringLiteral("Udvar"), QStringLiteral(""), QStringLiteral("udvar@x.hu"));

    auto client = signedIn(owner);
    AddressBook book(client.get());
    // Set before loading, so that the load has a team whose crew and locations it can read.
    currentTeam().set(teamOf(team));
    runTask(book.betolt());
    EXPECT_EQ(book.entry(crewMail), (Cimzett{crewMail, QStringLiteral("Stáb Tag"), AddressBook::kStab}));
    EXPECT_EQ(book.entry(QStringLiteral("a@x.hu")), (Cimzett{QStringLiteral("a@x.hu"), QStringLiteral("Szabó Gergely"), AddressBook::kHelyszin}));
    EXPECT_EQ(book.entry(QStringLiteral("b@y.hu")), (Cimzett{QStringLiteral("b@y.hu"), QStringLiteral("Szabó Gergely"), AddressBook::kHelyszin}));
    EXPECT_EQ(book.entry(QStringLiteral("steg@balaton.hu"))->nev, QStringLiteral("Stég"));
    EXPECT_EQ(book.entry(QStringLiteral("udvar@x.hu"))->nev, QString());
    // Nothing of the team is written to the user's file.
    EXPECT_TRUE(fileOf(book).isEmpty());

    // Another team of the user: the first team's crew and owners go, learned entries stay.
    book.hozzaad(QStringLiteral("tanult@x.hu"), {});
    const QString other = lb().createTeam(QStringLiteral("Másik stáb"), owner.id);
    // The row is inserted before the switch, because the switch itself starts the reading.
    location(other, QStringLiteral("Másik"), QStringLiteral("Másik Tulaj"), QStringLiteral("masik@x.hu"));
    currentTeam().set(teamOf(other));
    // Nobody calls a load here: the book follows the current team by itself, so the test waits for
    // the new team's entry. The checks for vanished entries mean something only after it has
    // arrived, hence the ASSERT.
    ASSERT_TRUE(spinUntil([&] { return book.entry(QStringLiteral("masik@x.hu")).has_value(); }));
    EXPECT_FALSE(book.entry(crewMail));
    EXPECT_FALSE(book.entry(QStringLiteral("a@x.hu")));
    EXPECT_TRUE(book.entry(QStringLiteral("tanult@x.hu")));
}

TEST_F(AddressBookTest, OnlyMembersGetTheCrewList) {
    const User owner = newUser(QStringLiteral("crew-owner"));
    const QString team = lb().createTeam(QStringLiteral("Zárt stáb"), owner.id);
    const User stranger = newUser(QStringLiteral("crew-stranger"));
    // Gives the stranger a team of their own, so the refusal below concerns this team and not a
    // user without any.
    lb().createTeam(QStringLiteral("Idegen stáb"), stranger.id);
    const QJsonObject params{{QStringLiteral("p_team"), team}};
    auto ownerClient = signedIn(owner);
    const QJsonArray mine = runTask(ownerClient->rpc(QStringLiteral("csapat_cimjegyzek"), params).value()).toArray();
    // The owner is the only member, so one row is expected; the ASSERT also guards the access to
    // the first element.
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine[0].toObject().value(QStringLiteral("email")).toString(), owner.email);
    // A user of another team naming this team's id gets nothing.
    auto strangerClient = signedIn(stranger);
    EXPECT_EQ(runTask(strangerClient->rpc(QStringLiteral("csapat_cimjegyzek"), params).value()).toArray(), QJsonArray());
    AddressBook book(strangerClient.get());
    // The same through the book: even with the foreign team set as the current one, refreshing
    // brings no entry for its owner.
    currentTeam().set(teamOf(team));
    runTask(book.frissitProjektbol());
    // Postgres answers from its recorded rights without running the function, and the boolean
    // comes back as the text "f" or "t".
    EXPECT_FALSE(book.entry(owner.email));
    // Without a sign-in the call is refused: the anonymous role may not run it.
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select has_function_privilege('anon', 'public.csapat_cimjegyzek(uuid)', 'execute')")),
              QStringLiteral("f"));
    // The counterpart: signed-in users do hold the right, so what they get is decided by
    // membership, as the two calls above show.
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select has_function_privilege('authenticated', 'public.csapat_cimjegyzek(uuid)', 'execute')")),
              QStringLiteral("t"));
}

TEST_F(AddressBookTest, TheNewestThousandLocationsAreRead) {
    const User owner = newUser(QStringLiteral("book-many"));
    const QString team = lb().createTeam(QStringLiteral("Nagy stáb"), owner.id);
    // One row more than the thousand that are read, so exactly one must drop out. Only rows 1 and
    // 1001 carry an address, the others have a null contact, and ordering by g makes row 1 the
    // oldest.
    lb().sql(QStringLiteral("insert into public.locations (team_id, nev, tulajdonos_kontakt) "
                            "select $1, 'H' || g, case g when 1 then 'legregebbi@x.hu' when 1001 then 'legujabb@x.hu' end "
                            "from generate_series(1, 1001) g order by g"),
             {team});
    auto client = signedIn(owner);
    AddressBook book(client.get());
    currentTeam().set(teamOf(team));
    // Reads only the team's data, which is all this test needs.
    runTask(book.frissitProjektbol());
    EXPECT_TRUE(book.entry(QStringLiteral("legujabb@x.hu")));
    // With 1001 rows and the newest thousand read, row 1 falls outside; reading from the oldest
    // end would turn both results round.
    EXPECT_FALSE(book.entry(QStringLiteral("legregebbi@x.hu")));
}

}  // namespace
