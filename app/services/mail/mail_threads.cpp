#include "services/mail/mail_threads.h"

#include "services/mail/mail_hash.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace {

// White space as a Unicode regular expression's \s: the five control characters and every
// separator.
bool blank(QChar c) {
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r') return true;
    const QChar::Category cat = c.category();
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

// The length of the reply or forward prefix that starts `text` (lower case): blanks, one of the
// prefix words, blanks, an optional counter "[n]", blanks, the colon and the blanks after it
// ("re: ", "fwd[2]:", "válasz :"); 0 without one.
qsizetype prefixLength(QStringView text) {
    static const QString words[] = {QStringLiteral("re"),     QStringLiteral("fw"),
                                    QStringLiteral("fwd"),    QStringLiteral("vá"),
                                    QStringLiteral("va"),     QStringLiteral("válasz"),
                                    QStringLiteral("tovabbitas"), QStringLiteral("továbbítás"),
                                    QStringLiteral("aw"),     QStringLiteral("sv")};
    const qsizetype n = text.size();
    const auto skipBlanks = [&](qsizetype at) {
        while (at < n && blank(text[at])) ++at;
        return at;
    };
    const qsizetype start = skipBlanks(0);
    for (const QString &word : words) {
        if (!text.sliced(start).startsWith(word)) continue;
        qsizetype at = skipBlanks(start + word.size());
        if (at < n && text[at] == u'[') {
            qsizetype digits = at + 1;
            while (digits < n && text[digits].isDigit()) ++digits;
            if (digits > at + 1 && digits < n && text[digits] == u']') at = skipBlanks(digits + 1);
        }
        if (at < n && text[at] == u':') return skipBlanks(at + 1);
    }
    return 0;
}

}  // namespace

QString MailThreads::normalizal(const std::optional<QString> &subject) {
    QString text = subject.value_or(QString()).trimmed().toLower();
    // A prefix always ends in a colon: most subjects have none and skip the search.
    while (text.contains(QLatin1Char(':'))) {
        const qsizetype length = prefixLength(text);
        if (length == 0) break;
        text.remove(0, length);
    }
    // Only a run of blanks or another white space character needs folding.
    bool plainBlanks = true;
    for (qsizetype i = 0; i < text.size() && plainBlanks; ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() && (c != QLatin1Char(' ') || (i + 1 < text.size() && text.at(i + 1).isSpace()))) plainBlanks = false;
    }
    if (plainBlanks) return text.trimmed();
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.replace(blanks, QStringLiteral(" ")).trimmed();
}

std::optional<QString> MailThreads::targyOf(const MailMessage &message) { return message.decodedSubject(); }

QDateTime MailThreads::datum(const MailMessage &message) {
    if (auto d = message.decodedDate()) return *d;
    if (message.envelope.date) return *message.envelope.date;
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0));
}

QList<qsizetype> MailThreads::datumSorrend(const QList<MailMessage> &messages, bool newestFirst) {
    QList<QPair<QDateTime, qsizetype>> dated;
    dated.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) dated.append(qMakePair(datum(messages[i]), i));
    std::stable_sort(dated.begin(), dated.end(), [newestFirst](const auto &a, const auto &b) {
        return newestFirst ? a.first > b.first : a.first < b.first;
    });
    QList<qsizetype> order;
    order.reserve(dated.size());
    for (const auto &[date, i] : dated) order.append(i);
    return order;
}

QList<MailMessage> MailThreads::rendezve(const QList<MailMessage> &messages, bool newestFirst) {
    QList<MailMessage> out;
    out.reserve(messages.size());
    for (const qsizetype i : datumSorrend(messages, newestFirst)) out.append(messages[i]);
    return out;
}

SzalSor::SzalSor(const QList<QList<MailMessage>> &threads) {
    starts_.reserve(threads.size() + 1);
    starts_.append(0);
    for (const QList<MailMessage> &thread : threads) {
        for (const MailMessage &m : thread) {
            order_.append(messages_.size());
            messages_.append(m);
        }
        starts_.append(order_.size());
    }
}

QList<QList<MailMessage>> SzalSor::toLists() const {
    QList<QList<MailMessage>> out;
    out.reserve(size());
    for (qsizetype t = 0; t < size(); ++t) out.append((*this)[t].toList());
    return out;
}

SzalSor SzalSor::reordered(const QList<qsizetype> &threadOrder, bool reverseEach) const {
    QList<qsizetype> order, starts;
    order.reserve(order_.size());
    starts.reserve(threadOrder.size() + 1);
    starts.append(0);
    for (const qsizetype t : threadOrder) {
        const qsizetype from = starts_.at(t), to = starts_.at(t + 1);
        if (reverseEach)
            for (qsizetype k = to; k > from; --k) order.append(order_.at(k - 1));
        else
            for (qsizetype k = from; k < to; ++k) order.append(order_.at(k));
        starts.append(order.size());
    }
    return SzalSor(messages_, std::move(order), std::move(starts));
}

namespace {

// The header values the grouping reads, found in one pass over the message's headers: views
// into the message's own strings, which outlive the grouping.
struct ThreadFields {
    QStringView references, inReplyTo, messageId, date;
    const QString *subject = nullptr;
};

ThreadFields threadFieldsOf(const MailMessage &m) {
    ThreadFields f;
    bool references = false, inReplyTo = false, messageId = false, date = false;
    // The first header of each name counts, as with `MailMessage::header`.
    const auto is = [](const QString &name, QLatin1String wanted) {
        return name.size() == wanted.size() && name == wanted;
    };
    for (const auto &[name, value] : m.headers) {
        if (!references && is(name, QLatin1String("references"))) references = true, f.references = value;
        else if (!inReplyTo && is(name, QLatin1String("in-reply-to"))) inReplyTo = true, f.inReplyTo = value;
        else if (!messageId && is(name, QLatin1String("message-id"))) messageId = true, f.messageId = value;
        else if (!date && is(name, QLatin1String("date"))) date = true, f.date = value;
        else if (!f.subject && is(name, QLatin1String("subject"))) f.subject = &value;
    }
    if (!f.subject && m.envelope.subject) f.subject = &*m.envelope.subject;
    return f;
}

// The same as `MailThreads::datum`, with the "date" header already found.
QDateTime dateOf(const MailMessage &m, QStringView dateHeader) {
    if (!dateHeader.isEmpty())
        if (auto d = mail::parseMailDate(dateHeader.toUtf8())) return *d;
    if (m.envelope.date) return *m.envelope.date;
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0));
}

}  // namespace

SzalSor MailThreads::szalakba(const QList<MailMessage> &messages) {
    using mail_hash::Text;
    const qsizetype n = messages.size();
    // Keys are views into `messages`, so nothing is copied per message; each text is hashed
    // once. A table's value is the thread plus one, so that the 0 a lookup by operator[] puts
    // into a new entry says "new" and the text is hashed and probed once.
    QHash<Text, qsizetype> threadOfId;        // Message-ID -> the thread its message joined
    QHash<Text, qsizetype> threadOfSubject;   // raw subject -> its "t:" thread (-1: none)
    QHash<Text, qsizetype> threadOfKey;       // normalised subject -> thread
    QHash<qint64, qsizetype> threadOfNumber;  // "uid:<n>" (the UID, else the sequence number)
    qsizetype threadOfNull = -1;              // "uid:null"
    threadOfId.reserve(n);
    threadOfSubject.reserve(n);
    threadOfKey.reserve(n);
    // The normalised subjects the keys of threadOfKey view.
    std::vector<QString> normalised;
    normalised.reserve(size_t(n));
    std::vector<qsizetype> threadOf(static_cast<size_t>(n));
    std::vector<QDateTime> dates;
    dates.reserve(size_t(n));
    qsizetype threadCount = 0;
    // The thread of `slot` (a table's value: the thread plus one, 0 when new), opened at the end
    // when it is new.
    const auto threadIn = [&threadCount](qsizetype &slot) {
        if (slot == 0) slot = ++threadCount;
        return slot - 1;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const MailMessage &m = messages[i];
        const ThreadFields f = threadFieldsOf(m);
        dates.push_back(dateOf(m, f.date));
        qsizetype thread = -1;
        // The References in order (split at white space), then the whole In-Reply-To.
        const QStringView refs = f.references;
        if (!threadOfId.isEmpty()) {
            for (qsizetype at = 0; at < refs.size() && thread < 0;) {
                while (at < refs.size() && refs[at].isSpace()) ++at;
                qsizetype end = at;
                while (end < refs.size() && !refs[end].isSpace()) ++end;
                if (end > at) {
                    const auto it = threadOfId.constFind(Text(refs.sliced(at, end - at)));
                    if (it != threadOfId.constEnd()) thread = *it - 1;
                }
                at = end;
            }
            if (thread < 0) {
                const QStringView inReplyTo = f.inReplyTo.trimmed();
                if (!inReplyTo.isEmpty()) {
                    const auto it = threadOfId.constFind(Text(inReplyTo));
                    if (it != threadOfId.constEnd()) thread = *it - 1;
                }
            }
        }
        if (thread < 0) {
            // Subjects repeat (a conversation's replies, a newsletter's issues): each distinct
            // one is normalised once. The value is the "t:" thread plus one, or -1 for none.
            qsizetype &known =
                threadOfSubject[Text(f.subject ? QStringView(*f.subject) : QStringView())];
            if (known == 0) {
                QString subject =
                    normalizal(f.subject ? std::optional<QString>(*f.subject) : std::nullopt);
                if (subject.isEmpty()) {
                    known = -1;
                } else {
                    normalised.push_back(std::move(subject));
                    known = threadIn(threadOfKey[Text(normalised.back())]) + 1;
                }
            }
            if (known > 0)
                thread = known - 1;
            else if (m.uid)
                thread = threadIn(threadOfNumber[qint64(*m.uid)]);
            else if (m.sequence)
                thread = threadIn(threadOfNumber[*m.sequence]);
            else thread = threadOfNull >= 0 ? threadOfNull : (threadOfNull = threadCount++);
        }
        threadOf[size_t(i)] = thread;
        const QStringView id = f.messageId.trimmed();
        if (!id.isEmpty()) threadOfId.insert(Text(id), thread + 1);
    }
    // Each thread's messages in list order, side by side in one array.
    std::vector<qsizetype> start(size_t(threadCount) + 1, 0);
    for (qsizetype t : threadOf) ++start[size_t(t) + 1];
    for (size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
    std::vector<qsizetype> members(static_cast<size_t>(n));
    {
        std::vector<qsizetype> fill(start.begin(), start.end() - 1);
        for (qsizetype i = 0; i < n; ++i) members[size_t(fill[size_t(threadOf[size_t(i)])]++)] = i;
    }
    const auto newer = [&dates](qsizetype a, qsizetype b) { return dates[size_t(a)] > dates[size_t(b)]; };
    for (qsizetype t = 0; t < threadCount; ++t)
        std::stable_sort(members.begin() + start[size_t(t)], members.begin() + start[size_t(t) + 1], newer);
    std::vector<qsizetype> threadOrder(static_cast<size_t>(threadCount));
    for (qsizetype t = 0; t < threadCount; ++t) threadOrder[size_t(t)] = t;
    std::stable_sort(threadOrder.begin(), threadOrder.end(), [&](qsizetype a, qsizetype b) {
        return newer(members[size_t(start[size_t(a)])], members[size_t(start[size_t(b)])]);
    });
    // The threads in that order, as positions in `messages`.
    QList<qsizetype> order, starts;
    order.reserve(n);
    starts.reserve(threadCount + 1);
    starts.append(0);
    for (qsizetype t : threadOrder) {
        for (qsizetype k = start[size_t(t)]; k < start[size_t(t) + 1]; ++k) order.append(members[size_t(k)]);
        starts.append(order.size());
    }
    return SzalSor(messages, std::move(order), std::move(starts));
}
