#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "models/mail_message.h"
#include "models/mail_rule.h"
#include "services/mail/muted_thread_store.h"

class MailService;

// What the inbox automation works from, read once per run so that a settings pane writing
// meanwhile cannot change the rules half way through a page.
struct MailAutomationInputs {
    bool showMuted = false;        // "email_show_muted"
    bool junkOn = false;           // "email_junk_on"
    QStringList blocked;           // "email_blocked": trimmed, lower-cased, blanks dropped
    QList<MailRule> rules;         // "email_rules", in the user's order
    QSet<QString> mutedKeys;       // the muted thread keys
    QList<MutedThread> mutedThreads;

    // The preferences and the muted threads' records, with the screen's muted keys.
    static MailAutomationInputs read(QSet<QString> mutedKeys);
};

// The filter every freshly fetched inbox page passes before it is shown: muted conversations are
// hidden (and marked read), the mail of blocked senders goes to the account's Trash, and the first
// inbox rule that matches a message acts on it. Nothing is ever expunged: a message whose move
// to Trash or to the archive fails stays in the list, and the result names what failed.
class MailAutomation {
public:
    enum class Step { Keep, Muted, Blocked, Archive, Delete, Read, Star, Other };
    struct Decision {
        Step step = Step::Keep;
        int rule = -1;  // the acting rule's index, for the rule steps
    };

    // Whether the blocked entry (already trimmed and lower-cased) names the lower-cased address:
    // an entry with "@" inside is one whole address; one ending in "@" the part before the at
    // sign ("newsletter@"); one without "@" (or starting with it) a domain with its subdomains
    // ("ab.com" blocks "x@ab.com" and "y@mail.ab.com", never "z@crab.com.hu").
    static bool blockedBy(const QString &entry, const QString &address);
    // What happens to each message, in order; no server is asked.
    static QList<Decision> plan(const QList<MailMessage> &messages, const MailAutomationInputs &inputs);

    struct Result {
        QList<MailMessage> messages;  // what to show, in the order fetched
        int trashedBlocked = 0;       // moved to Trash as mail of a blocked sender
        int trashedByRule = 0;        // moved to Trash by a "delete" rule
        QStringList failed;           // the rules (or "tiltott feladó") whose move failed
        // The snack bar text for the load ("" when there is nothing to say).
        QString notice() const;
    };
    // Runs the automation over a fetched page of `svc`'s account. A page that is no inbox comes
    // back unchanged. The moves are awaited (one after another, on the account's connection) so
    // that only what has really left the inbox is left out; the flag changes are sent without
    // waiting.
    static QCoro::Task<Result> run(QList<MailMessage> messages, bool isInbox, QPointer<MailService> svc,
                                   MailAutomationInputs inputs);

    // "Tárgy tartalmazza: „invoice” → Archiválás", translated: how a rule is named to the user.
    static QString ruleName(const MailRule &rule);
};
