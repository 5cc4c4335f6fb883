#pragma once

#include <QList>

#include "models/mail_rule.h"

// The user's inbox rules, as a JSON array in the preference "email_rules".
class MailRuleStore {
public:
    // The stored rules in the user's order; none when the preference is missing, empty, not JSON
    // or not an array. Elements that are not objects are skipped.
    static QList<MailRule> load();
    // Replaces the preference with all `rules`; throws when the preference store cannot be written.
    static void saveAll(const QList<MailRule> &rules);
};
