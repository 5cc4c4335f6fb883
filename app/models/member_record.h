#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// One member of a team as the team's owner manages it: the user, the name from their profile,
// their role and their rights list.
struct MemberRecord {
    QString userId;
    QString nev;                                // the profile's full name, trimmed; "" without one
    QString szerep = QStringLiteral("member");  // "owner", "member", ...
    // The module keys; none means every module.
    std::optional<QStringList> jogok;

    bool operator==(const MemberRecord &) const = default;
};
