#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

#include "models/mail_message.h"
#include "platform/mail/mail_mailbox.h"
#include "theme/kvo_icons.h"

class QMenu;
class QWidget;

// The mail window's popup menus: the message menu with its flag colour, reminder and folder
// menus, and the view menu. They only choose: every entry calls an operation handed in (an
// entry whose operation is not handed in is left out) or sets a list preference.
namespace mail_menus {

// The glyph of a folder's icon in the menus and the selection bar.
KvoGlyph boxGlyph(const mail::MailMailbox &box);

// The flag colours the menus offer, 0 to 6; any other number names and shows as 0.
QString zaszloNev(int number);
QRgb zaszloSzin(int number);

// The reminder menu's times for `now`: one hour on; this evening 18:00, or three hours on once
// 18:00 has passed; tomorrow 09:00; seven days on at 09:00.
QDateTime egyOraMulva(const QDateTime &now);
QDateTime maEste(const QDateTime &now);
QDateTime holnapReggel(const QDateTime &now);
QDateTime jovoHeten(const QDateTime &now);
// "email_columns" with the size column toggled: the known columns in their fixed order (flag,
// attach, from, to, subject, date, size), others dropped.
QString meretValtas(const QString &columns);

struct Sor {
    MailMessage message;
    bool muted = false;
    std::optional<QDateTime> reminder;
    QList<mail::MailMailbox> boxes;  // the account's folders
    std::optional<mail::MailMailbox> openBox;
    QDateTime now;  // the reminder menu's "now"
    std::function<void(MailMessage)> onReply, onReplyAll, onForward, onForwardAsAttachment, onRedirect;
    std::function<void(MailMessage)> onToggleRead, onImportant, onToggleMute, onArchive, onJunk;
    std::function<void(MailMessage, std::optional<int>)> onFlagColor;
    std::function<void(MailMessage, std::optional<QDateTime>)> onReminder;
    // A date, then a time, picked by the user; none when either is dismissed.
    std::function<void(MailMessage)> onCustomReminder;
    std::function<void(MailMessage, mail::MailMailbox, bool copy)> onFolder;
    std::function<void(MailMessage)> onAddSender, onWindow, onSource, onEml, onAttachments, onPdf, onPrint, onDelete;
};

// The message menu: reply, reply all, forward, forward as attachment, redirect; read, flag
// colour ▸, important, reminder ▸, mute; archive, junk, move ▸, copy ▸; sender to the address
// book, separate window, raw source, .eml, attachments, PDF, print; delete.
QMenu *sorMenu(QWidget *parent, const Sor &fields);
// The seven colours (a check mark on the message's own), then "Jelölés levétele".
QMenu *zaszloMenu(QWidget *parent, const MailMessage &message, std::function<void(std::optional<int>)> choose);
QMenu *emlekeztetoMenu(QWidget *parent, const QDateTime &now, std::function<void(std::optional<QDateTime>)> choose,
                       std::function<void()> custom);
// The visible folders in their order; moving leaves the open one out, copying keeps it.
QMenu *mappaMenu(QWidget *parent, const QList<mail::MailMailbox> &boxes, const std::optional<mail::MailMailbox> &openBox,
                 bool copy, std::function<void(mail::MailMailbox)> choose);
// The list settings: sort, filters, what the rows show, the layouts and the threads; each
// choice saved at once. Showing muted threads again refreshes the folder (`onRefresh`).
QMenu *nezetMenu(QWidget *parent, std::function<void()> onRefresh);

// Readies a long menu for the screen at `at`, where it is about to open: when its entries do not
// fit that screen's height in one column, they move closer together; when even the closest do
// not fit, the menu scrolls. Call it just before popup().
void illeszt(QMenu *menu, const QPoint &at);

}  // namespace mail_menus
