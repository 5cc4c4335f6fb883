// The Email tab over every account: the unified views (all inboxes, all drafts, all sent mail)
// with their refresh and further pages, and what changes the accounts: disconnecting one, and
// what the mail settings leave behind when they close.
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/imap_client.h"
#include "platform/mail/mime.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/email_screen.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/mail/mail_accounts.h"
#include "services/frame/run_reported.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_text.h"
#include "services/mail/mail_unified.h"

namespace {

QString keyOf(const QString &address) { return address.toLower(); }

// The account's folder of a unified view's kind: the first, in the server's order, with
// \Drafts or \Sent.
std::optional<mail::MailMailbox> folderOfKind(const QList<mail::MailMailbox> &boxes, const QString &kind) {
    const QString flag = kind == QLatin1String("drafts") ? QStringLiteral("\\Drafts") : QStringLiteral("\\Sent");
    for (const mail::MailMailbox &b : boxes)
        if (b.hasFlag(flag)) return b;
    return std::nullopt;
}

}  // namespace

QCoro::Task<QList<MailMessage>> EmailScreen::unifiedPage(EmailAccount account, QString kind, int page, bool storeBoxes) {
    QPointer<EmailScreen> self(this);
    const QString key = keyOf(account.email);
    const int count = s_.fetchCount;
    QList<MailMessage> messages;
    try {
        QPointer<MailService> service = co_await serviceFor(account);
        if (!self || !service) co_return {};
        if (kind == QLatin1String("inbox")) {
            messages = co_await service->fetchInbox(count, page);
            if (!self || !service) co_return {};
            if (page == 1) {
                messages = co_await applyMailAutomation(messages, true, service.data());
                if (!self || !service) co_return {};
            }
        } else {
            QList<mail::MailMailbox> boxes = s_.accountBoxes.value(key);
            if (!s_.accountBoxes.contains(key)) {
                boxes = co_await service->mailboxes();
                if (!self || !service) co_return {};
                if (storeBoxes && stillListed(key)) s_.accountBoxes.insert(key, boxes);
            }
            const std::optional<mail::MailMailbox> box = folderOfKind(boxes, kind);
            if (!box) co_return {};
            messages = co_await service->fetchMailbox(*box, count, page);
            if (!self || !service) co_return {};
        }
        // Marked with their account, so that what is done to them reaches its server.
        for (MailMessage &m : messages) {
            m.account = key;
            s_.owner.insert(mail_text::uzenetKulcs(m), service);
        }
    } catch (const std::exception &) {
        co_return {};
    }
    co_return messages;
}

QCoro::Task<> EmailScreen::openUnified(QString kind, bool keep) {
    QPointer<EmailScreen> self(this);
    if (s_.accounts.isEmpty()) co_return;
    const int seq = ++unifiedSeq_;
    if (!keep) ++viewSeq_;  // a view of the user's own: a late start-up load no longer applies
    s_.unified = kind;
    if (!keep) {
        s_.openMessage.reset();
        s_.searchResults.reset();
        s_.searching = false;
        ++s_.searchSeq;
        s_.owner.clear();
    }
    s_.box.reset();
    s_.busy = true;
    s_.error.reset();
    rebuild();
    // Every account at once, each on its own connection; the view waits for the slowest.
    const QList<EmailAccount> accounts = s_.accounts;
    std::vector<QCoro::Task<QList<MailMessage>>> running;
    for (const EmailAccount &a : accounts) running.push_back(unifiedPage(a, kind, 1, true));
    QList<MailMessage> all;
    for (QCoro::Task<QList<MailMessage>> &task : running) all << co_await std::move(task);
    if (!self) co_return;
    mail_unified::rendez(all);
    // A folder, another view or a newer request of this one took its place: dropped.
    if (seq != unifiedSeq_ || s_.unified != kind) co_return;
    elonezetetRakot(all);
    if (keep && s_.page > 1) {
        setMessages(mail_unified::osszefuz(all, s_.messages));
    } else {
        setMessages(all);
        s_.page = 1;
        s_.noMore = false;
    }
    if (keep) followOpenMessage(all);
    s_.busy = false;
    rebuild();
    // The category headers of the inboxes, each account's from its own server.
    if (kind != QLatin1String("inbox") || !s_.tabs) co_return;
    const quint64 id = s_.messagesId;
    for (auto it = s_.services.cbegin(); it != s_.services.cend(); ++it) {
        QList<MailMessage> own;
        for (const MailMessage &m : std::as_const(all))
            if (m.account == it.key()) own << m;
        if (own.isEmpty()) continue;
        runReported([](QPointer<EmailScreen> screen, QPointer<MailService> service, QList<MailMessage> list, quint64 listId) -> QCoro::Task<> {
            if (!service) co_return;
            std::optional<QList<MailMessage>> changed;
            try {
                changed = co_await service->enrichCategoryHeaders(list);
            } catch (const std::exception &) {
                co_return;
            }
            if (!changed || !screen || !screen->s_.unified || screen->s_.messagesId != listId) co_return;
            QHash<QString, MailMessage> byKey;
            for (const MailMessage &m : *changed) byKey.insert(mail_unified::kulcs(m), m);
            // The same list with the headers in: no new load, so its identity stays.
            for (MailMessage &m : screen->s_.messages)
                if (const auto found = byKey.constFind(mail_unified::kulcs(m)); found != byKey.constEnd()) m = *found;
            screen->rebuild();
        }(self, it.value(), own, id), QStringLiteral("mail categories"));
    }
}

QCoro::Task<> EmailScreen::unifiedTovabbiak() {
    QPointer<EmailScreen> self(this);
    s_.loadingMore = true;
    rebuild();
    const QString kind = *s_.unified;
    const int page = s_.page + 1;
    const int view = viewSeq_;
    const QList<EmailAccount> accounts = s_.accounts;
    std::vector<QCoro::Task<QList<MailMessage>>> running;
    for (const EmailAccount &a : accounts) running.push_back(unifiedPage(a, kind, page, false));
    QList<MailMessage> fresh;
    for (QCoro::Task<QList<MailMessage>> &task : running) fresh << co_await std::move(task);
    if (!self) co_return;
    // Only while the view it was fetched for is still shown. The same message received in two
    // accounts stays twice: the two are told apart by their account.
    if (view == viewSeq_ && s_.unified == kind) {
        const QList<MailMessage> added = mail_unified::ujak(s_.messages, fresh);
        elonezetetRakot(added);
        s_.page = page;
        if (added.isEmpty()) s_.noMore = true;
        setMessages(mail_unified::tovabbiLap(s_.messages, added));
    }
    s_.loadingMore = false;
    rebuild();
}

void EmailScreen::followOpenMessage(const QList<MailMessage> &fresh) {
    if (!s_.openMessage) return;
    const QString openKey = mail_unified::kulcs(*s_.openMessage);
    for (const MailMessage &m : fresh)
        if (mail_unified::kulcs(m) == openKey) {
            // The fresh copy, with the contents the reader has loaded already.
            const auto content = s_.openMessage->content;
            s_.openMessage = m;
            if (!s_.openMessage->content) s_.openMessage->content = content;
            return;
        }
}

QCoro::Task<> EmailScreen::runPendingOf(QPointer<MailService> service) {
    if (!service) co_return;
    QList<std::function<QCoro::Task<>()>> due;
    for (auto it = s_.pendingUndo.begin(); it != s_.pendingUndo.end();) {
        if (it->service.data() != service.data()) {
            ++it;
            continue;
        }
        if (it->idozito) {
            it->idozito->stop();
            it->idozito->deleteLater();
        }
        due << it->akcio;
        it = s_.pendingUndo.erase(it);
    }
    for (const auto &akcio : due) {
        try {
            if (akcio) co_await akcio();
        } catch (const std::exception &) {
            // The account goes either way; a failed action was already shown by its own code.
        }
    }
}

QCoro::Task<> EmailScreen::disconnect() {
    QPointer<EmailScreen> self(this);
    if (!s_.account) co_return;
    const QString address = s_.account->email;
    const QString text = address + QStringLiteral(" — ") +
                         kestrova::tr(QString::fromUtf8("a fiók lekerül erről a gépről (a levelek a szerveren maradnak). "
                                                        "A többi bekötött fiók megmarad."));
    const bool sure = co_await megerosit(kestrova::tr(QString::fromUtf8("Fiók leválasztása")), text,
                                         kestrova::tr(QString::fromUtf8("Leválasztás")));
    if (!self || !sure) co_return;
    // What waits in its undo window is carried out while the connection is still there.
    co_await runPendingOf(s_.services.value(keyOf(address)));
    if (!self) co_return;
    co_await removeAccount(address);
}

QCoro::Task<> EmailScreen::emailBeallitasok() {
    QPointer<EmailScreen> self(this);
    QCoro::Task<std::optional<QString>> dialog = showEmailSettings(this, {s_.store, nullptr});
    const std::optional<QString> result = co_await std::move(dialog);
    if (!self) co_return;
    co_await loadEmailPrefs();
    if (!self) co_return;
    if (result == QLatin1String("add")) {
        openAddAccountDialog();
        co_return;
    }
    const QList<EmailAccount> stored = co_await s_.store->loadAll();
    if (!self) co_return;
    s_.accounts = stored;
    if (s_.account) {
        const QString current = keyOf(s_.account->email);
        const bool kept = std::any_of(stored.begin(), stored.end(), [&](const EmailAccount &a) { return keyOf(a.email) == current; });
        if (!kept) {
            // Removed in the dialog: its connection goes (after what still waits on it), and the
            // first remaining account, or the connect form, takes its place.
            co_await runPendingOf(s_.services.value(current));
            if (!self) co_return;
            co_await removeAccount(s_.account->email);
            co_return;
        }
    }
    restartPoll();
    if (s_.account) {
        const QString signature = co_await mail_accounts::signatureFor(s_.account->email);
        if (!self) co_return;
        if (s_.service) s_.service->signature = signature;
        for (MailService *service : std::as_const(s_.services)) service->signature = signature;
    }
    co_await refresh();
}

// The mail check is restarted with the period the settings left.
void EmailScreen::restartPoll() {
    schedulePoll();
}
