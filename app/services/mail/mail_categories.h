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
// interface may go on: "megerősít" matches "megerősítés"). Results are kept by message key and
// headers, so a message whose headers were enriched is worked out again.
QString kategoriaOf(const MailMessage &message);
// The header's value, lower-cased; "" without one.
QString hv(const MailMessage &message, const QString &name);
// "primary", "promo", "social", "updates" with their labels; built once.
const QList<KatFul> &katFulek();
// "Minden levél" for "all", the table's label for its keys, else the key itself.
QString katNev(const QString &key);
// True for an empty address, else when a To address (not Cc) is the address, without regard to case.
bool nekemSzol(const MailMessage &message, const QString &address);
// Forgets the kept results (also done when the interface language changes).
void elfelejt();

}  // namespace mail_categories
