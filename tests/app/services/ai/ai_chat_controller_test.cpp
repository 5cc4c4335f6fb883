// AiChatController: the tool loop against the model's stand-in (scripted replies and the request
// log), the stored conversations, the system prompt and the preferences.
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/ai/ai_chat_store.h"
#include "services/ai/recce_tool_executor.h"
#include "support/task_runner.h"
#include "ai_fixture.h"

using namespace ai_test;
using testing_support::spinUntil;

namespace {

// A message that is no object, or has no role, adds an empty string instead of being skipped, so
// the list keeps the length of the history and a malformed entry shows up in the comparison.
QStringList rolesOf(const QJsonArray &messages) {
    QStringList out;
    for (const QJsonValue &m : messages) out.append(m.toObject().value("role").toString());
    return out;
}

// Joins speaker and text so that one comparison checks the order, the role and the wording of the
// whole transcript, status lines included. Those lines are shown to the user but are no part of
// the history sent to the model.
QStringList linesOf(const AiChatController &chat) {
    QStringList out;
    for (const ChatMessage &m : chat.visible()) out.append(m.role + ": " + m.text);
    return out;
}

// No two messages of one role follow each other, and the history starts with the user.
bool alternates(const QJsonArray &messages) {
    // Even positions must be "user" and odd ones "assistant": user, assistant, user passes, while
    // user, user fails at index 1. An empty array passes, since the loop never runs.
    const QStringList roles = rolesOf(messages);
    for (int i = 0; i < roles.size(); ++i)
        if (roles.at(i) != (i % 2 == 0 ? "user" : "assistant")) return false;
    return true;
}

// An index past the end, or a content that is no array, gives an empty object, so a missing block
// fails the caller's comparison instead of stopping the test run.
QJsonObject block(const QJsonArray &messages, int message, int index) {
    return messages.at(message).toObject().value("content").toArray().at(index).toObject();
}

struct ChatTest : AiTest {
    // Reads through a separate AiChatStore, so the tests compare what was stored rather than the
    // list the controller holds itself.
    QList<AiConversation> stored() { return runTask(AiChatStore(*client).list()); }
};

}  // namespace

TEST_F(ChatTest, TwoCyclesSendTheWholeHistoryInOrder) {
    // One reply asks for two tools at once, both with the same input, so both results have to go
    // back in a single user message. The plain text reply after it ends the loop.
    scriptReply(toolReply({{"tu_1", "list_recces"}, {"tu_2", "list_stops"}},
                          QJsonObject{{"recce_id", 5}}, "Megnézem"));
    scriptReply(textReply("Kész, két recce van."));
    AiChatController chat(*client);
    chat.setModel("haiku");
    // The spaces around the question must be gone in the request, in the transcript and in the
    // title, all checked below.
    runTask(chat.send("  Milyen recce-k vannak?  ", {}));

    const QList<QJsonObject> asked = modelRequests();
    ASSERT_EQ(asked.size(), 2);
    // The second request is the one that carries the tool results, so its history already holds
    // three messages: the question, the tool calls and their results.
    const QJsonObject second = asked.at(1);
    EXPECT_EQ(second.value("model"), "haiku");
    // The expected user_id is the team's id, not that of the signed-in user.
    EXPECT_EQ(second.value("metadata").toObject().value("user_id").toString(), team);
    EXPECT_EQ(second.value("tools").toArray(), RecceToolExecutor::tools());
    const QJsonArray history = second.value("messages").toArray();
    EXPECT_EQ(rolesOf(history), (QStringList{"user", "assistant", "user"}));
    EXPECT_EQ(block(history, 0, 0).value("text"), "Milyen recce-k vannak?");
    // Block 0 of the assistant's message is its text "Megnézem", so the two calls sit at 1 and 2.
    EXPECT_EQ(block(history, 1, 1).value("id"), "tu_1");
    EXPECT_EQ(block(history, 1, 2).value("name"), "list_stops");
    // Results keep the order of the calls and are tied to them by tool_use_id. The whole object is
    // compared, so an extra field would fail here. The second call fails, yet it still gets a
    // result, with the error as plain text.
    EXPECT_EQ(block(history, 2, 0),
              (QJsonObject{{"type", "tool_result"}, {"tool_use_id", "tu_1"},
                           {"content", "No recces yet."}}));
    EXPECT_EQ(block(history, 2, 1),
              (QJsonObject{{"type", "tool_result"}, {"tool_use_id", "tu_2"},
                           {"content", "Error: recce 5 not found."}}));
    EXPECT_TRUE(second.value("system").toString().contains("Current team: Helyszín csapat"));

    // Each call leaves a status line between the two assistant texts: list_recces under a readable
    // label, list_stops under its bare name. The results themselves are not shown.
    EXPECT_EQ(linesOf(chat), (QStringList{"user: Milyen recce-k vannak?", "assistant: Megnézem",
                                          "status: ▸ Reading recces…", "status: ▸ list_stops",
                                          "assistant: Kész, két recce van."}));
    EXPECT_FALSE(chat.busy());
    ASSERT_TRUE(chat.quota());
    // Stored under the first message's text, with the whole exchange.
    const QList<AiConversation> kept = stored();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).title, "Milyen recce-k vannak?");
    // Four messages: the question, the reply with the tool calls, the tool results and the closing
    // text.
    EXPECT_EQ(kept.at(0).messages.size(), 4);
    EXPECT_EQ(chat.conversationId(), kept.at(0).id);
    EXPECT_EQ(chat.conversations().size(), 1);
}

TEST_F(ChatTest, EightRequestsAtMostAndTheNextMessageKeepsRolesAlternating) {
    // This reply asks for a tool again, so a loop fed with it has no end of its own and must be
    // stopped by kMaxRequests.
    scriptReply(toolReply({{"tu", "list_recces"}}), 20);
    AiChatController chat(*client);
    runTask(chat.send("Dolgozz", {}));
    EXPECT_EQ(modelRequests().size(), AiChatController::kMaxRequests);
    // The last cycle's results were run and wait at the end of the history.
    EXPECT_EQ(chat.history().last().toObject().value("role"), "user");
    // The notice about stopping is only shown. The history still ends with the tool results, as
    // checked just above.
    EXPECT_EQ(chat.visible().last().text, AiChatController::stoppedText());

    // A tool reply left in the script could be served before "Rendben", and the earlier requests
    // in the log would spoil the count of one below.
    outside.clearScripts();
    outside.clearLog();
    scriptReply(textReply("Rendben"));
    runTask(chat.send("Folytasd", {}));
    const QList<QJsonObject> asked = modelRequests();
    ASSERT_EQ(asked.size(), 1);
    const QJsonArray history = asked.at(0).value("messages").toArray();
    EXPECT_TRUE(alternates(history)) << rolesOf(history).join(",").toStdString();
    // The waiting tool results already form a user message, so the new text has to join it as its
    // last block. Sent as a message of its own, it would put two user roles in a row.
    const QJsonArray joined = history.at(history.size() - 1).toObject().value("content").toArray();
    EXPECT_EQ(joined.first().toObject().value("type"), "tool_result");
    EXPECT_EQ(joined.last().toObject().value("text"), "Folytasd");
}

TEST_F(ChatTest, AFailedRequestAfterToolResultsKeepsRolesAlternatingAndIsShown) {
    // Both the tool's name and its input are unusable here: the input is a string where the other
    // replies give an object. The call must still be answered, with its name kept in the original
    // case.
    scriptReply(toolReply({{"tu_x", "Plan_Route"}}, "nem objektum"));
    scriptReply(QJsonObject{{"type", "error"}, {"error", QJsonObject{{"message", "Túlterhelt"}}}});
    AiChatController chat(*client);
    runTask(chat.send("Tervezz", {}));
    EXPECT_EQ(chat.visible().last(), (ChatMessage{"status", "⚠ Túlterhelt"}));
    EXPECT_TRUE(linesOf(chat).contains("status: ▸ Plan_Route"));
    const QList<QJsonObject> asked = modelRequests();
    ASSERT_EQ(asked.size(), 2);
    // The unknown tool's error went to the model as the result's text.
    EXPECT_EQ(block(asked.at(1).value("messages").toArray(), 2, 0).value("content"),
              "Error: unknown tool \"Plan_Route\".");
    // Stored even so.
    EXPECT_EQ(stored().size(), 1);

    // The failed request left no assistant message after the tool results, so "Újra" faces the
    // same danger of two user roles in a row as a message sent after the request limit.
    scriptReply(textReply("Most jó"));
    runTask(chat.send("Újra", {}));
    // The log was not cleared in this test, so the newest request is the last one.
    const QJsonArray history = modelRequests().last().value("messages").toArray();
    EXPECT_TRUE(alternates(history)) << rolesOf(history).join(",").toStdString();
    EXPECT_EQ(chat.visible().last().text, "Most jó");
}

TEST_F(ChatTest, AReplyWithoutContentAddsAnEmptyAssistantMessage) {
    scriptReply(QJsonObject{{"stop_reason", "end_turn"}});
    AiChatController chat(*client);
    runTask(chat.send("Halló", {}));
    // The empty assistant message keeps its place in the history, so the next user message still
    // alternates, but it adds no line to the transcript.
    ASSERT_EQ(chat.history().size(), 2);
    EXPECT_EQ(chat.history().at(1).toObject(),
              (QJsonObject{{"role", "assistant"}, {"content", QJsonArray()}}));
    EXPECT_EQ(linesOf(chat), QStringList{"user: Halló"});
}

TEST_F(ChatTest, OnlyAnAttachmentSendsTheAnalyseTextAndAnEmptyTitle) {
    scriptReply(textReply("Megnéztem"));
    AiChatController chat(*client);
    ChatAttachment text;
    text.kind = ChatAttKind::Text;
    text.name = "jegyzet.txt";
    // One character over 4000, so the stored copy is cut while the request is made from the full
    // attachment.
    text.text = QString(4001, QLatin1Char('a'));
    ChatAttachment image;
    image.kind = ChatAttKind::Image;
    image.name = "kep.png";
    image.mediaType = "image/png";
    // The length is given so that exactly these four bytes are taken; in Base64 they are the
    // "iVBORw==" expected below.
    image.data = QByteArray("\x89PNG", 4);
    runTask(chat.send("   ", {image, text}));
    EXPECT_EQ(chat.visible().first().text, "📎 kep.png, jegyzet.txt — ");
    const QJsonArray sent = modelRequests().at(0).value("messages").toArray();
    EXPECT_EQ(block(sent, 0, 0).value("source").toObject().value("data"), "iVBORw==");
    // Attachments come before the text: the picture is block 0, the note block 1, and the default
    // request takes the place of the blank message at 2.
    EXPECT_EQ(block(sent, 0, 2).value("text"), "Elemezd a csatolt fájlt!");
    const QList<AiConversation> kept = stored();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.at(0).title, "");
    const QJsonArray storedBlocks = kept.at(0).messages.at(0).value("content").toArray();
    // The stored copy differs from what was sent: the picture's data gives way to a short text
    // block.
    EXPECT_EQ(storedBlocks.at(0).toObject().value("text"), "[kép csatolva]");
    EXPECT_TRUE(storedBlocks.at(1).toObject().value("text").toString().endsWith(
        "\n… (fájl levágva az előzményben)"));
}

TEST(ChatStored, AttachedTextsAreCutPast4000AndPicturesNotKept) {
    const QString marker = AiChatController::attachedMarker() + "a.txt ---\n";
    // The marker line counts towards the limit: the filler brings marker and text to exactly 4000
    // characters, which stay whole, and one more character makes the text too long.
    const QString exact = marker + QString(4000 - marker.size(), QLatin1Char('x'));
    const QString over = exact + "y";
    const QJsonArray history{QJsonObject{
        {"role", "user"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", exact}},
                               QJsonObject{{"type", "text"}, {"text", over}},
                               QJsonObject{{"type", "document"}, {"source", QJsonObject{}}},
                               QJsonObject{{"type", "text"}, {"text", QString(5000, 'z')}}}}}};
    const QJsonArray blocks =
        AiChatController::strippedMessages(history).at(0).toObject().value("content").toArray();
    EXPECT_EQ(blocks.at(0).toObject().value("text"), exact);
    // The first 4000 characters are kept and the notice is added after them, so the stored text
    // ends up longer than 4000.
    EXPECT_EQ(blocks.at(1).toObject().value("text"),
              exact + "\n… (fájl levágva az előzményben)");
    EXPECT_EQ(blocks.at(2).toObject(), (QJsonObject{{"type", "text"}, {"text", "[PDF csatolva]"}}));
    EXPECT_EQ(blocks.at(3).toObject().value("text").toString().size(), 5000);  // not an attachment
}

TEST(ChatStored, TitlesAreCutAfterFifty) {
    const QString fifty(50, QLatin1Char('t'));
    EXPECT_EQ(AiChatController::titleOf(fifty), fifty);
    // At 51 characters the first 50 are kept and the ellipsis is added, so a cut title is 51
    // characters long.
    EXPECT_EQ(AiChatController::titleOf(fifty + "u"), fifty + "…");
}

TEST_F(ChatTest, AReopenedChatShowsTextsAndAttachmentLinesOnly) {
    kestrova::appLang().set("en");
    // The conversation is written through the store alone, so everything shown later has to be
    // rebuilt from the stored messages.
    const QString id = runTask(AiChatStore(*client).create("Régi"));
    const QJsonArray messages{
        QJsonObject{{"role", "user"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"},
                                                       {"text", AiChatController::attachedMarker() +
                                                                    "lista.xlsx ---\nA1;B1"}},
                                           QJsonObject{{"type", "text"}, {"text", "Nézd meg"}}}}},
        QJsonObject{{"role", "assistant"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Keresek"}},
                                           QJsonObject{{"type", "tool_use"}, {"id", "t"},
                                                       {"name", "list_recces"}, {"input", QJsonObject{}}}}}},
        QJsonObject{{"role", "user"},
                    {"content", QJsonArray{QJsonObject{{"type", "tool_result"}, {"tool_use_id", "t"},
                                                       {"content", "[]"}}}}},
        QJsonObject{{"role", "assistant"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "  Nincs.  "}}}}}};
    runTask(AiChatStore(*client).save(id, messages));
    AiChatController chat(*client);
    runTask(chat.loadConversations());
    ASSERT_EQ(chat.conversations().size(), 1);
    chat.openConversation(chat.conversations().at(0));
    // An attached file shrinks to its name, and the typed text gets its own line, where a live
    // message puts both on one. Tool calls and results leave no line, and the last text is
    // trimmed.
    EXPECT_EQ(linesOf(chat), (QStringList{"user: 📎 lista.xlsx", "user: Nézd meg",
                                          "assistant: Keresek", "assistant: Nincs."}));
    EXPECT_EQ(chat.conversationId(), id);

    // Deleting the open conversation starts a new chat.
    runTask(chat.deleteConversation(id));
    EXPECT_FALSE(chat.conversationId());
    EXPECT_TRUE(chat.visible().isEmpty());
    EXPECT_TRUE(chat.conversations().isEmpty());
}

TEST_F(ChatTest, WhileBusyOtherChatsAreRefusedAndTheExchangeStaysInItsOwn) {
    const QString otherId = runTask(AiChatStore(*client).create("Másik"));
    AiChatController chat(*client);
    runTask(chat.loadConversations());
    const AiConversation other = chat.conversations().at(0);
    scriptEntry({{"stall", true}});
    auto running = chat.send("Lassú kérdés", {});
    // Without this wait the calls below could run before the request is under way, and would then
    // be carried out instead of refused.
    ASSERT_TRUE(spinUntil([&] { return chat.busy(); }));
    chat.openConversation(other);
    runTask(chat.deleteConversation(otherId));
    EXPECT_EQ(chat.visible().last().text, AiChatController::busyRefusalText());
    // The other chat was not opened, and the new one has no id yet while its first reply is
    // pending.
    EXPECT_FALSE(chat.conversationId());
    // The send has to finish before the stored rows are checked.
    runTask(std::move(running), std::chrono::seconds(20));
    EXPECT_FALSE(chat.busy());

    const QList<AiConversation> kept = stored();
    ASSERT_EQ(kept.size(), 2);
    for (const AiConversation &c : kept) {
        // The untouched row proves both refusals: it was not deleted, and the running exchange was
        // not saved into it.
        if (c.id == otherId) EXPECT_TRUE(c.messages.isEmpty());
        else EXPECT_EQ(c.title, "Lassú kérdés");
    }
}

TEST_F(ChatTest, SystemPromptNamesTeamProjectAndCompany) {
    AiChatController chat(*client);
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    EXPECT_TRUE(chat.system().startsWith(
        "You are the in-app assistant for Kestrova, a film location scouting app.\nYou help the "
        "user plan recces (location scouting trips). Today is " + today +
        ".\nCurrent team: Helyszín csapat. Current project: Tavaszi forgatás.\n\n"));
    Project p = *currentProject().value();
    p.cegnev = "Film Kft.";
    currentProject().set(p);
    // The same controller gives a new text after the change, so the prompt is built from the
    // current project and team at each call. Without a company name the brackets are left out, as
    // in the first check.
    EXPECT_TRUE(chat.system().contains("Current project: Tavaszi forgatás (Film Kft.).\n\n"));
    currentProject().set(std::nullopt);
    currentTeam().set(std::nullopt);
    EXPECT_TRUE(chat.system().contains("Current team: none. Current project: none.\n\n"));
    EXPECT_TRUE(chat.system().endsWith("ask a short question.\n"));

    // Preferences are shared by all controllers and not held by this one, yet they show in its
    // next prompt, after the fixed instructions.
    AiChatController::prefs().stilus = "tomor";
    AiChatController::prefs().nyelv = "en";
    AiChatController::prefs().utasitas = "  Táblázatban  ";
    EXPECT_EQ(AiChatController::userPreferences(),
              "- USER PREFERENCE: answer VERY concisely — short and to the point.\n"
              "- USER PREFERENCE: ALWAYS answer in English.\n"
              "- USER CUSTOM INSTRUCTIONS (follow them): Táblázatban\n");
    EXPECT_TRUE(chat.system().endsWith("- USER CUSTOM INSTRUCTIONS (follow them): Táblázatban\n"));
}

TEST_F(ChatTest, ModelAndPreferencesFromTheStore) {
    {
        auto store = AppPaths::settings();
        store->setValue("ai_model", "gpt");
        store->setValue("ai_stilus", "reszletes");
        store->setValue("ai_betumeret", 15.5);
    }
    AiChatController chat(*client);
    runTask(chat.loadModelAndQuota());
    // A stored name that is not accepted, here "gpt", falls back to "sonnet".
    EXPECT_EQ(chat.model(), "sonnet");
    EXPECT_EQ(AiChatController::prefs().stilus, "reszletes");
    EXPECT_DOUBLE_EQ(AiChatController::prefs().betumeret, 15.5);
    ASSERT_TRUE(chat.quota());
    chat.setModel("opus");
    // The capitalised name does not become the model; it still reads "opus".
    chat.setModel("Opus");
    EXPECT_EQ(chat.model(), "opus");
    // A second controller finds the choice only if setModel has stored it.
    AiChatController again(*client);
    runTask(again.loadModelAndQuota());
    EXPECT_EQ(again.model(), "opus");
}
