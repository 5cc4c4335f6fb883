// Team invitations against the local backend: a new invitation and its link, the open ones
// (neither answered nor expired), revoking, and that only the team's owner sees the tokens.

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/signin_fixture.h"
#include "platform/backend/backend_error.h"
#include "services/session/invite_service.h"

using namespace signin_test;
using testing_support::runTask;

namespace {

// The selection is reset before and after each test, so one left by an earlier test has no effect
// here and none is passed on.
class Invites : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override { resetSelection(); }
    // The address ends in a slash on purpose, so the link checks would show a doubled one.
    EnvGuard web{"KESTROVA_WEB_PUBLIC_ADDRESS", QStringLiteral("https://kestrova.example/")};
};

}  // namespace

TEST_F(Invites, ANewInvitationGivesItsLinkAndOnlyOpenOnesAreListed) {
    const User owner = newUser(QStringLiteral("inv-owner"));
    const QString team = lb().createTeam(QStringLiteral("Meghívók"), owner.id);
    auto client = signedIn(owner);
    InviteService invites(*client);

    // The address is trimmed, including the line break, and lower-cased before it is stored. The
    // later SQL updates find the row by that stored form.
    const QString link = runTask(invites.create(team, QStringLiteral("  Uj.Tag@Example.ORG \n")));
    const auto row = lb().sql(
        QStringLiteral("select email, szerep, invited_by::text, token, status from team_invites "
                       "where team_id = $1::uuid"),
        {team});
    ASSERT_EQ(row.rows.size(), 1u);
    EXPECT_EQ(row.text(0, 0), QStringLiteral("uj.tag@example.org"));
    EXPECT_EQ(row.text(0, 1), QStringLiteral("member"));
    EXPECT_EQ(row.text(0, 2), owner.id);
    EXPECT_EQ(row.text(0, 4), QStringLiteral("pending"));
    const QString token = row.text(0, 3);
    EXPECT_FALSE(token.isEmpty());
    // The configured address loses its trailing slash; the token follows as it came.
    EXPECT_EQ(link, QStringLiteral("https://kestrova.example/meghivo/") + token);
    // Only the token is filled in, which shows that the link needs nothing else from the
    // invitation.
    EXPECT_EQ(InviteService::linkFor(TeamInvite{{}, {}, QStringLiteral("abc"), {}}),
              QStringLiteral("https://kestrova.example/meghivo/abc"));
    // An address of spaces is empty after trimming and is refused with an exception of its own,
    // not a backend error.
    EXPECT_THROW(runTask(invites.create(team, QStringLiteral("   "))), std::invalid_argument);

    runTask(invites.create(team, QStringLiteral("masodik@example.org")));
    runTask(invites.create(team, QStringLiteral("lejart@example.org")));
    runTask(invites.create(team, QStringLiteral("elfogadta@example.org")));
    // Three invitations are reshaped in the table: one made an hour older to fix its place in the
    // order, one expired but still pending, and one accepted.
    lb().sql(QStringLiteral("update team_invites set created_at = now() - interval '1 hour' "
                            "where email = 'uj.tag@example.org' and team_id = $1::uuid"),
             {team});
    lb().sql(QStringLiteral("update team_invites set expires_at = now() - interval '1 minute' "
                            "where email = 'lejart@example.org' and team_id = $1::uuid"),
             {team});
    lb().sql(QStringLiteral("update team_invites set status = 'accepted' "
                            "where email = 'elfogadta@example.org' and team_id = $1::uuid"),
             {team});

    // Newest first; the expired invitation is listed too, so it can be seen and revoked.
    const QList<TeamInvite> open = runTask(invites.pending(team));
    // Of the four invitations only the accepted one is left out. The expired one was created after
    // "masodik", so it leads, and the one moved back an hour is last.
    ASSERT_EQ(open.size(), 3);
    EXPECT_EQ(open[0].email, QStringLiteral("lejart@example.org"));
    ASSERT_TRUE(open[0].expiresAt);
    EXPECT_LT(*open[0].expiresAt, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(open[1].email, QStringLiteral("masodik@example.org"));
    EXPECT_EQ(open[2].email, QStringLiteral("uj.tag@example.org"));
    EXPECT_EQ(open[2].token, token);
    EXPECT_EQ(InviteService::linkFor(open[2]), link);
    ASSERT_TRUE(open[2].expiresAt);
    // The backend keeps microseconds; the parsed time is within a millisecond of them.
    const qint64 storedMs =
        lb().sqlValue(QStringLiteral("select floor(extract(epoch from expires_at) * 1000)::bigint "
                                     "from team_invites where token = $1"),
                      {token})
            .toLongLong();
    // Compared with a tolerance because the stored time is cut down to whole milliseconds, while
    // the parsed one may be rounded.
    EXPECT_LE(std::abs(open[2].expiresAt->toMSecsSinceEpoch() - storedMs), 1);

    // Revoking works on an expired invitation as well as on one that is still valid; only the
    // third remains.
    runTask(invites.revoke(open[0].id));
    runTask(invites.revoke(open[1].id));
    const QList<TeamInvite> left = runTask(invites.pending(team));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, open[2].id);
}

// A member is not stopped in the same way for both actions: reading gives an empty list without an
// error, while creating an invitation is refused by the backend.
TEST_F(Invites, OnlyTheOwnerSeesAndMakesInvitations) {
    const User owner = newUser(QStringLiteral("inv-own2"));
    const User member = newUser(QStringLiteral("inv-mem2"));
    const QString team = lb().createTeam(QStringLiteral("Zárt"), owner.id);
    lb().addMember(team, member.id);
    auto ownerClient = signedIn(owner);
    // The temporary service lives until the end of the full expression, and runTask has finished
    // by then.
    runTask(InviteService(*ownerClient).create(team, QStringLiteral("vendeg@example.org")));

    auto memberClient = signedIn(member);
    InviteService asMember(*memberClient);
    EXPECT_TRUE(runTask(asMember.pending(team)).isEmpty()) << "a member sees no tokens";
    EXPECT_THROW(runTask(asMember.create(team, QStringLiteral("barat@example.org"))),
                 backend::QueryError);
    // The one row is the owner's invitation, so the member's refused attempt stored nothing.
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select count(*) from team_invites where team_id = "
                                           "$1::uuid"),
                            {team}),
              QStringLiteral("1"));
}

// Parsing needs no backend or signed-in user, so this is a plain test without the fixture.
TEST(InviteRows, ExpiryAndOddValues) {
    const QList<TeamInvite> parsed = InviteService::parseInvites(QJsonArray{
        QJsonObject{{"id", "a"},
                    {"email", QJsonValue()},
                    {"token", "t"},
                    {"expires_at", "2026-12-22T06:40:00.123456+00:00"}},
        QJsonObject{{"id", "b"}, {"token", "u"}, {"expires_at", "soon"}},
        QJsonObject{{"id", "c"}, {"token", "v"}, {"expires_at", QJsonValue()}},
    });
    // No row is dropped for an odd value: a null address reads as an empty string, and an expiry
    // that is null or unreadable, such as "soon", reads as no expiry.
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0].email, QString());
    ASSERT_TRUE(parsed[0].expiresAt);
    // QTime holds milliseconds, so the fraction .123456 is expected as 123.
    EXPECT_EQ(parsed[0].expiresAt->toUTC(),
              QDateTime(QDate(2026, 12, 22), QTime(6, 40, 0, 123), Qt::UTC));
    EXPECT_EQ(parsed[1].expiresAt, std::nullopt);
    EXPECT_EQ(parsed[2].expiresAt, std::nullopt);
}
