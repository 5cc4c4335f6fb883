#include "services/mail/mail_threads.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

QString MailThreads::normalizal(const std::optional<QString> &subject) {
    static const QRegularExpression prefix(
        QStringLiteral("^\\s*(re|fw|fwd|vá|va|válasz|tovabbitas|továbbítás|aw|sv)\\s*(\\[\\d+\\])?\\s*:\\s*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = subject.value_or(QString()).trimmed().toLower();
    // A prefix always ends in a colon: most subjects have none and skip the pattern.
    while (text.contains(QLatin1Char(':'))) {
        const QRegularExpressionMatch m = prefix.match(text);
        if (!m.hasMatch() || m.capturedLength() == 0) break;
        text.remove(0, m.capturedLength());
    }
    // Only a run of blanks or another white space character needs the folding pattern.
    bool plainBlanks = true;
    for (qsizetype i = 0; i < text.size() && plainBlanks; ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() && (c != QLatin1Char(' ') || (i + 1 < text.size() && text.at(i + 1).isSpace()))) plainBlanks = false;
    }
    if (plainBlanks) return text.trimmed();
    return text.replace(blanks, QStringLiteral(" ")).trimmed();
}

std::optional<QString> MailThreads::targyOf(const MailMessage &message) { return message.decodedSubject(); }

QDateTime MailThreads::datum(const MailMessage &message) {
    if (auto d = message.decodedDate()) return *d;
    if (message.envelope.date) return *message.envelope.date;
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0));
}

QList<MailMessage> MailThreads::rendezve(const QList<MailMessage> &messages, bool newestFirst) {
    QList<QPair<QDateTime, qsizetype>> order;
    order.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) order.append(qMakePair(datum(messages[i]), i));
    std::stable_sort(order.begin(), order.end(), [newestFirst](const auto &a, const auto &b) {
        return newestFirst ? a.first > b.first : a.first < b.first;
    });
    QList<MailMessage> out;
    out.reserve(messages.size());
    for (const auto &[date, i] : order) out.append(messages[i]);
    return out;
}

QList<QList<MailMessage>> MailThreads::szalakba(const QList<MailMessage> &messages) {
    QHash<QString, qsizetype> threadOfId;  // Message-ID -> the thread its message joined
    QHash<QString, qsizetype> threadAt;    // thread key -> thread
    // Subjects repeat (a conversation's replies, a newsletter's issues): each is normalised once.
    QHash<QString, QString> subjectKeys;
    threadOfId.reserve(messages.size());
    threadAt.reserve(messages.size());
    QList<QList<qsizetype>> threads;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &m = messages[i];
        QStringList candidates = m.header(QStringLiteral("references")).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString inReplyTo = m.header(QStringLiteral("in-reply-to")).trimmed();
        if (!inReplyTo.isEmpty()) candidates << inReplyTo;
        qsizetype thread = -1;
        for (const QString &id : candidates) {
            const auto it = threadOfId.constFind(id);
            if (it != threadOfId.constEnd()) {
                thread = *it;
                break;
            }
        }
        if (thread < 0) {
            QString key;
            const std::optional<QString> raw = targyOf(m);
            auto known = subjectKeys.constFind(raw.value_or(QString()));
            if (known == subjectKeys.constEnd()) {
                const QString subject = normalizal(raw);
                known = subjectKeys.insert(raw.value_or(QString()), subject.isEmpty() ? QString() : QStringLiteral("t:") + subject);
            }
            if (!known->isEmpty()) key = *known;
            else if (m.uid) key = QStringLiteral("uid:") + QString::number(*m.uid);
            else if (m.sequence) key = QStringLiteral("uid:") + QString::number(*m.sequence);
            else key = QStringLiteral("uid:null");
            auto at = threadAt.constFind(key);
            if (at == threadAt.constEnd()) {
                at = threadAt.insert(key, threads.size());
                threads.append(QList<qsizetype>());
            }
            thread = *at;
        }
        threads[thread].append(i);
        const QString id = m.header(QStringLiteral("message-id")).trimmed();
        if (!id.isEmpty()) threadOfId.insert(id, thread);
    }
    // Dates once per message, then both sorts on them.
    QList<QDateTime> dates;
    dates.reserve(messages.size());
    for (const MailMessage &m : messages) dates.append(datum(m));
    for (QList<qsizetype> &t : threads)
        std::stable_sort(t.begin(), t.end(), [&](qsizetype a, qsizetype b) { return dates[a] > dates[b]; });
    std::stable_sort(threads.begin(), threads.end(),
                     [&](const QList<qsizetype> &a, const QList<qsizetype> &b) { return dates[a.first()] > dates[b.first()]; });
    QList<QList<MailMessage>> out;
    out.reserve(threads.size());
    for (const QList<qsizetype> &t : threads) {
        QList<MailMessage> thread;
        thread.reserve(t.size());
        for (qsizetype i : t) thread.append(messages[i]);
        out.append(thread);
    }
    return out;
}
