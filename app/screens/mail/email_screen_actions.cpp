// The Email tab's actions on messages and folders: the message and folder menus, the folder
// commands with their prompts, the search, reading, writing and the account list.
#include <QDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "platform/mail/imap_client.h"
#include "platform/mail/mime.h"
#include "screens/mail/address_book_dialog.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/mail_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/address_book.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/snack_bar.h"

namespace {

QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// An inline pair of the two languages.
QString pair(const char *hu, const char *en) {
    return kestrova::appLang().value() == QLatin1String("hu") ? QString::fromUtf8(hu) : QString::fromUtf8(en);
}

// The operation's name in the menu and in the failure notice.
QString labelOf(const QString &action) {
    static const QHash<QString, const char *> labels{
        {QStringLiteral("read"), "Olvasottnak jelölés"},      {QStringLiteral("unread"), "Olvasatlannak jelölés"},
        {QStringLiteral("flag"), "Megjelölés"},                {QStringLiteral("unflag"), "Jelölés levétele"},
        {QStringLiteral("color"), "Zászló színe"},             {QStringLiteral("important"), "Fontosnak jelölés"},
        {QStringLiteral("unimportant"), "Nem fontos"},         {QStringLiteral("move"), "Áthelyezés ide"},
        {QStringLiteral("copy"), "Másolás ide"},               {QStringLiteral("archive"), "Archiválás"},
        {QStringLiteral("junk"), "Levélszemétbe"},             {QStringLiteral("delete"), "Törlés"},
        {QStringLiteral("allread"), "Mind olvasott"},
    };
    return t(labels.value(action, "Művelet"));
}

// The flag colours the menus offer, 0 to 6, with their names.
struct FlagLook {
    QRgb rgb;
    const char *name;
};
const FlagLook kFlags[7] = {{0xFFFF3B30, "Piros"}, {0xFFFF9500, "Narancs"}, {0xFFFFCC00, "Sárga"}, {0xFF34C759, "Zöld"},
                            {0xFF007AFF, "Kék"},   {0xFFAF52DE, "Lila"},    {0xFF8E8E93, "Szürke"}};

// The add-account dialog's connect: the dialog closes first (taking its form with it), then the
// screen connects. A free coroutine, so that nothing it uses lives in the form it outlives.
QCoro::Task<> connectFromDialog(QPointer<QDialog> dialog, QPointer<EmailScreen> screen, EmailAccount account) {
    if (dialog) dialog->close();
    if (screen) co_await screen->connect(std::move(account));
}

// The add-account dialog's project mailbox: once connected, the dialog has done its work.
QCoro::Task<std::optional<QString>> projectMailboxFromDialog(QPointer<QDialog> dialog, QPointer<EmailScreen> screen) {
    if (!screen) co_return std::nullopt;
    const std::optional<QString> text = co_await screen->useProjectMailbox();
    if (!text && dialog) dialog->close();
    co_return text;
}

bool isInboxBox(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// A small modal dialog over `owner`'s window: the title (15 pt), then the caller's content and
// the two buttons, the filled one last. Placed at the window's centre once it has its size.
QDialog *smallDialog(QWidget *owner, const QString &name, const QString &title, QVBoxLayout **content,
                     QPushButton **cancel, QPushButton **accept, const QString &acceptText) {
    auto *dialog = new QDialog(owner->window());
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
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
    QObject::connect(*cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(*accept, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

void openCentred(QDialog *dialog, QWidget *owner) {
    dialog->adjustSize();
    const QRect frame = owner->window()->geometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->open();
}

}  // namespace

QStringList EmailScreen::folderCommands() {
    return {QStringLiteral("newmail"),    QStringLiteral("sync"),       QStringLiteral("allread"),
            QStringLiteral("expunge"),    QStringLiteral("emptyjunk"),  QStringLiteral("emptytrash"),
            QStringLiteral("new"),        QStringLiteral("rename"),     QStringLiteral("delete")};
}

void EmailScreen::showNotice(const QString &text) {
    notice_ = text;
    if (!text.isEmpty() && isVisible()) showSnackBar(window(), text);
}

// ---- Reading

QCoro::Task<> EmailScreen::openMessage(MailMessage message) {
    QPointer<EmailScreen> self(this);
    const QString key = mail_text::uzenetKulcs(message);
    setOpenMessage(message);
    QPointer<MailService> service = svcOf(message);
    if (!service) co_return;
    MailMessage full;
    try {
        full = co_await service->loadContents(message);
    } catch (const std::exception &) {
    }
    // Another message may have been chosen meanwhile: only the latest choice is shown.
    if (!self || !s_.openMessage || mail_text::uzenetKulcs(*s_.openMessage) != key) co_return;
    if (!full.content) {
        showNotice(t("Nem sikerült betölteni a levelet."));
        co_return;
    }
    // A reply takes its References from the whole message.
    s_.openMessage = full;
    rebuild();
}

// ---- Writing and the address book

ComposeDialog *EmailScreen::openComposer(std::optional<MailMessage> replyTo) {
    if (!s_.account) return nullptr;
    MailService *service = replyTo ? svcOf(*replyTo) : s_.service;
    if (!service) return nullptr;
    // The book of whoever is signed in now (nothing happens when it is loaded already).
    launchBound(this, QStringLiteral("address book"), [] { return AddressBook::instance().betolt(); });
    auto *dialog = new ComposeDialog(service, std::move(replyTo), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

QCoro::Task<> EmailScreen::redirectMessage(MailMessage message) {
    QPointer<EmailScreen> self(this);
    if (!s_.account) co_return;
    auto *ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(t("Átirányítás…"));
    ask->setLabelText(t("Címzettek (vesszővel elválasztva):"));
    ask->setOkButtonText(t("Küldés"));
    ask->setCancelButtonText(t("Mégse"));
    QPointer<QInputDialog> d(ask);
    ask->open();
    const int code = co_await DialogFinished(ask);
    if (!self || !d || code != QDialog::Accepted || d->textValue().trimmed().isEmpty()) co_return;
    const QString recipients = d->textValue();
    QPointer<MailService> service = svcOf(message);
    if (!service) co_return;
    try {
        co_await service->redirect(std::move(message), recipients);
        if (self) showNotice(t("Átirányítva."));
    } catch (const std::exception &e) {
        if (self) showNotice(t("Átirányítás sikertelen: ") + QString::fromUtf8(e.what()));
    }
}

void EmailScreen::addSenderToBook(const MailMessage &m) {
    QList<mail::MailAddress> from = m.envelope.from;
    if (from.isEmpty()) from = mail::parseAddressList(m.header(QStringLiteral("from")).toUtf8());
    const QString address = from.isEmpty() ? QString() : from.first().address.trimmed();
    if (address.isEmpty()) {
        showNotice(t("Nincs feladó-cím."));
        return;
    }
    const bool added = AddressBook::instance().hozzaad(address, from.first().name.trimmed());
    showNotice((added ? t("Címjegyzékbe véve") : t("Már a címjegyzékben van")) + QStringLiteral(": ") + address);
}

AddressBookDialog *EmailScreen::openAddressBook() {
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
    QPointer<QDialog> guard(dialog);
    QPointer<EmailScreen> self(this);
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
    const QString key = address.toLower();
    ++viewSeq_;
    if (QPointer<MailService> service = s_.services.take(key)) {
        if (s_.service == service.data()) s_.service = nullptr;
        co_await service->disconnect();
        if (service) service->deleteLater();
    }
    if (!self) co_return;
    const std::optional<EmailAccount> next = co_await s_.store->remove(address);
    if (!self) co_return;
    // Into a local first: the screen may be gone when the read ends.
    const QList<EmailAccount> stored = co_await s_.store->loadAll();
    if (!self) co_return;
    s_.accounts = stored;
    s_.accountBoxes.remove(key);
    const bool wasCurrent = s_.account && s_.account->email.toLower() == key;
    if (!wasCurrent) {
        rebuild();
        co_return;
    }
    s_.account.reset();
    s_.box.reset();
    s_.boxes.clear();
    s_.openMessage.reset();
    s_.selection.clear();
    setMessages({});
    const std::optional<EmailAccount> following = next ? next : (s_.accounts.isEmpty() ? std::nullopt : std::optional(s_.accounts.first()));
    rebuild();
    if (following) co_await connectAndLoad(*following);
}

// ---- Messages

QList<MailMessage> EmailScreen::chosenMessages(const std::optional<MailMessage> &on) const {
    const QList<MailMessage> &listed = s_.searchResults && !s_.query.trimmed().isEmpty() ? *s_.searchResults : s_.messages;
    const bool inSelection = on && s_.selection.contains(mail_text::uzenetKulcs(*on));
    if (!s_.selection.isEmpty() && (!on || inSelection)) {
        QList<MailMessage> out;
        for (const MailMessage &m : listed)
            if (s_.selection.contains(mail_text::uzenetKulcs(m))) out << m;
        if (!out.isEmpty()) return out;
    }
    if (on) return {*on};
    if (s_.openMessage) return {*s_.openMessage};
    return {};
}

void EmailScreen::replaceMessage(const MailMessage &changed) {
    const QString key = mail_text::uzenetKulcs(changed);
    auto swap = [&](QList<MailMessage> list) {
        for (MailMessage &m : list)
            if (mail_text::uzenetKulcs(m) == key) {
                // What the list knew of the message (its contents) stays with the new flags.
                const auto content = m.content;
                m = changed;
                if (!m.content) m.content = content;
            }
        return list;
    };
    setMessages(swap(s_.messages));
    if (s_.searchResults) s_.searchResults = swap(*s_.searchResults);
    if (s_.openMessage && mail_text::uzenetKulcs(*s_.openMessage) == key) {
        const auto content = s_.openMessage->content;
        s_.openMessage = changed;
        if (!s_.openMessage->content) s_.openMessage->content = content;
    }
}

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

QCoro::Task<> EmailScreen::act(QString action, std::optional<int> color, QByteArray target, std::optional<MailMessage> on) {
    QPointer<EmailScreen> self(this);
    if (!s_.account) co_return;
    const EmailAccount account = *s_.account;
    const bool all = action == QLatin1String("allread");
    const QList<MailMessage> chosen = all ? s_.messages : chosenMessages(on);
    if (chosen.isEmpty()) co_return;
    bool failed = false;
    bool anyLeft = false;  // a message left this folder
    if (all) {
        QPointer<MailService> service = s_.service;
        const bool anyUnread = std::any_of(chosen.begin(), chosen.end(), [](const MailMessage &m) { return !m.hasFlag(QStringLiteral("\\Seen")); });
        if (!service) co_return;
        const std::optional<QList<MailMessage>> done = co_await service->markAllSeen(chosen);
        if (!self) co_return;
        if (done)
            for (const MailMessage &m : *done) replaceMessage(m);
        failed = anyUnread && !done;
    }
    std::optional<mail::MailMailbox> to;
    for (const mail::MailMailbox &b : std::as_const(s_.boxes))
        if (!target.isEmpty() && b.path == target) to = b;
    for (const MailMessage &m : chosen) {
        if (failed || all) break;
        QPointer<MailService> service = svcOf(m);
        if (!service) {
            failed = true;
            break;
        }
        if (action == QLatin1String("read") || action == QLatin1String("unread")) {
            const MailMessage changed = co_await service->markSeen(m, action == QLatin1String("read"));
            if (!self) co_return;
            failed = changed.hasFlag(QStringLiteral("\\Seen")) != (action == QLatin1String("read"));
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
            failed = !changed;
        } else if (action == QLatin1String("important") || action == QLatin1String("unimportant")) {
            const std::optional<MailMessage> changed = co_await service->setKeyword(m, action == QLatin1String("important"));
            if (!self) co_return;
            if (changed) replaceMessage(*changed);
            failed = !changed;
        } else {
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
                anyLeft = true;
            }
            failed = !ok;
        }
    }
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
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    const QList<MailMessage> chosen = chosenMessages(on);
    const MailMessage first = chosen.isEmpty() ? MailMessage() : chosen.first();
    QPointer<EmailScreen> self(this);
    auto add = [self, on](QMenu *into, const QString &text, const QString &action, std::optional<int> color = {}) {
        QAction *a = into->addAction(text);
        a->setData(action);
        QObject::connect(a, &QAction::triggered, into, [self, action, color, on] {
            if (self)
                launchBound(self.data(), QStringLiteral("mail action"), [self, action, color, on] { return self->act(action, color, {}, on); });
        });
        return a;
    };
    auto toggle = [&](bool onNow, const char *off, const char *onKey) {
        const QString action = QString::fromLatin1(onNow ? off : onKey);
        add(menu, labelOf(action), action);
    };
    toggle(first.hasFlag(QStringLiteral("\\Seen")), "unread", "read");
    toggle(first.hasFlag(QStringLiteral("\\Flagged")), "unflag", "flag");
    QMenu *colors = menu->addMenu(labelOf(QStringLiteral("color")));
    colors->setObjectName(QStringLiteral("flagColorMenu"));
    for (int c = 0; c < 7; ++c) {
        QPixmap swatch(14, 14);
        swatch.fill(QColor::fromRgba(kFlags[c].rgb));
        QAction *a = add(colors, t(kFlags[c].name), QStringLiteral("color"), c);
        a->setIcon(QIcon(swatch));
    }
    colors->addSeparator();
    add(colors, t("Nincs szín"), QStringLiteral("color"));
    toggle(first.hasFlag(MailService::importantKeyword()), "unimportant", "important");
    menu->addSeparator();
    QMenu *moveMenu = buildFolderMenu(menu, on, false);
    moveMenu->setTitle(labelOf(QStringLiteral("move")) + QStringLiteral("…"));
    menu->addMenu(moveMenu);
    QMenu *copyMenu = buildFolderMenu(menu, on, true);
    copyMenu->setTitle(labelOf(QStringLiteral("copy")) + QStringLiteral("…"));
    menu->addMenu(copyMenu);
    add(menu, labelOf(QStringLiteral("archive")), QStringLiteral("archive"));
    add(menu, labelOf(QStringLiteral("junk")), QStringLiteral("junk"));
    add(menu, labelOf(QStringLiteral("delete")), QStringLiteral("delete"));
    menu->addSeparator();
    add(menu, labelOf(QStringLiteral("allread")), QStringLiteral("allread"));
    return menu;
}

QMenu *EmailScreen::buildFolderMenu(QWidget *parent, std::optional<MailMessage> on, bool copy) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(copy ? QStringLiteral("copyMenu") : QStringLiteral("moveMenu"));
    const QString action = copy ? QStringLiteral("copy") : QStringLiteral("move");
    QPointer<EmailScreen> self(this);
    for (const mail::MailMailbox &b : mail_text::lathatoBoxok(s_.boxes)) {
        if (s_.box && b.path == s_.box->path) continue;
        QAction *a = menu->addAction(mail_text::boxNev(b));
        const QByteArray target = b.path;
        a->setData(QString::fromLatin1(target));
        QObject::connect(a, &QAction::triggered, menu, [self, action, target, on] {
            if (self)
                launchBound(self.data(), QStringLiteral("mail action"), [self, action, target, on] { return self->act(action, {}, target, on); });
        });
    }
    return menu;
}

void EmailScreen::showMessageMenu(const MailMessage &message, QPoint at, bool moveOnly) {
    QMenu *menu = moveOnly ? buildFolderMenu(this, message, false) : buildMessageMenu(this, message);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
}

// ---- Folders

QCoro::Task<> EmailScreen::relistFolders(EmailAccount account) {
    QPointer<EmailScreen> self(this);
    QPointer<MailService> service = co_await serviceFor(account);
    if (!self || !service) co_return;
    const QList<mail::MailMailbox> boxes = co_await service->mailboxes();
    if (!self) co_return;
    const QString key = account.email.toLower();
    s_.accountBoxes.insert(key, boxes);
    if (s_.account && s_.account->email.toLower() == key) {
        s_.boxes = boxes;
        // The open folder's object follows the new list (its counts), by path.
        if (s_.box)
            for (const mail::MailMailbox &b : boxes)
                if (b.path == s_.box->path) s_.box = b;
    }
    rebuild();
}

QCoro::Task<bool> EmailScreen::megerosit(QString title, QString text, QString igen) {
    QPointer<EmailScreen> self(this);
    QVBoxLayout *content = nullptr;
    QPushButton *cancel = nullptr, *accept = nullptr;
    QDialog *dialog = smallDialog(this, QStringLiteral("megerositDialog"), title, &content, &cancel, &accept,
                                  igen.isEmpty() ? QStringLiteral("Igen") : igen);
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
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
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    QPointer<QLineEdit> text(field);
    openCentred(dialog, this);
    field->setFocus();
    const int code = co_await DialogFinished(dialog);
    if (!self || code != QDialog::Accepted || !text) co_return std::nullopt;
    co_return text->text();
}

QCoro::Task<> EmailScreen::mappaMuvelet(QString command, EmailAccount account, std::optional<mail::MailMailbox> folder) {
    QPointer<EmailScreen> self(this);
    static const QStringList needsFolder{QStringLiteral("expunge"), QStringLiteral("emptyjunk"), QStringLiteral("emptytrash"),
                                         QStringLiteral("rename"), QStringLiteral("delete")};
    if (!folderCommands().contains(command) || (needsFolder.contains(command) && !folder)) co_return;
    const QString failedText = pair("A művelet nem sikerült.", "The operation failed.");
    if (command == QLatin1String("newmail")) {
        const QList<EmailAccount> accounts = s_.accounts;
        const int count = s_.fetchCount;
        for (const EmailAccount &a : accounts) {
            try {
                QPointer<MailService> service = co_await serviceFor(a);
                if (!self) co_return;
                if (service) co_await service->fetchInbox(count, 1);
                if (!self) co_return;
            } catch (const std::exception &) {
                if (!self) co_return;
            }
        }
        co_await refresh();
        if (self) showNotice(pair("Új levelek letöltve", "New mail fetched"));
        co_return;
    }
    if (command == QLatin1String("sync")) {
        co_await refresh();
        co_return;
    }
    QPointer<MailService> service = co_await serviceFor(account);
    if (!self || !service) co_return;
    if (command == QLatin1String("allread")) {
        const std::optional<QList<MailMessage>> done = co_await service->markAllSeen(s_.messages);
        if (!self) co_return;
        if (done)
            for (const MailMessage &m : *done) replaceMessage(m);
        rebuild();
        showNotice(done ? pair("A mappa összes levele olvasott", "All messages in the mailbox are read")
                        : pair("Nem volt olvasatlan levél.", "There were no unread messages."));
        co_return;
    }
    if (command == QLatin1String("expunge") || command == QLatin1String("emptyjunk") || command == QLatin1String("emptytrash")) {
        const bool empty = command != QLatin1String("expunge");
        if (empty) {
            const QString title = command == QLatin1String("emptyjunk") ? pair("Levélszemét ürítése", "Erase junk mail")
                                                                         : pair("Kuka ürítése", "Erase trash");
            const QString text = pair("A mappa ÖSSZES levele véglegesen törlődik. Biztos?",
                                      "ALL messages in this mailbox will be erased. Are you sure?");
            const bool sure = co_await megerosit(title, text);
            if (!self || !sure || !service) co_return;
        }
        const mail::MailMailbox box = *folder;
        bool ok = false;
        if (empty) ok = co_await service->emptyMailbox(box);
        else ok = co_await service->expunge(box);
        if (!self) co_return;
        const QString done = empty ? pair("A mappa kiürítve", "Mailbox emptied") : pair("Törölt elemek véglegesen törölve", "Deleted messages erased");
        showNotice(ok ? done : failedText);
        co_await refresh();
        co_return;
    }
    if (command == QLatin1String("new")) {
        const QString title = pair("Új mappa", "New folder");
        const QString label = pair("A mappa neve", "Mailbox name");
        const std::optional<QString> name = co_await szovegKer(title, label);
        if (!self || !name || name->trimmed().isEmpty() || !service) co_return;
        const QString trimmed = name->trimmed();
        const std::optional<mail::MailMailbox> made = co_await service->createMailbox(trimmed);
        if (!self) co_return;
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
            std::optional<mail::MailMailbox> inbox;
            for (const mail::MailMailbox &b : std::as_const(s_.boxes))
                if (isInboxBox(b)) inbox = b;
            if (inbox) co_await openBox(*inbox);
        }
    }
}

// ---- Search

void EmailScreen::keresGepeles(QString text) {
    s_.query = std::move(text);
    s_.searchResults.reset();
    s_.searching = false;
    ++s_.searchSeq;
    rebuild();
}

QCoro::Task<> EmailScreen::szerverKereses(QString text) {
    QPointer<EmailScreen> self(this);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return;
    const int seq = ++s_.searchSeq;
    s_.query = text;
    s_.searching = true;
    rebuild();
    QList<MailMessage> found;
    bool failed = false;
    try {
        if (!s_.unified) {
            QPointer<MailService> service = s_.service;
            if (!service) throw mail::MailError("the mail connection was closed");
            const std::optional<mail::MailMailbox> box = s_.box;
            found = co_await service->keres(trimmed, s_.fetchCount, box);
        } else {
            // Every account's inbox, one after another; an account that fails adds nothing.
            const QList<EmailAccount> accounts = s_.accounts;
            for (const EmailAccount &a : accounts) {
                try {
                    QPointer<MailService> service = co_await serviceFor(a);
                    if (!self) co_return;
                    if (!service) continue;
                    const QList<MailMessage> hits = co_await service->keres(trimmed, s_.fetchCount);
                    if (!self) co_return;
                    for (const MailMessage &m : hits) s_.owner.insert(mail_text::uzenetKulcs(m), service);
                    found << hits;
                } catch (const std::exception &) {
                    if (!self) co_return;
                }
            }
        }
        MailService::sortByDate(found);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self || seq != s_.searchSeq) co_return;
    elonezetetRakot(found);
    s_.searching = false;
    if (!failed) s_.searchResults = found;
    rebuild();
    if (failed) showNotice(pair("A szerver-oldali keresés nem sikerült.", "The server-side search failed."));
}
