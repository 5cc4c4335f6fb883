#pragma once

#include <QList>
#include <QString>

#include "models/mail_message.h"

// The inbox categories of a message ("primary", "promo", "social", "updates"; "all" filters
// nothing), worked out from a few headers, the sender's address and the subject.
namespace mail_categories {

struct KatFul {
    QString key;
    QString label;  // translated when the table was first used
};

// The category of a message: social networks, automatic mail, update senders and subjects,
// promotion senders and subjects, mailings, else primary. Sender tests look at the lower-cased
// address alone; subject words match whole words (a Hungarian word stem under the Hungarian
// interface may go on: "megerősít" matches "megerősítés"). The category kept in the message by
// kategorizal is read when it is current (same rules, same headers); otherwise it is worked out.
QString kategoriaOf(const MailMessage &message);
// Keeps in each message of the list whose kept category is not current its category. The list
// is not detached when every message's category is current, so calling it on every build of a
// list costs one read per message.
void kategorizal(QList<MailMessage> &messages);
// The generation of the category rules; a new one makes every kept category stale.
quint32 szabalyok();
// The header's value, lower-cased; "" without one.
QString hv(const MailMessage &message, const QString &name);
// "primary", "promo", "social", "updates" with their labels; built once.
const QList<KatFul> &katFulek();
// "Minden levél" for "all", the table's label for its keys, else the key itself.
QString katNev(const QString &key);
// True for an empty address, else when a To address (not Cc) is the address, without regard to case.
bool nekemSzol(const MailMessage &message, const QString &address);
// Makes every kept category stale (also done when the interface language changes).
void elfelejt();

}  // namespace mail_categories
