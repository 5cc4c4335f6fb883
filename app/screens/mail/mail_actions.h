#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "models/mail_message.h"
#include "screens/mail/thread_reader.h"

class MailService;
class QWidget;
class SignatureStore;

// The mail window's printing, PDF, attachment, separate-window and signature operations. Each
// reports in a snack bar of `context`'s window and returns when it is done.
namespace mail_actions {

using SvcOf = std::function<MailService *(const MailMessage &)>;
using Printer = std::function<QCoro::Task<>(QString title, QList<MailMessage> messages)>;

// Prints `egy` alone when given, else the thread of `selected` within `visible` (oldest
// first); nothing without either. Contents are fetched one after the other through the owning
// service; the title is the first listed message's subject. `printer` defaults to the print
// dialog.
QCoro::Task<> nyomtatKijelolt(QWidget *context, QList<MailMessage> visible, std::optional<MailMessage> selected,
                              std::optional<MailMessage> egy, SvcOf svcOf, Printer printer = {});
// Saves the one message as a PDF into the downloads folder under its subject's file name
// (a free name, "level.pdf" without a subject).
QCoro::Task<> pdfbeMent(QWidget *context, MailMessage message, SvcOf svcOf);
// Saves every named attachment of a loaded message into the downloads folder, each under a
// free safe name; the snack bar counts the files written and names the first that failed.
void mentMellekletek(QWidget *context, const MailMessage &message);
// The thread in a large dialog of its own (940 × 720, in the reader's window mode); returns
// when it is closed. Nothing for an empty thread.
QCoro::Task<> kulonAblak(QWidget *context, SzalOlvaso::Fields fields);
// The signature editor: "Mentés" stores the text with the store and, with "email_sig_auto" on,
// sets it on `current` (when there is one).
QCoro::Task<> editSignature(QWidget *context, MailService *current, const SignatureStore *store);

}  // namespace mail_actions
