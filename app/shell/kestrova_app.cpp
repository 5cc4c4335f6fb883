/*
 * Runs the main window: it applies theme, text scale and language, holds the home page under an
 * optional disk warning and decides when a close may go through. A close can take several passes.
 * closeEvent() refuses the event and launches a coroutine for unfinished autosaves, waiting mail
 * or an unsent recce header, in that order; the coroutine waits or asks, sets the flag that lets
 * its stage pass and calls close() again. closing_ and askingQuit_ keep a second close from
 * starting the same wait twice. Coroutines that touch members after a wait check first that the
 * window still exists.
 */
#include "shell/kestrova_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "platform/async/signal_wait.h"
#include "platform/files/append_journal.h"
#include "shell/auth_gate.h"
#include "shell/single_instance.h"
#include "widgets/dialog_wait.h"
#include "widgets/hiba_sav.h"
#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "l10n/app_localizations.h"
#include "platform/backend/backend_client.h"
#include "services/frame/autosave.h"
#include "theme/theme.h"
#include "core/ui_prefs.h"
#include "theme/intro_splash.h"
#include "services/frame/run_reported.h"
#include "services/mail/pending_send.h"
#include "services/recce/recce_header_outbox.h"

// Reduces any code to one of two locales: "hu" and "hu_HU" give Hungarian (Hungary), while "de"
// falls through to English (United States).
QLocale KestrovaApp::localeFor(const QString &code) {
    const QLocale locale(code);
    if (code == QLatin1String("hu") || locale.language() == QLocale::Hungarian)
        return QLocale(QLocale::Hungarian, QLocale::Hungary);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

KestrovaApp::KestrovaApp(QString initialLang, HomeFactory home, Autosave *autosave, QWidget *parent)
    : QWidget(parent),
      initialLang_(std::move(initialLang)),
      locale_(localeFor(initialLang_)),
      autosave_(autosave ? autosave : &Autosave::instance()) {
    setObjectName(QStringLiteral("kestrovaApp"));
    setWindowTitle(QStringLiteral("Kestrova"));
    setLocale(locale_);
    resize(1280, 800);

    // Lifecycle: the application's state, and its end.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                switch (state) {
                    case Qt::ApplicationActive:
                        didChangeAppLifecycleState(AppLifecycleState::Resumed);
                        break;
                    case Qt::ApplicationInactive:
                        didChangeAppLifecycleState(AppLifecycleState::Inactive);
                        break;
                    case Qt::ApplicationHidden:
                        didChangeAppLifecycleState(AppLifecycleState::Hidden);
                        break;
                    case Qt::ApplicationSuspended:
                        didChangeAppLifecycleState(AppLifecycleState::Paused);
                        break;
                }
            });
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [this] { didChangeAppLifecycleState(AppLifecycleState::Detached); });

    themeModePref().listen(this, [this] { temaValt(); });
    uiTextScale().listen(this, [this] { applyTheme(); });
    applyTheme();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    LocaleCallback onLocale = [this](const QLocale &l) { setAppLocale(l); };
    if (home) {
        home_ = home(locale_, onLocale, this);
    } else if (backend::BackendClient::hasInstance()) {
        home_ = new AuthGate(backend::BackendClient::instance(), locale_, onLocale, this);
    }
    // Reached with neither a factory nor a backend client, or when the factory returned null: the
    // layout below then still has a page to hold.
    if (!home_) home_ = new QWidget(this);
    // Runs before the home page is added, so the bar lies above it; the page alone gets a stretch
    // and takes the remaining height.
    buildDiskBar(layout);
    layout->addWidget(home_, 1);

    if (backend::BackendClient::hasInstance()) {
        connect(&backend::BackendClient::instance().auth(), &backend::AuthClient::authStateChanged,
                this, [this](backend::AuthEvent event, const backend::Session &) {
                    if (event == backend::AuthEvent::SignedIn) showSplash();
                });
    }
    showSplash();
}

// The closing coroutines hold copies of this shared flag and can read it after the window is gone.
// It turns false as destruction begins, while a QPointer to the window is not yet cleared.
KestrovaApp::~KestrovaApp() { *alive_ = false; }

void KestrovaApp::buildDiskBar(QVBoxLayout *layout) {
    const QString folder = SingleInstance::startedWithoutLock();
    if (folder.isEmpty()) return;
    diskBar_ = new QLabel(this);
    diskBar_->setObjectName(QStringLiteral("diskFullBar"));
    diskBar_->setWordWrap(true);
    diskBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    diskBar_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diskBar_->setStyleSheet(QStringLiteral("QLabel#diskFullBar { background: %1; color: %2; "
                                           "border-bottom: 1px solid %3; padding: 10px 16px; }")
                                .arg(QColor(HibaSav::background).name(),
                                     QColor(HibaSav::textColor).name(),
                                     QColor(HibaSav::border).name()));
    layout->addWidget(diskBar_);
    updateDiskBar();
    // Gone once the disk has room again.
    auto *poll = new QTimer(diskBar_);
    poll->setInterval(5000);
    // After a start with an unwritable folder startedOnFullDisk() is false, so each tick returns
    // early and the bar stays. After a start on a full disk the bar goes at the first tick where
    // roomFor() accepts 1024 * 1024 = 1,048,576. It is hidden, not deleted, so updateDiskBar() can
    // still set its text without bringing it back.
    connect(poll, &QTimer::timeout, diskBar_, [this, folder, poll] {
        if (!SingleInstance::startedOnFullDisk() || !AppendJournal::roomFor(folder, 1024 * 1024))
            return;
        diskBar_->hide();
        poll->stop();
    });
    poll->start();
}

void KestrovaApp::updateDiskBar() {
    if (!diskBar_) return;
    const QString folder = SingleInstance::startedWithoutLock();
    diskBar_->setText(
        SingleInstance::startedOnFullDisk()
            ? kestrova::tr(QStringLiteral("A lemez megtelt: %1. Amíg nincs rajta hely, a "
                                          "változások nem menthetők."))
                  .arg(folder)
            : kestrova::tr(QStringLiteral("A mappa nem írható: %1. A változások nem "
                                          "menthetők."))
                  .arg(folder));
}

bool KestrovaApp::sotetE(ThemeMode mode) {
    return Kvo::isDark(mode);
}

void KestrovaApp::applyTheme() {
    // Fonts are sized in logical pixels; the preference's scale replaces whatever text scale
    // the platform would add.
    KvoFonts::setTextScale(uiTextScale().value());
    Kvo::apply(sotetE(themeModePref().value()) ? Kvo::dark() : Kvo::light());
}

void KestrovaApp::temaValt() {
    KvoInk::setDark(sotetE(themeModePref().value()));
    applyTheme();
    // Widgets that take their colours from KvoInk without depending on the palette are painted
    // again once the switch has settled.
    QPointer<KestrovaApp> self(this);
    // The mode is read again when the timer fires instead of being captured, so after two quick
    // switches both timers use the later choice. With the window as context, the timer does
    // nothing once the window is gone.
    QTimer::singleShot(320, this, [this] {
        KvoInk::setDark(sotetE(themeModePref().value()));
        for (QWidget *w : findChildren<QWidget *>()) w->update();
        update();
    });
}

void KestrovaApp::setAppLocale(const QLocale &locale) {
    // Only the first two letters count: "hu_HU" becomes "hu", while "de_DE" becomes "de", which
    // localeFor() turns into English.
    const QLocale next = localeFor(locale.name().left(2));
    const QString code =
        next.language() == QLocale::Hungarian ? QStringLiteral("hu") : QStringLiteral("en");
    locale_ = next;
    // Set before setLocale(), which sends its change events at once: a widget that reads appLang()
    // while handling one must find the new language there.
    kestrova::appLang().set(code);
    // The gates hold a locale of their own: hand the new one down to the page explicitly.
    setLocale(next);
    if (home_ && home_->testAttribute(Qt::WA_SetLocale)) home_->setLocale(next);
    saveUiPref(QStringLiteral("app_lang"), code);
    updateDiskBar();
}

void KestrovaApp::didChangeAppLifecycleState(AppLifecycleState state) {
    if (state == AppLifecycleState::Resumed) return;
    // The flush is started and not waited for here, and each state other than Resumed starts one.
    // Holding the window open until the writes are out is the work of closeEvent().
    runReported(autosave_->flushAll(), QStringLiteral("autosave"));
}

void KestrovaApp::showSplash() {
    if (splash_) return;
    // The callback runs from the splash's own code, hence deleteLater(). Clearing splash_ is what
    // lets the next sign-in show a new splash, as the check above returns while one is set.
    splash_ = new IntroSplash(this, [this] {
        if (splash_) splash_->deleteLater();
        splash_ = nullptr;
    });
    splash_->setGeometry(rect());
    splash_->raise();
    splash_->show();
}

void KestrovaApp::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (splash_) splash_->setGeometry(rect());
    if (saving_) saving_->setGeometry(rect());
}

void KestrovaApp::closeEvent(QCloseEvent *event) {
    if (closing_) {
        event->ignore();  // this close already waits for its writes
        return;
    }
    // savesSettled_ is set by the coroutines below before they call close() again. It lets that
    // pass through even with writes still open, which is the case when the user chose to quit
    // without them; otherwise the same wait would start over.
    if (!savesSettled_) {
        // The field in edit is committed first: taking the focus from it ends its edit, as a
        // click elsewhere does, and starts its write.
        if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
            focused->clearFocus();
        runReported(autosave_->flushAll(), QStringLiteral("autosave"));
        if (!autosave_->isIdle()) {
            // The window stays until the writes are out: once it goes, the program ends.
            event->ignore();
            closing_ = true;
            launchBound(this, QStringLiteral("closing"), [this] { return closeAfterSaves(); });
            return;
        }
    }
    if (!mailSettled_ && PendingSend::instance().waitingCount() > 0) {
        event->ignore();
        // Set before the launch because the coroutine clears it at its end: set afterwards, it
        // could overwrite that and make every later close be ignored.
        closing_ = true;
        launchBound(this, QStringLiteral("closing"), [this] { return closeAfterMail(); });
        return;
    }
    // Both flags hold for one close only. If the question below is answered by staying, the user
    // may go on editing, so the next close has to flush the saves and look for waiting mail again.
    savesSettled_ = false;
    mailSettled_ = false;
    if (!quitConfirmed_ && RecceHeaderOutbox::instance().hasPending()) {
        event->ignore();
        if (askingQuit_) return;
        askingQuit_ = true;
        launchBound(this, QStringLiteral("closing"), [this] { return closeIfConfirmed(); });
        return;
    }
    QWidget::closeEvent(event);
}

QCoro::Task<> KestrovaApp::closeIfConfirmed() {
    const QPointer<KestrovaApp> self(this);
    const std::shared_ptr<bool> alive = alive_;
    const bool quit = co_await askQuitUnsent();
    if (!self || !*alive) co_return;
    // Cleared for both answers, so that after staying a later close can ask again.
    askingQuit_ = false;
    if (!quit) co_return;
    // The header may still be pending at the next pass; this flag keeps closeEvent() from asking a
    // second time.
    quitConfirmed_ = true;
    close();
}

namespace {

// The question of a close that would lose something: the text, "Kilépés mentés nélkül" as the
// quiet choice, and the staying choice as the default, so that Escape, Enter and the close box
// stay. Accepted means quit.
QPointer<QDialog> quitQuestion(QWidget *parent, const QString &name, const QString &title,
                               const QString &message, const QString &quitName,
                               const QString &stayText, const QString &stayName) {
    // The dialog deletes itself when it closes, so callers get a QPointer that turns null instead
    // of dangling.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(16);
    auto *text = new QLabel(message, dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    root->addWidget(text);
    auto *box = new QDialogButtonBox(dialog);
    QPushButton *quit = box->addButton(kestrova::tr(QStringLiteral("Kilépés mentés nélkül")),
                                       QDialogButtonBox::AcceptRole);
    quit->setObjectName(quitName);
    quit->setProperty(kvoButtonProperty, KvoButton::text);
    // Push buttons in a QDialog are auto-default from the start, and this one would then answer
    // Enter whenever it had the focus. Switched off, Enter stays with the default button below.
    quit->setAutoDefault(false);
    QPushButton *stay = box->addButton(stayText, QDialogButtonBox::RejectRole);
    stay->setObjectName(stayName);
    stay->setProperty(kvoButtonProperty, KvoButton::filled);
    stay->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
    root->addWidget(box);
    return dialog;
}

}  // namespace

QCoro::Task<bool> KestrovaApp::askQuitUnsent() {
    QPointer<QDialog> dialog = quitQuestion(
        this, QStringLiteral("unsentQuitDialog"), kestrova::tr(QStringLiteral("Kilépsz?")),
        kestrova::tr(QStringLiteral("Egy recce fejlécének változása még nem jutott el a szerverre "
                                    "(nincs kapcsolat). Ha most kilépsz, elveszik.")),
        QStringLiteral("quitButton"), kestrova::tr(QStringLiteral("Mégse")),
        QStringLiteral("cancelButton"));
    // The header landing meanwhile answers the question: nothing is lost any more.
    connect(&RecceHeaderOutbox::instance(), &RecceHeaderOutbox::pendingChanged, dialog.data(),
            [dialog] {
                // Accepting gives the same result as the quit button, so the close goes on without
                // a click.
                if (dialog && !RecceHeaderOutbox::instance().hasPending()) dialog->accept();
            });
    // open() returns at once and runs no nested event loop, unlike exec(); the coroutine is
    // suspended until the dialog has finished.
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    co_return code == QDialog::Accepted;
}

QCoro::Task<> KestrovaApp::closeAfterSaves() {
    const QPointer<KestrovaApp> self(this);
    const std::shared_ptr<bool> alive = alive_;
    const QPointer<Autosave> autosave(autosave_);
    // Each round waits up to saveWaitMs_ for the autosave to become idle. If it does, the loop
    // ends; if the time runs out first, the user is asked, and choosing to wait starts another
    // round under the same veil. Choosing to quit leaves the loop with writes still open, and the
    // close goes ahead.
    while (autosave && !autosave->isIdle()) {
        showSavingCard();
        const bool settled = co_await awaitSignal(autosave.data(), &Autosave::idle,
                                                  std::chrono::milliseconds(saveWaitMs_));
        if (!self || !*alive) co_return;
        if (settled || !autosave || autosave->isIdle()) break;
        const bool waitOn = co_await askWaitOn();
        if (!self || !*alive) co_return;
        if (!waitOn) break;
    }
    if (!self || !*alive) co_return;
    if (saving_) saving_->deleteLater();
    saving_ = nullptr;
    // Has to be false before close(): closeEvent() ignores a close that comes while it is set.
    closing_ = false;
    savesSettled_ = true;
    // Called after the wait, outside the close event that started it.
    close();
}

QCoro::Task<> KestrovaApp::closeAfterMail() {
    const QPointer<KestrovaApp> self(this);
    const std::shared_ptr<bool> alive = alive_;
    showSavingCard();
    // The veil is shared with the wait for saves, so its text is replaced here. The label is found
    // by the object name showSavingCard() gives it; a different name there would leave the text
    // about saving.
    if (auto *card = saving_ ? saving_->findChild<QLabel *>(QStringLiteral("savingCard")) : nullptr)
        card->setText(kestrova::tr(QStringLiteral("Várakozó levél küldése…")));
    const QStringList notSent = co_await PendingSend::instance().sendAllNow();
    if (!self || !*alive) co_return;
    if (saving_) saving_->deleteLater();
    saving_ = nullptr;
    // Letters that failed are listed one to a line, so two entries give two lines. The box only
    // informs: once it is dismissed the close continues.
    if (!notSent.isEmpty()) {
        QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, kestrova::tr(QStringLiteral("A levél nem ment el")),
                                                    notSent.join(QStringLiteral("\n")), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("mailNotSentDialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        co_await DialogFinished(box.data());
        if (!self || !*alive) co_return;
    }
    closing_ = false;
    mailSettled_ = true;
    // The saves stage was passed before the mail wait began, so the next pass skips it too and
    // goes straight on to the recce header check.
    savesSettled_ = true;
    close();
}

void KestrovaApp::showSavingCard() {
    if (saving_) return;
    // A veil over the whole window takes the clicks and keys meant for the page underneath.
    auto *veil = new QWidget(this);
    veil->setObjectName(QStringLiteral("savingVeil"));
    veil->setAttribute(Qt::WA_StyledBackground);
    const KvoTokens &t = Kvo::t(this);
    // An alpha of 90 out of 255 darkens the page by about 35 percent. The selectors name the two
    // objects, so each rule reaches only its own widget, and the colours are those of the theme at
    // the moment the veil is built.
    veil->setStyleSheet(QStringLiteral("QWidget#savingVeil { background: rgba(0, 0, 0, 90); } "
                                       "QLabel#savingCard { background: %1; color: %2; "
                                       "border: 1px solid %3; border-radius: 12px; "
                                       "padding: 18px 28px; }")
                            .arg(QColor::fromRgba(t.surface).name(), QColor::fromRgba(t.text).name(),
                                 QColor::fromRgba(t.border).name()));
    auto *layout = new QVBoxLayout(veil);
    auto *card = new QLabel(kestrova::tr(QStringLiteral("Változások mentése…")), veil);
    card->setObjectName(QStringLiteral("savingCard"));
    layout->addWidget(card, 0, Qt::AlignCenter);
    veil->setGeometry(rect());
    veil->raise();
    veil->show();
    // Raising the veil stops only the mouse; keys follow the focus and would otherwise still reach
    // a focused field underneath.
    veil->setFocus(Qt::OtherFocusReason);
    saving_ = veil;
}

QCoro::Task<bool> KestrovaApp::askWaitOn() {
    QPointer<QDialog> dialog = quitQuestion(
        this, QStringLiteral("savesPendingDialog"), kestrova::tr(QStringLiteral("Mentés folyamatban")),
        kestrova::tr(QStringLiteral("Néhány változás még nem ért el a szerverre. Ha most kilépsz, "
                                    "ezek elveszhetnek.")),
        QStringLiteral("quitAnywayButton"), kestrova::tr(QStringLiteral("Várok még")),
        QStringLiteral("waitOnButton"));
    // The writes landing meanwhile answer the question.
    connect(autosave_, &Autosave::idle, dialog.data(), &QDialog::reject);
    dialog->open();
    const int code = co_await DialogFinished(dialog.data());
    // The reverse of askQuitUnsent(): true means stay. Escape and the close box reject the dialog
    // and so count as waiting.
    co_return code != QDialog::Accepted;
}
