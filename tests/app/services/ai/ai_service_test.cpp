// AiService and AiQuota against the backend function "claude" and the model's stand-in.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "platform/backend/backend_error.h"
#include "services/ai/ai_service.h"
#include "services/ai/recce_tool_executor.h"
#include "ai_fixture.h"

using namespace ai_test;

namespace {

QJsonArray oneQuestion() {
    return QJsonArray{QJsonObject{
        {"role", "user"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Szia"}}}}}};
}

struct AiServiceTest : AiTest {
    // The reply of one request, or the text of its failure prefixed by the failure's kind.
    QString outcome(backend::BackendClient &c) {
        AiService ai(c);
        try {
            const QJsonObject reply = runTask(
                ai.send(oneQuestion(), "sonnet", "system", RecceToolExecutor::toolsJson()));
            // Only the text of the first content block is compared, so a reply that begins with a
            // tool call would give a bare "reply:".
            return QStringLiteral("reply:") + reply.value("content").toArray().at(0)
                                                  .toObject().value("text").toString();
        } catch (const AiException &e) {
            return QStringLiteral("ai:") + e.message();
        } catch (const backend::NetworkError &e) {
            // A time-out becomes a fixed word, so the expectation does not depend on the error's
            // wording.
            return QStringLiteral("network:") + (e.isTimeout() ? "timeout" : e.message());
        } catch (const backend::QueryError &e) {
            // Only the status number is kept; the 500 row's message "x" does not appear in
            // "status:500".
            return QStringLiteral("status:") + QString::number(e.status());
        }
    }
};

}  // namespace

TEST_F(AiServiceTest, ReplyRulesInTheirOrder) {
    const QJsonArray content{QJsonObject{{"type", "text"}, {"text", "kész"}}};
    struct Case {
        const char *what;
        QJsonObject entry;
        QString expected;
    };
    // Rows that carry both an error and content show which one wins. "quota_exceeded" beats the
    // content, while "warning" beside the same content still gives "reply:kész" and only counts
    // when it stands alone.
    const QList<Case> cases{
        {"quota code before content",
         {{"json", QJsonObject{{"error", "quota_exceeded"}, {"content", content}}}},
         "ai:" + AiService::quotaText()},
        {"not a member", {{"json", QJsonObject{{"error", "not_team_member"}}}},
         "ai:" + AiService::membershipText()},
        {"type error with a message",
         {{"json", QJsonObject{{"type", "error"},
                               {"error", QJsonObject{{"type", "overloaded_error"},
                                                     {"message", "Túlterhelt"}}}}}},
         "ai:Túlterhelt"},
        {"type error without a message",
         {{"json", QJsonObject{{"type", "error"}, {"error", "overloaded"}}}}, "ai:hiba"},
        {"text error beside content",
         {{"json", QJsonObject{{"error", "warning"}, {"content", content}}}}, "reply:kész"},
        {"text error alone", {{"json", QJsonObject{{"error", "valami baj"}}}}, "ai:valami baj"},
        {"null error", {{"json", QJsonObject{{"error", QJsonValue()}, {"content", content}}}},
         "reply:kész"},
        {"a list body", {{"json", QJsonArray{1, 2}}}, "ai:" + AiService::unexpectedText()},
        {"a text body", {{"body", "hello"}}, "ai:" + AiService::unexpectedText()},
        {"an error status", {{"status", 500}, {"json", QJsonObject{{"message", "x"}}}},
         "status:500"},
    };
    for (const Case &c : cases) {
        // Scripted immediately before its own request, so that each reply meets the row it belongs
        // to.
        scriptEntry(c.entry);
        EXPECT_EQ(outcome(*client), c.expected) << c.what;
    }
    // Every case reached the model, with the team and the catalogue.
    const QList<QJsonObject> asked = modelRequests();
    // Fatal on purpose, because the lines below read the first request and need the list not to be
    // empty.
    ASSERT_EQ(asked.size(), cases.size());
    // The metadata's user_id carries the team's id, not that of the signed-in member.
    EXPECT_EQ(asked.first().value("metadata").toObject().value("user_id").toString(), team);
    // Adding or removing a tool in the catalogue means changing this number too.
    EXPECT_EQ(asked.first().value("tools").toArray().size(), 19);
}

TEST_F(AiServiceTest, RefusedConnectionIsOfflineAndAStallIsTheTimeout) {
    // The stalled answer ends after the short client time-out that the fixture sets before signing
    // in.
    scriptEntry({{"stall", true}});
    EXPECT_EQ(outcome(*client), "network:timeout");

    // The backend is shared with the other tests, so it has to be started again. The check in
    // between is an EXPECT, which lets the test run on to start() even when it fails.
    LocalBackend::shared().stop();
    EXPECT_EQ(outcome(*client), "ai:" + AiService::offlineText());
    LocalBackend::shared().start();
}

TEST_F(AiServiceTest, TheTeamsOwnQuotaAndMembershipComeBeforeTheModel) {
    // A spent quota: no request reaches the model.
    LocalBackend::shared().sql(
        "insert into public.ai_quota (team_id, used, total) values ($1, 500, 500)", {team});
    // 500 used of 500 already counts as spent; the total need not be exceeded.
    EXPECT_EQ(outcome(*client), "ai:" + AiService::quotaText());
    // A team of someone else.
    const QString other = LocalBackend::shared().createTeam(
        "Más csapat", LocalBackend::shared().createUser(LocalBackend::shared().uniqueEmail("o"), "pw-other-1"));
    // Only the current team changes. The signed-in user stays the same and does not belong to this
    // team, which a newly created user owns.
    currentTeam().set(teamNamed(other, "Más csapat"));
    EXPECT_EQ(outcome(*client), "ai:" + AiService::membershipText());
    EXPECT_TRUE(modelRequests().isEmpty());
}

TEST_F(AiServiceTest, RepliesCarryTheMeteredQuota) {
    scriptReply(textReply("egy"));  // 10 + 5 tokens
    AiService ai(*client);
    const QJsonObject reply =
        runTask(ai.send(oneQuestion(), "opus", "s", RecceToolExecutor::toolsJson()));
    // The quota arrives inside the reply itself, and fetchQuota must then read the same figure
    // separately: (10 + 5) * 5 = 75.
    const std::optional<AiQuota> q = AiQuota::fromResponse(reply);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->used, 75);  // weighted 5 for opus
    const std::optional<AiQuota> read = runTask(ai.fetchQuota());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->used, 75);
    EXPECT_EQ(read->total, 2000000);
}

TEST_F(AiServiceTest, WithoutATeamNothingIsAsked) {
    currentTeam().set(std::nullopt);
    EXPECT_EQ(outcome(*client), "ai:" + AiService::noTeamText());
    AiService ai(*client);
    // Where send fails with an exception, fetchQuota answers with an empty optional.
    EXPECT_FALSE(runTask(ai.fetchQuota()));
    EXPECT_TRUE(modelRequests().isEmpty());
}

TEST(AiQuota, FiguresAsTheChatShowsThem) {
    const auto quota = [](const QJsonValue &used, const QJsonValue &total) {
        // Dereferenced unchecked, so this helper is only for input whose "quota" is an object.
        return *AiQuota::fromResponse(
            QJsonObject{{"quota", QJsonObject{{"used", used}, {"total", total}}}});
    };
    // A fraction is cut, not rounded: 1200.7 gives 1200. A null total reads as 0, and the ratio is
    // then 1.0 instead of a division by zero.
    const AiQuota fraction = quota(1200.7, QJsonValue());
    EXPECT_EQ(fraction.used, 1200);
    EXPECT_EQ(fraction.total, 0);
    EXPECT_DOUBLE_EQ(fraction.usedRatio(), 1.0);
    EXPECT_EQ(fraction.remaining(), 0);

    const AiQuota tenth = quota(100, 1000);
    EXPECT_EQ(tenth.remaining(), 900);
    // The remaining 900 is divided by the model's weight: 1 for haiku, 3 for sonnet, 5 for opus.
    EXPECT_EQ(tenth.remainingTokens("haiku"), 900);
    EXPECT_EQ(tenth.remainingTokens("sonnet"), 300);
    EXPECT_EQ(tenth.remainingTokens("opus"), 180);

    // 14 are left, and the division rounds down: 14 / 5 gives 2 and 14 / 3 gives 4.
    const AiQuota fourteen = quota(986, 1000);
    EXPECT_EQ(fourteen.remainingTokens("opus"), 2);
    EXPECT_EQ(fourteen.remainingTokens("sonnet"), 4);

    // Both ends are clamped. 1500 of 1000 leaves 0, not -500, and -50 used leaves 1000, not 1050.
    const AiQuota over = quota(1500, 1000);
    EXPECT_EQ(over.remaining(), 0);
    EXPECT_DOUBLE_EQ(over.usedRatio(), 1.0);
    const AiQuota negative = quota(-50, 1000);
    EXPECT_EQ(negative.remaining(), 1000);
    EXPECT_DOUBLE_EQ(negative.usedRatio(), 0.0);

    EXPECT_FALSE(AiQuota::fromResponse(QJsonObject{{"quota", 5}}));
    EXPECT_FALSE(AiQuota::fromResponse(QJsonObject{}));
}

TEST(AiServiceBody, KeysInTheFunctionsOrder) {
    // Compared byte for byte, because a QJsonObject sorts its keys and would lose this order. The
    // tools text goes in as JSON, not as a quoted string, while the quote in the system text is
    // escaped.
    const QByteArray body = AiService::requestBody(QJsonArray{}, "haiku", "s\"x", "[]", "t1");
    EXPECT_EQ(body, QByteArray(R"({"model":"haiku","system":"s\"x","tools":[],"messages":[],"team":"t1"})"));
}
