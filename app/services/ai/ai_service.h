#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <stdexcept>

namespace backend {
class BackendClient;
}

// A failure of the assistant that the user reads as it is (the chat shows it after "⚠ ").
class AiException : public std::runtime_error {
public:
    explicit AiException(QString message);
    const QString &message() const { return message_; }

private:
    QString message_;
};

// The current team's assistant quota, in tokens of the model service.
struct AiQuota {
    qint64 used = 0;
    qint64 total = 0;

    // total − used, within 0..total.
    qint64 remaining() const;
    // used / total within 0..1; 1 when total is 0.
    double usedRatio() const;
    // remaining divided (truncating) by the model's weight: 5 for "opus", 3 for "sonnet", 1 for
    // any other name.
    qint64 remainingTokens(const QString &model) const;

    // The "quota" object of a reply ({"used", "total"}, numbers truncated, missing or null 0);
    // none when the reply has no "quota" object.
    static std::optional<AiQuota> fromResponse(const QJsonValue &reply);
};

// The assistant's only link to the AI model: the backend function "claude", which runs the
// model on behalf of the current team (read from currentTeam at each call) and meters its use.
//
//     AiService ai;
//     QJsonObject reply =
//         co_await ai.send(history, "sonnet", system, RecceToolExecutor::toolsJson());
class AiService {
public:
    AiService();  // the application's backend client
    explicit AiService(backend::BackendClient &client);

    // One model request: {"model", "system", "tools", "messages", "team"} in this order, the
    // tools being the catalogue's compact JSON list as written (its keys keep their order). Without
    // a current team it fails before any request. Failures the user should read are
    // AiException (no team, the offline message, the quota, membership, the model's error, a
    // reply that is not an object); any other failure of the call (an error status, a time-out)
    // is the backend client's error as it came.
    QCoro::Task<QJsonObject> send(QJsonArray messages, QString model, QString system,
                                  QByteArray toolsJson);
    // The team's quota; none without a team or when it cannot be read. Never fails.
    QCoro::Task<std::optional<AiQuota>> fetchQuota();

    // The request body of send, compact, with its keys in their order.
    static QByteArray requestBody(const QJsonArray &messages, const QString &model,
                                  const QString &system, const QByteArray &toolsJson,
                                  const QString &team);
    // The rules that turn a reply body into the reply or a failure (public for the tests of
    // each rule).
    static QJsonObject checkedReply(const QByteArray &body);

    // The user-facing texts.
    static QString noTeamText();
    static QString offlineText();
    static QString unexpectedText();
    static QString quotaText();
    static QString membershipText();

private:
    QPointer<backend::BackendClient> client_;
};
