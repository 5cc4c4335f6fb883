// AiChatStore and AiConversation against the local backend, offline through a cut relay.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ctime>

#include <gtest/gtest.h>

#include "services/ai/ai_chat_store.h"
#include "support/env_guard.h"
#include "support/tcp_relay.h"
#include "ai_fixture.h"

using namespace ai_test;

namespace {

QJsonArray messagesSaying(const QString &text) {
    return QJsonArray{QJsonObject{
        {"role", "user"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}};
}

QStringList titlesOf(const QList<AiConversation> &list) {
    QStringList out;
    for (const AiConversation &c : list) out.append(c.title);
    return out;
}

// Local time far from UTC (+05:45) while it lives, so that a time written or read without its
// zone shows.
class FarFromUtc {
public:
    FarFromUtc() {
        guard_.emplace("TZ", QStringLiteral("Asia/Kathmandu"));
        tzset();
    }
    ~FarFromUtc() {
        guard_.reset();
        tzset();
    }

private:
    std::optional<EnvGuard> guard_;
};

struct AiChatStoreTest : AiTest {};

}  // namespace

TEST_F(AiChatStoreTest, ListIsTheCallersNewestFirstAndKeptForOffline) {
    const FarFromUtc zone;
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    AiChatStore store(*viaRelay);
    const QString first = runTask(store.create("Első"));
    runTask(store.save(first, messagesSaying("egy")));
    const QString second = runTask(store.create("Második"));
    runTask(store.save(second, messagesSaying("kettő")));

    const QList<AiConversation> online = runTask(store.list());
    EXPECT_EQ(titlesOf(online), (QStringList{"Második", "Első"}));
    ASSERT_EQ(online.at(1).messages.size(), 1);
    ASSERT_TRUE(online.at(0).updatedAt);
    // Sent with its offset: the stored moment is the one this machine meant.
    EXPECT_LT(std::abs(online.at(0).updatedAt->secsTo(QDateTime::currentDateTimeUtc())), 120);
    // The program asks for the caller's rows itself, whatever the backend's row security does.
    const QByteArray mine = "user_id=eq." + userId.toUtf8();
    EXPECT_TRUE(std::any_of(relay.answered.begin(), relay.answered.end(), [&](const QByteArray &line) {
        return line.startsWith("GET /rest/v1/ai_conversations?") && line.contains(mine);
    }));

    // The kept copy is the user's alone.
    LocalDataCache::instance().waitForIdle();
    const QString file = LocalDataCache::fileFor(AiChatStore::cacheKey(userId));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther |
                                               QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());

    relay.cut = true;
    const QList<AiConversation> offline = runTask(store.list());
    EXPECT_EQ(titlesOf(offline), (QStringList{"Második", "Első"}));
    EXPECT_THROW(runTask(store.create("Nem megy")), std::exception);

    // Signing out takes the copy away: offline there is nothing left to show.
    runTask(AiChatStore::forgetCache(userId));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_THROW(runTask(store.list()), std::exception);
}

TEST_F(AiChatStoreTest, NoOneElseReadsChangesOrDeletesAConversation) {
    AiChatStore mine(*client);
    const QString id = runTask(mine.create("Titkos"));
    runTask(mine.save(id, messagesSaying("csak az enyém")));

    // A member of the same team.
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail("teammate");
    const QString mate = lb.createUser(email, "pw-mate-1");
    lb.addMember(team, mate);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    auto other = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    runTask(other->initialize());
    runTask(other->auth().signInWithPassword(email, "pw-mate-1"));
    AiChatStore theirs(*other);
    EXPECT_TRUE(runTask(theirs.list()).isEmpty());
    // Even a direct read without the program's filter shows nothing.
    EXPECT_TRUE(runTask(other->from("ai_conversations").select("id").rows()).isEmpty());
    runTask(theirs.save(id, messagesSaying("átírva")));
    runTask(theirs.deleteRow(id));
    // A row they make is theirs, whatever user they name.
    const QJsonObject forged = runTask(other->from("ai_conversations")
                                           .insert(QJsonObject{{"user_id", userId}, {"title", "Hamis"}})
                                           .select("user_id")
                                           .single());
    EXPECT_EQ(forged.value("user_id").toString(), mate);

    const QList<AiConversation> kept = runTask(mine.list());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).messages.at(0).value("content").toArray().at(0).toObject().value("text"),
              "csak az enyém");
}

TEST(AiConversation, ReadsWhatTheRowHolds) {
    const FarFromUtc zone;
    const AiConversation c = AiConversation::fromMap(QJsonObject{
        {"id", "c1"},
        {"title", QJsonValue()},
        {"messages", QJsonArray{QJsonObject{{"role", "user"}}, "szöveg", 5, QJsonObject{{"role", "assistant"}}}},
        {"updated_at", "nem dátum"}});
    EXPECT_EQ(c.title, "");
    ASSERT_EQ(c.messages.size(), 2);
    EXPECT_EQ(c.messages.at(1).value("role"), "assistant");
    EXPECT_FALSE(c.updatedAt);
    EXPECT_TRUE(AiConversation::fromMap(QJsonObject{{"id", "c2"}, {"messages", "x"}}).messages.isEmpty());
    EXPECT_THROW(AiConversation::fromMap(QJsonObject{{"id", 5}}), AiConversationFormatError);

    // A zone-less time is local time; one with an offset is that moment.
    const AiConversation local =
        AiConversation::fromMap(QJsonObject{{"id", "a"}, {"updated_at", "2026-03-05T09:07:00"}});
    EXPECT_EQ(local.updatedAt->toLocalTime().toString("HH:mm"), "09:07");
    const AiConversation utc = AiConversation::fromMap(
        QJsonObject{{"id", "b"}, {"updated_at", "2026-03-05T09:07:00.123456+00:00"}});
    ASSERT_TRUE(utc.updatedAt);
    EXPECT_EQ(utc.updatedAt->toUTC().toString("HH:mm"), "09:07");
}
