#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "core/app_paths.h"
#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "shell/kestrova_app.h"
#include "platform/backend/backend_client.h"
#include "shell/quit_signals.h"
#include "shell/reporting_application.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/mail/pending_send.h"
#include "services/files/local_image_store.h"
#include "services/offline/sync_queue.h"
#include "services/files/upload_queue.h"
#include "shell/shell.h"
#include "shell/shell_hook.h"
#include "shell/shell_tabs.h"
#include "shell/single_instance.h"
#include "shell/startup_args.h"
#include "services/frame/trusted_roots.h"
#include "core/ui_prefs.h"
#include "services/frame/run_reported.h"

namespace {

// The program's windows live as long as the process.
std::unique_ptr<QWidget> &rootWindow() {
    static std::unique_ptr<QWidget> window;
    return window;
}

// Start-up: every step waits for the one before it.
QCoro::Task<> startUp(QStringList arguments) {
    loadTrustedRoots();

    if (const auto viewer = viewerWindowArgs(arguments)) {
        // A budget viewer window: nothing else of the program starts in this process.
        kestrova::appLang().set(viewer->lang);
        rootWindow().reset(ShellParts::createBudgetViewerWindow(*viewer));
        rootWindow()->show();
        co_return;
    }

    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    auto &client =
        backend::BackendClient::init(AppConfig::backendUrl(), AppConfig::backendAnonKey(), options);
    routeLoginCallbacks(client);
    co_await client.initialize();

    co_await ErrorReporter::instance().init();

    loadUiPrefs();

    const QString lang = storedAppLang();
    kestrova::appLang().set(lang);

    co_await LocalImageStore::instance().load();
    // The queue is settled against the photo copies before its first run: what a stop of the
    // program lost between a copy and its queuing is queued again.
    QCoro::Task<> photoQueue = UploadQueue::instance().loadReconciled();
    co_await std::move(photoQueue);

    // A location created offline got its real id: its photos and queued uploads follow it.
    SyncQueue::instance().onLocationRemapped = [](qint64 temporary, qint64 real) -> QCoro::Task<> {
        co_await LocalImageStore::instance().remapLocation(temporary, real);
        co_await UploadQueue::instance().remapLocation(temporary, real);
    };
    SyncQueue::instance().load();

    Autosave::instance().start();

    ShellHook::setFactory([](const QLocale &locale, LocaleCallback onLocale, QWidget *parent) {
        return new AppShell(locale, std::move(onLocale), parent);
    });
    rootWindow() = std::make_unique<KestrovaApp>(lang);
    rootWindow()->show();
}

// Lets a flush that the end of the program started, and the writes it sent, finish before the
// process goes (a closed window has waited already; a quit by signal has not).
void finishPendingSaves() {
    if (Autosave::instance().isIdle()) return;
    QEventLoop loop;
    QObject::connect(&Autosave::instance(), &Autosave::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
}

// A quit by signal skips the window's close: mail still waiting out its undo period goes now
// (or is kept as a draft) before the process ends.
void finishPendingMail() {
    PendingSend &pending = PendingSend::instance();
    if (pending.waitingCount() == 0 && pending.runningCount() == 0) return;
    QEventLoop loop;
    auto done = std::make_shared<bool>(false);
    runReported([](QPointer<QEventLoop> loop, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await PendingSend::instance().sendAllNow();
        *done = true;
        if (loop) loop->quit();
    }(&loop, done), QStringLiteral("mail on quit"));
    QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
    if (!*done) loop.exec();
}

}  // namespace

int main(int argc, char *argv[]) {
    // Exceptions that escape an event handler reach the error reporter instead of ending the
    // program.
    ReportingApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    // A second start (the browser's sign-in redirect among them) hands over to the running one.
    if (!SingleInstance::claimSingleInstance(QApplication::arguments())) return 0;
    quitOnTerminationSignals();
    runReported(startUp(QApplication::arguments().mid(1)), QStringLiteral("start-up"));
    const int code = app.exec();
    finishPendingMail();
    finishPendingSaves();
    LocalImageStore::instance().flush();
    UploadQueue::instance().flush();
    // The replay's last "done" lines, written in groups, reach the disk before the process goes.
    SyncQueue::instance().flush();
    rootWindow().reset();
    return code;
}
