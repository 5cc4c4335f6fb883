// The Email tab's message and mailbox actions: the menus, and what each entry does on the server.
#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTextBrowser>

#include "l10n/i18n_runtime.h"
#include "screens/mail/mail_core_screen.h"
#include "screens/pool/pool_action_dialogs.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_service.h"

namespace {

// The literals are UTF-8 bytes in the source, so they go through fromUtf8 to keep accents such as
// "ö" whole. The Hungarian text itself is what is passed to tr.
QString t(const char *hu) { return kestrova::tr(QString::fromUtf8(hu)); }

// The operation's name in the failure notice and in the menu.
QString labelOf(const QString &action) {
    // Built once, at the first call. The keys are the action strings that act and actOnBox compare
    // against, with one exception: "deletebox" is a label key alone, since "delete" already names
    // the deletion of messages. A new action needs its entry here to get a name in menus and
    // notices.
    static const QHash<QString, const char *> labels{
        {QStringLiteral("read"), "Olvasottnak jelölés"},      {QStringLiteral("unread"), "Olvasatlannak jelölés"},
        {QStringLiteral("flag"), "Megjelölés"},                {QStringLiteral("unflag"), "Jelölés levétele"},
        {QStringLiteral("color"), "Zászló színe"},             {QStringLiteral("important"), "Fontosnak jelölés"},
        {QStringLiteral("unimportant"), "Nem fontos"},         {QStringLiteral("move"), "Áthelyezés ide"},
        {QStringLiteral("copy"), "Másolás ide"},               {QStringLiteral("archive"), "Archiválás"},
        {QStringLiteral("junk"), "Levélszemétbe"},             {QStringLiteral("delete"), "Törlés"},
        {QStringLiteral("allread"), "Mind olvasott"},          {QStringLiteral("new"), "Új mappa"},
        {QStringLiteral("rename"), "Átnevezés"},               {QStringLiteral("empty"), "Mappa kiürítése"},
        {QStringLiteral("expunge"), "Töröltek végleges eltávolítása"}, {QStringLiteral("deletebox"), "Mappa törlése"},
    };
    // An action without an entry is shown as "Művelet", so the lookup never yields a null pointer.
    return t(labels.value(action, "Művelet"));
}

}  // namespace

// The index is brought into 0..7 before the lookup, so a bad number cannot read past the table: -1
// gives the first colour, 9 gives the last.
QColor MailCoreScreen::flagColor(int color) {
    static const QColor colors[8] = {QColor(0xE5, 0x48, 0x4D), QColor(0xF7, 0x6B, 0x15), QColor(0xE8, 0xB5, 0x00),
                                     QColor(0x30, 0xA4, 0x6C), QColor(0x00, 0x90, 0xFF), QColor(0x8E, 0x4E, 0xC6),
                                     QColor(0x8B, 0x8D, 0x98), QColor(0x12, 0xA5, 0x94)};
    return colors[std::clamp(color, 0, 7)];
}

// Runs parallel to the table in flagColor: index 2 is 0xE8B500 there and "Sárga" here. The two
// tables must be reordered or extended together, along with both clamps and the loop over 8
// colours in buildMessageMenu.
QString MailCoreScreen::flagColorName(int color) {
    static const char *names[8] = {"Piros", "Narancs", "Sárga", "Zöld", "Kék", "Lila", "Szürke", "Türkiz"};
    return t(names[std::clamp(color, 0, 7)]);
}

// isVisible is true just when the label's parents are visible too, so a notice set while the
// screen is hidden reads as empty here.
QString MailCoreScreen::noticeText() const { return listStatus_->isVisible() ? listStatus_->text() : QString(); }

// An empty text hides the label, so clearing the notice and setting it go through the same call.
void MailCoreScreen::showNotice(const QString &text) {
    listStatus_->setText(text);
    listStatus_->setVisible(!text.isEmpty());
}

// Row i of the list widget stands for rows_[i]; the two must be kept in the same order. Both
// lengths bound the loop, so a widget with more or fewer rows than rows_ is not read past its end.
QList<MailMessage> MailCoreScreen::selectedMessages() const {
    QList<MailMessage> out;
    for (int i = 0; i < messageList_->count() && i < rows_.size(); ++i)
        if (messageList_->item(i)->isSelected()) out << rows_[i];
    // currentRow is -1 when nothing is current, hence the lower bound. With no selection and no
    // current row the result is empty, and callers have to expect that.
    if (out.isEmpty() && messageList_->currentRow() >= 0 && messageList_->currentRow() < rows_.size())
        out << rows_[messageList_->currentRow()];
    return out;
}

// The same message can stand in the mailbox's list and among the search hits, so both are updated
// by key. rows_ is left as it was; act calls showMessages once its changes are done.
void MailCoreScreen::replaceMessage(const MailMessage &changed) {
    for (QList<MailMessage> *list : {&messages_, &found_})
        for (MailMessage &m : *list)
            if (m.key() == changed.key()) m = changed;
}

// Removes the message from the mailbox's list and from the search hits, so it does not come back
// when the search is left. A key found in neither changes nothing.
void MailCoreScreen::dropMessage(const QString &key) {
    for (QList<MailMessage> *list : {&messages_, &found_})
        list->erase(std::remove_if(list->begin(), list->end(), [&](const MailMessage &m) { return m.key() == key; }), list->end());
}

// The parameters are taken by value because the coroutine goes on after its caller's arguments are
// gone. The steps are: select the mailbox, run the action on each chosen message until one fails,
// redraw the list, refresh the folder counts if needed, and show the failure last.
QCoro::Task<> MailCoreScreen::act(QString action, std::optional<int> color, QByteArray target) {
    // The screen can be destroyed while a server call is pending. The pointer then turns null, so
    // it is checked after each co_await before a member is touched.
    QPointer<MailCoreScreen> self(this);
    const auto box = boxOf(box_);
    if (!box || active_.isEmpty()) co_return;
    QPointer<MailService> service = serviceFor(active_);
    // "allread" takes messages_, not the selection or the search hits. The list is a copy, so
    // replaceMessage and dropMessage can change the originals while the loop runs over it.
    const QList<MailMessage> chosen = action == QLatin1String("allread") ? messages_ : selectedMessages();
    if (chosen.isEmpty()) co_return;
    // A refused selection skips both the "allread" step and the loop below, and ends in the
    // failure notice.
    bool failed = !co_await service->selectBox(*box);
    if (!self || !service) co_return;
    if (!failed && action == QLatin1String("allread")) {
        // Worked out before the call, because getting no result counts as a failure just when
        // there was something to mark. A list already read throughout gives no notice.
        const bool anyUnread = std::any_of(chosen.begin(), chosen.end(), [](const MailMessage &m) { return !m.hasFlag(QStringLiteral("\\Seen")); });
        const auto done = co_await service->markAllSeen(chosen);
        if (!self) co_return;
        if (done) for (const MailMessage &m : *done) replaceMessage(m);
        failed = anyUnread && !done;
    }
    // A target that is not among the known mailboxes becomes none, and "move" or "copy" then ends
    // as a failure without asking the server.
    const std::optional<mail::MailMailbox> to = target.isEmpty() ? std::nullopt : boxOf(target);
    bool anyLeft = false;  // a message left this mailbox
    for (const MailMessage &m : chosen) {
        // The first failure ends the run, and what was done before it stays done. If the third of
        // five moves is refused, the first two have left the list, the last three remain, and the
        // notice is shown.
        if (failed || action == QLatin1String("allread")) break;
        if (action == QLatin1String("read") || action == QLatin1String("unread")) {
            // The service hands back the changed message itself, not an optional, so this branch
            // has no false answer to report.
            const MailMessage changed = co_await service->markSeen(m, action == QLatin1String("read"));
            if (!self || !service) co_return;
            replaceMessage(changed);
        } else if (action == QLatin1String("flag") || action == QLatin1String("unflag")) {
            const MailMessage changed = co_await service->setFlagged(m, action == QLatin1String("flag"));
            if (!self || !service) co_return;
            replaceMessage(changed);
        } else if (action == QLatin1String("color")) {
            // An absent colour is passed on as it is and stands for clearing the colour.
            const auto changed = co_await service->setFlagColor(m, color);
            if (!self || !service) co_return;
            if (changed) replaceMessage(*changed);
            failed = !changed;
        } else if (action == QLatin1String("important") || action == QLatin1String("unimportant")) {
            const auto changed = co_await service->setKeyword(m, action == QLatin1String("important"));
            if (!self || !service) co_return;
            if (changed) replaceMessage(*changed);
            failed = !changed;
        } else if (action == QLatin1String("delete")) {
            co_await service->deleteMessage(m);
            if (!self || !service) co_return;
            dropMessage(m.key());
            anyLeft = true;
        } else {
            // Stays false for an unknown action or a missing target, so those are reported as
            // failures too.
            bool ok = false;
            if (action == QLatin1String("move") && to) ok = co_await service->moveTo(m, *to);
            else if (action == QLatin1String("copy") && to) ok = co_await service->copyTo(m, *to);
            else if (action == QLatin1String("archive")) ok = co_await service->archive(m);
            else if (action == QLatin1String("junk")) ok = co_await service->moveToJunk(m);
            if (!self || !service) co_return;
            // A copied message also stays where it was, so its row is kept.
            if (ok && action != QLatin1String("copy")) {
                dropMessage(m.key());
                anyLeft = true;
            }
            failed = !ok;
        }
    }
    // Runs after a failure as well, since messages earlier in the run may have changed already.
    showMessages();
    // The reader does not go on showing a message that left the list.
    if (anyLeft) {
        clearBody();
        readerHead_->clear();
        reader_->clear();
    }
    // The folders' counts follow what was moved, copied or deleted.
    if (anyLeft || action == QLatin1String("copy")) {
        // The failure notice is set after this wait, so it appears once the folder request has
        // finished.
        co_await refreshBoxes();
        if (!self) co_return;
    }
    // A false answer is shown, so that a failed move is not taken for done.
    if (failed) showNotice(t("Nem sikerült: ") + labelOf(action));
}

// The first chosen message decides which half of each pair is offered, and the action then applies
// to the whole selection. With a read message first and an unread one second, the entry is
// "unread" and both are marked unread.
QMenu *MailCoreScreen::buildMessageMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("messageMenu"));
    const QList<MailMessage> chosen = selectedMessages();
    // With nothing chosen a default message stands in, so the menu can still be built.
    const MailMessage first = chosen.isEmpty() ? MailMessage() : chosen.first();
    // The action, colour and target are captured by value, because the entry is triggered long
    // after this call has returned. The messages are not captured: act reads the selection again
    // when the entry is chosen.
    auto add = [this, menu](QMenu *into, const QString &text, const QString &action, std::optional<int> color = {},
                            const QByteArray &target = {}) {
        QAction *a = into->addAction(text);
        connect(a, &QAction::triggered, this, [this, action, color, target] {
            launchBound(this, QStringLiteral("mail action"), [this, action, color, target] { return act(action, color, target); });
        });
        Q_UNUSED(menu);
        return a;
    };
    const bool seen = first.hasFlag(QStringLiteral("\\Seen"));
    add(menu, labelOf(seen ? QStringLiteral("unread") : QStringLiteral("read")), seen ? QStringLiteral("unread") : QStringLiteral("read"));
    const bool flagged = first.hasFlag(QStringLiteral("\\Flagged"));
    add(menu, labelOf(flagged ? QStringLiteral("unflag") : QStringLiteral("flag")), flagged ? QStringLiteral("unflag") : QStringLiteral("flag"));
    QMenu *colors = menu->addMenu(labelOf(QStringLiteral("color")));
    colors->setObjectName(QStringLiteral("flagColorMenu"));
    for (int c = 0; c < 8; ++c) {
        QPixmap swatch(14, 14);
        swatch.fill(flagColor(c));
        // Text and number come from the same index, so the first entry reads "Piros  (0)". The
        // number is also the colour that act receives.
        QAction *a = add(colors, QStringLiteral("%1  (%2)").arg(flagColorName(c)).arg(c), QStringLiteral("color"), c);
        a->setIcon(QIcon(swatch));
    }
    colors->addSeparator();
    // No colour is given here, which act passes to setFlagColor as the request to clear it.
    add(colors, t("Nincs szín"), QStringLiteral("color"));
    const bool important = first.hasFlag(MailService::importantKeyword());
    add(menu, labelOf(important ? QStringLiteral("unimportant") : QStringLiteral("important")),
        important ? QStringLiteral("unimportant") : QStringLiteral("important"));
    menu->addSeparator();
    QMenu *moveMenu = menu->addMenu(labelOf(QStringLiteral("move")) + QStringLiteral("…"));
    QMenu *copyMenu = menu->addMenu(labelOf(QStringLiteral("copy")) + QStringLiteral("…"));
    for (const mail::MailMailbox &b : boxes_) {
        // The open mailbox is no useful target for its own messages, and a mailbox marked
        // \Noselect cannot hold any.
        if (b.path == box_ || b.hasFlag(QStringLiteral("\\Noselect"))) continue;
        add(moveMenu, b.name, QStringLiteral("move"), std::nullopt, b.path);
        add(copyMenu, b.name, QStringLiteral("copy"), std::nullopt, b.path);
    }
    add(menu, labelOf(QStringLiteral("archive")), QStringLiteral("archive"));
    add(menu, labelOf(QStringLiteral("junk")), QStringLiteral("junk"));
    add(menu, labelOf(QStringLiteral("delete")), QStringLiteral("delete"));
    menu->addSeparator();
    add(menu, labelOf(QStringLiteral("allread")), QStringLiteral("allread"));
    return menu;
}

// A click on an unselected row makes that row the whole selection, while a click inside a
// selection of several keeps it, so the menu can act on all of them.
void MailCoreScreen::showMessageMenu(const QPoint &at) {
    if (QListWidgetItem *item = messageList_->itemAt(at); item && !item->isSelected()) {
        messageList_->clearSelection();
        item->setSelected(true);
        messageList_->setCurrentItem(item);
    }
    if (selectedMessages().isEmpty()) return;
    QMenu *menu = buildMessageMenu(this);
    // popup returns at once, so the menu must outlive this function and delete itself on closing.
    // Without this each opening would leave another menu behind as a child of the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(messageList_->viewport()->mapToGlobal(at));
}

QCoro::Task<> MailCoreScreen::refreshBoxes() {
    QPointer<MailCoreScreen> self(this);
    if (active_.isEmpty()) co_return;
    QPointer<MailService> service = serviceFor(active_);
    QList<mail::MailMailbox> boxes;
    // If the listing throws, the old mailboxes and counts stay on show. The error goes no further,
    // so callers such as act carry on to their own notice.
    try {
        boxes = co_await service->mailboxes();
    } catch (const std::exception &) {
        co_return;
    }
    if (!self) co_return;
    boxes_ = boxes;
    showMailboxes();
}

// Carries the operation out without asking; the questions belong to askBox. Whatever the outcome,
// the mailbox list is fetched again, and the status line then shows either the active address or
// the failed operation.
QCoro::Task<> MailCoreScreen::actOnBox(QString action, QByteArray path, QString name) {
    QPointer<MailCoreScreen> self(this);
    if (active_.isEmpty()) co_return;
    QPointer<MailService> service = serviceFor(active_);
    // A copy, taken before the work. refreshBoxes replaces boxes_, and a deleted mailbox is no
    // longer found there, yet its path is still compared below.
    const std::optional<mail::MailMailbox> box = boxOf(path);
    bool ok = false;
    if (action == QLatin1String("new")) {
        // Creation uses the name alone, so it works with an empty path. The other operations need
        // a known mailbox, and the next branch keeps them from dereferencing an empty one.
        const std::optional<mail::MailMailbox> made = co_await service->createMailbox(name);
        ok = made.has_value();
    } else if (!box) {
        ok = false;
    }
    else if (action == QLatin1String("rename")) ok = co_await service->renameMailbox(*box, name);
    else if (action == QLatin1String("empty")) ok = co_await service->emptyMailbox(*box);
    else if (action == QLatin1String("expunge")) ok = co_await service->expunge(*box);
    else if (action == QLatin1String("delete")) ok = co_await service->deleteMailbox(*box);
    if (!self) co_return;
    co_await refreshBoxes();
    if (!self) co_return;
    // Both operations can remove messages from the open list, so it is loaded again. This does not
    // depend on ok, as a failed run may have removed some of them.
    if (box && box->path == box_ && (action == QLatin1String("empty") || action == QLatin1String("expunge"))) {
        // The path is copied into the lambda, so the launched work does not depend on box_ keeping
        // its value.
        const QByteArray open = box_;
        launchBound(this, QStringLiteral("open mailbox"), [this, open] { return openBox(open); });
    } else if (ok && box && box->path == box_ && action == QLatin1String("delete")) {
        // The open mailbox is gone: the inbox takes its place.
        clearBody();
        readerHead_->clear();
        reader_->clear();
        // INBOX is the name IMAP reserves for the user's main mailbox, so it can be opened without
        // looking it up in boxes_.
        const QByteArray inbox("INBOX");
        launchBound(this, QStringLiteral("open mailbox"), [this, inbox] { return openBox(inbox); });
    }
    // Without this swap a failed folder deletion would be reported with the label for messages,
    // "Törlés", instead of "Mappa törlése".
    const QString label = labelOf(action == QLatin1String("delete") ? QStringLiteral("deletebox") : action);
    status_->setText(ok ? active_ : t("Nem sikerült: ") + label);
}

// Asks what the operation needs before actOnBox runs it: a name for "new" and "rename", a
// confirmation for "empty" and "delete". "expunge" passes through with no question.
QCoro::Task<> MailCoreScreen::askBox(QString action, QByteArray path) {
    QPointer<MailCoreScreen> self(this);
    const std::optional<mail::MailMailbox> box = boxOf(path);
    QString name;
    if (action == QLatin1String("new") || action == QLatin1String("rename")) {
        const QString dialogName = QStringLiteral("mailboxNameDialog");
        const QString title = labelOf(action);
        // A rename starts from the mailbox's present name; a new mailbox starts from an empty
        // field.
        const QString current = action == QLatin1String("rename") && box ? box->name : QString();
        const QString accept = action == QLatin1String("new") ? t("Létrehozás") : t("Átnevezés");
        QCoro::Task<std::optional<QString>> asking = pool_dialogs::askText(this, dialogName, title, current, accept);
        const std::optional<QString> answer = co_await std::move(asking);
        // No answer ends the operation here, before anything is sent to the server.
        if (!self || !answer) co_return;
        name = *answer;
    } else if (action == QLatin1String("empty") || action == QLatin1String("delete")) {
        const QString title = labelOf(action == QLatin1String("delete") ? QStringLiteral("deletebox") : action);
        const QString content = box ? box->name : QString();
        QCoro::Task<bool> asking = pool_dialogs::confirmDelete(this, title, content);
        const bool sure = co_await std::move(asking);
        if (!self || !sure) co_return;
    }
    co_await actOnBox(action, path, name);
}

// Needs an active account and a loaded mailbox list; otherwise no menu opens.
void MailCoreScreen::showBoxMenu(const QPoint &at) {
    if (active_.isEmpty() || boxes_.isEmpty()) return;
    QListWidgetItem *item = boxList_->itemAt(at);
    // The path is stored in the item's user role. A click below the last item gives an empty path,
    // and the menu then offers just "new".
    const QByteArray path = item ? item->data(Qt::UserRole).toByteArray() : QByteArray();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mailboxMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The path is captured by value, so the entry acts on the mailbox that was clicked even if the
    // list is rebuilt while the menu is open.
    auto add = [this, menu, path](const QString &action, const QString &text) {
        QAction *a = menu->addAction(text);
        connect(a, &QAction::triggered, this, [this, action, path] {
            launchBound(this, QStringLiteral("mailbox action"), [this, action, path] { return askBox(action, path); });
        });
    };
    add(QStringLiteral("new"), labelOf(QStringLiteral("new")) + QStringLiteral("…"));
    if (!path.isEmpty()) {
        add(QStringLiteral("rename"), labelOf(QStringLiteral("rename")) + QStringLiteral("…"));
        add(QStringLiteral("empty"), labelOf(QStringLiteral("empty")));
        add(QStringLiteral("expunge"), labelOf(QStringLiteral("expunge")));
        add(QStringLiteral("delete"), labelOf(QStringLiteral("deletebox")));
    }
    // itemAt and mapToGlobal both work in the viewport's coordinates, so the menu opens at the
    // point that was used to find the item.
    menu->popup(boxList_->viewport()->mapToGlobal(at));
}
