#include "shell/kestrova_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QColor>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/files/append_journal.h"
#include "shell/auth_gate.h"
#include "shell/single_instance.h"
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
#include "services/recce/recce_header_outbox.h"
#include "widgets/answer_buttons.h"
#include "widgets/dialog_wait.h"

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
    if (!home_) home_ = new QWidget(this);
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

KestrovaApp::~KestrovaApp() = default;

namespace {

// Asks whether to quit although a recce header save has not reached the backend; true to quit.
QCoro::Task<bool> askQuitUnsent(QWidget *parent) {
    auto *dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("unsentQuitDialog"));
    dialog->setWindowTitle(kestrova::tr(QStringLiteral("Kilépsz?")));
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(22, 20, 22, 14);
    auto *text = new QLabel(kestrova::tr(QStringLiteral(
                                "Egy recce fejlécének változása még nem jutott el a szerverre "
                                "(nincs kapcsolat). Ha most kilépsz, elveszik.")),
                            dialog);
    text->setWordWrap(true);
    root->addWidget(text);
    addAnswerButtons(dialog, root, kestrova::tr(QStringLiteral("Kilépés")),
                     QStringLiteral("cancelButton"), QStringLiteral("quitButton"));
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    co_return code == QDialog::Accepted;
}

}  // namespace

void KestrovaApp::closeEvent(QCloseEvent *event) {
    if (quitConfirmed_ || !RecceHeaderOutbox::instance().hasPending()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (askingQuit_) return;
    askingQuit_ = true;
    QPointer<KestrovaApp> self(this);
    runReported(
        [](QPointer<KestrovaApp> app) -> QCoro::Task<> {
            const bool quit = co_await askQuitUnsent(app);
            if (!app) co_return;
            app->askingQuit_ = false;
            if (!quit) co_return;
            app->quitConfirmed_ = true;
            app->close();
        }(self),
        QStringLiteral("quit"));
}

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
    QTimer::singleShot(320, this, [this] {
        KvoInk::setDark(sotetE(themeModePref().value()));
        for (QWidget *w : findChildren<QWidget *>()) w->update();
        update();
    });
}

void KestrovaApp::setAppLocale(const QLocale &locale) {
    const QLocale next = localeFor(locale.name().left(2));
    const QString code =
        next.language() == QLocale::Hungarian ? QStringLiteral("hu") : QStringLiteral("en");
    locale_ = next;
    kestrova::appLang().set(code);
    // The gates hold a locale of their own: hand the new one down to the page explicitly.
    setLocale(next);
    if (home_ && home_->testAttribute(Qt::WA_SetLocale)) home_->setLocale(next);
    saveUiPref(QStringLiteral("app_lang"), code);
    updateDiskBar();
}

void KestrovaApp::didChangeAppLifecycleState(AppLifecycleState state) {
    if (state == AppLifecycleState::Resumed) return;
    runReported(autosave_->flushAll(), QStringLiteral("autosave"));
}

void KestrovaApp::showSplash() {
    if (splash_) return;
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
}
