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
    while (true) {
        const QRegularExpressionMatch m = prefix.match(text);
        if (!m.hasMatch() || m.capturedLength() == 0) break;
        text.remove(0, m.capturedLength());
    }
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
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QHash<QString, QString> keyOfId;
    QHash<QString, qsizetype> threadAt;
    QList<QList<qsizetype>> threads;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &m = messages[i];
        QStringList candidates = m.header(QStringLiteral("references")).split(blanks, Qt::SkipEmptyParts);
        const QString inReplyTo = m.header(QStringLiteral("in-reply-to")).trimmed();
        if (!inReplyTo.isEmpty()) candidates << inReplyTo;
        QString key;
        for (const QString &id : candidates) {
            const auto it = keyOfId.constFind(id);
            if (it != keyOfId.constEnd()) {
                key = *it;
                break;
            }
        }
        if (key.isEmpty()) {
            const QString subject = normalizal(targyOf(m));
            if (!subject.isEmpty()) key = QStringLiteral("t:") + subject;
            else if (m.uid) key = QStringLiteral("uid:") + QString::number(*m.uid);
            else if (m.sequence) key = QStringLiteral("uid:") + QString::number(*m.sequence);
            else key = QStringLiteral("uid:null");
        }
        auto at = threadAt.constFind(key);
        if (at == threadAt.constEnd()) {
            at = threadAt.insert(key, threads.size());
            threads.append(QList<qsizetype>());
        }
        threads[*at].append(i);
        const QString id = m.header(QStringLiteral("message-id")).trimmed();
        if (!id.isEmpty()) keyOfId.insert(id, key);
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
