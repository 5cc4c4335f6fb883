#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include "models/mail_message.h"

class QDialog;
class QWidget;

// The mail screen's export entries with their dialogs and notices: printing a thread through
// the print dialog, saving a message as an .eml file and showing its raw source.
namespace thread_export {

// Opens the print dialog and, when it is accepted, prints the thread on the page size chosen
// there. Completes when the dialog is done; a failure to print is thrown.
QCoro::Task<> nyomtatSzal(QWidget *parent, QString title, QList<MailMessage> messages);
// Saves the message into the downloads folder (a free name, never replacing a file) and says
// "Mentve: <path>", or "Hiba: <reason>", in a snack bar of `context`'s window.
void mentEml(QWidget *context, const MailMessage &message);
// Shows the "Nyers forrás" dialog with the message's source (monospace, selectable, "Másolás"
// to the clipboard, "Bezárás"); returns at once with the open dialog.
QDialog *nyersForras(QWidget *context, const MailMessage &message);

}  // namespace thread_export
