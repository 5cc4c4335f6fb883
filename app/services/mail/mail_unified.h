#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "models/mail_message.h"

// The lists of the views over every account (all inboxes, all drafts, all sent mail): messages
// of several accounts in one list, newest first. The same message received in two accounts is
// two messages here, so identity is the account's address with the message key; a list id (a
// UID) names a message only together with its account.
namespace mail_unified {

// The account's address (lower-cased), a line break and mail_text::uzenetKulcs.
QString kulcs(const MailMessage &message);
// The new-mail check's id of a message: its account, a line break and its UID (else its
// sequence number).
QString listaAzonosito(const MailMessage &message);
// The unseen messages of `now` whose list id is not in `before` and whose thread is not muted.
int ujLevelek(const QSet<QString> &before, const QList<MailMessage> &now, const QSet<QString> &muted);

// Sorts newest first by the message's date (the Date header; a message without one counts as
// 1 January 1970 and sorts last). Equal dates keep their order. The list is read as runs that
// already go newest first (each account's page), which are merged.
void rendez(QList<MailMessage> &messages);
// A refresh with older pages loaded: `fresh` followed by the messages of `older` that `fresh`
// does not hold (by kulcs), sorted newest first.
QList<MailMessage> osszefuz(QList<MailMessage> fresh, const QList<MailMessage> &older);
// A further page: the messages of `fresh`, in their order, that neither `shown` nor an earlier
// message of `fresh` holds (by kulcs).
QList<MailMessage> ujak(const QList<MailMessage> &shown, const QList<MailMessage> &fresh);
// The list after a further page: `shown` with `added` (what ujak kept of the page), sorted as
// rendez sorts; each message is made once.
QList<MailMessage> tovabbiLap(QList<MailMessage> shown, const QList<MailMessage> &added);

}  // namespace mail_unified
