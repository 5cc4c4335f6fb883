#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "models/ai_conversation.h"
#include "services/ai/ai_service.h"

class AiChatStore;
class RecceToolExecutor;
namespace backend {
class BackendClient;
}

// One line of the visible chat.
struct ChatMessage {
    QString role;  // "user", "assistant" or "status" (progress and errors; never stored or sent)
    QString text;
    bool operator==(const ChatMessage &) const = default;
};

enum class ChatAttKind { Image, Pdf, Text };

// A file prepared for the next message.
struct ChatAttachment {
    ChatAttKind kind = ChatAttKind::Text;
    QString name;
    QByteArray data;    // image: the file's bytes
    QString mediaType;  // image: "image/png", "image/jpeg", "image/webp" or "image/gif"
    QString text;       // text: the extracted text
    QString url;        // pdf: a signed URL of the uploaded file
};

// One assistant chat: the history sent to the model, the lines the panel shows, the stored
// conversations, the model, the team's quota and the busy flag. It turns a message into model
// requests and runs the tool loop (at most eight requests per message), and stores the chat.
// `changed` tells the panel to rebuild. Everything runs on the UI thread.
//
//     AiChatController chat;
//     co_await chat.send("Keress medencés helyszínt", {});
class AiChatController : public QObject {
    Q_OBJECT
public:
    explicit AiChatController(QObject *parent = nullptr);  // the application's backend client
    explicit AiChatController(backend::BackendClient &client, QObject *parent = nullptr);
    // The client the chat talks through (the panel stores attached files through it too).
    backend::BackendClient &client() const { return *client_; }
    ~AiChatController() override;

    // The assistant preferences, shared by every chat of the process.
    struct Prefs {
        QString stilus = QStringLiteral("normal");  // "tomor", "normal", "reszletes"
        QString nyelv = QStringLiteral("auto");     // "auto", "hu", "en"
        QString utasitas;                          // own instructions
        double betumeret = 13.5;                   // chat font size
    };
    static Prefs &prefs();
    // Reads the four preferences once per process (later calls do nothing).
    static void loadAiPrefs();
    static void saveAiPrefs();
    // Tests: the next loadAiPrefs reads the store again, from the defaults.
    static void resetAiPrefsForTest();

    static constexpr int kMaxRequests = 8;
    // The marker that begins an attached text file's block; never translated.
    static QString attachedMarker();

    const QJsonArray &history() const { return history_; }
    const QList<ChatMessage> &visible() const { return visible_; }
    const QList<AiConversation> &conversations() const { return conversations_; }
    const std::optional<QString> &conversationId() const { return conversationId_; }
    bool busy() const { return busy_; }
    const QString &model() const { return model_; }
    const std::optional<AiQuota> &quota() const { return quota_; }

    // "haiku", "sonnet" or "opus" (anything else is ignored); stored under "ai_model".
    void setModel(const QString &name);
    QCoro::Task<> loadModelAndQuota();
    // Adds the user's message and runs the tool loop until the answer is complete; nothing
    // while busy or when there is neither text nor an attachment. The exchange is stored in the
    // conversation it began in.
    QCoro::Task<> send(QString text, QList<ChatAttachment> attachments);
    // Refused while busy (a status line says so): the running exchange belongs to the open chat.
    void openConversation(const AiConversation &conversation);
    void newChat();
    QCoro::Task<> loadConversations();
    // Refused while busy, as openConversation.
    QCoro::Task<> deleteConversation(QString id);

    // The parts the loop is made of (public for their tests).
    QString system() const;
    static QString userPreferences();
    static QString friendly(const QString &toolName);
    QJsonArray strippedMessages() const;
    static QJsonArray strippedMessages(const QJsonArray &history);
    void rebuildVisible();
    // The stored title of a first message: at most 50 characters, else 50 and "…".
    static QString titleOf(const QString &text);

    // Texts the user reads.
    static QString stoppedText();
    static QString busyRefusalText();

signals:
    void changed();

private:
    backend::BackendClient *client_ = nullptr;
    QCoro::Task<> runLoop(quint64 generation);
    QCoro::Task<> persist(QString title, std::optional<QString> id, QJsonArray stored,
                          quint64 generation);
    void addVisible(const QString &role, const QString &text);

    std::unique_ptr<AiService> ai_;
    std::unique_ptr<RecceToolExecutor> tools_;
    std::unique_ptr<AiChatStore> store_;
    QJsonArray history_;
    QList<ChatMessage> visible_;
    QList<AiConversation> conversations_;
    std::optional<QString> conversationId_;
    bool busy_ = false;
    QString model_ = QStringLiteral("sonnet");
    std::optional<AiQuota> quota_;
    // Bumped whenever another chat becomes the open one: a running exchange that sees it
    // changed stops touching the chat.
    quint64 generation_ = 0;
};
