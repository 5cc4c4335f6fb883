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

namespace {

// The sort key of a message: its date in milliseconds since the epoch; 0 (1 January 1970)
// without a date that parses.
qint64 datumKulcs(const MailMessage &m) {
    const std::optional<QDateTime> date = m.decodedDate();
    return date && date->isValid() ? date->toMSecsSinceEpoch() : 0;
}

// The order of `keys` newest first, equal keys in their order. The list is taken as runs that
// already go newest first (each account's page comes so, and a list merged before is one run):
// the runs are merged k ways, a tie going to the earlier run, which is what a stable sort gives.
std::vector<qsizetype> newestFirst(const std::vector<qint64> &keys) {
    const qsizetype n = qsizetype(keys.size());
    std::vector<qsizetype> order;
    order.reserve(size_t(n));
    // Each run: [begin, end). A run that goes strictly oldest first is read backwards.
    struct Run {
        qsizetype at, end, step;
    };
    std::vector<Run> runs;
    for (qsizetype begin = 0; begin < n;) {
        qsizetype end = begin + 1;
        while (end < n && keys[size_t(end)] <= keys[size_t(end - 1)]) ++end;
        if (end - begin == 1) {
            qsizetype rising = begin + 1;
            while (rising < n && keys[size_t(rising)] > keys[size_t(rising - 1)]) ++rising;
            if (rising - begin > 1) {
                runs.push_back({rising - 1, begin - 1, -1});
                begin = rising;
                continue;
            }
        }
        runs.push_back({begin, end, 1});
        begin = end;
    }
    if (runs.size() == 1 && runs.front().step == 1) {
        for (qsizetype i = 0; i < n; ++i) order.push_back(i);
        return order;
    }
    // A heap of the runs by their next key (newest on top, the earlier run on a tie).
    std::vector<size_t> heap(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) heap[r] = r;
    const auto later = [&](size_t a, size_t b) {
        const qint64 ka = keys[size_t(runs[a].at)], kb = keys[size_t(runs[b].at)];
        return ka != kb ? ka < kb : a > b;
    };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        Run &run = runs[heap.back()];
        order.push_back(run.at);
        run.at += run.step;
        if (run.at == run.end) heap.pop_back();
        else std::push_heap(heap.begin(), heap.end(), later);
    }
    return order;
}

// Who a message is within a view over several accounts: its account and its message key
// (mail_text::uzenetKulcs), as views into the message's own strings, hashed without building
// the key's text.
struct Azonosito {
    QStringView account, id;
    qint64 number = 0;
    char kind = 'i';  // 'i' the Message-ID, 'u' the UID, 's' the sequence number, 'n' none

    friend bool operator==(const Azonosito &a, const Azonosito &b) {
        return a.kind == b.kind && a.number == b.number && a.id == b.id && a.account == b.account;
    }
};

size_t qHash(const Azonosito &k, size_t seed = 0) {
    return qHashMulti(seed, k.account, k.id, k.number, k.kind);
}

Azonosito azonositoOf(const MailMessage &m) {
    Azonosito k;
    k.account = m.account;
    const QString *id = nullptr;
    for (const auto &[name, value] : m.headers)
        if (name.compare(QLatin1String("message-id"), Qt::CaseInsensitive) == 0) {
            id = &value;
            break;
        }
    k.id = QStringView(id ? *id : m.envelope.messageId).trimmed();
    if (!k.id.isEmpty()) return k;
    if (m.uid) {
        k.kind = 'u';
        k.number = *m.uid;
    } else if (m.sequence) {
        k.kind = 's';
        k.number = *m.sequence;
    } else {
        k.kind = 'n';
    }
    return k;
}

// Puts `messages` in the order of `order` in place, following each cycle of the permutation:
// every message is moved once or twice and no second list is made.
void permute(QList<MailMessage> &messages, const std::vector<qsizetype> &order) {
    std::vector<bool> placed(order.size(), false);
    MailMessage *at = messages.data();
    for (size_t start = 0; start < order.size(); ++start) {
        if (placed[start] || order[start] == qsizetype(start)) continue;
        MailMessage kept = std::move(at[start]);
        size_t hole = start;
        while (size_t(order[hole]) != start) {
            at[hole] = std::move(at[order[hole]]);
            placed[hole] = true;
            hole = size_t(order[hole]);
        }
        at[hole] = std::move(kept);
        placed[hole] = true;
    }
}

// The messages of `from` (in their order) that `seen` does not hold, each added to `seen`.
QList<MailMessage> notIn(QSet<Azonosito> &seen, const QList<MailMessage> &from) {
    QList<MailMessage> out;
    out.reserve(from.size());
    for (const MailMessage &m : from)
        if (const Azonosito k = azonositoOf(m); !seen.contains(k)) {
            seen.insert(k);
            out.append(m);
        }
    return out;
}

std::vector<qint64> datumKulcsok(const QList<MailMessage> &messages) {
    std::vector<qint64> keys;
    keys.reserve(size_t(messages.size()));
    for (const MailMessage &m : messages) keys.push_back(datumKulcs(m));
    return keys;
}

// `first` followed by the messages `second` gives for 0, 1, ..., in the order of `order`
// (positions in the two, one after the other), each message made once: moved out of `first`
// when nothing else holds it.
template <typename Second>
QList<MailMessage> merged(QList<MailMessage> &first, Second second, const std::vector<qsizetype> &order) {
    QList<MailMessage> out;
    out.reserve(qsizetype(order.size()));
    const qsizetype split = first.size();
    const bool own = first.isDetached();
    MailMessage *mine = own ? first.data() : nullptr;
    for (const qsizetype at : order) {
        if (at >= split) out.append(second(at - split));
        else if (own) out.append(std::move(mine[at]));
        else out.append(first.at(at));
    }
    return out;
}

}  // namespace

void rendez(QList<MailMessage> &messages) {
    const std::vector<qsizetype> order = newestFirst(datumKulcsok(messages));
    bool same = true;
    for (size_t i = 0; i < order.size() && same; ++i) same = order[i] == qsizetype(i);
    if (!same) permute(messages, order);
}

QList<MailMessage> osszefuz(QList<MailMessage> fresh, const QList<MailMessage> &older) {
    // The keys are views into the messages of `fresh`, which stay as they are until the set is
    // no longer read.
    QSet<Azonosito> keys;
    keys.reserve(fresh.size());
    for (const MailMessage &m : std::as_const(fresh)) keys.insert(azonositoOf(m));
    QList<qsizetype> kept;
    kept.reserve(older.size());
    for (qsizetype i = 0; i < older.size(); ++i)
        if (!keys.contains(azonositoOf(older[i]))) kept.append(i);
    keys = {};
    std::vector<qint64> dates = datumKulcsok(fresh);
    dates.reserve(dates.size() + size_t(kept.size()));
    for (const qsizetype i : std::as_const(kept)) dates.push_back(datumKulcs(older[i]));
    return merged(fresh, [&](qsizetype k) -> const MailMessage & { return older[kept[k]]; }, newestFirst(dates));
}

QList<MailMessage> ujak(const QList<MailMessage> &shown, const QList<MailMessage> &fresh) {
    QSet<Azonosito> seen;
    seen.reserve(shown.size() + fresh.size());
    for (const MailMessage &m : shown) seen.insert(azonositoOf(m));
    return notIn(seen, fresh);
}

QList<MailMessage> tovabbiLap(QList<MailMessage> shown, const QList<MailMessage> &added) {
    std::vector<qint64> dates = datumKulcsok(shown);
    dates.reserve(dates.size() + size_t(added.size()));
    for (const MailMessage &m : added) dates.push_back(datumKulcs(m));
    return merged(shown, [&](qsizetype k) -> const MailMessage & { return added[k]; }, newestFirst(dates));
}

}  // namespace mail_unified
