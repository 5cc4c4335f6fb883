#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/ai_conversation.h"

namespace backend {
class BackendClient;
}

// The assistant's stored conversations (table `ai_conversations`), the signed-in user's own
// only. The list keeps an offline copy in the disk cache under "aichats_<user id>" ("anon"
// without a user); the copy holds attached texts, so it is removed at sign-out (forgetCache).
// create, save and deleteRow go straight to the backend and pass every failure on.
class AiChatStore {
public:
    AiChatStore();  // the application's backend client
    explicit AiChatStore(backend::BackendClient &client);

    // "aichats_<user id>", or "aichats_anon".
    static QString cacheKey(const QString &userId);

    // The caller's conversations of every team, newest first. Offline (or on any failure) the
    // rows of the last successful read; with none kept the failure goes on.
    QCoro::Task<QList<AiConversation>> list();
    // A new conversation of the current team; returns its id.
    QCoro::Task<QString> create(QString title);
    // Replaces the conversation's messages and stamps it with the current time (UTC).
    QCoro::Task<> save(QString id, QJsonArray messages);
    QCoro::Task<> deleteRow(QString id);

    // Removes the user's offline copy of the list.
    static QCoro::Task<> forgetCache(QString userId);

private:
    QPointer<backend::BackendClient> client_;
};
