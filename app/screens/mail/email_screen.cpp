/*
 * Holds the whole state of the mail window in s_ and draws it by handing a fresh set of values and
 * callbacks to MailLayout on each rebuild(). A stack shows one of three pages: a loader, the
 * connect form or the mail window. Mail operations run as coroutines that take a QPointer to the
 * screen and look at it again after a wait, since the screen may have been closed meanwhile.
 * viewSeq_, messagesId and stillOn() tell a late result from one that still belongs to the current
 * view. When the screen goes, its connections and waiting undoable actions pass to an object that
 * outlives it.
 */
#include "screens/mail/email_screen.h"

#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/app_paths.h"
#include "core/email_notify_pref.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/async/run_detached.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/mail/imap_client.h"
#include "screens/mail/connect_form.h"
#include "screens/mail/email_settings_dialog.h"
#include "screens/mail/mail_accounts.h"
#include "screens/mail/mail_clock.h"
#include "screens/mail/mail_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/address_book.h"
#include "services/mail/email_store.h"
#include "services/mail/mail_automation.h"
#include "services/mail/mail_cache.h"
#include "services/mail/mail_service.h"
#include "services/mail/mail_categories.h"
#include "services/mail/mail_text.h"
#include "services/mail/pending_send.h"
#include "services/mail/signature_store.h"
#include "theme/kvo_loader.h"
#include "widgets/snack_bar.h"

namespace {

QString keyOf(const QString &address) { return address.toLower(); }

// Either sign is enough: the \Inbox flag, or the name in any letter case, so a folder called
// "Inbox" without flags still counts.
bool isInbox(const mail::MailMailbox &b) {
    return b.hasFlag(QStringLiteral("\\Inbox")) || b.name.compare(QLatin1String("inbox"), Qt::CaseInsensitive) == 0;
}

// The key a folder's cache is kept under: "INBOX" for the inbox, else its server path.
QString cacheKeyOf(const mail::MailMailbox &box) {
    // The fixed key lets init() and connectAndLoad() use the inbox cache without knowing a server
    // path, and openBox() then reads and writes that same entry.
    return isInbox(box) ? QStringLiteral("INBOX") : QString::fromLatin1(box.path);
}

// The notifiers whose change redraws the mail window.
QList<ObservableBase *> windowPrefs() {
    // The constructor connects each of these to rebuild(). A preference that changes how the list
    // or reader looks but is left out here would not repaint the window when it is set.
    return {&emailListFontSize(), &emailPreviewLines(), &emailUnreadBold(),   &emailCompact(),
            &emailThreading(),    &emailNewestTop(),    &emailFontSize(),     &emailBlockRemote(),
            &emailQuoteColor(),   &emailQuoteColors(),  &emailColumnLayout(), &emailBottomPreview(),
            &emailSortKey(),      &emailUnreadFirst(),  &emailOnlyUnread(),   &emailOnlyFlagged(),
            &emailOnlyAttach(),   &emailOnlyToMe(),     &emailShowTime(),     &emailShowToCc(),
            &emailShowAvatar(),   &emailColumns(),      &emailThreadsExpanded()};
}

// Waits until the event loop has drawn what is pending: the list is on screen before its
// previews are asked for.
QCoro::Task<> nextFrame() {
    // The timer is a local of the coroutine, so it lives in its frame across the wait. With an
    // interval of 0 it fires once the events already queued have been handled.
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(0);
    co_await awaitSignal(&tick, &QTimer::timeout);
}

// Outlives the screen to finish what the screen left: the pending undoable actions run to their
// end on their services, and every service is disconnected once nothing of it runs any more.
class Finisher : public QObject {
public:
    // Takes over the services and counts the coroutines it starts in running_. The one that brings
    // the count to 0 deletes this object, and the services go with it as its children.
    void start(QList<MailService *> services, QList<PendingUndo> actions) {
        // The services were children of the screen and would be destroyed along with it, so they
        // change parent before any coroutine starts.
        for (MailService *s : services) s->setParent(this);
        QSet<MailService *> busy;
        // Services with a waiting action are noted here and skipped by the closing loop, because
        // disconnecting them now would take the connection away from under the action.
        for (const PendingUndo &p : actions)
            if (p.service) busy.insert(p.service.data());
        // With two idle services the count goes 1, 2, 3, and the done() at the end of this method
        // takes off the first 1. Without it, a coroutine that ended at once could bring the count
        // to 0 while others were still to be started.
        running_ = 1;  // held until every start below has been made
        for (MailService *s : services) {
            if (busy.contains(s)) continue;
            ++running_;
            runDetached(closeOne(this, s), "closing a mail connection");
        }
        // The actions of one service one after another, then its connection goes.
        QHash<MailService *, QList<std::function<QCoro::Task<>()>>> byService;
        QList<std::function<QCoro::Task<>()>> unowned;
        for (const PendingUndo &p : actions) {
            // An action whose service is gone, or is not among those handed over, still runs, but
            // in the group without a service, so no connection is closed after it.
            if (p.service && services.contains(p.service.data())) byService[p.service.data()] << p.akcio;
            else unowned << p.akcio;
        }
        for (auto it = byService.begin(); it != byService.end(); ++it) {
            ++running_;
            runDetached(finishOne(this, it.key(), it.value()), "a pending mail action");
        }
        if (!unowned.isEmpty()) {
            ++running_;
            runDetached(finishOne(this, nullptr, unowned), "a pending mail action");
        }
        done();
    }

private:
    // Static, with its arguments by value: they are copied into the coroutine's frame, and each
    // QPointer turns null if its object is destroyed during the wait.
    static QCoro::Task<> closeOne(QPointer<Finisher> self, QPointer<MailService> service) {
        if (service) co_await service->disconnect();
        if (self) self->done();
    }
    // The list is held by value, so the closures, and whatever their coroutines read from their
    // captures, stay alive until the last action has ended.
    static QCoro::Task<> finishOne(QPointer<Finisher> self, QPointer<MailService> service,
                                   QList<std::function<QCoro::Task<>()>> actions) {
        for (const auto &akcio : actions) {
            // Each action has its own try, so one that fails stops neither the actions after it
            // nor the disconnect.
            try {
                if (akcio) co_await akcio();
            } catch (...) {
                // A pending action's failure is not reported: its screen is gone.
            }
        }
        if (service) co_await service->disconnect();
        if (self) self->done();
    }
    // Called once by each coroutine that was counted and once by start() for its own hold.
    void done() {
        if (--running_ == 0) deleteLater();
    }
    int running_ = 0;
};

}  // namespace

EmailScreen::EmailScreen(QWidget *parent) : EmailScreen(parent, Options{}) {}

EmailScreen::EmailScreen(QWidget *parent, Options options) : QWidget(parent), options_(options) {
    setObjectName(QStringLiteral("EmailScreen"));
    // A store given in the options takes the place of the program's own; the screen only points at
    // it and does not delete it.
    s_.store = options_.store ? options_.store : &mail_accounts::programStore();
    // A service with no account yet, so that s_.service is not null before the first connect. It
    // is not entered in s_.services, which is why dispose() has to look for it separately.
    s_.service = new MailService(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);
    auto *loaderPage = new QWidget(stack_);
    auto *centre = new QVBoxLayout(loaderPage);
    loader_ = new KvoLoader(loaderPage, 82);
    centre->addStretch();
    centre->addWidget(loader_, 0, Qt::AlignCenter);
    centre->addStretch();
    // The loader page must stay the first one added: rebuild() selects it by index 0.
    stack_->addWidget(loaderPage);
    layout_ = new MailLayout(stack_);
    stack_->addWidget(layout_);

    // The screen is the context object of these connections, so they end with it and a preference
    // changed later does not call into a destroyed window.
    for (ObservableBase *pref : windowPrefs()) QObject::connect(pref, &ObservableBase::changed, this, [this] { rebuild(); });
    // A reply that waited out its undo period marks its original answered; the list follows.
    QObject::connect(&PendingSend::instance(), &PendingSend::answered, this, [this](const MailMessage &m) { replaceMessage(m); });
    rebuild();

    // The start: preferences, then (independently) the accounts and the first connect.
    launchBound(this, QStringLiteral("mail preferences"), [this] { return loadEmailPrefs(); });
    launchBound(this, QStringLiteral("mail start"), [this] { return init(); });
    schedulePoll();
    emlekOra();
}

// Runs while s_ still exists and before QWidget's destructor deletes the child objects, which
// leaves time to move the services to another parent.
EmailScreen::~EmailScreen() { dispose(); }

QString EmailScreen::shownPage() const {
    if (stack_->currentWidget() == layout_) return QStringLiteral("window");
    if (form_ && stack_->currentWidget() == form_) return QStringLiteral("connect");
    return QStringLiteral("loader");
}

QCoro::Task<> EmailScreen::loadEmailPrefs() {
    const std::unique_ptr<QSettings> prefs = AppPaths::settings();
    s_.tabs = prefs->value(QStringLiteral("email_tabs"), true).toBool();
    bool ok = false;
    const int fetch = prefs->value(QStringLiteral("email_fetch"), 30).toInt(&ok);
    // A stored "50" gives 50, while "abc", 0 or -5 falls back to 30, so a page size of zero or
    // less never reaches a fetch.
    s_.fetchCount = ok && fetch > 0 ? fetch : 30;
    const QStringList muted = prefs->value(QStringLiteral("email_muted")).toStringList();
    s_.muted = QSet<QString>(muted.begin(), muted.end());
    emailNotifySystem().set(prefs->value(QStringLiteral("email_notify_system"), true).toBool());
    emlekBetolt();
    rebuild();
    // Nothing is awaited here; the co_return is what makes this a coroutine, the form in which it
    // is launched.
    co_return;
}

// Finds the account to start with, shows its cached inbox and then connects. Whatever fails on the
// way, the end of the method takes the loader off, unless the screen itself is gone.
QCoro::Task<> EmailScreen::init() {
    QPointer<EmailScreen> self(this);
    // The address book loads in the background; nothing here waits for it.
    runReported(AddressBook::instance().betolt(), QStringLiteral("address book"));
    try {
        // Into a local first: the screen may be gone when the read ends.
        const QList<EmailAccount> stored = co_await s_.store->loadAll();
        if (!self) co_return;
        s_.accounts = stored;
        std::optional<EmailAccount> account = co_await s_.store->load();
        if (!self) co_return;
        // Without a stored current account the team mailbox is tried. If that brings none either,
        // s_.account stays empty and the last rebuild() shows the connect form.
        if (!account) {
            QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
            account = co_await mail_accounts::withinLimit(std::move(ensure), options_.teamLimitMs);
            if (!self) co_return;
        }
        if (account) {
            // The account may have just come from the team mailbox, so it is saved and the list
            // read again; otherwise it would be missing from s_.accounts.
            co_await s_.store->save(*account);
            if (!self) co_return;
            // Into a local first: the screen may be gone when the read ends.
            const QList<EmailAccount> stored = co_await s_.store->loadAll();
            if (!self) co_return;
            s_.accounts = stored;
            QList<MailMessage> cached = MailCache::olvas(account->email, QStringLiteral("INBOX"));
            // The folder list has not been fetched yet, so the messages get the name that IMAP
            // reserves for the inbox instead of a path learned from the server.
            for (MailMessage &m : cached) m.mailbox = QByteArrayLiteral("INBOX");
            elonezetCachebol(cached);
            // With a cached list the window opens now, marked busy, and the connect refreshes it.
            // With an empty cache s_.loading stays on and the loader remains until the connect
            // ends or its limit passes.
            if (!cached.isEmpty()) {
                s_.account = account;
                setMessages(cached);
                s_.loading = false;
                s_.busy = true;
                rebuild();
            }
            // The connect goes on after the limit and applies what it brings when it ends.
            auto load = [](QPointer<EmailScreen> screen, EmailAccount a) -> QCoro::Task<std::optional<bool>> {
                // The lambda captures nothing and gets what it needs as parameters, because those
                // are copied into the coroutine's frame. Captures would live in the lambda object,
                // which ends with this block while the load may still be running.
                if (screen) co_await screen->connectAndLoad(std::move(a));
                co_return true;
            };
            QCoro::Task<std::optional<bool>> loading = load(self, *account);
            // If the limit passes first and there was no cached list, s_.account is still empty,
            // so the connect form appears; the load replaces it with the mail window when it
            // finishes.
            co_await mail_accounts::withinLimit(std::move(loading), options_.connectLimitMs);
            if (!self) co_return;
        }
    } catch (const std::exception &) {
        // A start that fails ends on the connect form or on the error of the connect.
    }
    if (!self) co_return;
    s_.loading = false;
    rebuild();
}

// Stops the timers, collects the waiting actions and gives everything to a Finisher. Actions
// waiting out their undo time are carried out, not dropped, when the screen closes.
void EmailScreen::dispose() {
    for (QTimer *timer : {s_.pollTimer.data(), s_.reminderTimer.data(), s_.markReadTimer.data()})
        if (timer) clock().stop(timer);
    QList<PendingUndo> pending;
    for (const PendingUndo &p : std::as_const(s_.pendingUndo)) {
        // From here the Finisher runs the action; a timer left going could run it a second time.
        if (p.idozito) clock().stop(p.idozito);
        pending << p;
    }
    s_.pendingUndo.clear();
    QList<MailService *> services = s_.services.values();
    // The current service is usually in the map too. The check keeps it from being listed, and so
    // disconnected, twice.
    if (s_.service && !services.contains(s_.service)) services << s_.service;
    // The services go to a finisher that outlives the screen: those of pending actions are
    // disconnected once their actions have ended, the others at once.
    auto *finisher = new Finisher;
    finisher->start(services, pending);
    // After this a second call finds no services and no actions; its Finisher starts nothing and
    // goes away at once.
    s_.services.clear();
    s_.service = nullptr;
}

// Files the action under the message's key and runs it when the timer fires. While the entry
// exists, setMessages() keeps the message out of the list. The service is stored with it so that
// dispose() can finish the action before closing that connection.
void EmailScreen::deferAction(const MailMessage &message, MailService *service, std::function<QCoro::Task<>()> akcio, int ms) {
    const QString key = mail_text::uzenetKulcs(message);
    // A newer action on the message replaces the waiting one, which is dropped, not run.
    if (const auto it = s_.pendingUndo.constFind(key); it != s_.pendingUndo.constEnd() && it->idozito) {
        clock().stop(it->idozito);
        it->idozito->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, key, timer] {
        const auto it = s_.pendingUndo.find(key);
        // The entry may have been taken out or replaced by a newer action with its own timer.
        // Comparing the timers makes sure that only the one that belongs to the entry runs it.
        if (it == s_.pendingUndo.end() || it->idozito != timer) return;
        // Copied before the erase, which destroys the stored function. The entry goes before the
        // action starts, so closing the screen during the run does not start it again, and a
        // reload may list the message if the server still has it.
        const std::function<QCoro::Task<>()> run = it->akcio;
        s_.pendingUndo.erase(it);
        timer->deleteLater();
        // The action is kept in the frame that awaits it, so its captures outlive this handler.
        if (run)
            runReported([](std::function<QCoro::Task<>()> kept) -> QCoro::Task<> { co_await kept(); }(run),
                        QStringLiteral("mail action"));
    });
    // Inserting under an existing key overwrites it, so a message has at most one waiting action.
    // The entry is in place before the timer starts because the timeout looks it up.
    s_.pendingUndo.insert(key, PendingUndo{std::move(akcio), timer, service});
    clock().start(timer, ms);
}

QString EmailScreen::shownError(QString text, const EmailAccount &account) {
    // With the password "abc123", "login abc123 refused" becomes "login ••• refused". Secrets
    // shorter than three characters are left alone, since replacing one or two letters would break
    // up ordinary words throughout the text.
    for (const QString &secret : {account.password, account.refreshToken})
        if (secret.size() >= 3) text.replace(secret, QStringLiteral("•••"));
    return text;
}

// The way in for a newly loaded list. Code that only adds detail to the current list assigns
// s_.messages directly, so that its identity does not change.
void EmailScreen::setMessages(QList<MailMessage> messages) {
    // A message whose delete or archive waits out its undo window stays out of every reload.
    if (!s_.pendingUndo.isEmpty())
        messages.removeIf([this](const MailMessage &m) { return s_.pendingUndo.contains(mail_text::uzenetKulcs(m)); });
    s_.messages = std::move(messages);
    // A task that noted id 7 and finds 8 when it returns knows its list has been replaced, and
    // drops its result.
    ++s_.messagesId;
}

// Asked after a fetch. It is false once a unified view is open, no folder is selected or a folder
// with another path is shown, and the caller then leaves the list alone.
bool EmailScreen::stillOn(const mail::MailMailbox &box) const {
    return !s_.unified && s_.box && s_.box->path == box.path;
}

void EmailScreen::showConnectForm() {
    // The form is made when it is first needed and kept while it is shown, so what is typed
    // stays through every repaint. Its back action only repaints: with accounts but none
    // current there is nothing to go back to.
    const bool back = !s_.accounts.isEmpty();
    // A form that is on screen is never replaced here, even if accounts have appeared since it was
    // made. It is made anew only when it is hidden and its need for a back action has changed.
    if (form_ && (stack_->currentWidget() != form_ && back != formHasBack_)) {
        form_->deleteLater();
        form_ = nullptr;
    }
    if (!form_) {
        formHasBack_ = back;
        std::function<void()> onBack;
        if (back) onBack = [this] { rebuild(); };
        form_ = new ConnectForm([this](EmailAccount a) { return connect(std::move(a)); }, onBack,
                                [this] { return useProjectMailbox(); }, projektCim(), stack_);
        form_->setObjectName(QStringLiteral("connectForm"));
        stack_->addWidget(form_);
    }
    stack_->setCurrentWidget(form_);
}

// To be called after a change to s_. The layout works from copies in the fields, so it sees
// nothing of a change before the next call. Loading is tested first: while it is on, neither the
// form nor the window can appear.
void EmailScreen::rebuild() {
    if (s_.loading) {
        stack_->setCurrentIndex(0);
        return;
    }
    if (!s_.account) {
        showConnectForm();
        return;
    }
    MailLayout::Fields f;
    QPointer<EmailScreen> self(this);
    // An operation runs as the screen's own coroutine, bound to it.
    auto bound = [self](QString where, auto start) {
        // The callbacks hold a QPointer to the screen instead of the bare pointer, so one that is
        // called after the screen has closed does nothing.
        if (self) launchBound(self.data(), std::move(where), std::move(start));
    };
    f.account = s_.account;
    f.accounts = s_.accounts;
    f.onSwitchAccount = [self, bound](EmailAccount a) {
        bound(QStringLiteral("switch mail account"), [self, a] { return self->switchAccount(a); });
    };
    f.accountBoxes = s_.accountBoxes;
    f.onOpenBoxOf = [self, bound](EmailAccount a, mail::MailMailbox box) {
        bound(QStringLiteral("open folder"), [self, a, box] { return self->openBoxOf(a, box); });
    };
    f.previews = s_.previews;
    f.unified = s_.unified;
    f.onOpenUnified = [self, bound](QString kind, bool keep) {
        bound(QStringLiteral("unified mail"), [self, kind, keep] { return self->openUnified(kind, keep); });
    };
    f.boxes = s_.boxes;
    f.box = s_.box;
    // An inbox's messages carry their category, worked out once for each message as it is
    // listed (and again when its headers or the category rules change), so the list's category
    // filter only reads it. Also with the tabs off: the narrow layout filters an inbox by category
    // whatever "email_tabs" says.
    if (s_.unified ? *s_.unified == QLatin1String("inbox") : s_.box && isInbox(*s_.box))
        mail_categories::kategorizal(s_.messages);
    // Copied only after the categories have been worked out on s_.messages; taken earlier, the
    // layout would get messages without them.
    f.messages = s_.messages;
    f.messagesId = s_.messagesId;
    f.busy = s_.busy;
    f.error = s_.error;
    f.openMessage = s_.openMessage;
    f.query = s_.query;
    // Typing filters the list; Enter searches the folder on the server.
    f.onQuery = [self](QString text) {
        if (self) self->keresGepeles(std::move(text));
    };
    f.onServerSearch = [self, bound](QString text) {
        bound(QStringLiteral("mail search"), [self, text] { return self->szerverKereses(text); });
    };
    f.searchResults = s_.searchResults;
    f.searching = s_.searching;
    f.loadingMore = s_.loadingMore;
    f.hasMore = !s_.noMore;
    f.onMore = [self, bound] { bound(QStringLiteral("more mail"), [self] { return self->tovabbiak(); }); };
    f.onRefresh = [self, bound] { bound(QStringLiteral("refresh mail"), [self] { return self->refresh(); }); };
    f.onOpenBox = [self, bound](mail::MailMailbox box) {
        bound(QStringLiteral("open folder"), [self, box] { return self->openBox(box); });
    };
    f.onSelect = [self, bound](MailMessage m) {
        // A message of a drafts folder, or of the drafts of every account, opens again in the composer.
        const bool draft = self && (self->s_.unified == QLatin1String("drafts") ||
                                    (!self->s_.unified && self->s_.box &&
                                     self->s_.box->hasFlag(QStringLiteral("\\Drafts"))));
        if (draft && self->layout_) {
            // The layout is captured weakly and tested again inside the coroutine, because it may
            // be gone by the time that runs.
            QPointer<MailLayout> layout = self->layout_;
            bound(QStringLiteral("continue draft"), [layout, m]() -> QCoro::Task<> {
                if (layout) co_await layout->piszkozatFolytat(m);
            });
            return;
        }
        bound(QStringLiteral("open message"), [self, m] { return self->onSelect(m); });
    };
    // The toolbar's delete is at once; the rows, the keys and the menus leave an undo window.
    f.onDelete = [self, bound](MailMessage m) { bound(QStringLiteral("delete message"), [self, m] { return self->deleteNow(m); }); };
    f.onDeleteWithUndo = [self](MailMessage m) {
        if (self) self->deleteWithUndo(m);
    };
    f.onArchive = [self](MailMessage m) {
        if (self) self->archiveWithUndo(m);
    };
    f.onJunk = [self, bound](MailMessage m) { bound(QStringLiteral("junk message"), [self, m] { return self->junk(m); }); };
    f.onToggleStar = [self, bound](MailMessage m) { bound(QStringLiteral("star message"), [self, m] { return self->toggleStar(m); }); };
    f.onToggleRead = [self, bound](MailMessage m) { bound(QStringLiteral("read message"), [self, m] { return self->toggleRead(m); }); };
    f.onMarkSeen = [self, bound](MailMessage m) { bound(QStringLiteral("mark read"), [self, m] { return self->markSeen(m); }); };
    f.onToggleMute = [self](QList<MailMessage> thread) {
        if (self) self->toggleNemit(thread);
    };
    f.onBulk = [self, bound](QString kind) { bound(QStringLiteral("bulk mail action"), [self, kind] { return self->bulk(kind); }); };
    f.onBulkMove = [self, bound](mail::MailMailbox box) {
        bound(QStringLiteral("bulk mail move"), [self, box] { return self->bulkMove(box); });
    };
    f.onClearSelection = [self] {
        if (!self) return;
        self->s_.selection.clear();
        self->rebuild();
    };
    f.onMenu = [self](MailMessage m, QPoint at) {
        if (self) self->showMessageMenu(m, at, false);
    };
    f.onMoveMenu = [self](MailMessage m, QPoint at) {
        if (self) self->showMessageMenu(m, at, true);
    };
    // The thread reader (in its own window) loads each message from the account it came from.
    f.svcOf = [self](const MailMessage &m) -> MailService * { return self ? self->svcOf(m) : nullptr; };
    f.onMessageMenu = f.onMenu;
    f.folderCommands = folderCommands();
    f.onFolderAction = [self, bound](QString command, EmailAccount a, mail::MailMailbox box) {
        bound(QStringLiteral("folder command"), [self, command, a, box] { return self->mappaMuvelet(command, a, box); });
    };
    // Writing, the address book and the accounts.
    // A new message is written in the window's composer, with every account to send from.
    f.onCompose = [self, bound] {
        if (!self || !self->s_.account || !self->layout_) return;
        // The book of whoever is signed in now (nothing happens when it is loaded already).
        launchBound(self.data(), QStringLiteral("address book"), [] { return AddressBook::instance().betolt(); });
        QPointer<MailLayout> layout = self->layout_;
        // The service is the one current at the moment of the click, so changing accounts
        // afterwards does not change where this composer starts from.
        QPointer<MailService> service = self->s_.service;
        bound(QStringLiteral("new message"), [layout, service]() -> QCoro::Task<> {
            if (layout && service) co_await layout->compose(layout->composeArgs(service));
        });
    };
    // Reply, reply to all and forward build their composer in the window (mail_compose_actions).
    const auto writing = [self, bound](QString where, std::function<QCoro::Task<>(MailLayout *, MailMessage)> op) {
        // Turns a MailLayout operation into a callback for one message. The screen and its layout
        // are checked at the click, and the layout once more when the coroutine starts.
        return [self, bound, where, op](MailMessage m) {
            if (!self || !self->layout_) return;
            QPointer<MailLayout> layout = self->layout_;
            bound(where, [layout, op, m]() -> QCoro::Task<> {
                if (layout) co_await op(layout.data(), m);
            });
        };
    };
    f.onReply = writing(QStringLiteral("reply"), [](MailLayout *l, MailMessage m) { return l->reply(std::move(m)); });
    f.onReplyAll = writing(QStringLiteral("reply all"), [](MailLayout *l, MailMessage m) { return l->reply(std::move(m), true); });
    f.onForward = writing(QStringLiteral("forward"), [](MailLayout *l, MailMessage m) { return l->forward(std::move(m)); });
    f.serviceFor = [self](EmailAccount a) -> QCoro::Task<MailService *> {
        // The pointer is copied into the coroutine's frame before the first wait. The capture
        // belongs to the callback object, which the next rebuild() may replace while the connect
        // is still running.
        const QPointer<EmailScreen> screen = self;
        if (!screen) throw std::runtime_error("the mail screen was closed");
        co_return co_await screen->serviceFor(std::move(a));
    };
    f.onAnswered = [self](MailMessage m) {
        if (self) self->replaceMessage(m);
    };
    // Resend asks for the address in the window and refuses what is no address before sending.
    f.onRedirect = writing(QStringLiteral("redirect message"), [](MailLayout *l, MailMessage m) { return l->ujrakuldes(std::move(m)); });
    f.onAddSender = [self](MailMessage m) {
        if (self) self->addSenderToBook(m);
    };
    f.onAddressBook = [self] {
        if (self) self->openAddressBook();
    };
    f.onAddAccount = [self] {
        if (self) self->openAddAccountDialog();
    };
    f.onDisconnect = [self, bound] { bound(QStringLiteral("remove mail account"), [self] { return self->disconnect(); }); };
    f.onCloseReader = [self] {
        if (self) self->setOpenMessage(std::nullopt);
    };
    f.selection = s_.selection;
    f.onToggleSelect = [self](MailMessage m) {
        if (self) self->toggleSelect(m);
    };
    f.onSelectMany = [self](QList<MailMessage> messages) {
        if (!self) return;
        // Only adds to the selection. It is a set of message keys, so messages that are already
        // selected make no difference.
        for (const MailMessage &m : messages) self->s_.selection.insert(mail_text::uzenetKulcs(m));
        self->rebuild();
    };
    f.flaggedOnly = s_.flaggedOnly;
    f.onFlaggedOnly = [self](bool on) {
        if (!self) return;
        self->s_.flaggedOnly = on;
        // The filter changes which rows are listed; clearing the selection keeps messages that are
        // no longer visible from staying selected.
        self->s_.selection.clear();
        self->rebuild();
    };
    f.tabs = s_.tabs;
    f.category = s_.category;
    f.onCategory = [self](QString key) {
        if (!self) return;
        self->s_.category = key;
        self->rebuild();
    };
    f.muted = s_.muted;
    f.onSettings = [self, bound] { bound(QStringLiteral("mail settings"), [self] { return self->emailBeallitasok(); }); };
    f.dueReminders = s_.dueReminders;
    f.onChanged = [self] {
        if (self) self->rebuild();
    };
    layout_->build(std::move(f));
    stack_->setCurrentWidget(layout_);
}

// Gives the connected service of an account, one for each address, and connects it only if it has
// no client yet. It throws if the connect fails or if the screen or service goes away meanwhile,
// so a returned pointer is not null.
QCoro::Task<MailService *> EmailScreen::serviceFor(EmailAccount account) {
    QPointer<EmailScreen> self(this);
    const QString key = keyOf(account.email);
    MailService *service = s_.services.value(key);
    if (!service) {
        service = new MailService(this);
        // Entered before the connect is awaited, so a second request for the same address gets
        // this object and not another one, and dispose() can find and close it.
        s_.services.insert(key, service);
    }
    QPointer<MailService> kept(service);
    if (!service->client()) {
        co_await service->connect(account);
        if (!self || !kept) throw mail::MailError("the mail screen was closed");
    }
    // Read on each call, also for a service that is already connected, so a signature changed
    // since then is picked up.
    const QString signature = co_await mail_accounts::signatureFor(account.email);
    if (!self || !kept) throw mail::MailError("the mail screen was closed");
    kept->signature = signature;
    co_return kept.data();
}

// The account named in the message comes first, then the service noted as its owner, then the
// current one. message.account is looked up as it stands, so it must already be in the form
// keyOf() gives.
MailService *EmailScreen::svcOf(const MailMessage &message) const {
    // A message of a view over several accounts names its account: the same message may be
    // listed from two of them.
    if (!message.account.isEmpty())
        if (MailService *own = s_.services.value(message.account)) return own;
    // A QPointer, so an owner that has been destroyed reads as null and the current service is
    // used.
    const QPointer<MailService> owner = s_.owner.value(mail_text::uzenetKulcs(message));
    return owner ? owner.data() : s_.service;
}

// Saves the account before connecting, so it stays stored even if the connect fails. A failed save
// goes to the caller, while mail errors are caught in connectAndLoad() and end up in s_.error.
// Raising viewSeq_ outdates a load that is already running.
QCoro::Task<> EmailScreen::connect(EmailAccount account) {
    QPointer<EmailScreen> self(this);
    ++viewSeq_;
    co_await s_.store->save(account);
    if (!self) co_return;
    // Into a local first: the screen may be gone when the read ends.
    const QList<EmailAccount> stored = co_await s_.store->loadAll();
    if (!self) co_return;
    s_.accounts = stored;
    rebuild();
    co_await connectAndLoad(std::move(account));
}

// Connects, fetches the folder list and the first page of the inbox, and only then makes the
// account current. Until that point the window keeps showing what it had before.
QCoro::Task<> EmailScreen::connectAndLoad(EmailAccount account) {
    QPointer<EmailScreen> self(this);
    if (!self) co_return;
    // If this is 4 and the user opens a folder meanwhile, viewSeq_ becomes 5, and this load may no
    // longer replace what is shown.
    const int seq = viewSeq_;
    s_.error.reset();
    s_.busy = true;
    rebuild();
    QPointer<MailService> service;
    try {
        service = co_await serviceFor(account);
        if (!self) co_return;
        s_.unified.reset();
        const QList<mail::MailMailbox> folders = co_await service->mailboxes();
        if (!self || !service) co_return;
        std::optional<mail::MailMailbox> inbox;
        for (const mail::MailMailbox &b : folders)
            if (isInbox(b)) {
                inbox = b;
                break;
            }
        QList<MailMessage> messages = co_await service->fetchInbox(s_.fetchCount, 1);
        if (!self || !service) co_return;
        // The list that comes back from the automation is the one cached and shown, not the one
        // that was fetched.
        messages = co_await applyMailAutomation(messages, true, service.data());
        if (!self) co_return;
        AddressBook::instance().tanul(messages);
        // Has to come before the save below, which is given s_.previews along with the messages.
        elonezetetRakot(messages);
        MailCache::ment(account.email, QStringLiteral("INBOX"), messages, s_.previews);
        const QString key = keyOf(account.email);
        s_.accountBoxes.insert(key, folders);
        // An account can get here without being in the stored list; it is added so that the
        // folders just recorded have an account to appear under. The comparison ignores letter
        // case.
        if (std::none_of(s_.accounts.begin(), s_.accounts.end(), [&](const EmailAccount &a) { return keyOf(a.email) == key; }))
            s_.accounts = QList<EmailAccount>(s_.accounts) << account;
        if (seq != viewSeq_) {
            // The user has opened a view of their own meanwhile: only the folder list is kept.
            if (s_.account && keyOf(s_.account->email) == key) s_.boxes = folders;
            rebuild();
            co_return;
        }
        s_.service = service.data();
        s_.account = account;
        s_.boxes = folders;
        // Without a recognisable inbox the first folder is selected, and with no folders at all
        // none is.
        s_.box = inbox ? inbox : (folders.isEmpty() ? std::nullopt : std::optional(folders.first()));
        setMessages(messages);
        s_.busy = false;
        // The list now holds exactly the first page, so tovabbiak() will ask for page 2 next.
        s_.page = 1;
        s_.noMore = false;
        s_.searchResults.reset();
        rebuild();
        const bool inboxList = s_.box && isInbox(*s_.box);
        // The tasks from here on are not awaited: the list is already on screen and they fill in
        // details. They start after setMessages() because the first two note messagesId and would
        // discard their results if it changed afterwards.
        runReported(enrichCategories(messages, inboxList), QStringLiteral("mail categories"));
        runReported(enrichAttachments(messages), QStringLiteral("mail attachments"));
        runReported(elonezeteket(messages, service, QStringLiteral("INBOX")), QStringLiteral("mail previews"));
        // The other accounts are connected only now, so they do not delay the one the user is
        // waiting for.
        runReported(tobbiFiokot(), QStringLiteral("mail accounts"));
    } catch (const std::exception &e) {
        // The failure of a load that has been overtaken is dropped, so it does not put an error
        // over the view the user has opened since.
        if (!self || seq != viewSeq_) co_return;
        // Set on failure too, so the window appears with the error instead of the connect form. If
        // no service was obtained, the earlier s_.service stays.
        s_.account = account;
        if (service) s_.service = service.data();
        s_.error = shownError(QString::fromUtf8(e.what()), account);
        s_.busy = false;
        rebuild();
    }
}

QCoro::Task<> EmailScreen::switchAccount(EmailAccount account) {
    QPointer<EmailScreen> self(this);
    // Choosing the current account does nothing, except in a unified view, where it leads back to
    // that account's own mail.
    if (!s_.unified && s_.account && keyOf(account.email) == keyOf(s_.account->email)) co_return;
    ++viewSeq_;
    co_await s_.store->setActive(account.email);
    if (!self) co_return;
    // The old list and folders are cleared before the connect, so the previous account's mail is
    // not on show while the new one loads.
    s_.unified.reset();
    s_.openMessage.reset();
    s_.box.reset();
    setMessages({});
    s_.boxes.clear();
    rebuild();
    co_await connectAndLoad(std::move(account));
}

// The key must come from keyOf(); an address with capital letters would match nothing.
bool EmailScreen::stillListed(const QString &key) const {
    return std::any_of(s_.accounts.begin(), s_.accounts.end(), [&](const EmailAccount &a) { return keyOf(a.email) == key; });
}

// Fetches the folder lists of the remaining accounts one after another and repaints after each. An
// account that fails is passed over and the next one is tried.
QCoro::Task<> EmailScreen::tobbiFiokot() {
    QPointer<EmailScreen> self(this);
    // A copy, because s_.accounts can be changed by other operations while this loop is waiting.
    const QList<EmailAccount> accounts = s_.accounts;
    for (const EmailAccount &a : accounts) {
        const QString key = keyOf(a.email);
        if (s_.accountBoxes.contains(key) || !stillListed(key)) continue;
        try {
            QPointer<MailService> service = co_await serviceFor(a);
            if (!self) co_return;
            if (!service) continue;
            const QList<mail::MailMailbox> boxes = co_await service->mailboxes();
            if (!self) co_return;
            // Asked again after the waits: an account removed meanwhile would otherwise get its
            // folders back in the window.
            if (!stillListed(key)) continue;
            s_.accountBoxes.insert(key, boxes);
            rebuild();
        } catch (const std::exception &) {
            if (!self) co_return;
        }
    }
}

// For another account, makes it the active one and takes its service before opening the folder. An
// exception up to that point is not caught here and goes to the caller; errors of the folder
// itself are handled by openBox().
QCoro::Task<> EmailScreen::openBoxOf(EmailAccount account, mail::MailMailbox box) {
    QPointer<EmailScreen> self(this);
    ++viewSeq_;
    if (!s_.account || keyOf(account.email) != keyOf(s_.account->email)) {
        co_await s_.store->setActive(account.email);
        if (!self) co_return;
        MailService *service = co_await serviceFor(account);
        if (!self) co_return;
        s_.service = service;
        s_.account = account;
        s_.unified.reset();
        s_.openMessage.reset();
        setMessages({});
        // Taken from what tobbiFiokot() or an earlier load stored; the list is empty if this
        // account's folders have not been fetched.
        s_.boxes = s_.accountBoxes.value(keyOf(account.email));
        rebuild();
    }
    co_await openBox(std::move(box));
}

// With megtartKijelolest on, as refresh() calls it, the open message, the search results and the
// pages already loaded are kept. Otherwise the cached list is shown first and the fetched one
// replaces it.
QCoro::Task<> EmailScreen::openBox(mail::MailMailbox box, bool megtartKijelolest) {
    QPointer<EmailScreen> self(this);
    const bool keep = megtartKijelolest;
    // Noted before any wait, so the fetched list is cached under the account it was asked for even
    // if another one has become current.
    const QString address = s_.account ? s_.account->email : QString();
    // A folder the user opens is a view of their own: a late start-up load no longer applies.
    if (!keep) ++viewSeq_;
    // Set before the fetch, because stillOn() compares against it when the answer arrives.
    s_.box = box;
    s_.unified.reset();
    if (!keep) {
        s_.openMessage.reset();
        s_.searchResults.reset();
        s_.searching = false;
        ++s_.searchSeq;
    }
    s_.busy = true;
    s_.error.reset();
    rebuild();
    if (!keep) {
        QList<MailMessage> cached = MailCache::olvas(address, cacheKeyOf(box));
        for (MailMessage &m : cached) m.mailbox = box.path;
        elonezetCachebol(cached);
        // With nothing in the cache the previous list stays up, marked busy, until the fetch ends.
        if (!cached.isEmpty() && stillOn(box)) {
            setMessages(cached);
            rebuild();
        }
    }
    QPointer<MailService> service = s_.service;
    try {
        // Thrown inside the try, so a missing service is shown in the same way as a failed fetch.
        if (!service) throw mail::MailError("the mail connection was closed");
        QList<MailMessage> fresh = co_await service->fetchMailbox(box, s_.fetchCount, 1);
        if (!self) co_return;
        fresh = co_await applyMailAutomation(fresh, isInbox(box), service.data());
        if (!self) co_return;
        AddressBook::instance().tanul(fresh);
        elonezetetRakot(fresh);
        // Saved before the check for a changed view: the fetch is valid for its folder even if the
        // user has moved on.
        if (!address.isEmpty()) MailCache::ment(address, cacheKeyOf(box), fresh, s_.previews);
        if (!stillOn(box)) co_return;  // another folder or view replaced this one
        // With 30 to a page and 90 messages listed, a refresh that brings 2 new ones returns 30,
        // of which 28 are known. The merged list is those 30 plus the 62 others, 92 in all.
        // Replacing it would drop the later pages the user had loaded.
        if (keep && s_.page > 1) {
            QSet<QString> freshKeys;
            for (const MailMessage &m : fresh) freshKeys.insert(mail_text::uzenetKulcs(m));
            QList<MailMessage> merged = fresh;
            for (const MailMessage &m : std::as_const(s_.messages))
                if (!freshKeys.contains(mail_text::uzenetKulcs(m))) merged << m;
            setMessages(merged);
        } else {
            setMessages(fresh);
            s_.page = 1;
            s_.noMore = false;
        }
        if (keep) followOpenMessage(fresh);
        s_.busy = false;
        rebuild();
        runReported(enrichCategories(fresh, isInbox(box)), QStringLiteral("mail categories"));
        runReported(enrichAttachments(fresh), QStringLiteral("mail attachments"));
        const QString path = cacheKeyOf(box);
        runReported(elonezeteket(fresh, service, path), QStringLiteral("mail previews"));
    } catch (const std::exception &e) {
        // An error for a folder that is no longer shown is dropped.
        if (!self || !stillOn(box)) co_return;
        s_.error = s_.account ? shownError(QString::fromUtf8(e.what()), *s_.account) : QString::fromUtf8(e.what());
        s_.busy = false;
        rebuild();
    }
}

// Reloads what is on show, keeping the selection. With neither a unified view nor a folder there
// is nothing to reload.
QCoro::Task<> EmailScreen::refresh() {
    if (s_.unified) {
        co_await openUnified(*s_.unified, true);
    } else if (s_.box) {
        const mail::MailMailbox box = *s_.box;
        co_await openBox(box, true);
    }
}

QCoro::Task<> EmailScreen::tovabbiak() {
    QPointer<EmailScreen> self(this);
    // Keeps a second request from starting while one is running, and stops paging once the end is
    // reached or while the list itself is being loaded.
    if (s_.loadingMore || s_.noMore || s_.busy) co_return;
    if (s_.unified) {
        co_await unifiedTovabbiak();
        co_return;
    }
    s_.loadingMore = true;
    rebuild();
    // Kept local until the fetch has succeeded, so a page that failed is asked for again next
    // time.
    const int page = s_.page + 1;
    if (!s_.box) {
        s_.loadingMore = false;
        rebuild();
        co_return;
    }
    const mail::MailMailbox box = *s_.box;
    QPointer<MailService> service = s_.service;
    try {
        if (!service) throw mail::MailError("the mail connection was closed");
        const QList<MailMessage> fresh = co_await service->fetchMailbox(box, s_.fetchCount, page);
        if (self) AddressBook::instance().tanul(fresh);
        if (self && stillOn(box)) {
            QSet<QString> seen;
            for (const MailMessage &m : std::as_const(s_.messages)) seen.insert(mail_text::uzenetKulcs(m));
            QList<MailMessage> added;
            for (const MailMessage &m : fresh) {
                const QString key = mail_text::uzenetKulcs(m);
                // New mail can shift the pages: if 2 messages arrived since page 1, its last 2 may
                // come again on page 2, and 28 of 30 are added. Recording each key as it is added
                // also catches repeats inside the page.
                if (seen.contains(key)) continue;
                seen.insert(key);
                added << m;
            }
            elonezetetRakot(added);
            s_.page = page;
            // A page that brings nothing new is taken as the end and turns off hasMore in the next
            // rebuild().
            if (added.isEmpty()) s_.noMore = true;
            QList<MailMessage> all = s_.messages;
            all << added;
            MailService::sortByDate(all);
            setMessages(all);
        }
    } catch (const std::exception &) {
        // A page that fails adds nothing; the page number stays.
    }
    if (!self) co_return;
    // Reached after success, failure or a change of folder, so paging does not stay blocked by the
    // guard at the top.
    s_.loadingMore = false;
    rebuild();
}

// Takes the previews that cached messages carry in a header and files them under two keys:
// m.key(), which the window's fields use, and the message key, by which elonezetetRakot() finds
// them again after a reload.
void EmailScreen::elonezetCachebol(const QList<MailMessage> &messages) {
    for (const MailMessage &m : messages) {
        const QString text = m.header(QStringLiteral("x-kvo-preview"));
        if (text.isEmpty()) continue;
        s_.previews.insert(m.key(), text);
        s_.previewByKey.insert(mail_text::uzenetKulcs(m), text);
    }
}

// Fills s_.previews for newly fetched messages from those already known by message key. What it
// finds is not asked of the server again by elonezeteket().
void EmailScreen::elonezetetRakot(const QList<MailMessage> &messages) {
    for (const MailMessage &m : messages) {
        const QString text = s_.previewByKey.value(mail_text::uzenetKulcs(m));
        if (!text.isEmpty()) s_.previews.insert(m.key(), text);
    }
}

QCoro::Task<> EmailScreen::elonezeteket(QList<MailMessage> messages, QPointer<MailService> service, QString folderPath) {
    QPointer<EmailScreen> self(this);
    QList<MailMessage> missing;
    // Only the first 15 messages are considered, and those with a known preview are left out; a
    // shorter list is taken whole.
    for (const MailMessage &m : messages.mid(0, 15))
        if (!s_.previews.contains(m.key())) missing << m;
    if (missing.isEmpty() || !service) co_return;
    co_await nextFrame();
    if (!self || !service) co_return;
    try {
        const QHash<QString, QString> got = co_await service->fetchPreviews(missing);
        if (got.isEmpty() || !self) co_return;
        for (const MailMessage &m : missing) {
            const auto it = got.constFind(m.key());
            if (it == got.constEnd()) continue;
            s_.previews.insert(m.key(), *it);
            s_.previewByKey.insert(mail_text::uzenetKulcs(m), *it);
        }
        rebuild();
        // The address comes from the service and not from s_.account, since the user may have
        // changed accounts during the fetch. If the service is gone the address is empty and
        // nothing is saved.
        const QString address = service && service->account() ? service->account()->email : QString();
        if (!address.isEmpty()) MailCache::ment(address, folderPath, messages, s_.previews);
    } catch (const std::exception &) {
    }
}

QCoro::Task<> EmailScreen::enrichAttachments(QList<MailMessage> messages) {
    QPointer<EmailScreen> self(this);
    // The extra request is made only when the attachment filter is on or the attachment column is
    // shown.
    if (!emailOnlyAttach().value() && !emailColumns().value().contains(QLatin1String("attach"))) co_return;
    QPointer<MailService> service = s_.service;
    if (!service) co_return;
    const quint64 id = s_.messagesId;
    try {
        const std::optional<QList<MailMessage>> changed = co_await service->enrichAttachments(messages);
        // Nothing is changed if the service had nothing to add, or if another list was set during
        // the wait; assigning then would bring back the old list.
        if (!changed || !self || s_.messagesId != id) co_return;
        // The same list with the body structures in: no new load, so its identity stays.
        s_.messages = *changed;
        rebuild();
    } catch (const std::exception &) {
    }
}

QCoro::Task<> EmailScreen::enrichCategories(QList<MailMessage> messages, bool inbox) {
    QPointer<EmailScreen> self(this);
    // The headers only serve the category tabs of an inbox, so other folders, or tabs switched
    // off, cost no request.
    if (!inbox || !s_.tabs) co_return;
    QPointer<MailService> service = s_.service;
    if (!service) co_return;
    const quint64 id = s_.messagesId;
    try {
        const std::optional<QList<MailMessage>> changed = co_await service->enrichCategoryHeaders(messages);
        if (!changed || !self || s_.messagesId != id) co_return;
        s_.messages = *changed;
        rebuild();
    } catch (const std::exception &) {
    }
}

// Runs the mail rules over a fetched list and returns what is left to show. The service passed in
// is used, or the current one if it is null. The result comes back even when the screen has gone,
// so callers must check for that themselves.
QCoro::Task<QList<MailMessage>> EmailScreen::applyMailAutomation(QList<MailMessage> messages, bool inbox, MailService *service) {
    QPointer<EmailScreen> self(this);
    QCoro::Task<MailAutomation::Result> running = MailAutomation::run(
        std::move(messages), inbox, QPointer<MailService>(service ? service : s_.service), MailAutomationInputs::read(s_.muted));
    const MailAutomation::Result result = co_await std::move(running);
    // What left the inbox, and what could not be moved, is said once after the load.
    if (self && !result.notice().isEmpty()) showSnackBar(window(), result.notice(), 6000);
    co_return result.messages;
}

void EmailScreen::toggleSelect(const MailMessage &message) {
    const QString key = mail_text::uzenetKulcs(message);
    // remove() returns false when the key was not in the set, and only then is it inserted, so one
    // call switches the state either way.
    if (!s_.selection.remove(key)) s_.selection.insert(key);
    rebuild();
}

void EmailScreen::setOpenMessage(std::optional<MailMessage> message) {
    s_.openMessage = std::move(message);
    rebuild();
}

QString EmailScreen::projektCim() const { return mail_accounts::projektCim(); }

QCoro::Task<std::optional<EmailAccount>> EmailScreen::ensureTeamMailbox() {
    co_return co_await mail_accounts::ensureTeamMailbox();
}

// Returns a text for the form to show, or nothing when it succeeded or the screen has gone.
// Failures of the mailbox connection itself are caught in connectAndLoad() and appear in the mail
// window instead.
QCoro::Task<std::optional<QString>> EmailScreen::useProjectMailbox() {
    QPointer<EmailScreen> self(this);
    // Declared outside the try so that the handler knows whether there is an account whose secrets
    // must be taken out of the text.
    std::optional<EmailAccount> account;
    try {
        QCoro::Task<std::optional<EmailAccount>> ensure = ensureTeamMailbox();
        account = co_await mail_accounts::withinLimit(std::move(ensure), options_.projectLimitMs);
        if (!self) co_return std::nullopt;
        if (!account)
            co_return kestrova::tr(QString::fromUtf8(
                "A projekt-cím most nem hozható létre (nincs csapat/projekt, vagy a levelező-szolgáltatás nem elérhető)."));
        co_await connect(*account);
    } catch (const std::exception &e) {
        // The team's password is never part of a shown text.
        co_return account ? shownError(QString::fromUtf8(e.what()), *account) : QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}
