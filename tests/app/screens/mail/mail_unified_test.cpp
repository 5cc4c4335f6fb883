#include <gtest/gtest.h>

#include <QTimeZone>
#include <algorithm>

#include "services/mail/mail_unified.h"

namespace {

MailMessage message(const QString &account, quint32 uid, const QString &id, int minute, bool seen = false,
                    const QString &subject = QStringLiteral("Levél")) {
    MailMessage m;
    m.account = account;
    m.uid = uid;
    m.envelope.messageId = id;
    m.envelope.subject = subject + QLatin1Char(' ') + QString::number(uid);
    if (minute >= 0) m.envelope.date = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC).addSecs(60LL * minute);
    if (seen) m.flags = QStringList{QStringLiteral("\\Seen")};
    else m.flags = QStringList{};
    return m;
}

QList<quint32> uids(const QList<MailMessage> &list) {
    QList<quint32> out;
    for (const MailMessage &m : list) out << *m.uid;
    return out;
}

// The new-mail count over all inboxes: a list id names a message with its account, so a new
// message whose UID another account's listed message has is counted; listed, read and muted
// messages are not.
TEST(MailUnified, NewMailIsCountedPerAccount) {
    const QList<MailMessage> before{message(QStringLiteral("a@x"), 7, QStringLiteral("<1@x>"), 1),
                                    message(QStringLiteral("a@x"), 8, QStringLiteral("<2@x>"), 2)};
    QSet<QString> ids;
    for (const MailMessage &m : before) ids.insert(mail_unified::listaAzonosito(m));
    QList<MailMessage> now = before;
    now << message(QStringLiteral("b@x"), 7, QStringLiteral("<3@x>"), 3)                 // same UID, other account
        << message(QStringLiteral("b@x"), 9, QStringLiteral("<4@x>"), 4, true)           // arrived read
        << message(QStringLiteral("b@x"), 10, QStringLiteral("<5@x>"), 5, false, QStringLiteral("Némítva"));
    EXPECT_EQ(mail_unified::ujLevelek(ids, now, {}), 2);
    EXPECT_EQ(mail_unified::ujLevelek(ids, now, {QStringLiteral("némítva 10")}), 1);
}

// Merges: newest first with a dateless message last; a refresh keeps older messages that the
// fresh page lacks; a further page keeps the same message of another account and drops repeats.
TEST(MailUnified, MergesKeepTheSameMessageOfTwoAccounts) {
    QList<MailMessage> list{message(QStringLiteral("a@x"), 1, QStringLiteral("<k@x>"), 5),
                            message(QStringLiteral("b@x"), 2, QString(), -1),
                            message(QStringLiteral("b@x"), 3, QStringLiteral("<m@x>"), 9)};
    mail_unified::rendez(list);
    EXPECT_EQ(uids(list), (QList<quint32>{3, 1, 2}));

    const QList<MailMessage> older{message(QStringLiteral("a@x"), 1, QStringLiteral("<k@x>"), 5),
                                   message(QStringLiteral("a@x"), 4, QStringLiteral("<o@x>"), 0)};
    const QList<MailMessage> fresh{message(QStringLiteral("a@x"), 11, QStringLiteral("<k@x>"), 5),
                                   message(QStringLiteral("b@x"), 12, QStringLiteral("<n@x>"), 7)};
    EXPECT_EQ(uids(mail_unified::osszefuz(fresh, older)), (QList<quint32>{12, 11, 4}));

    const QList<MailMessage> page{message(QStringLiteral("b@x"), 21, QStringLiteral("<k@x>"), 5),
                                  message(QStringLiteral("a@x"), 22, QStringLiteral("<k@x>"), 5),
                                  message(QStringLiteral("b@x"), 23, QStringLiteral("<k@x>"), 5)};
    EXPECT_EQ(uids(mail_unified::ujak(older, page)), QList<quint32>{21});
}

// The merge reads the list as runs that go newest first (each account's page) and merges them:
// against a stable sort by date over lists of many runs, oldest-first runs, equal dates and
// dateless messages, the order is the same.
TEST(MailUnified, MergedOrderIsTheStableSortByDate) {
    const auto reference = [](QList<MailMessage> list) {
        const auto key = [](const MailMessage &m) { return m.envelope.date ? m.envelope.date->toMSecsSinceEpoch() : 0; };
        std::stable_sort(list.begin(), list.end(), [&](const MailMessage &a, const MailMessage &b) { return key(a) > key(b); });
        return uids(list);
    };
    struct Shape {
        const char *name;
        int accounts, perAccount, step;  // minutes from one message of an account to the next; < 0: newest first
        int repeatEvery;                 // every n-th message has the date of the one before (0: never)
        int datelessEvery;
    };
    const QList<Shape> shapes{{"one newest-first run", 1, 40, -2, 0, 0},
                              {"ten oldest-first runs", 10, 30, 3, 0, 0},
                              {"interleaved newest first with ties", 6, 25, -1, 4, 0},
                              {"dateless and equal dates", 4, 20, 2, 3, 5},
                              {"all on one minute", 3, 10, 0, 0, 0}};
    for (const Shape &sh : shapes) {
        QList<MailMessage> list;
        quint32 uid = 0;
        for (int a = 0; a < sh.accounts; ++a)
            for (int i = 0; i < sh.perAccount; ++i) {
                const int at = sh.repeatEvery && i % sh.repeatEvery == 1 ? i - 1 : i;
                int minute = 1000 + at * sh.step + a;
                if (sh.datelessEvery && i % sh.datelessEvery == 0) minute = -1;
                list << message(QStringLiteral("a%1@x").arg(a), ++uid, QStringLiteral("<%1@x>").arg(uid), minute);
            }
        QList<MailMessage> sorted = list;
        mail_unified::rendez(sorted);
        EXPECT_EQ(uids(sorted), reference(list)) << sh.name;
        // The refresh merge: the first half as the fresh pages, all of it as the older list.
        const QList<MailMessage> fresh = list.mid(0, list.size() / 2);
        QList<MailMessage> expected = fresh;
        expected << list.mid(list.size() / 2);
        EXPECT_EQ(uids(mail_unified::osszefuz(fresh, list)), reference(expected)) << sh.name;
        // A further page: the second half after the first.
        EXPECT_EQ(uids(mail_unified::tovabbiLap(fresh, mail_unified::ujak(fresh, list))), reference(expected)) << sh.name;
    }
}

}  // namespace
