#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace backend {
class BackendClient;
}

// The address and login password of a team's shared project mailbox.
struct TeamMailbox {
    QString email;
    QString password;
    bool operator==(const TeamMailbox &) const = default;
};

// The team's project mailbox in the backend table `team_mailboxes` (one row a team), so that
// every member can connect it without knowing its password. Row security lets members read the
// row and create it while the team has none; only the team's owner or an admin replaces it.
class TeamMailboxStore {
public:
    TeamMailboxStore();  // the application's client
    explicit TeamMailboxStore(backend::BackendClient &client);

    // The team's row, or none when it has none; failures are thrown.
    QCoro::Task<std::optional<TeamMailbox>> getForTeam(QString teamId);
    // Upserts the team's row (conflict key "team_id"); failures are thrown.
    QCoro::Task<> saveForTeam(QString teamId, QString email, QString password);

private:
    backend::BackendClient *client_;
};
