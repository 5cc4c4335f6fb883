#include "services/mail/mail_unified.h"

#include <algorithm>
#include <vector>

#include "services/mail/mail_text.h"

namespace mail_unified {

QString kulcs(const MailMessage &message) {
    return message.account + QLatin1Char('\n') + mail_text::uzenetKulcs(message);
}

QString listaAzonosito(const MailMessage &message) {
    const QString id = message.uid ? QString::number(*message.uid)
                                   : (message.sequence ? QString::number(*message.sequence) : QString());
    return message.account + QLatin1Char('\n') + id;
}

int ujLevelek(const QSet<QString> &before, const QList<MailMessage> &now, const QSet<QString> &muted) {
    int count = 0;
    for (const MailMessage &m : now) {
        if (m.hasFlag(QStringLiteral("\\Seen")) || before.contains(listaAzonosito(m))) continue;
        if (!muted.isEmpty() && muted.contains(mail_text::szalKulcs({m}))) continue;
        ++count;
    }
    return count;
}

void rendez(QList<MailMessage> &messages) {
    // Each date is read once: the comparisons run on plain numbers.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(messages.size()));
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const std::optional<QDateTime> date = messages[i].decodedDate();
        order.emplace_back(date && date->isValid() ? date->toMSecsSinceEpoch() : 0, i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<MailMessage> sorted;
    sorted.reserve(messages.size());
    for (const auto &[date, at] : order) sorted.append(std::move(messages[at]));
    messages = std::move(sorted);
}

QList<MailMessage> osszefuz(QList<MailMessage> fresh, const QList<MailMessage> &older) {
    QSet<QString> keys;
    keys.reserve(fresh.size());
    for (const MailMessage &m : std::as_const(fresh)) keys.insert(kulcs(m));
    for (const MailMessage &m : older)
        if (!keys.contains(kulcs(m))) fresh.append(m);
    rendez(fresh);
    return fresh;
}

QList<MailMessage> ujak(const QList<MailMessage> &shown, const QList<MailMessage> &fresh) {
    QSet<QString> seen;
    seen.reserve(shown.size() + fresh.size());
    for (const MailMessage &m : shown) seen.insert(kulcs(m));
    QList<MailMessage> added;
    for (const MailMessage &m : fresh) {
        const QString key = kulcs(m);
        if (seen.contains(key)) continue;
        seen.insert(key);
        added.append(m);
    }
    return added;
}

}  // namespace mail_unified
