#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// A row of `ai_conversations` that cannot be read as a conversation (its id is missing or not a
// text).
class AiConversationFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stored assistant conversation, as the history list and the chat read it.
struct AiConversation {
    QString id;
    QString title;                  // "" when the row has none
    QList<QJsonObject> messages;    // the row's "messages" objects; other elements are dropped
    std::optional<QDateTime> updatedAt;  // none when absent or unreadable

    // A time with an offset is that moment; a stored time without one is read as local time.
    static AiConversation fromMap(const QJsonObject &row);
    // The messages as the JSON list they came from.
    QJsonArray messageArray() const;
};
