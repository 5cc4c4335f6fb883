#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

namespace backend {
class BackendClient;
}

// The signed-in user's calendar feed of the current project: a secret token of the table
// `calendar_feeds` (made by the backend) and the addresses a calendar program subscribes to.
class CalendarFeedService {
public:
    CalendarFeedService();  // the application's backend client
    explicit CalendarFeedService(backend::BackendClient &client);

    // The user's token for the current project, made when there is none yet; none without a
    // current project or a signed-in user. A failed read or insert is thrown.
    QCoro::Task<std::optional<QString>> ensureToken();
    // Replaces the user's token for the current project with a new one, so that an address
    // given out before stops answering; none as ensureToken.
    QCoro::Task<std::optional<QString>> renewToken();

    // The feed's https address on the backend, the token percent-encoded.
    static QString feedUrl(const QString &token);
    // The same address for a calendar program's subscription: "webcal://" in place of the
    // first "https://" (an http address, the local stand-in's, keeps its scheme).
    static QString webcalUrl(const QString &token);
    // The web calendar's page that adds a calendar by its address.
    static QString addByUrlPage();

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
};
