/*
 * Sorts a message into one of four inbox categories by running ordered tests over its headers,
 * sender address and subject, the first hit deciding. kategorizal stores the result in each
 * message together with the rules generation and the header count, and kategoriaOf reuses a stored
 * result while both still fit. Every lookup goes through rules(), which raises the generation when
 * the interface language has changed since the last call. The word lists and the tab table are
 * static and are refilled when the language differs from the one they were made for.
 */
#include "services/mail/mail_categories.h"

#include <QHash>
#include <QStringList>

#include "l10n/i18n_runtime.h"
#include "services/mail/mail_text.h"

namespace mail_categories {

namespace {

// The Hungarian text itself is the lookup key, so rewording a literal also changes which
// translation entry it finds.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// `word` in `text` starting at a word boundary, and (unless `stem`) ending at one.
bool hasWord(const QString &text, const QString &word, bool stem) {
    // Moving on by one after a failed hit keeps a later one reachable: in "preorder order" the hit
    // at 3 follows a letter and fails, the one at 9 passes.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        // A boundary is asked for only where the word's own edge is a word character: "% off" is
        // found in "20% off" although a digit stands before the "%".
        const bool startOk = at == 0 || !isWordChar(text[at - 1]) || !isWordChar(word[0]);
        const qsizetype end = at + word.size();
        const bool endOk = stem || end >= text.size() || !isWordChar(text[end]) || !isWordChar(word.back());
        if (startOk && endOk) return true;
    }
    return false;
}

struct Word {
    QString text;
    bool stem;  // a Hungarian stem under the Hungarian interface
};

struct Lists {
    QString lang;
    QList<Word> updates, promos;
};

// The subject words of the current interface language, made once per language: a Hungarian
// word passes through the translation table, and under another language only its English
// entry is tested.
const Lists &lists() {
    // Callers get a reference to this one object, and the next language change refills it in
    // place.
    static Lists kept;
    const QString lang = kestrova::appLang().value();
    // The emptiness test forces the first build even if the language value equals the initial
    // empty string.
    if (!kept.updates.isEmpty() && kept.lang == lang) return kept;
    const bool hu = lang == QLatin1String("hu");
    auto build = [&](std::initializer_list<std::pair<const char *, bool>> words) {
        QList<Word> out;
        for (const auto &[w, translated] : words) {
            // Lower-cased because work() compares against a lower-cased subject.
            const QString text = translated ? t(w).toLower() : QString::fromUtf8(w);
            // Only translated words under Hungarian may run on, so "rendelés" also matches
            // "rendelése", while "confirm" does not match "confirmed" in any language.
            out << Word{text, translated && hu};
        }
        return out;
    };
    kept.lang = lang;
    kept.updates = build({{"invoice", false},      {"számla", true},       {"receipt", false},   {"order", false},
                          {"rendelés", true},      {"confirm", false},     {"megerősít", true},  {"verification", false},
                          {"verify", false},       {"security alert", false}, {"password", false}, {"jelszó", true},
                          {"statement", false},    {"reminder", false},    {"emlékeztető", true}, {"booking", false},
                          {"reservation", false},  {"foglalás", true},     {"shipped", false},   {"delivery", false},
                          {"kézbesít", true}});
    // Unaccented spellings such as "akcio" are marked false: they are tested as written, as whole
    // words, under every language.
    kept.promos = build({{"unsubscribe", false}, {"newsletter", false}, {"hírlevél", true}, {"hirlevel", false},
                         {"akció", true},        {"akcio", false},      {"sale", false},    {"% off", false},
                         {"kupon", false},       {"coupon", false},     {"deal", false},    {"promo", false},
                         {"webinar", false},     {"kedvezmény", true},  {"kedvezmeny", false}, {"leárazás", true}});
    return kept;
}

// Plain substring search without word boundaries: a part counts in the local part and in the
// domain alike.
bool anyIn(const QString &text, const QStringList &parts) {
    for (const QString &p : parts)
        if (text.contains(p)) return true;
    return false;
}

bool anyWord(const QString &text, const QList<Word> &words) {
    for (const Word &w : words)
        if (hasWord(text, w.text, w.stem)) return true;
    return false;
}

// The order of the returns is the priority. A subject "Your invoice" from a marketing@ address
// gives "updates", because the update words are tested before the promotion senders.
QString work(const MailMessage &m) {
    const QString unsubscribe = hv(m, QStringLiteral("list-unsubscribe"));
    const QString listId = hv(m, QStringLiteral("list-id"));
    const QString precedence = hv(m, QStringLiteral("precedence"));
    const QString autoSubmitted = hv(m, QStringLiteral("auto-submitted"));
    const QString feedback = hv(m, QStringLiteral("feedback-id"));
    // Any one of these marks makes a mailing, but the flag is read only after all other tests, so
    // a list message with "order" in its subject still becomes "updates".
    const bool mailing = !unsubscribe.isEmpty() || !listId.isEmpty() || precedence.contains(QLatin1String("bulk")) ||
                         precedence.contains(QLatin1String("list")) || !feedback.isEmpty();
    // Without a From address the sender is empty, the sender tests all miss, and the headers and
    // subject decide.
    const QString sender = m.envelope.from.isEmpty() ? QString() : m.envelope.from.first().address.trimmed().toLower();
    const QString domain = sender.section(QLatin1Char('@'), -1);
    const QString subject = m.decodedSubject().value_or(QString()).toLower();

    static const QStringList social{QStringLiteral("facebook"), QStringLiteral("instagram"), QStringLiteral("linkedin"),
                                    QStringLiteral("twitter"),  QStringLiteral("tiktok"),    QStringLiteral("youtube"),
                                    QStringLiteral("pinterest"), QStringLiteral("reddit"),   QStringLiteral("snapchat"),
                                    QStringLiteral("threads")};
    // The short domain is matched as the whole domain (or a subdomain of it), never inside a name.
    const bool shortDomain = domain == QLatin1String("x.com") || domain.endsWith(QLatin1String(".x.com"));
    if (!sender.isEmpty() && (anyIn(sender, social) || shortDomain)) return QStringLiteral("social");
    if (autoSubmitted.contains(QLatin1String("auto"))) return QStringLiteral("updates");
    static const QStringList updateSenders{
        QStringLiteral("noreply"),  QStringLiteral("no-reply"),  QStringLiteral("no_reply"), QStringLiteral("notification"),
        QStringLiteral("notify"),   QStringLiteral("alert"),     QStringLiteral("mailer-daemon"), QStringLiteral("postmaster"),
        QStringLiteral("billing"),  QStringLiteral("invoice"),   QStringLiteral("szamla"),   QStringLiteral("security"),
        QStringLiteral("account"),  QStringLiteral("receipt"),   QStringLiteral("booking"),  QStringLiteral("reservation")};
    if (anyIn(sender, updateSenders)) return QStringLiteral("updates");
    const Lists &words = lists();
    if (anyWord(subject, words.updates)) return QStringLiteral("updates");
    static const QStringList promoSenders{QStringLiteral("newsletter"), QStringLiteral("news@"), QStringLiteral("marketing"),
                                          QStringLiteral("promo"),      QStringLiteral("offers"), QStringLiteral("deals"),
                                          QStringLiteral("sale@")};
    if (anyIn(sender, promoSenders)) return QStringLiteral("promo");
    if (anyWord(subject, words.promos)) return QStringLiteral("promo");
    if (mailing) return QStringLiteral("promo");
    return QStringLiteral("primary");
}

// The generation of the category rules: it changes with the interface language (the subject
// words are the language's) and when the kept results are forgotten.
quint32 &generation() {
    // Handed out by reference so that rules() and elfelejt() raise the same counter.
    static quint32 value = 1;
    return value;
}

quint32 rules() {
    static QString lang;
    // A language change is noticed here, at the next call, not when it happens. The remembered
    // language starts empty, so the first call under "hu" already moves the generation from 1 to
    // 2.
    if (const QString &now = kestrova::appLang().value(); lang != now) {
        lang = now;
        ++generation();
    }
    return generation();
}

bool current(const MailMessage &m, quint32 rulesNow) {
    // Only the number of headers is compared: a message that gains headers is worked out again,
    // but a value changed in place goes unnoticed until elfelejt() is called.
    return m.categoryRules == rulesNow && m.categoryHeaders == m.headers.size() && !m.category.isEmpty();
}

}  // namespace

QString hv(const MailMessage &message, const QString &name) { return message.header(name.toLower()).toLower(); }

// The message is const, so a result worked out here is not kept, and each call on a stale message
// repeats the tests until kategorizal has run.
QString kategoriaOf(const MailMessage &message) {
    if (current(message, rules())) return message.category;
    return work(message);
}

void kategorizal(QList<MailMessage> &messages) {
    const quint32 now = rules();
    // Read-only first, so that a list whose messages all have their category is not detached.
    qsizetype from = 0;
    while (from < messages.size() && current(messages.at(from), now)) ++from;
    for (qsizetype i = from; i < messages.size(); ++i) {
        // Current messages can also follow the first stale one, so each is tested again.
        if (current(messages.at(i), now)) continue;
        // The non-const access detaches a shared list, which is why it comes after the test.
        MailMessage &m = messages[i];
        m.category = work(m);
        // Category, generation and header count belong together: current() trusts the category
        // only through the other two.
        m.categoryRules = now;
        m.categoryHeaders = m.headers.size();
    }
}

quint32 szabalyok() { return rules(); }

const QList<KatFul> &katFulek() {
    // Built once per interface language, so a language switch renames the tabs.
    static QList<KatFul> table;
    static QString lang;
    // The assignment below replaces the entries, so a reference to a single entry must not be held
    // across a language switch.
    if (table.isEmpty() || lang != kestrova::appLang().value()) {
        lang = kestrova::appLang().value();
        table = {{QStringLiteral("primary"), t("Elsődleges")},
                 {QStringLiteral("promo"), t("Promóciók")},
                 {QStringLiteral("social"), t("Közösségi")},
                 {QStringLiteral("updates"), t("Frissítések")}};
    }
    return table;
}

QString katNev(const QString &key) {
    // "all" is a filter and has no row in the table, so it is answered before the search.
    if (key == QLatin1String("all")) return t("Minden levél");
    for (const KatFul &f : katFulek())
        if (f.key == key) return f.label;
    return key;
}

bool nekemSzol(const MailMessage &message, const QString &address) {
    if (address.isEmpty()) return true;
    const QString me = address.toLower();
    // With a non-empty address, a message whose To list is empty gives false.
    for (const mail::MailAddress &a : message.envelope.to)
        if (a.address.toLower() == me) return true;
    return false;
}

// Clears nothing: messages keep their old category text, which stops counting as current. The word
// lists and tab labels stay, since they depend on the language alone.
void elfelejt() { ++generation(); }

}  // namespace mail_categories
