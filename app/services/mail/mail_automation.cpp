/*
 * Sorts a freshly fetched inbox page into what is shown, hidden, moved or flagged. The work has
 * two halves: plan() decides from the messages and the inputs alone, and run() then carries out
 * the decisions, which match the messages index for index. Muting is tested before blocking and
 * blocking before the rules, so a message gets at most one step. Moves are awaited before a
 * message is dropped from the result, while flag changes are sent off without waiting for the
 * answer.
 */
#include "services/mail/mail_automation.h"

#include <QSettings>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_rule_store.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"

namespace {

const QString &seen() {
    static const QString f = QStringLiteral("\\Seen");
    return f;
}
const QString &flagged() {
    static const QString f = QStringLiteral("\\Flagged");
    return f;
}

// Takes the first From address only, in the lower-cased form that the blocklist and the needles
// are compared in. Without a From it is empty, which neither a blocked entry nor a rule can match.
QString senderOf(const MailMessage &m) {
    return m.envelope.from.isEmpty() ? QString() : m.envelope.from.first().address.trimmed().toLower();
}

// The blocked entries sorted by kind, so that a page is tested without walking every entry for
// every message.
struct Blocklist {
    QSet<QString> addresses, localParts, domains;
    explicit Blocklist(const QStringList &entries) {
        for (const QString &e : entries) {
            const qsizetype at = e.indexOf(QLatin1Char('@'));
            if (at < 0) domains.insert(e);
            else if (at == 0) {
                // A lone "@" has no domain behind it and is dropped.
                if (e.size() > 1) domains.insert(e.mid(1));
            } else if (at == e.size() - 1) localParts.insert(e.left(at));
            else addresses.insert(e);
        }
    }
    bool empty() const { return addresses.isEmpty() && localParts.isEmpty() && domains.isEmpty(); }
    bool blocks(const QString &address) const {
        if (address.isEmpty()) return false;
        if (addresses.contains(address)) return true;
        const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
        if (at < 0) return false;
        if (localParts.contains(address.left(at))) return true;
        // The domain itself, then each parent domain: "mail.ab.com", "ab.com", "com".
        QStringView domain = QStringView(address).mid(at + 1);
        while (!domain.isEmpty()) {
            if (domains.contains(domain.toString())) return true;
            const qsizetype dot = domain.indexOf(QLatin1Char('.'));
            // No dot left means that the last label has just been tested.
            if (dot < 0) break;
            domain = domain.mid(dot + 1);
        }
        return false;
    }
};

// The key lookup comes first because it settles most of the work cheaply. Several records may
// carry the same key, and one that covers the message is enough; when records exist but none
// covers it, the message is shown.
bool isMuted(const MailMessage &m, const MailAutomationInputs &in) {
    const QString key = mail_text::szalKulcs({m});
    if (!in.mutedKeys.contains(key)) return false;
    bool recorded = false;
    for (const MutedThread &t : in.mutedThreads) {
        if (t.key != key) continue;
        recorded = true;
        if (t.covers(m)) return true;
    }
    // A key muted before the records were kept mutes its whole thread key, as it did then.
    return !recorded;
}

// Flags that were never set count as an empty list. The comparison ignores case, so "\seen"
// already there does not gain a second "\Seen".
void addFlag(MailMessage &m, const QString &flag) {
    QStringList flags = m.flags.value_or(QStringList());
    if (!flags.contains(flag, Qt::CaseInsensitive)) flags << flag;
    m.flags = flags;
}

// Two passes, so that a folder flagged as Trash wins over one that merely has a fitting name, even
// if the latter is listed earlier. No match gives nullopt, and the caller then leaves the message
// in the list.
std::optional<mail::MailMailbox> trashOf(const QList<mail::MailMailbox> &boxes) {
    for (const mail::MailMailbox &b : boxes)
        if (b.hasFlag(QStringLiteral("\\Trash"))) return b;
    static const QStringList names{QStringLiteral("trash"), QStringLiteral("kuka"), QStringLiteral("deleted items"),
                                   QStringLiteral("deleted messages")};
    for (const mail::MailMailbox &b : boxes)
        if (names.contains(b.name.toLower())) return b;
    return std::nullopt;
}

}  // namespace

MailAutomationInputs MailAutomationInputs::read(QSet<QString> mutedKeys) {
    MailAutomationInputs in;
    in.mutedKeys = std::move(mutedKeys);
    const auto prefs = AppPaths::settings();
    in.showMuted = prefs->value(QStringLiteral("email_show_muted"), false).toBool();
    in.junkOn = prefs->value(QStringLiteral("email_junk_on"), false).toBool();
    for (const QString &e : prefs->value(QStringLiteral("email_blocked")).toStringList()) {
        // The same form as senderOf() gives, without which the exact lookups in Blocklist would
        // miss. Repeated entries are kept once.
        const QString entry = e.trimmed().toLower();
        if (!entry.isEmpty() && !in.blocked.contains(entry)) in.blocked << entry;
    }
    in.rules = MailRuleStore::load();
    // The records are looked at only for a key found in mutedKeys, so with no keys there is no
    // need to load them.
    if (!in.mutedKeys.isEmpty()) in.mutedThreads = MutedThreadStore::load();
    return in;
}

// Builds a blocklist of one entry, so the answer follows the same matching as plan(). A blank
// entry matches nothing, because the domain walk stops before testing an empty domain.
bool MailAutomation::blockedBy(const QString &entry, const QString &address) {
    return Blocklist({entry.trimmed().toLower()}).blocks(address.trimmed().toLower());
}

// Each decision starts as Keep with rule -1, so a message that nothing matches needs no
// assignment. The index stored in `rule` refers to in.rules, and run() relies on that list being
// unchanged.
QList<MailAutomation::Decision> MailAutomation::plan(const QList<MailMessage> &messages,
                                                     const MailAutomationInputs &in) {
    QList<Decision> out(messages.size());
    // With muted threads shown, their messages are not exempt: they go on to the blocklist and the
    // rules.
    const bool muting = !in.mutedKeys.isEmpty() && !in.showMuted;
    const Blocklist blocklist(in.junkOn ? in.blocked : QStringList());
    // The rules' texts as they are compared; a blank one never matches.
    QStringList needles;
    // Blank texts are kept as empty needles so that needles[r] still belongs to in.rules[r].
    for (const MailRule &r : in.rules) needles << r.szoveg.trimmed().toLower();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &m = messages[i];
        if (muting && isMuted(m, in)) {
            out[i].step = Step::Muted;
            continue;
        }
        if (blocklist.empty() && in.rules.isEmpty()) continue;
        const QString sender = senderOf(m);
        if (blocklist.blocks(sender)) {
            out[i].step = Step::Blocked;
            continue;
        }
        QString subject;
        bool subjectRead = false;
        for (qsizetype r = 0; r < in.rules.size(); ++r) {
            const QString &needle = needles[r];
            if (needle.isEmpty()) continue;
            const bool byFrom = in.rules[r].mezo == QLatin1String("from");
            // The subject is decoded at most once per message, and not at all if only sender rules
            // are reached.
            if (!byFrom && !subjectRead) {
                subject = m.decodedSubject().value_or(QString()).toLower();
                subjectRead = true;
            }
            if (!(byFrom ? sender : subject).contains(needle)) continue;
            const QString &a = in.rules[r].akcio;
            // The first matching rule ends the search even when its action is unknown. Such a rule
            // gives Other, which leaves the message as it is and keeps later rules from acting on
            // it.
            out[i].step = a == QLatin1String("archive") ? Step::Archive
                          : a == QLatin1String("delete") ? Step::Delete
                          : a == QLatin1String("read")   ? Step::Read
                          : a == QLatin1String("star")   ? Step::Star
                                                         : Step::Other;
            out[i].rule = int(r);
            break;
        }
    }
    return out;
}

QString MailAutomation::ruleName(const MailRule &rule) {
    using kestrova::tr;
    const QString field = rule.mezo == QLatin1String("from") ? tr(QStringLiteral("Feladó")) : tr(QStringLiteral("Tárgy"));
    // An action without a translation here is shown as it is stored.
    QString action = rule.akcio;
    if (rule.akcio == QLatin1String("archive")) action = tr(QStringLiteral("Archiválás"));
    else if (rule.akcio == QLatin1String("delete")) action = tr(QStringLiteral("Törlés"));
    else if (rule.akcio == QLatin1String("read")) action = tr(QStringLiteral("Olvasottnak jelölés"));
    else if (rule.akcio == QLatin1String("star")) action = tr(QStringLiteral("Csillagozás"));
    // All four texts go into one arg() call, which replaces the markers in a single pass; with
    // chained calls a "%4" typed into the rule's text would be taken for a marker.
    return QStringLiteral("%1 %2 „%3” → %4").arg(field, tr(QStringLiteral("tartalmazza:")), rule.szoveg.trimmed(), action);
}

// Two blocked messages and one deleted by a rule give a single count of 3. Archived messages are
// not counted, so a successful archive rule alone leaves the notice empty.
QString MailAutomation::Result::notice() const {
    QStringList parts;
    const int moved = trashedBlocked + trashedByRule;
    if (moved > 0) parts << QStringLiteral("%1 ").arg(moved) + kestrova::tr(QStringLiteral("levél a kukába került (tiltott feladó / szabály)"));
    if (!failed.isEmpty())
        parts << kestrova::tr(QStringLiteral("Nem sikerült áthelyezni, a levél a listában maradt:")) + QLatin1Char(' ') +
                     failed.join(QStringLiteral("; "));
    return parts.join(QStringLiteral(" · "));
}

// The parameters are taken by value because the coroutine may be suspended long after the caller's
// own variables are gone. `svc` turns null if the service is destroyed meanwhile, so it is tested
// before each use.
QCoro::Task<MailAutomation::Result> MailAutomation::run(QList<MailMessage> messages, bool isInbox,
                                                        QPointer<MailService> svc, MailAutomationInputs inputs) {
    Result result;
    if (!isInbox) {
        result.messages = std::move(messages);
        co_return result;
    }
    const QList<Decision> steps = plan(messages, inputs);
    // The account's folders, listed once when the first move needs them.
    std::optional<QList<mail::MailMailbox>> boxes;
    // Gives true only when the service reports the move as done. A vanished service, a missing
    // target folder or a message already in that folder all give false, which keeps the message in
    // the list.
    const auto moveInto = [&](const MailMessage &m, bool toTrash) -> QCoro::Task<bool> {
        if (!svc) co_return false;
        if (!boxes) {
            try {
                QCoro::Task<QList<mail::MailMailbox>> listing = svc->mailboxes();
                boxes = co_await std::move(listing);
            } catch (const std::exception &) {
                // A failed listing is remembered as an empty one, so it is not tried again for
                // every message of the page; the later moves then find no target.
                boxes = QList<mail::MailMailbox>();
            }
            // The service may have gone while the listing was awaited.
            if (!svc) co_return false;
        }
        const std::optional<mail::MailMailbox> target =
            toTrash ? trashOf(*boxes) : MailService::findSpecial(*boxes, MailPurpose::Archive);
        if (!target || target->path == m.mailbox) co_return false;
        QCoro::Task<bool> moving = svc->moveTo(m, *target);
        co_return co_await std::move(moving);
    };
    const auto fail = [&](const QString &what) {
        // Ten failed moves under one rule name that rule once.
        if (!result.failed.contains(what)) result.failed << what;
    };
    for (qsizetype i = 0; i < messages.size(); ++i) {
        MailMessage m = messages[i];
        const Decision d = steps[i];
        // Inside this switch `continue` leaves the message out of the result, while `break` goes
        // on to the append below it. A new step must choose between the two.
        switch (d.step) {
        case Step::Muted:
            // The message is hidden whether or not the flag change can be sent.
            if (!m.hasFlag(seen()) && svc) runReported(svc->markSeen(m), QStringLiteral("muted mail read"));
            continue;
        case Step::Blocked: {
            QCoro::Task<bool> moving = moveInto(m, true);
            if (co_await std::move(moving)) {
                ++result.trashedBlocked;
                continue;
            }
            fail(kestrova::tr(QStringLiteral("tiltott feladó")));
            break;
        }
        case Step::Delete:
        case Step::Archive: {
            QCoro::Task<bool> moving = moveInto(m, d.step == Step::Delete);
            if (co_await std::move(moving)) {
                if (d.step == Step::Delete) ++result.trashedByRule;
                continue;
            }
            // d.rule is a valid index here, since plan() sets it together with every Delete or
            // Archive step.
            fail(ruleName(inputs.rules[d.rule]));
            break;
        }
        case Step::Read:
            if (!m.hasFlag(seen())) {
                if (svc) runReported(svc->markSeen(m), QStringLiteral("mail rule"));
                // The shown copy gets the flag at once, without waiting for the server's answer. A
                // message that already has it causes no request.
                addFlag(m, seen());
            }
            break;
        case Step::Star:
            if (!m.hasFlag(flagged())) {
                if (svc) runReported(svc->setFlagged(m, true), QStringLiteral("mail rule"));
                addFlag(m, flagged());
            }
            break;
        case Step::Keep:
        case Step::Other:
            break;
        }
        result.messages << m;
    }
    co_return result;
}
