#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "models/mail_message.h"
#include "screens/mail/compose_dialog.h"

class MailService;

// What reply, reply to all, forward, forward as attachment and draft continuation hand to the
// composer, made from a message as listed and as loaded in full. The operations of the mail
// window that open the composer with them are MailLayout's (mail_compose_actions.cpp).
namespace mail_compose {

// "Re: " in front unless the subject starts with "re:" in any case; "Fwd: " likewise.
QString valaszTargy(const QString &subject);
QString tovabbTargy(const QString &subject);

// The Message-ID (header, else the envelope's, trimmed) and the References chain (the trimmed
// header and the Message-ID, the non-empty ones joined with one blank).
struct SzalFejlecek {
    QString messageId, references;
};
SzalFejlecek szalFejlecek(const MailMessage &loaded);

// The part of an HTML document inside its body; without a body element the html, head, body
// and doctype tags removed. Trimmed.
QString htmlBelso(const QString &html);
// An original's HTML as it may travel in a quotation: through the mail sanitiser, remote images
// replaced by their alt text, every other image (cid:, data:) dropped.
QString idezheto(const QString &html);

// The recipients of a reply: the Reply-To addresses when there are some, else the first From
// address; for reply to all then To and Cc, each skipped when it is the user's own address
// (compared without regard to case), repeats of the same text dropped.
QStringList valaszCimzettek(const MailMessage &loaded, const MailMessage &listed, bool mindenkinek, const QString &own);
// The quote header: the long date, " — ", the sender address and ":".
QString idezetFejlec(const MailMessage &listed, const QString &sender);

// The composer's inputs (service, sender and accounts left to the caller).
ComposeDialog::Args valasz(const MailMessage &loaded, const MailMessage &listed, bool mindenkinek, const QString &own, bool quote);
ComposeDialog::Args tovabb(const MailMessage &loaded, const MailMessage &listed);
LevelVazlat mellekletkent(const MailMessage &loaded, const MailMessage &listed);
LevelVazlat piszkozatbol(const MailMessage &loaded);

// The addresses of a redirect's field as bare addresses, or the reason it is refused: a line
// break, a piece that is no address, or no address at all.
struct Cimek {
    QStringList addresses;
    QString error;
};
Cimek ujrakuldesCimek(const QString &text);

}  // namespace mail_compose
