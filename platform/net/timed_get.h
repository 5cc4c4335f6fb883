#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QCoroTask>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// One HTTP GET to an outside web service with a time-out. The answer is the status and the
// whole body; a refused or broken connection, a time-out or a reply without an HTTP status gives
// none. Nothing is logged: the request's address may carry an access token.
class TimedGet {
public:
    struct Answer {
        int status = 0;
        QByteArray body;
    };

    TimedGet() = delete;

    // `network` is kept alive until the request ends; `timeoutMs` bounds the whole request,
    // connecting included.
    static QCoro::Task<std::optional<Answer>> fetch(std::shared_ptr<QNetworkAccessManager> network,
                                                    QUrl url, int timeoutMs);

    // The answer's body as a JSON object; none when there is no answer or its body is not a
    // UTF-8 JSON object. The status is not looked at.
    static std::optional<QJsonObject> jsonObject(const std::optional<Answer> &answer);
};
