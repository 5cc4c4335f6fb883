// The Email tab's actions on messages and folders: the message and folder menus, the folder
// commands with their prompts, the search, reading, writing and the account list.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/app_paths.h"
#include "core/email_notify_pref.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/imap_client.h"
#include "platform/mail/mime.h"
#include "screens/mail/address_book_dialog.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/mail_clock.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/mail_actions.h"
#include "screens/mail/mail_layout.h"
#include "screens/mail/mail_menus.h"
#include "screens/mail/thread_export.h"
#include "services/frame/run_reported.h"
#include "services/mail/address_book.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_folder_export.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_unified.h"
#include "services/mail/mail_text.h"
#include "theme/theme.h"
#include "widgets/date_pick_dialog.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

// The Hungarian text itself is the lookup key given to kestrova::tr. The literal is decoded as
// UTF-8 because its accented letters take more than one byte.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// An inline pair of the two languages.
QString pair(const char *hu, const char *en) {
    // The language is read on each call, so the text is fixed at that moment and a string kept by
    // the caller does not follow a later switch. Any language value other than "hu" gets the
    // English text.
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(hu) : QString::fromUtf8(en);
}

// The operation's name in the menu and in the failure notice.
QString labelOf(const QString &action) {
    // The table holds the untranslated keys, not finished texts: it is built once, on the first
    // call, while the translation happens on each call and so follows the language in use.
    static const QHash<QString, const char *> labels{
        {QStringLiteral("read"), "Olvasottnak jelölés"},      {QStringLiteral("unread"), "Olvasatlannak jelölés"},
        {QStringLiteral("flag"), "Megjelölés"},                {QStringLiteral("unflag"), "Jelölés levétele"},
        {QStringLiteral("color"), "Zászló színe"},             {QStringLiteral("important"), "Fontosnak jelölés"},
        {QStringLiteral("unimportant"), "Nem fontos"},         {QStringLiteral("move"), "Áthelyezés ide"},
        {QStringLiteral("copy"), "Másolás ide"},               {QStringLiteral("archive"), "Archiválás"},
        {QStringLiteral("junk"), "Levélszemétbe"},             {QStringLiteral("delete"), "Törlés"},
        {QStringLiteral("allread"), "Mind olvasott"},
    };
    // An action that is not in the table falls back to a general word, so the caller never
    // receives an empty name and t() never a null pointer.
    return t(labels.value(action, "Művelet"));
}

// The add-account dialog's connect: the dialog closes first (taking its form with it), then the
// screen connects. A free coroutine, so that nothing it uses lives in the form it outlives.
QCoro::Task<> connectFromDialog(QPointer<QDialog> dialog, QPointer<EmailScreen> screen, EmailAccount account) {
    if (dialog) dialog->close();
    // The screen is tested after the close, and the account comes from this coroutine's own frame,
    // so neither depends on the form that started the call.
    if (screen) co_await screen->connect(std::move(account));
}

// The add-account dialog's project mailbox: once connected, the dialog has done its work.
QCoro::Task<std::optional<QString>> projectMailboxFromDialog(QPointer<QDialog> dialog, QPointer<EmailScreen> screen) {
    // An empty result also stands for success here, so a screen that is gone reports no error and
    // leaves the dialog alone.
    if (!screen) co_return std::nullopt;
    const std::optional<QString> text = co_await screen->useProjectMailbox();
    // No text means that connecting worked, and only then does the dialog close. A text leaves it
    // open and goes back to the form. The dialog is tested again because it may have been closed
    // during the wait.
    if (!text && dialog) dialog->close();
    co_return text;
}

// Two signs are accepted, since a server need not send the flag: the \Inbox flag, or the name in
// any letter case, so "INBOX" and "Inbox" both match.
bool isInboxBox(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// A small modal dialog over `owner`'s window: the title (15 pt), then the caller's content and
// the two buttons, the filled one last. Placed at the window's centre once it has its size.
QDialog *smallDialog(QWidget *owner, const QString &name, const QString &title, QVBoxLayout **content,
                     QPushButton **cancel, QPushButton **accept, const QString &acceptText) {
    // The dialog belongs to the top-level window, not to the owner widget. The caller fills the
    // content layout and opens the dialog itself; nothing is shown from here.
    auto *dialog = new QDialog(owner->window());
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    // The dialog and its children go away after closing. Callers that read a field after the wait
    // therefore hold it in a QPointer and test it first.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto *col = new QVBoxLayout(dialog);
    col->setContentsMargins(22, 20, 22, 16);
    col->setSpacing(14);
    auto *head = new QLabel(title, dialog);
    head->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = head->font();
    f.setPointSizeF(15);
    f.setWeight(QFont::DemiBold);
    head->setFont(f);
    col->addWidget(head);
    *content = new QVBoxLayout;
    // The content layout is put in place while still empty, which fixes its position between the
    // title and the button row whatever the caller adds later.
    col->addLayout(*content);
    auto *row = new QHBoxLayout;
    row->addStretch();
    *cancel = new QPushButton(pair("Mégse", "Cancel"), dialog);
    (*cancel)->setObjectName(QStringLiteral("cancelButton"));
    *accept = new QPushButton(acceptText, dialog);
    (*accept)->setObjectName(QStringLiteral("acceptButton"));
    (*accept)->setDefault(true);
    (*accept)->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #1A1A1A; border: none; border-radius: 6px; padding: 6px 16px; }")
                                 .arg(QColor::fromRgba(Kvo::accent).name()));
    row->addWidget(*cancel);
    row->addWidget(*accept);
    col->addLayout(row);
    // Both buttons end the dialog with a result code. The waiting callers compare it with
    // QDialog::Accepted, so closing the window in another way counts as a cancel.
    QObject::connect(*cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(*accept, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

// The size must be settled before the move, because width and height enter the position. For a
// window at 0,0 of 1000 by 800 the centre is 499,399; a dialog of 400 by 200 then goes to 299,299.
void openCentred(QDialog *dialog, QWidget *owner) {
    dialog->adjustSize();
    const QRect frame = owner->window()->geometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    // open() returns at once, unlike exec(). The caller goes on to co_await the end of the dialog
    // while the event loop keeps running.
    dialog->open();
}

}  // namespace

// mappaMuvelet() checks its command against this list before anything else. A new command needs an
// entry here as well as a branch there, or it is ignored without a word.
QStringList EmailScreen::folderCommands() {
    return {QStringLiteral("newmail"),    QStringLiteral("sync"),       QStringLiteral("allread"),
            QStringLiteral("expunge"),    QStringLiteral("emptyjunk"),  QStringLiteral("emptytrash"),
            QStringLiteral("new"),        QStringLiteral("rename"),     QStringLiteral("delete"),
            QStringLiteral("export")};
}

// The text is kept even while the screen is hidden; only the snack bar needs a visible screen. An
// empty text clears the stored notice and shows no bar.
void EmailScreen::showNotice(const QString &text) {
    notice_ = text;
    if (!text.isEmpty() && isVisible()) showSnackBar(window(), text);
}

// ---- Reading

QCoro::Task<> EmailScreen::openMessage(MailMessage message) {
    // Differs from onSelect() only in the flag: the message opens without starting the read
    // marking, so its unread state stays as it is.
    return showMessage(std::move(message), false);
}

// The true lets olvasottJeloles() run, and the user's setting there decides whether the message is
// marked at once, after a delay or not at all.
QCoro::Task<> EmailScreen::onSelect(MailMessage message) {
    return showMessage(std::move(message), true);
}

// ---- Writing and the address book

ComposeDialog *EmailScreen::openComposer(std::optional<MailMessage> replyTo) {
    // The result is null when there is no account or no service to send with, so callers must test
    // it.
    if (!s_.account) return nullptr;
    // A reply goes out through the service that owns the original message. In a view over several
    // accounts this may not be the current one, which is used for a new message.
    MailService *service = replyTo ? svcOf(*replyTo) : s_.service;
    if (!service) return nullptr;
    // The book of whoever is signed in now (nothing happens when it is loaded already).
    launchBound(this, QStringLiteral("address book"), [] { return AddressBook::instance().betolt(); });
    // The dialog is a child of the screen and also deletes itself on close, so the returned
    // pointer must not be kept without a guard.
    auto *dialog = new ComposeDialog(service, std::move(replyTo), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A reply's original shows as answered once the reply went out.
    QObject::connect(dialog, &ComposeDialog::answered, this, [this](const MailMessage &m) { replaceMessage(m); });
    dialog->show();
    return dialog;
}

// The sender is taken from the envelope, and only when that is empty is the raw From header
// parsed. With several senders the first one counts.
void EmailScreen::addSenderToBook(const MailMessage &m) {
    QList<mail::MailAddress> from = m.envelope.from;
    if (from.isEmpty()) from = mail::parseAddressList(m.header(QStringLiteral("from")).toUtf8());
    // The empty list is tested before first(), which must not be called on one. A blank address
    // then ends in the same notice as a missing sender.
    const QString address = from.isEmpty() ? QString() : from.first().address.trimmed();
    if (address.isEmpty()) {
        showNotice(t("Nincs feladó-cím."));
        return;
    }
    // The list cannot be empty here, because an empty one gave an empty address above. A false
    // answer is reported as an address that is already in the book, not as an error.
    const bool added = AddressBook::instance().hozzaad(address, from.first().name.trimmed());
    showNotice((added ? t("Címjegyzékbe véve") : t("Már a címjegyzékben van")) + QStringLiteral(": ") + address);
}

AddressBookDialog *EmailScreen::openAddressBook() {
    // The dialog works on the one shared address book, the same that addSenderToBook() and
    // openComposer() use. It deletes itself on close.
    auto *dialog = new AddressBookDialog(&AddressBook::instance(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

// ---- Accounts

void EmailScreen::openAddAccountDialog() {
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("addAccountDialog"));
    dialog->setWindowTitle(t("Fiók hozzáadása"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumSize(620, 760);
    dialog->resize(560, 700);
    auto *v = new QVBoxLayout(dialog);
    v->setContentsMargins(0, 0, 0, 0);
    // The form's callbacks start work that can outlast the dialog or the screen, so they carry
    // guarded pointers rather than raw ones.
    QPointer<QDialog> guard(dialog);
    QPointer<EmailScreen> self(this);
    // The callbacks only call the free coroutines above and are not coroutines themselves. A
    // coroutine's parameters are copied into its frame, while the captures of a lambda die with
    // the form that holds it.
    auto *form = new ConnectForm([guard, self](EmailAccount a) { return connectFromDialog(guard, self, std::move(a)); },
                                 [guard] {
                                     if (guard) guard->close();
                                 },
                                 [guard, self] { return projectMailboxFromDialog(guard, self); }, projektCim(), dialog);
    v->addWidget(form);
    dialog->open();
}

QCoro::Task<> EmailScreen::removeAccount(QString address) {
    QPointer<EmailScreen> self(this);
    // The maps of services and folder lists are keyed by the address in lower case, and
    // comparisons with the current account use the same form.
    const QString key = address.toLower();
    ++viewSeq_;
    // The service leaves the map before the disconnect is awaited, so code that runs during the
    // wait no longer finds it there.
    if (QPointer<MailService> service = s_.services.take(key)) {
        // The current service is cleared before the wait for the same reason: otherwise a command
        // given meanwhile would still use the connection that is being closed.
        if (s_.service == service.data()) s_.service = nullptr;
        co_await service->disconnect();
        // The service is tested again because it may have been destroyed while disconnecting.
        // deleteLater() lets events already under way for it finish first.
        if (service) service->deleteLater();
    }
    if (!self) co_return;
    // Besides removing the account the store may name the one to show next; that answer is used
    // further down, when the removed account was the one on screen.
    const std::optional<EmailAccount> next = co_await s_.store->remove(address);
    if (!self) co_return;
    // Into a local first: the screen may be gone when the read ends.
    const QList<EmailAccount> stored = co_await s_.store->loadAll();
    if (!self) co_return;
    s_.accounts = stored;
    s_.accountBoxes.remove(key);
    // Decided only after the waits, so an account switch made by the user in the meantime is
    // respected.
    const bool wasCurrent = s_.account && s_.account->email.toLower() == key;
    // When another account was removed the open view stays as it is; only the account list has to
    // be drawn again.
    if (!wasCurrent) {
        rebuild();
        co_return;
    }
    // Everything that belonged to the removed account is emptied before the redraw, so none of its
    // folders or messages appear while the next account connects.
    s_.account.reset();
    s_.box.reset();
    s_.boxes.clear();
    s_.openMessage.reset();
    s_.selection.clear();
    setMessages({});
    // The account named by the store comes first, then the first remaining one. With no account
    // left nothing is connected and the view stays empty.
    const std::optional<EmailAccount> following = next ? next : (s_.accounts.isEmpty() ? std::nullopt : std::optional(s_.accounts.first()));
    rebuild();
    if (following) co_await connectAndLoad(*following);
}

// ---- Messages

QList<MailMessage> EmailScreen::chosenMessages(const std::optional<MailMessage> &on) const {
    // Search results count as the list only while the query is not blank; leftover results under
    // an empty query are passed over.
    const QList<MailMessage> &listed = s_.searchResults && !s_.query.trimmed().isEmpty() ? *s_.searchResults : s_.messages;
    // With A and B selected, a call on A gives both, a call on C gives C alone, and a call without
    // a message gives both. With nothing selected and no message given, the open message is used.
    const bool inSelection = on && s_.selection.contains(mail_text::uzenetKulcs(*on));
    if (!s_.selection.isEmpty() && (!on || inSelection)) {
        QList<MailMessage> out;
        for (const MailMessage &m : listed)
            if (s_.selection.contains(mail_text::uzenetKulcs(m))) out << m;
        // Selected keys that are not in the listed messages yield nothing here. The choice then
        // falls through to the given or the open message instead of ending empty.
        if (!out.isEmpty()) return out;
    }
    if (on) return {*on};
    if (s_.openMessage) return {*s_.openMessage};
    return {};
}

// The same message can stand in the list, in the search results and in the reader. All three are
// updated by key, so that they do not show different flags.
void EmailScreen::replaceMessage(const MailMessage &changed) {
    const QString key = mail_text::uzenetKulcs(changed);
    // The list is taken by value and handed back, so the new state goes through setMessages() as a
    // whole rather than being altered in place.
    auto swap = [&](QList<MailMessage> list) {
        for (MailMessage &m : list)
            if (mail_text::uzenetKulcs(m) == key) {
                // What the list knew of the message (its contents) stays with the new flags.
                const auto content = m.content;
                m = changed;
                // Contents that come with the change win; the old ones are put back only when the
                // change brings none, which spares loading the message again.
                if (!m.content) m.content = content;
            }
        return list;
    };
    setMessages(swap(s_.messages));
    if (s_.searchResults) s_.searchResults = swap(*s_.searchResults);
    if (s_.openMessage && mail_text::uzenetKulcs(*s_.openMessage) == key) {
        // The contents are copied out first, since the assignment on the next line overwrites
        // them.
        const auto content = s_.openMessage->content;
        s_.openMessage = changed;
        if (!s_.openMessage->content) s_.openMessage->content = content;
    }
}

// Removes the message from every place where the screen keeps it: the list, the search results,
// the selection and the reader. dropMessages() does the same for a set of keys.
void EmailScreen::dropMessage(const QString &key) {
    auto without = [&](QList<MailMessage> list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const MailMessage &m) { return mail_text::uzenetKulcs(m) == key; }),
                   list.end());
        return list;
    };
    setMessages(without(s_.messages));
    if (s_.searchResults) s_.searchResults = without(*s_.searchResults);
    s_.selection.remove(key);
    // The reader does not go on showing a message that left the list.
    if (s_.openMessage && mail_text::uzenetKulcs(*s_.openMessage) == key) s_.openMessage.reset();
}

// Runs one named action on the chosen messages, one after another. The colour serves only "color"
// and the target path only "move" and "copy"; the given message decides the choice through
// chosenMessages().
QCoro::Task<> EmailScreen::act(QString action, std::optional<int> color, QByteArray target, std::optional<MailMessage> on) {
    QPointer<EmailScreen> self(this);
    if (!s_.account) co_return;
    // Copied, because the user may switch accounts during the waits, and the folder counts at the
    // end must be reread for the account the action began on.
    const EmailAccount account = *s_.account;
    const bool all = action == QLatin1String("allread");
    // "allread" ignores the selection and the given message: it works on the loaded list, and the
    // loop over single messages below is skipped for it.
    const QList<MailMessage> chosen = all ? s_.messages : chosenMessages(on);
    if (chosen.isEmpty()) co_return;
    bool failed = false;
    bool anyLeft = false;  // a message left this folder
    if (all) {
        QPointer<MailService> service = s_.service;
        // Noted before marking, because an empty answer is a failure only if something was unread.
        // A list that was wholly read already gives no failure notice.
        const bool anyUnread = std::any_of(chosen.begin(), chosen.end(), [](const MailMessage &m) { return !m.hasFlag(QStringLiteral("\\Seen")); });
        if (!service) co_return;
        const std::optional<QList<MailMessage>> done = co_await service->markAllSeen(chosen);
        if (!self) co_return;
        if (done)
            for (const MailMessage &m : *done) replaceMessage(m);
        failed = anyUnread && !done;
    }
    std::optional<mail::MailMailbox> to;
    // The target is looked up by path in the folders as they are now. If the path is no longer
    // listed, the target stays empty, and a move or copy counts as failed without reaching the
    // server.
    for (const mail::MailMailbox &b : std::as_const(s_.boxes))
        if (!target.isEmpty() && b.path == target) to = b;
    for (const MailMessage &m : chosen) {
        // The first failure stops the rest. With three messages and the second refused, the first
        // stays done and the third is never sent.
        if (failed || all) break;
        QPointer<MailService> service = svcOf(m);
        if (!service) {
            failed = true;
            break;
        }
        if (action == QLatin1String("read") || action == QLatin1String("unread")) {
            const MailMessage changed = co_await service->markSeen(m, action == QLatin1String("read"));
            if (!self) co_return;
            // markSeen() answers with a message rather than yes or no, so success is judged by
            // whether the flag now has the wanted state.
            failed = changed.hasFlag(QStringLiteral("\\Seen")) != (action == QLatin1String("read"));
            // The answer is stored on failure too, so the list shows the message as the service
            // returned it. The flagging branch below works the same way.
            replaceMessage(changed);
        } else if (action == QLatin1String("flag") || action == QLatin1String("unflag")) {
            const MailMessage changed = co_await service->setFlagged(m, action == QLatin1String("flag"));
            if (!self) co_return;
            failed = changed.hasFlag(QStringLiteral("\\Flagged")) != (action == QLatin1String("flag"));
            replaceMessage(changed);
        } else if (action == QLatin1String("color")) {
            const std::optional<MailMessage> changed = co_await service->setFlagColor(m, color);
            if (!self) co_return;
            if (changed) replaceMessage(*changed);
            // Here an empty answer means refusal and leaves the listed message untouched. An empty
            // colour is passed on as it came, so it is not an error.
            failed = !changed;
        } else if (action == QLatin1String("important") || action == QLatin1String("unimportant")) {
            const std::optional<MailMessage> changed = co_await service->setKeyword(m, action == QLatin1String("important"));
            if (!self) co_return;
            if (changed) replaceMessage(*changed);
            failed = !changed;
        } else {
            // Starts as false, so an action that matches no branch, or a move without a known
            // target, is reported as failed and not passed over.
            bool ok = false;
            if (action == QLatin1String("delete")) ok = co_await service->deleteMessage(m);
            else if (action == QLatin1String("move") && to) ok = co_await service->moveTo(m, *to);
            else if (action == QLatin1String("copy") && to) ok = co_await service->copyTo(m, *to);
            else if (action == QLatin1String("archive")) ok = co_await service->archive(m);
            else if (action == QLatin1String("junk")) ok = co_await service->moveToJunk(m);
            if (!self) co_return;
            // A refused operation leaves the message where it is, and listed.
            if (ok && action != QLatin1String("copy")) {
                dropMessage(mail_text::uzenetKulcs(m));
                // Kept apart from the failure: when the first of two moves works and the second
                // does not, the folder counts are still reread for the one that left.
                anyLeft = true;
            }
            failed = !ok;
        }
    }
    // The redraw waits for the end of the loop, so several messages cause one rebuild, and it also
    // follows a partly failed run.
    rebuild();
    // A false answer is shown, so that a failed move is not taken for done.
    if (failed) showNotice(t("Nem sikerült: ") + labelOf(action));
    // The folders' counts follow what was moved, copied or deleted.
    if (anyLeft || (action == QLatin1String("copy") && !failed)) {
        try {
            co_await relistFolders(account);
        } catch (const std::exception &) {
            // The counts stay as they were; the action itself is done.
        }
    }
}

QMenu *EmailScreen::buildMessageMenu(QWidget *parent, std::optional<MailMessage> on) {
    // With several messages chosen, the menu describes the first of them. With none it is built
    // from an empty message, so the caller still gets a menu.
    const QList<MailMessage> chosen = chosenMessages(on);
    return mail_menus::sorMenu(parent, menuFields(chosen.isEmpty() ? MailMessage() : chosen.first()));
}

QMenu *EmailScreen::buildFolderMenu(QWidget *parent, std::optional<MailMessage> on, bool copy) {
    QPointer<EmailScreen> self(this);
    const QString action = copy ? QStringLiteral("copy") : QStringLiteral("move");
    // Only the folder's path goes on to act(), which looks it up again when the entry is picked.
    // Without a given message, the selection or the open message at that later moment is used.
    return mail_menus::mappaMenu(parent, s_.boxes, s_.box, copy, [self, action, on](mail::MailMailbox box) {
        if (self)
            launchBound(self.data(), QStringLiteral("mail action"), [self, action, path = box.path, on] { return self->act(action, {}, path, on); });
    });
}

// Collects what the row menu needs: the state of the message as it is now, and callbacks that run
// later. The callbacks hold the screen by QPointer, because the menu may outlast it.
mail_menus::Sor EmailScreen::menuFields(const MailMessage &message) {
    QPointer<EmailScreen> self(this);
    mail_menus::Sor f;
    f.message = message;
    // Muting goes by thread, so the key is worked out for a thread that holds just this message.
    // The toggle callback below builds its key in the same way.
    f.muted = s_.muted.contains(mail_text::szalKulcs({message}));
    if (const auto it = s_.reminders.constFind(mail_text::uzenetKulcs(message)); it != s_.reminders.constEnd()) f.reminder = *it;
    f.boxes = s_.boxes;
    f.openBox = s_.box;
    f.now = clock().now();
    // An operation of the screen, started bound to it.
    auto run = [self](QString where, std::function<QCoro::Task<>(EmailScreen *, MailMessage)> op) {
        // The screen is tested when the entry is picked, not when the menu is built. The operation
        // gets a raw pointer, so operations that continue after a wait take a QPointer of their
        // own.
        return [self, where, op](MailMessage m) {
            if (self) launchBound(self.data(), where, [self, op, m] { return op(self.data(), m); });
        };
    };
    // Writing goes through the window's composer, which opens on the message's own account.
    auto writing = [run](QString where, std::function<QCoro::Task<>(MailLayout *, MailMessage)> op) {
        return run(where, [op](EmailScreen *s, MailMessage m) -> QCoro::Task<> {
            // The layout is read at the moment of the pick, so a missing one makes the entry do
            // nothing.
            QPointer<MailLayout> layout = s->layout_;
            if (layout) co_await op(layout.data(), m);
        });
    };
    f.onReply = writing(QStringLiteral("reply"), [](MailLayout *l, MailMessage m) { return l->reply(std::move(m)); });
    f.onReplyAll = writing(QStringLiteral("reply all"), [](MailLayout *l, MailMessage m) { return l->reply(std::move(m), true); });
    f.onForward = writing(QStringLiteral("forward"), [](MailLayout *l, MailMessage m) { return l->forward(std::move(m)); });
    f.onForwardAsAttachment = writing(QStringLiteral("forward as attachment"),
                                      [](MailLayout *l, MailMessage m) { return l->tovabbMellekletkent(std::move(m)); });
    f.onRedirect = writing(QStringLiteral("redirect message"), [](MailLayout *l, MailMessage m) { return l->ujrakuldes(std::move(m)); });
    f.onToggleRead = run(QStringLiteral("read message"), [](EmailScreen *s, MailMessage m) { return s->toggleRead(m); });
    f.onImportant = run(QStringLiteral("important message"), [](EmailScreen *s, MailMessage m) { return s->fontosValtas(m); });
    // This and the reminder callback do not use the run helper because they carry a second value.
    // An empty value is passed on unchanged, and for a reminder it means removal.
    f.onFlagColor = [self](MailMessage m, std::optional<int> colour) {
        if (self) launchBound(self.data(), QStringLiteral("flag colour"), [self, m, colour] { return self->zaszloSzin(m, colour); });
    };
    f.onReminder = [self](MailMessage m, std::optional<QDateTime> at) {
        if (self) launchBound(self.data(), QStringLiteral("mail reminder"), [self, m, at] { return self->emlekeztet(m, at); });
    };
    f.onCustomReminder = run(QStringLiteral("mail reminder"), [](EmailScreen *s, MailMessage m) { return s->egyediEmlekezteto(m); });
    f.onToggleMute = [self](MailMessage m) {
        if (self) self->toggleNemit({m});
    };
    // Archiving, like deleting below, goes through the undo path: the message leaves the list at
    // once and the server hears of it later. Junk goes to the server straight away and offers no
    // undo.
    f.onArchive = [self](MailMessage m) {
        if (self) self->archiveWithUndo(m);
    };
    f.onJunk = run(QStringLiteral("junk message"), [](EmailScreen *s, MailMessage m) { return s->junk(m); });
    f.onFolder = [self](MailMessage m, mail::MailMailbox box, bool copy) {
        if (!self) return;
        // The box as the account lists it now; a path that left the list does nothing.
        std::optional<mail::MailMailbox> found;
        for (const mail::MailMailbox &b : std::as_const(self->s_.boxes))
            if (b.path == box.path) found = b;
        if (!found) return;
        // The folder is copied into the callback, since the list it was found in may be replaced
        // before the work ends.
        launchBound(self.data(), QStringLiteral("mail folder action"), [self, m, b = *found, copy] {
            return copy ? self->copyTo(m, b) : self->moveTo(m, b);
        });
    };
    f.onAddSender = [self](MailMessage m) {
        if (self) self->addSenderToBook(m);
    };
    f.onWindow = [self](MailMessage m) {
        // The new window gets the whole thread, picked from the messages visible now, along with
        // the one the menu was opened on.
        if (self) self->layout_->kulonAblak(MailLayout::szalOf(self->layout_->visible(), m), m);
    };
    // The exports load the message through its own service first.
    auto loaded = [run](QString where, std::function<void(EmailScreen *, const MailMessage &)> use) {
        return run(where, [use](EmailScreen *s, MailMessage m) -> QCoro::Task<> {
            // Both the screen and the service can disappear while the contents load, so they are
            // held by QPointer, and the screen is tested again before it is touched.
            QPointer<EmailScreen> screen(s);
            QPointer<MailService> service = s->svcOf(m);
            if (!service) co_return;
            const MailMessage full = co_await service->loadContents(m);
            if (!screen) co_return;
            if (!full.content) {
                screen->showNotice(t("Nem sikerült betölteni a levelet."));
                co_return;
            }
            // Reached only with loaded contents, so the source, EML and attachment exports need
            // not handle a message that has none.
            use(screen.data(), full);
        });
    };
    f.onSource = loaded(QStringLiteral("raw source"), [](EmailScreen *s, const MailMessage &m) { thread_export::nyersForras(s, m)->show(); });
    f.onEml = loaded(QStringLiteral("save eml"), [](EmailScreen *s, const MailMessage &m) { thread_export::mentEml(s, m); });
    f.onAttachments = loaded(QStringLiteral("save attachments"), [](EmailScreen *s, const MailMessage &m) { mail_actions::mentMellekletek(s, m); });
    f.onPdf = run(QStringLiteral("mail pdf"), [](EmailScreen *s, MailMessage m) {
        // The PDF export gets the message as listed and a way to find the service that belongs to
        // a message, instead of contents loaded beforehand.
        return mail_actions::pdfbeMent(s, m, [s](const MailMessage &x) { return s->svcOf(x); });
    });
    f.onPrint = run(QStringLiteral("mail print"), [](EmailScreen *s, MailMessage m) {
        return mail_actions::nyomtatKijelolt(s, s->layout_->visible(), std::nullopt, m, [s](const MailMessage &x) { return s->svcOf(x); });
    });
    f.onDelete = [self](MailMessage m) {
        if (self) self->deleteWithUndo(m);
    };
    return f;
}

QCoro::Task<> EmailScreen::fontosValtas(MailMessage message) {
    QPointer<EmailScreen> self(this);
    // The new state is the opposite of what the passed message shows. Unlike toggleFlag(), the
    // list is changed only after the server agreed, so nothing has to be taken back.
    const bool on = !message.hasFlag(MailService::importantKeyword());
    QPointer<MailService> service = svcOf(message);
    std::optional<MailMessage> changed;
    if (service) changed = co_await service->setKeyword(message, on);
    if (!self) co_return;
    // A missing service and a refused keyword both leave the answer empty, and both end in this
    // one notice.
    if (!changed) {
        showNotice(t("Ez a szerver nem támogatja a saját címkéket."));
        co_return;
    }
    replaceMessage(*changed);
    rebuild();
    showNotice(on ? t("Fontosnak jelölve") : t("Fontos jelölés levéve"));
}

// The colour is passed on as given, empty included. The list changes only when an updated message
// comes back, while the redraw follows either way.
QCoro::Task<> EmailScreen::zaszloSzin(MailMessage message, std::optional<int> colour) {
    QPointer<EmailScreen> self(this);
    QPointer<MailService> service = svcOf(message);
    std::optional<MailMessage> changed;
    if (service) changed = co_await service->setFlagColor(message, colour);
    if (!self) co_return;
    if (changed) replaceMessage(*changed);
    rebuild();
    if (!changed) showNotice(t("A zászló beállítása nem sikerült."));
}

// Asks for the day and then the time. Cancelling either dialog leaves an earlier reminder for the
// message as it was.
QCoro::Task<> EmailScreen::egyediEmlekezteto(MailMessage message) {
    QPointer<EmailScreen> self(this);
    const QDateTime now = clock().now();
    // The three dates handed over are tomorrow, today and the day 63,072,000 seconds from now,
    // which is 63,072,000 / 86,400 = 730 days.
    const std::optional<QDate> day = co_await pickDate(this, QStringLiteral("reminderDateDialog"), now.date().addDays(1), now.date(),
                                                       now.addSecs(63'072'000).date());
    if (!self || !day) co_return;
    const std::optional<QTime> time = co_await idopontKer(QTime(9, 0));
    if (!self || !time) co_return;
    // Today with an hour that has already passed gives a moment in the past. It is stored like any
    // other, and the next check in emlekEllenoriz() treats it as due.
    co_await emlekeztet(message, QDateTime(*day, *time));
}

// Returns the chosen time, or nothing when the dialog was cancelled or the screen has gone.
// Callers must treat the empty answer as "leave things as they are".
QCoro::Task<std::optional<QTime>> EmailScreen::idopontKer(QTime kezdo) {
    QPointer<EmailScreen> self(this);
    QVBoxLayout *content = nullptr;
    QPushButton *cancel = nullptr, *accept = nullptr;
    QDialog *dialog = smallDialog(this, QStringLiteral("reminderTimeDialog"), t("Emlékeztető"), &content, &cancel, &accept, QStringLiteral("OK"));
    auto *field = new QTimeEdit(kezdo, dialog);
    field->setObjectName(QStringLiteral("dialogTime"));
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    content->addWidget(field);
    QPointer<QTimeEdit> kept(field);
    openCentred(dialog, this);
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    // The field is tested as well as the code, because it belongs to a dialog that deletes itself
    // on close and is read only after that dialog has finished.
    if (!self || code != QDialog::Accepted || !kept) co_return std::nullopt;
    co_return kept->time();
}

void EmailScreen::showMessageMenu(const MailMessage &message, QPoint at, bool moveOnly) {
    QMenu *menu = moveOnly ? buildFolderMenu(this, message, false) : mail_menus::sorMenu(this, menuFields(message));
    // Nobody keeps the menu, so it has to delete itself when it closes; otherwise each opening
    // would leave one behind under the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint where = layout_->menuHely(at).topLeft();
    mail_menus::illeszt(menu, where);
    menu->popup(where);
}

// ---- Folders

QCoro::Task<> EmailScreen::relistFolders(EmailAccount account) {
    // Rereads one account's folders and the counts they carry. Errors are not handled here: act()
    // and the undo path catch them, because their own work is finished by then.
    QPointer<EmailScreen> self(this);
    QPointer<MailService> service = co_await serviceFor(account);
    if (!self || !service) co_return;
    const QList<mail::MailMailbox> boxes = co_await service->mailboxes();
    if (!self) co_return;
    const QString key = account.email.toLower();
    // The account may have been removed during the waits. Storing its folders now would bring back
    // the entry that removeAccount() has erased.
    if (!stillListed(key)) co_return;
    s_.accountBoxes.insert(key, boxes);
    // The list is stored for its account in every case, but the folders on display change only if
    // that account is still the current one.
    if (s_.account && s_.account->email.toLower() == key) {
        // A folder that is missing from the new list leaves the open one as it was. The delete
        // command relies on this: after the reread it still compares the open folder's path with
        // the deleted one.
        s_.boxes = boxes;
        // The open folder's object follows the new list (its counts), by path.
        if (s_.box)
            for (const mail::MailMailbox &b : boxes)
                if (b.path == s_.box->path) s_.box = b;
    }
    rebuild();
}

// The answer is true only for an accepted dialog on a screen that still exists, so cancelling,
// closing and a vanished screen all count as no.
QCoro::Task<bool> EmailScreen::megerosit(QString title, QString text, QString igen) {
    QPointer<EmailScreen> self(this);
    QVBoxLayout *content = nullptr;
    QPushButton *cancel = nullptr, *accept = nullptr;
    QDialog *dialog = smallDialog(this, QStringLiteral("megerositDialog"), title, &content, &cancel, &accept,
                                  igen.isEmpty() ? QStringLiteral("Igen") : igen);
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    // The text can contain a folder name, which comes from the server. As plain text, any markup
    // in it is displayed and not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(340);
    QFont f = label->font();
    f.setPointSizeF(12.5);
    label->setFont(f);
    content->addWidget(label);
    openCentred(dialog, this);
    const int code = co_await DialogFinished(dialog);
    co_return self && code == QDialog::Accepted;
}

// An empty answer means cancelled, while an accepted empty field gives an empty string. The text
// comes back untrimmed, so trimming and the test for blanks are left to the caller.
QCoro::Task<std::optional<QString>> EmailScreen::szovegKer(QString title, QString label, QString kezdo) {
    QPointer<EmailScreen> self(this);
    QVBoxLayout *content = nullptr;
    QPushButton *cancel = nullptr, *accept = nullptr;
    QDialog *dialog = smallDialog(this, QStringLiteral("szovegKerDialog"), title, &content, &cancel, &accept, pair("Rendben", "Done"));
    auto *caption = new QLabel(label, dialog);
    content->addWidget(caption);
    auto *field = new QLineEdit(kezdo, dialog);
    field->setObjectName(QStringLiteral("dialogField"));
    field->setFixedWidth(380);
    content->addWidget(field);
    // Enter in the field accepts the dialog directly, with the same result code as the button.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    QPointer<QLineEdit> text(field);
    openCentred(dialog, this);
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || !text) co_return std::nullopt;
    co_return text->text();
}

// Runs one folder command from start to notice. "newmail" and "sync" work on the whole screen and
// return early; the others need a connected service for the given account.
QCoro::Task<> EmailScreen::mappaMuvelet(QString command, EmailAccount account, std::optional<mail::MailMailbox> folder) {
    QPointer<EmailScreen> self(this);
    // These commands read the folder without testing it again, so they are turned away here when
    // none is given. "rename" without a folder, for example, ends silently.
    static const QStringList needsFolder{QStringLiteral("expunge"), QStringLiteral("emptyjunk"), QStringLiteral("emptytrash"),
                                         QStringLiteral("rename"), QStringLiteral("delete"), QStringLiteral("export")};
    if (!folderCommands().contains(command) || (needsFolder.contains(command) && !folder)) co_return;
    const QString failedText = pair("A művelet nem sikerült.", "The operation failed.");
    if (command == QLatin1String("newmail")) {
        // The accounts and the count are copied, because the loop waits on the network and the
        // screen's own values may change in the meantime.
        const QList<EmailAccount> accounts = s_.accounts;
        const int count = s_.fetchCount;
        QStringList failed;
        for (const EmailAccount &a : accounts) {
            try {
                QPointer<MailService> service = co_await serviceFor(a);
                if (!self) co_return;
                // Thrown so that a closed connection takes the same path as a failed fetch and the
                // account lands in the list of failures.
                if (!service) throw mail::MailError("the mail connection was closed");
                co_await service->fetchInbox(count, 1);
                if (!self) co_return;
            } catch (const std::exception &) {
                if (!self) co_return;
                // One failing account does not stop the others. With three accounts and the second
                // unreachable, the third is still fetched and the notice names only the second.
                failed << a.email;
            }
        }
        // The view is refreshed once, after all accounts, and also when some failed, so what did
        // arrive is shown.
        co_await refresh();
        // The accounts that could not be reached are named, not passed over as fetched.
        if (self)
            showNotice(failed.isEmpty() ? pair("Új levelek letöltve", "New mail fetched")
                                        : pair("Nem sikerült letölteni", "Could not fetch") + QStringLiteral(": ") +
                                              failed.join(QStringLiteral(", ")));
        co_return;
    }
    if (command == QLatin1String("sync")) {
        co_await refresh();
        co_return;
    }
    QPointer<MailService> service;
    try {
        service = co_await serviceFor(account);
    } catch (const std::exception &) {
        // An error while connecting is turned into an empty service, so that it and a service
        // without a client share the one notice below.
        service = nullptr;
    }
    if (!self) co_return;
    if (!service || !service->client()) {
        showNotice(t("Hiba: ") + pair("nincs kapcsolat", "not connected"));
        co_return;
    }
    if (command == QLatin1String("allread")) {
        // The list shown is used only when it is this account's folder; any other folder is
        // marked on the server as a whole, never through the shown list's numbers.
        const bool shown = !s_.unified && s_.account && s_.account->email.toLower() == account.email.toLower() && s_.box &&
                           (!folder || folder->path == s_.box->path);
        // Unread starts as true because nothing is known about a folder that is not shown. A
        // refusal there is therefore reported as a failure and not as "nothing was unread".
        bool done = false, unread = true;
        if (shown) {
            unread = std::any_of(s_.messages.cbegin(), s_.messages.cend(),
                                 [](const MailMessage &m) { return !m.hasFlag(QStringLiteral("\\Seen")); });
            // Only the loaded messages are passed. The updated ones that come back replace those
            // in the list, so the flags change without a reload.
            const std::optional<QList<MailMessage>> marked = co_await service->markAllSeen(s_.messages);
            if (!self) co_return;
            if (marked)
                for (const MailMessage &m : *marked) replaceMessage(m);
            done = marked.has_value();
        } else {
            // Without a given folder the account's inbox is meant, looked up in its stored folder
            // list. If none is found nothing is sent, and the command ends as a failure.
            std::optional<mail::MailMailbox> box = folder;
            if (!box)
                for (const mail::MailMailbox &b : s_.accountBoxes.value(account.email.toLower()))
                    if (isInboxBox(b)) box = b;
            if (box) done = co_await service->markFolderSeen(*box);
            if (!self) co_return;
        }
        rebuild();
        // A connection that dropped under the command (the network went) is named as such, and
        // a refused one as a failure: "nothing was unread" only when nothing was.
        if (!done && (!service || !service->client() || !service->client()->isConnected())) {
            showNotice(t("Hiba: ") + pair("nincs kapcsolat", "not connected"));
            co_return;
        }
        // Three outcomes: done, refused although something was unread, or nothing to do. The order
        // matters, since a successful marking must not be described by what was unread before it.
        showNotice(done     ? pair("A mappa összes levele olvasott", "All messages in the mailbox are read")
                   : unread ? failedText
                            : pair("Nem volt olvasatlan levél.", "There were no unread messages."));
        co_return;
    }
    if (command == QLatin1String("export")) {
        co_await mappaExport(service, *folder);
        co_return;
    }
    if (command == QLatin1String("expunge") || command == QLatin1String("emptyjunk") || command == QLatin1String("emptytrash")) {
        // Emptying a folder erases all of its messages, so it asks first. Expunge runs without a
        // question.
        const bool empty = command != QLatin1String("expunge");
        if (empty) {
            const QString title = command == QLatin1String("emptyjunk") ? pair("Levélszemét ürítése", "Erase junk mail")
                                                                         : pair("Kuka ürítése", "Erase trash");
            const QString text = pair("A mappa ÖSSZES levele véglegesen törlődik. Biztos?",
                                      "ALL messages in this mailbox will be erased. Are you sure?");
            const bool sure = co_await megerosit(title, text);
            // The dialog may stay open for long, so the service is tested again after it; the
            // connection can have gone while the user was deciding.
            if (!self || !sure || !service) co_return;
        }
        const mail::MailMailbox box = *folder;
        bool ok = false;
        if (empty) ok = co_await service->emptyMailbox(box);
        else ok = co_await service->expunge(box);
        if (!self) co_return;
        const QString done = empty ? pair("A mappa kiürítve", "Mailbox emptied") : pair("Törölt elemek véglegesen törölve", "Deleted messages erased");
        showNotice(ok ? done : failedText);
        // Refreshed after a failure as well, so the list shows what the server still holds.
        co_await refresh();
        co_return;
    }
    if (command == QLatin1String("new")) {
        const QString title = pair("Új mappa", "New folder");
        const QString label = pair("A mappa neve", "Mailbox name");
        const std::optional<QString> name = co_await szovegKer(title, label);
        // A blank name is treated as a cancel: nothing is sent and no notice appears.
        if (!self || !name || name->trimmed().isEmpty() || !service) co_return;
        const QString trimmed = name->trimmed();
        const std::optional<mail::MailMailbox> made = co_await service->createMailbox(trimmed);
        if (!self) co_return;
        // The folders are reread even when creating failed. The notice comes after that, once the
        // new list is in place.
        co_await relistFolders(account);
        if (!self) co_return;
        showNotice(made ? pair("Létrehozva", "Created") + QStringLiteral(": ") + trimmed
                        : pair("A mappa létrehozása nem sikerült.", "Could not create the mailbox."));
        co_return;
    }
    if (command == QLatin1String("rename")) {
        const QString title = pair("Mappa átnevezése", "Rename folder");
        const QString label = pair("Az új név", "New name");
        const QString current = folder->name;
        const std::optional<QString> name = co_await szovegKer(title, label, current);
        // A name that equals the present one after trimming also ends here, so adding only a space
        // to "Work" sends nothing to the server.
        if (!self || !name || name->trimmed().isEmpty() || name->trimmed() == current || !service) co_return;
        const QString trimmed = name->trimmed();
        const bool ok = co_await service->renameMailbox(*folder, trimmed);
        if (!self) co_return;
        co_await relistFolders(account);
        if (!self) co_return;
        showNotice(ok ? pair("Átnevezve", "Renamed") : pair("Az átnevezés nem sikerült.", "Renaming failed."));
        co_return;
    }
    if (command == QLatin1String("delete")) {
        const QString title = pair("Mappa törlése", "Delete mailbox");
        // The question names the folder, because the command can concern one that is not the open
        // folder.
        const QString text = mail_text::boxNev(*folder) + QStringLiteral(" — ") +
                             pair("a mappa és a benne lévő levelek törlődnek. Biztos?",
                                  "the mailbox and its messages will be deleted. Are you sure?");
        const bool sure = co_await megerosit(title, text);
        if (!self || !sure || !service) co_return;
        const bool ok = co_await service->deleteMailbox(*folder);
        if (!self) co_return;
        co_await relistFolders(account);
        if (!self) co_return;
        showNotice(ok ? pair("Mappa törölve", "Mailbox deleted") : pair("A törlés nem sikerült.", "Deleting failed."));
        // The open folder is gone: the inbox takes its place.
        if (ok && s_.box && s_.box->path == folder->path && s_.account && s_.account->email.toLower() == account.email.toLower()) {
            // The inbox is searched in the folders just reread above. If none is found, the view
            // is left as it is.
            std::optional<mail::MailMailbox> inbox;
            for (const mail::MailMailbox &b : std::as_const(s_.boxes))
                if (isInboxBox(b)) inbox = b;
            if (inbox) co_await openBox(*inbox);
        }
    }
}

// ---- Search

void EmailScreen::keresGepeles(QString text) {
    // Runs on typing. It only stores the text and forgets the old server results; the server is
    // asked by szerverKereses().
    s_.query = std::move(text);
    s_.searchResults.reset();
    s_.searching = false;
    // Outdates a server search still under way. If that one started as number 4 and this makes it
    // 5, its answer no longer matches and is dropped.
    ++s_.searchSeq;
    rebuild();
}

QCoro::Task<> EmailScreen::szerverKereses(QString text) {
    QPointer<EmailScreen> self(this);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return;
    // Each search keeps its own number and compares it after the waits, so only the latest one may
    // write its results.
    const int seq = ++s_.searchSeq;
    s_.query = text;
    s_.searching = true;
    rebuild();
    QList<MailMessage> found;
    bool failed = false;
    try {
        if (!s_.unified) {
            QPointer<MailService> service = s_.service;
            // Thrown so that a missing connection ends in the same failure notice as an error from
            // the server.
            if (!service) throw mail::MailError("the mail connection was closed");
            const std::optional<mail::MailMailbox> box = s_.box;
            found = co_await service->keres(trimmed, s_.fetchCount, box);
        } else {
            // Every account's inbox at once, each on its own connection; the hits join in the
            // accounts' order, then go newest first.
            const QList<EmailAccount> accounts = s_.accounts;
            std::vector<QCoro::Task<QList<MailMessage>>> running;
            // All searches are created before the first is awaited. QCoro tasks start at once, so
            // they run side by side and the wait is set by the slowest, not by the sum.
            for (const EmailAccount &a : accounts) running.push_back(unifiedKeres(a, trimmed, s_.fetchCount));
            // Awaited in the accounts' order, whichever finishes first. A failed account
            // contributes an empty list, so it does not cost the others their hits.
            for (QCoro::Task<QList<MailMessage>> &task : running) found << co_await std::move(task);
            if (!self) co_return;
        }
        MailService::sortByDate(found);
    } catch (const std::exception &) {
        failed = true;
    }
    // Tested before any state is written. An outdated search must not switch off the busy sign of
    // the newer one or replace its results.
    if (!self || seq != s_.searchSeq) co_return;
    // Each hit is tied to the service of its account, so that later actions on it find the right
    // connection. A hit whose account has no service in the map gets no entry.
    for (const MailMessage &m : std::as_const(found))
        if (MailService *own = s_.services.value(m.account)) s_.owner.insert(mail_text::uzenetKulcs(m), own);
    elonezetetRakot(found);
    s_.searching = false;
    // After a failure no results are stored, so an error is not displayed as a search that found
    // nothing.
    if (!failed) s_.searchResults = found;
    rebuild();
    if (failed) showNotice(pair("A szerver-oldali keresés nem sikerült.", "The server-side search failed."));
}

// Searches one account for the view over all of them. Errors become an empty list, because a
// single unreachable account must not fail the whole search.
QCoro::Task<QList<MailMessage>> EmailScreen::unifiedKeres(EmailAccount account, QString text, int count) {
    QPointer<EmailScreen> self(this);
    QList<MailMessage> hits;
    try {
        QPointer<MailService> service = co_await serviceFor(account);
        if (!self || !service) co_return {};
        // No folder is passed here, unlike in the search of a single account, which hands over the
        // open one.
        hits = co_await service->keres(text, count);
    } catch (const std::exception &) {
        co_return {};
    }
    // Marked with their account, so that what is done to them reaches its server.
    for (MailMessage &m : hits) m.account = account.email.toLower();
    co_return hits;
}

// ---- Acting on messages

namespace {

const QString &seenFlag() {
    static const QString f = QStringLiteral("\\Seen");
    return f;
}
const QString &flaggedFlag() {
    static const QString f = QStringLiteral("\\Flagged");
    return f;
}

// Works on a copy. The flag is first removed in any letter case and then added if wanted, so it
// never appears twice: "\seen" and "\Flagged" with \Seen switched on become "\Flagged" and
// "\Seen".
MailMessage withFlag(MailMessage m, const QString &flag, bool on) {
    QStringList flags = m.flags.value_or(QStringList());
    flags.removeIf([&](const QString &f) { return f.compare(flag, Qt::CaseInsensitive) == 0; });
    if (on) flags << flag;
    m.flags = flags;
    return m;
}

// A message's list id for the new-mail count: its UID, else its sequence number, as text.
// Runs a deferred action whose failure puts the message back: a coroutine of its own whose
// parameters live in its frame, so nothing it needs dies with the timer that started it.
QCoro::Task<> runDeferred(QPointer<EmailScreen> screen, std::function<QCoro::Task<bool>()> action,
                          std::function<void(bool ok)> then) {
    // An exception counts as a refusal, so the caller's callback has a single failure path. The
    // callback runs for success too, but not once the screen is gone.
    bool ok = false;
    try {
        ok = co_await action();
    } catch (const std::exception &) {
        ok = false;
    }
    if (screen && then) then(ok);
}

}  // namespace

// The one source of time for the screen: the present moment, the starting and stopping of timers
// and the length of the undo bar come from here, so a clock given in the options governs them all.
MailClock &EmailScreen::clock() const { return options_.clock ? *options_.clock : MailClock::system(); }

// Merges restored messages back by their old places; the pairs must come in ascending order. With
// B, D in the list and A at 0 and C at 2 to restore: A goes first, then one message (B) is taken
// before C, then D follows, giving A, B, C, D.
QList<MailMessage> EmailScreen::visszaIllesztes(const QList<MailMessage> &list, const QList<QPair<int, MailMessage>> &restored) {
    QList<MailMessage> out;
    out.reserve(list.size() + restored.size());
    qsizetype from = 0;
    for (const auto &[index, message] : restored) {
        // Each restored message takes its old index in the list as it grows, so the messages of
        // one undo, put back in ascending order, stand where they stood.
        const qsizetype at = std::clamp<qsizetype>(index, 0, list.size() + out.size() - from);
        // Counts how many list messages must come before the restored one. An old index beyond a
        // list that has shrunk was limited above: index 5 with one message left puts the restored
        // one right after it.
        const qsizetype take = std::max<qsizetype>(0, std::min<qsizetype>(at - out.size(), list.size() - from));
        for (qsizetype i = 0; i < take; ++i) out << list[from + i];
        from += take;
        out << message;
    }
    // Whatever the restored messages did not pull forward follows at the end, so no message of the
    // list is lost.
    for (; from < list.size(); ++from) out << list[from];
    return out;
}

// The form of dropMessage() for several keys: the list is filtered in one pass and set once, and a
// reader showing one of the messages is closed.
void EmailScreen::dropMessages(const QSet<QString> &keys) {
    if (keys.isEmpty()) return;
    auto without = [&](QList<MailMessage> list) {
        list.removeIf([&](const MailMessage &m) { return keys.contains(mail_text::uzenetKulcs(m)); });
        return list;
    };
    setMessages(without(s_.messages));
    if (s_.searchResults) s_.searchResults = without(*s_.searchResults);
    for (const QString &key : keys) s_.selection.remove(key);
    if (s_.openMessage && keys.contains(mail_text::uzenetKulcs(*s_.openMessage))) s_.openMessage.reset();
}

// Changes the flag only in the screen's own state and sends nothing. Callers show the wanted state
// with it first and call it again with the opposite value if the server refuses.
void EmailScreen::setFlagLocally(const QString &key, const QString &flag, bool on) {
    auto apply = [&](QList<MailMessage> &list) {
        for (MailMessage &m : list)
            if (mail_text::uzenetKulcs(m) == key) m = withFlag(m, flag, on);
    };
    // The list is changed as a copy and handed to setMessages(), while the search results are
    // altered where they are.
    QList<MailMessage> messages = s_.messages;
    apply(messages);
    setMessages(messages);
    if (s_.searchResults) apply(*s_.searchResults);
    if (s_.openMessage && mail_text::uzenetKulcs(*s_.openMessage) == key) s_.openMessage = withFlag(*s_.openMessage, flag, on);
}

// Gathers the selection from both the search results and the list, whatever the query is. Results
// come first, and a message found in both is taken once.
QList<MailMessage> EmailScreen::selectedMessages() const {
    QList<MailMessage> out;
    QSet<QString> taken;
    auto collect = [&](const QList<MailMessage> &list) {
        for (const MailMessage &m : list) {
            const QString key = mail_text::uzenetKulcs(m);
            if (s_.selection.contains(key) && !taken.contains(key)) {
                taken.insert(key);
                out << m;
            }
        }
    };
    if (s_.searchResults) collect(*s_.searchResults);
    collect(s_.messages);
    return out;
}

QCoro::Task<> EmailScreen::toggleFlag(MailMessage message, QString flag) {
    QPointer<EmailScreen> self(this);
    const QString key = mail_text::uzenetKulcs(message);
    const bool on = !message.hasFlag(flag);
    QPointer<MailService> service = svcOf(message);
    // The flag is shown before the server has answered, so the click has an immediate effect. The
    // original message, with its old flags, is still the one passed to the service.
    setFlagLocally(key, flag, on);
    rebuild();
    // Stays false when there is no service, so that case also takes the flag back and shows the
    // notice.
    bool ok = false;
    if (service) {
        MailMessage changed;
        if (flag == seenFlag()) changed = co_await service->markSeen(message, on);
        else changed = co_await service->setFlagged(message, on);
        if (!self) co_return;
        // The service returns the message, and the flag in it is compared with the wanted state;
        // any other result counts as a refusal.
        ok = changed.hasFlag(flag) == on;
    }
    if (ok) co_return;
    // The server refused: the list shows the flag as the server has it.
    setFlagLocally(key, flag, !on);
    rebuild();
    const QString action = flag == seenFlag() ? (on ? QStringLiteral("read") : QStringLiteral("unread"))
                                              : (on ? QStringLiteral("flag") : QStringLiteral("unflag"));
    showNotice(t("Nem sikerült: ") + labelOf(action));
}

QCoro::Task<> EmailScreen::toggleRead(MailMessage message) { co_await toggleFlag(std::move(message), seenFlag()); }

QCoro::Task<> EmailScreen::toggleStar(MailMessage message) { co_await toggleFlag(std::move(message), flaggedFlag()); }

void EmailScreen::toggleNemit(QList<MailMessage> thread) {
    const QString key = mail_text::szalKulcs(thread);
    if (key.isEmpty()) return;
    // remove() tells whether the key was there, so this one line toggles: a muted thread is
    // released, any other is muted.
    if (!s_.muted.remove(key)) s_.muted.insert(key);
    QStringList all(s_.muted.begin(), s_.muted.end());
    // A set has no fixed order. Sorting makes the stored list the same for the same contents.
    all.sort();
    // The whole set, every time (a string list, which the notifier store does not keep).
    AppPaths::saveSetting(QStringLiteral("email_muted"), all);
    rebuild();
}

// Takes the messages out of view at once and sends their actions after five seconds. Until then
// undo can cancel them; an action refused later brings its message back. Each message has its own
// timer, and all share one snack bar.
void EmailScreen::tobbesUndoable(QString text, QList<Halasztott> pairs, QString failedText) {
    if (pairs.isEmpty()) return;
    QPointer<EmailScreen> self(this);
    // Where each message stood, in the list and in the search results, by ascending index.
    QHash<QString, int> inList, inSearch;
    for (int i = 0; i < s_.messages.size(); ++i) inList.insert(mail_text::uzenetKulcs(s_.messages[i]), i);
    // Walked from the end, so that if a key occurs more than once in the results, the entry
    // written last is its first position.
    if (s_.searchResults)
        for (int i = s_.searchResults->size() - 1; i >= 0; --i) inSearch.insert(mail_text::uzenetKulcs((*s_.searchResults)[i]), i);
    QList<QPair<int, MailMessage>> listPlaces, searchPlaces;
    QSet<QString> keys;
    for (const Halasztott &p : std::as_const(pairs)) {
        const QString key = mail_text::uzenetKulcs(p.first);
        keys.insert(key);
        // A place of -1 means that the message was not in this list. Such entries are kept but
        // skipped when messages are put back.
        listPlaces << qMakePair(inList.value(key, -1), p.first);
        if (s_.searchResults) searchPlaces << qMakePair(inSearch.value(key, -1), p.first);
    }
    auto byIndex = [](const QPair<int, MailMessage> &a, const QPair<int, MailMessage> &b) { return a.first < b.first; };
    // visszaIllesztes() expects ascending places, whereas the pairs arrive in the order the caller
    // chose.
    std::stable_sort(listPlaces.begin(), listPlaces.end(), byIndex);
    std::stable_sort(searchPlaces.begin(), searchPlaces.end(), byIndex);
    // The view the messages were taken from: only that view takes them back.
    const QString view = QStringLiteral("%1|%2|%3").arg(s_.account ? s_.account->email : QString(), s_.unified.value_or(QString()),
                                                        s_.box ? QString::fromLatin1(s_.box->path) : QString());
    // Must build its text exactly as the line above does, since the two are compared to tell
    // whether the user is still in the same view.
    auto viewOf = [](const EmailState &s) {
        return QStringLiteral("%1|%2|%3").arg(s.account ? s.account->email : QString(), s.unified.value_or(QString()),
                                              s.box ? QString::fromLatin1(s.box->path) : QString());
    };
    // The places and the view were noted above, before this call; after it the positions can no
    // longer be found.
    dropMessages(keys);
    rebuild();
    QHash<QString, QPointer<QTimer>> ours;
    for (const Halasztott &p : std::as_const(pairs)) {
        const MailMessage m = p.first;
        const QString key = mail_text::uzenetKulcs(m);
        const int place = inList.value(key, -1);
        // A refusal when the timer fires brings the message back where it stood, with the error.
        const std::optional<EmailAccount> account = s_.account;
        // Runs long after this method has returned, so everything is captured by value and the
        // screen through a guarded pointer.
        std::function<void(bool)> then = [self, m, key, place, failedText, view, viewOf, account](bool ok) {
            if (!self) return;
            if (ok) {
                // The folders' counts follow what left the folder.
                if (account)
                    launchBound(self.data(), QStringLiteral("mail folders"), [self, account]() -> QCoro::Task<> {
                        try {
                            co_await self->relistFolders(*account);
                        } catch (const std::exception &) {
                            // The counts stay as they were; the action itself is done.
                        }
                    });
                return;
            }
            // The message goes back only into the view it came from, and only if it had a place
            // there. In any other view just the error is shown.
            if (viewOf(self->s_) == view && place >= 0) {
                // A refresh during the five seconds may have listed the message again, since the
                // server still had it. Without this test it would then appear twice.
                bool listed = false;
                for (const MailMessage &x : std::as_const(self->s_.messages)) listed = listed || mail_text::uzenetKulcs(x) == key;
                if (!listed) self->setMessages(visszaIllesztes(self->s_.messages, {qMakePair(place, m)}));
            }
            self->rebuild();
            self->showNotice(t("Hiba: ") + failedText);
        };
        std::function<QCoro::Task<bool>()> action = p.second;
        // The action waits 5000 ms, the same figure the snack bar is built from, so the offer to
        // undo goes with the time in which it can work.
        deferAction(m, svcOf(m), [self, action, then] { return runDeferred(self, action, then); }, 5000);
        // The timer that now stands for the message is noted, so that undo can later tell it from
        // the timer of a newer action on the same message.
        ours.insert(key, s_.pendingUndo.value(key).idozito);
    }
    // Stored directly and not through showNotice(), which would put up a bar of its own without
    // the undo button.
    notice_ = text;
    // On a hidden screen there is no bar and so no undo, but the timers are already running and
    // the actions will be sent.
    if (!isVisible()) return;
    showSnackBar(window(), text, clock().snackMs(5000), t("Visszavonás"), [self, listPlaces, searchPlaces, ours, view, viewOf] {
        if (!self) return;
        EmailState &s = self->s_;
        QSet<QString> restored;
        QList<QPair<int, MailMessage>> back, backInSearch;
        for (const auto &place : listPlaces) {
            const QString key = mail_text::uzenetKulcs(place.second);
            const auto it = s.pendingUndo.find(key);
            // Only this action's own timers: a newer action on the message is not undone here.
            if (it == s.pendingUndo.end() || !it->idozito || it->idozito.data() != ours.value(key).data()) continue;
            // Stopping the timer is what cancels the action. The entry is erased last, because it
            // still holds the pointer to the timer until then.
            self->clock().stop(it->idozito);
            it->idozito->deleteLater();
            s.pendingUndo.erase(it);
            restored.insert(key);
            // Only messages whose own timer was cancelled go back. If one of two was taken over by
            // a newer action, undo restores just the other.
            if (place.first >= 0) back << place;
        }
        // In another view the actions stay cancelled, but nothing is inserted: these messages do
        // not belong to the list shown now.
        if (viewOf(s) == view) {
            self->setMessages(visszaIllesztes(s.messages, back));
            if (s.searchResults) {
                for (const auto &place : searchPlaces)
                    if (place.first >= 0 && restored.contains(mail_text::uzenetKulcs(place.second))) backInSearch << place;
                s.searchResults = visszaIllesztes(*s.searchResults, backInSearch);
            }
        }
        self->rebuild();
    });
}

void EmailScreen::deleteWithUndo(MailMessage message) {
    // The service is looked up now and held by QPointer until the action runs. If the connection
    // has gone by then the action answers false, which puts the message back with the error.
    QPointer<MailService> service = svcOf(message);
    tobbesUndoable(t("Üzenet törölve"), {{message, [service, message]() -> QCoro::Task<bool> {
                                               if (!service) co_return false;
                                               co_return co_await service->deleteMessage(message);
                                           }}},
                   t("A törlés nem sikerült."));
}

void EmailScreen::archiveWithUndo(MailMessage message) {
    // Follows the same path as deleteWithUndo(): nothing reaches the server until the delay is
    // over, and a missing service counts as a refusal.
    QPointer<MailService> service = svcOf(message);
    tobbesUndoable(t("Üzenet archiválva"), {{message, [service, message]() -> QCoro::Task<bool> {
                                                 if (!service) co_return false;
                                                 co_return co_await service->archive(message);
                                             }}},
                   t("Az archiválás nem sikerült."));
}

QCoro::Task<> EmailScreen::leavesTheList(MailMessage message, std::function<QCoro::Task<bool>(MailService *)> op, QString failed,
                                          QString done) {
    // The direct way out of the list: the server is asked first and the message disappears only
    // once it agreed. There is nothing to undo, in contrast to tobbesUndoable().
    QPointer<EmailScreen> self(this);
    QPointer<MailService> service = svcOf(message);
    bool ok = false;
    if (service) ok = co_await op(service.data());
    if (!self) co_return;
    // A refusal is said (when it has a text) and the message stays listed: it is still there.
    if (!ok) {
        // Empty texts are how callers keep an outcome quiet, so the failure and the success notice
        // are each shown only when they have words.
        if (!failed.isEmpty()) showNotice(failed);
        co_return;
    }
    dropMessages({mail_text::uzenetKulcs(message)});
    rebuild();
    if (!done.isEmpty()) showNotice(done);
}

QCoro::Task<> EmailScreen::junk(MailMessage message) {
    // Every failure reads the same, also a lost connection.
    // The operation and the texts named first: GCC 12 mishandles temporaries inside co_await.
    std::function<QCoro::Task<bool>(MailService *)> op = [message](MailService *s) { return s->moveToJunk(message); };
    const QString failed = t("Nincs levélszemét-mappa ezen a fiókon.");
    // The empty last text means that success is shown only by the message leaving the list.
    co_await leavesTheList(message, op, failed, QString());
}

QCoro::Task<> EmailScreen::moveTo(MailMessage message, mail::MailMailbox folder) {
    // The operation holds copies of the message and the folder, because it runs inside another
    // coroutine and must not depend on the caller's variables.
    std::function<QCoro::Task<bool>(MailService *)> op = [message, folder](MailService *s) { return s->moveTo(message, folder); };
    const QString done = t("Áthelyezve") + QStringLiteral(": ") + folder.name;
    // The empty text makes a refused move silent: the message simply stays listed. A successful
    // one is announced with the folder's name.
    co_await leavesTheList(message, op, QString(), done);
}

// Does not go through leavesTheList(), because a copied message stays where it is. Nothing in the
// list changes, so no redraw is needed either.
QCoro::Task<> EmailScreen::copyTo(MailMessage message, mail::MailMailbox folder) {
    QPointer<EmailScreen> self(this);
    QPointer<MailService> service = svcOf(message);
    bool ok = false;
    if (service) ok = co_await service->copyTo(message, folder);
    if (!self) co_return;
    showNotice(ok ? t("Másolva") + QStringLiteral(": ") + mail_text::boxNev(folder) : t("A másolás nem sikerült."));
}

QCoro::Task<> EmailScreen::deleteNow(MailMessage message) {
    // Deletes at once, without the delay and undo of deleteWithUndo(); the message stays listed
    // until the server has agreed.
    std::function<QCoro::Task<bool>(MailService *)> op = [message](MailService *s) { return s->deleteMessage(message); };
    const QString failed = t("Hiba: ") + t("A törlés nem sikerült.");
    co_await leavesTheList(message, op, failed, QString());
}

QCoro::Task<> EmailScreen::bulk(QString kind) {
    QPointer<EmailScreen> self(this);
    // Collected before the selection is cleared on the next line; the other way round nothing
    // would be found.
    const QList<MailMessage> chosen = selectedMessages();
    s_.selection.clear();
    rebuild();
    if (chosen.isEmpty()) co_return;
    // Both kinds go out as one undoable group with a single notice, but each message keeps its own
    // action and its own timer.
    if (kind == QLatin1String("delete") || kind == QLatin1String("archive")) {
        const bool del = kind == QLatin1String("delete");
        QList<Halasztott> pairs;
        for (const MailMessage &m : chosen) {
            QPointer<MailService> service = svcOf(m);
            pairs << Halasztott{m, [service, m, del]() -> QCoro::Task<bool> {
                if (!service) co_return false;
                // Apart, not in one conditional: GCC 12 mishandles temporaries of a conditional
                // inside a co_await expression.
                bool ok = false;
                if (del) ok = co_await service->deleteMessage(m);
                else ok = co_await service->archive(m);
                co_return ok;
            }};
        }
        // The count picks the wording: one message gets the text without a number, three get "3 "
        // in front of the counted form.
        const int n = int(chosen.size());
        const QString text = del ? (n == 1 ? t("Üzenet törölve") : QString::number(n) + QLatin1Char(' ') + t("üzenet törölve"))
                                 : (n == 1 ? t("Üzenet archiválva") : QString::number(n) + QLatin1Char(' ') + t("üzenet archiválva"));
        tobbesUndoable(text, pairs, del ? t("A törlés nem sikerült.") : t("Az archiválás nem sikerült."));
        co_return;
    }
    if (kind != QLatin1String("read") && kind != QLatin1String("unread")) co_return;
    const bool seen = kind == QLatin1String("read");
    // Only the messages that change, one STORE per owning service (and mailbox), not one each.
    QList<MailService *> order;
    // The hash groups the messages by service but has no order of its own, so the list beside it
    // keeps the services in the order they were first met.
    QHash<MailService *, QList<MailMessage>> byService;
    for (const MailMessage &m : chosen) {
        // Messages already in the wanted state are left out. Of five selected with two already
        // read, "read" sends three, and taking back a failure later cannot touch those two.
        if (m.hasFlag(seenFlag()) == seen) continue;
        MailService *service = svcOf(m);
        // Messages without a service form a group as well, under a null key. That group gets no
        // answer below and is taken back as failed.
        if (!byService.contains(service)) order << service;
        byService[service] << m;
    }
    if (order.isEmpty()) co_return;
    // All groups show the new state before the first request, so the view does not change piece by
    // piece as the servers answer.
    for (const QList<MailMessage> &group : std::as_const(byService))
        for (const MailMessage &m : group) setFlagLocally(mail_text::uzenetKulcs(m), seenFlag(), seen);
    rebuild();
    bool failed = false;
    for (MailService *raw : std::as_const(order)) {
        QPointer<MailService> service(raw);
        const QList<MailMessage> group = byService.value(raw);
        std::optional<QList<MailMessage>> done;
        if (service) done = co_await service->markAllSeen(group, seen);
        if (!self) co_return;
        if (done) continue;
        failed = true;
        // Only the failed group is taken back, and its messages all had the opposite state before.
        // The remaining services are still asked.
        for (const MailMessage &m : group) setFlagLocally(mail_text::uzenetKulcs(m), seenFlag(), !seen);
    }
    rebuild();
    if (failed) showNotice(t("Nem sikerült: ") + labelOf(kind));
}

QCoro::Task<> EmailScreen::bulkMove(mail::MailMailbox folder) {
    QPointer<EmailScreen> self(this);
    // The messages are fixed before the selection is cleared, so what the user selects during the
    // moves does not affect this run.
    const QList<MailMessage> chosen = selectedMessages();
    s_.selection.clear();
    rebuild();
    if (chosen.isEmpty()) co_return;
    int moved = 0;
    // One after another, each through its own account's connection.
    for (const MailMessage &m : chosen) {
        QPointer<MailService> service = svcOf(m);
        bool ok = false;
        if (service) ok = co_await service->moveTo(m, folder);
        if (!self) co_return;
        // A refused message stays listed and the loop goes on, unlike in act(). With one of five
        // refused, the notice counts four.
        if (!ok) continue;
        ++moved;
        // Each message leaves the list right after its own move, so a slow later one does not keep
        // finished ones on display.
        dropMessages({mail_text::uzenetKulcs(m)});
        rebuild();
    }
    showNotice(QString::number(moved) + QLatin1Char(' ') + t("üzenet áthelyezve") + QStringLiteral(": ") + mail_text::boxNev(folder));
}

// ---- Keeping the view current

void EmailScreen::schedulePoll() {
    // The old timer is stopped first, so calling this again after a change of the interval does
    // not leave two timers running.
    if (s_.pollTimer) {
        clock().stop(s_.pollTimer);
        s_.pollTimer->deleteLater();
        s_.pollTimer = nullptr;
    }
    const int minutes = emailCheckMin().value();
    // Zero or less switches the regular check off; the old timer is already gone at this point.
    if (minutes <= 0) return;
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("mailPollTimer"));
    timer->setSingleShot(false);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        // A tick while a load runs, or without an account, waits for the next one.
        if (s_.busy || !s_.account) return;
        launchBound(this, QStringLiteral("mail check"), [this] { return poll(); });
    });
    s_.pollTimer = timer;
    // The setting is in minutes and the timer wants milliseconds: 5 minutes give 5 * 60,000 =
    // 300,000.
    clock().start(timer, minutes * 60'000);
}

QCoro::Task<> EmailScreen::poll() {
    QPointer<EmailScreen> self(this);
    if (s_.busy || !s_.account) co_return;
    // Ids carry the account, so in a view over every account one account's UID is not taken for
    // another's.
    QSet<QString> before;
    for (const MailMessage &m : std::as_const(s_.messages)) before.insert(mail_unified::listaAzonosito(m));
    // The refresh replaces the message list, so the ids known before had to be gathered ahead of
    // it.
    co_await refresh();
    if (!self) co_return;
    // Compares the ids from before with the list as it is now. The muted threads are handed over
    // too, so the count can take them into account.
    const int count = mail_unified::ujLevelek(before, s_.messages, s_.muted);
    if (count > 0) ujLevelJelzes(count);
}

void EmailScreen::ujLevelJelzes(int count) {
    // The sound and the notice have separate switches, so either can be on without the other. A
    // sound given in the options takes the place of the system beep.
    if (emailNotifySound().value()) {
        if (options_.alertSound) options_.alertSound();
        else QApplication::beep();
    }
    rendszerErtesites(count);
    if (emailNotifyNew().value())
        showNotice(count == 1 ? t("Új levél érkezett") : QString::number(count) + QLatin1Char(' ') + t("új levél érkezett"));
}

void EmailScreen::rendszerErtesites(int count) {
    // No notice of the operating system is shown: the step only reads its switch.
    Q_UNUSED(count);
    (void)emailNotifySystem().value();
}

QCoro::Task<> EmailScreen::showMessage(MailMessage message, bool markRead) {
    QPointer<EmailScreen> self(this);
    const QString key = mail_text::uzenetKulcs(message);
    // The message opens at once with what the list knows of it; the contents follow when loaded.
    // Without a service it stays that way.
    setOpenMessage(message);
    if (markRead) olvasottJeloles(message);
    QPointer<MailService> service = svcOf(message);
    if (!service) co_return;
    MailMessage full;
    try {
        // An error leaves the result without contents, so it is handled below together with a load
        // that returned none.
        full = co_await service->loadContents(message);
    } catch (const std::exception &) {
    }
    if (!self) co_return;
    if (!full.content) {
        // The failure is shown only if this message is still open. A user who has moved on to
        // another one is not told about it.
        if (s_.openMessage && mail_text::uzenetKulcs(*s_.openMessage) == key) showNotice(t("Nem sikerült betölteni a levelet."));
        co_return;
    }
    // The contents join the message as the list has it now: a flag changed meanwhile (read
    // marking) stays.
    auto withContents = [&](MailMessage &m) {
        // Tells the loops below whether the message was the one looked for, so that they stop at
        // the first match.
        if (mail_text::uzenetKulcs(m) != key) return false;
        // Only the contents are taken over. The flags in the loaded copy date from before the wait
        // and would undo a change made since.
        m.content = full.content;
        return true;
    };
    for (MailMessage &m : s_.messages)
        if (withContents(m)) break;
    if (s_.searchResults)
        for (MailMessage &m : *s_.searchResults)
            if (withContents(m)) break;
    if (s_.openMessage) withContents(*s_.openMessage);
    rebuild();
}

void EmailScreen::olvasottJeloles(const MailMessage &message) {
    // A pending mark belongs to the message opened before. Opening B before the delay for A has
    // run out therefore leaves A unread.
    if (s_.markReadTimer) {
        clock().stop(s_.markReadTimer);
        s_.markReadTimer->deleteLater();
        s_.markReadTimer = nullptr;
    }
    if (message.hasFlag(seenFlag())) return;
    const int seconds = emailMarkReadSec().value();
    // A negative setting means that opening never marks a message. Zero marks at once, and 3 waits
    // 3 * 1000 ms.
    if (seconds < 0) return;
    const QString key = mail_text::uzenetKulcs(message);
    auto mark = [this, key] {
        // Tested again when the time comes: the reader may be closed, may show another message, or
        // the message may have been marked in the meantime.
        if (!s_.openMessage || mail_text::uzenetKulcs(*s_.openMessage) != key || s_.openMessage->hasFlag(seenFlag())) return;
        // Copied before the flag is set locally, so the service gets the message as it was, still
        // unread.
        const MailMessage open = *s_.openMessage;
        setFlagLocally(key, seenFlag(), true);
        // Sent without waiting; the service keeps its errors to itself.
        if (QPointer<MailService> service = svcOf(open))
            launchBound(this, QStringLiteral("mark read"), [service, open]() -> QCoro::Task<> {
                if (service) co_await service->markSeen(open, true);
            });
        rebuild();
    };
    if (seconds == 0) {
        mark();
        return;
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, mark] {
        // A timer that has been replaced may still deliver a last tick; only the current one may
        // mark.
        if (s_.markReadTimer != timer) return;
        s_.markReadTimer = nullptr;
        // The timer is the sender of the signal being handled, so it must not be deleted directly
        // here.
        timer->deleteLater();
        mark();
    });
    s_.markReadTimer = timer;
    clock().start(timer, seconds * 1000);
}

QCoro::Task<> EmailScreen::markSeen(MailMessage message) {
    QPointer<EmailScreen> self(this);
    // A message already read costs no request. Otherwise the flag is shown first, and the answer
    // is not examined, so nothing is taken back here.
    if (message.hasFlag(seenFlag())) co_return;
    QPointer<MailService> service = svcOf(message);
    setFlagLocally(mail_text::uzenetKulcs(message), seenFlag(), true);
    rebuild();
    if (service) co_await service->markSeen(message, true);
}

// ---- Follow-up reminders

QStringList EmailScreen::emlekSorok(const QHash<QString, QDateTime> &reminders) {
    // Writes each reminder as its key, a bar and the time; emlekOlvas() reads the same form. The
    // keys are sorted because a hash has no fixed order.
    QStringList keys = reminders.keys();
    keys.sort();
    QStringList out;
    for (const QString &key : std::as_const(keys))
        out << key + QLatin1Char('|') + reminders.value(key).toString(Qt::ISODateWithMs);
    return out;
}

QHash<QString, QDateTime> EmailScreen::emlekOlvas(const QStringList &stored) {
    QHash<QString, QDateTime> out;
    for (const QString &line : stored) {
        // The last bar is the separator, because the time contains none while a key might.
        // "a|b|time" therefore gives the key "a|b".
        const qsizetype bar = line.lastIndexOf(QLatin1Char('|'));
        if (bar < 0) continue;
        QDateTime when = QDateTime::fromString(line.mid(bar + 1), Qt::ISODateWithMs);
        // A time that does not parse with milliseconds is tried in the plain ISO form. A line that
        // fits neither is skipped, and the other reminders still load.
        if (!when.isValid()) when = QDateTime::fromString(line.mid(bar + 1), Qt::ISODate);
        if (!when.isValid()) continue;
        out.insert(line.left(bar), when);
    }
    return out;
}

QCoro::Task<> EmailScreen::emlekMent() {
    // Writes the whole table each time, so a removed reminder also disappears from the stored
    // settings.
    AppPaths::saveSetting(QStringLiteral("email_reminders"), emlekSorok(s_.reminders));
    co_return;
}

void EmailScreen::emlekBetolt() {
    // Replaces the reminders in memory with the stored ones, so anything not yet saved through
    // emlekMent() would be lost.
    s_.reminders = emlekOlvas(AppPaths::settings()->value(QStringLiteral("email_reminders")).toStringList());
}

QCoro::Task<> EmailScreen::emlekeztet(MailMessage message, std::optional<QDateTime> time) {
    QPointer<EmailScreen> self(this);
    const QString key = mail_text::uzenetKulcs(message);
    // There is one reminder per message: a new time replaces the old one, and an empty time
    // removes it.
    if (time) s_.reminders.insert(key, *time);
    else s_.reminders.remove(key);
    // A pinned message loses its pin once its reminder is set or removed.
    s_.dueReminders.remove(key);
    rebuild();
    // Saved after the redraw and before the notice, so the confirmation appears only once the
    // change has been handed to the settings.
    co_await emlekMent();
    if (!self) co_return;
    showNotice(time ? t("Emlékeztető") + QStringLiteral(": ") + mail_text::longDate(time) : t("Emlékeztető törölve"));
}

void EmailScreen::emlekOra() {
    // As with the mail check, a timer from an earlier call is stopped first, so that reminders are
    // not checked twice.
    if (s_.reminderTimer) {
        clock().stop(s_.reminderTimer);
        s_.reminderTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("mailReminderTimer"));
    timer->setSingleShot(false);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        launchBound(this, QStringLiteral("mail reminders"), [this] { return emlekEllenoriz(); });
    });
    s_.reminderTimer = timer;
    // Every 30 seconds, so a reminder whose message is listed takes effect up to about half a
    // minute after its time.
    clock().start(timer, 30'000);
}

QCoro::Task<> EmailScreen::emlekEllenoriz() {
    QPointer<EmailScreen> self(this);
    if (s_.reminders.isEmpty()) co_return;
    const QDateTime now = clock().now();
    QStringList due;
    // The due keys are gathered first, because the loop below removes entries from the very table
    // that is walked here.
    for (auto it = s_.reminders.cbegin(); it != s_.reminders.cend(); ++it)
        if (it->isValid() && *it <= now) due << it.key();
    if (due.isEmpty()) co_return;
    due.sort();
    int applied = 0;
    for (const QString &key : std::as_const(due)) {
        // A reminder whose message is not listed waits: it is applied by the first check that
        // finds its message in the list, not lost.
        QList<MailMessage> hits;
        for (const MailMessage &m : std::as_const(s_.messages))
            if (mail_text::uzenetKulcs(m) == key) hits << m;
        // The key stays in the table, still due, so the next tick tries again. This is also why
        // the number applied can be lower than the number due.
        if (hits.isEmpty()) continue;
        ++applied;
        s_.reminders.remove(key);
        // The message now counts as pinned. emlekeztet() takes the pin off when its reminder is
        // set anew or removed.
        s_.dueReminders.insert(key);
        for (const MailMessage &m : std::as_const(hits)) {
            // A message that is already unread needs no change and no request. The others become
            // unread in the list at once and on the server in the background.
            if (!m.hasFlag(seenFlag())) continue;
            setFlagLocally(key, seenFlag(), false);
            if (QPointer<MailService> service = svcOf(m))
                launchBound(this, QStringLiteral("reminder unread"), [service, m]() -> QCoro::Task<> {
                    if (service) co_await service->markSeen(m, false);
                });
        }
    }
    // When none of the due messages is listed, nothing has changed: no save, no redraw and no
    // notice, so the check stays silent on every tick.
    if (applied == 0) co_return;
    // Saved at once, so that a reminder already applied is not loaded again at the next start.
    co_await emlekMent();
    if (!self) co_return;
    rebuild();
    notice_ = applied == 1 ? t("Emlékeztető: egy levél visszakerült a lista tetejére")
                           : QString::number(applied) + QLatin1Char(' ') + t("emlékeztető járt le");
    // Shown directly rather than through showNotice(), because this bar is given a time of its
    // own, 6000 ms.
    if (isVisible()) showSnackBar(window(), notice_, 6000);
}

// ---- Folder export

QCoro::Task<> EmailScreen::mappaExport(QPointer<MailService> service, mail::MailMailbox folder) {
    // Asks for a folder on disk, loads all messages of the mailbox and writes them there. Notices
    // tell of the start, the result and an error.
    QPointer<EmailScreen> self(this);
    auto *dialog = new QFileDialog(window(), pair("Mappa exportálása", "Export mailbox"));
    dialog->setObjectName(QStringLiteral("exportFolderDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, t("Exportálás"));
    // The dialog deletes itself on close but is still asked for the chosen folder after the wait,
    // so it is held by a guard.
    QPointer<QFileDialog> d(dialog);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    if (!self || !d || code != QDialog::Accepted) co_return;
    // value(0) gives an empty text for an empty list, where direct indexing would be invalid; the
    // next line then ends the export.
    const QString picked = d->selectedFiles().value(0);
    if (picked.isEmpty() || !service) co_return;
    showNotice(t("Exportálás fut… ez eltarthat egy ideig."));
    try {
        const MailService::AllContents all = co_await service->fetchAllContents(folder);
        if (!self) co_return;
        // Writing starts only after every message has been fetched, so an error while loading
        // leaves nothing half written in the chosen folder.
        const mail_folder_export::Eredmeny done = mail_folder_export::ir(picked, mail_text::boxNev(folder), all.messages, clock().now());
        showNotice(QString::number(done.count) + QLatin1Char(' ') + t("levél exportálva ide") + QStringLiteral(": ") + done.dir);
    } catch (const std::exception &e) {
        // Errors from loading and from writing both arrive here. The screen is tested first,
        // because it may have gone during the load.
        if (self) showNotice(t("Hiba") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}
