/*
 * Builds the frame's screens and forwards its calls to the module services, so the shell can reach
 * them without including their headers. createTabScreen maps a tab key to one of the factory
 * functions here and returns a new widget under the given parent, while the ShellParts functions
 * pass on to the settings dialog, the assistant, the tour, the rights watch and the viewer window.
 * The rights watch is started or stopped only when a backend client exists. The request to open
 * the assistant's chat is one observable shared by the whole process.
 */
#include "shell/shell_tabs.h"

#include "screens/ai/ai_chat_launcher.h"
#include "screens/ai/big_ai_chat_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/timesheet/timesheet_screen.h"
#include "screens/budget/budget_viewer_window.h"
#include "screens/docs/docs_screen.h"
#include "screens/locmap/locmap_screen.h"
#include "screens/mail/email_screen.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/profile/profile_screen.h"
#include "screens/projectmap/map_view.h"
#include "screens/recce/recce_tab.h"
#include "screens/settings/settings_dialog.h"
#include "screens/todos/todo_screen.h"
#include "services/session/membership_service.h"
#include "shell/startup_args.h"
#include "theme/theme.h"
#include "shell/tour.h"
#include "widgets/dialog_wait.h"
#include "services/frame/run_reported.h"

// Shows the label large with the module's name beneath it; the name is also kept for module().
ModulePlaceholder::ModulePlaceholder(const QString &label, const QString &module, QWidget *parent)
    : QWidget(parent), module_(module) {
    setObjectName(QStringLiteral("modulePlaceholder"));
    auto *layout = new QVBoxLayout(this);
    // This stretch and the one at the end keep the two labels in the vertical middle.
    layout->addStretch();
    auto *title = new QLabel(label, this);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(KvoFonts::font(KvoFonts::condensed(), 28, 700, 1.6));
    auto *name = new QLabel(module, this);
    name->setAlignment(Qt::AlignCenter);
    // A palette role instead of a fixed colour lets the shade follow a palette change.
    name->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    layout->addWidget(name);
    layout->addStretch();
}

namespace ShellTabs {

QWidget *createPoolScreen(QWidget *parent) {
    return new LocationPoolScreen(parent);
}
QWidget *createMapView(QWidget *parent) {
    return new MapView(parent);
}
QWidget *createRecceTab(QWidget *parent) {
    return new RecceTab(parent);
}
QWidget *createLocmapScreen(QWidget *parent) {
    return new LocmapScreen(parent);
}
QWidget *createEmailScreen(QWidget *parent) {
    return new EmailScreen(parent);
}
QWidget *createBudgetScreen(QWidget *parent) {
    return new BudgetScreen(parent);
}
QWidget *createTimesheetScreen(QWidget *parent) {
    return new TimesheetScreen(parent);
}
QWidget *createDocsScreen(QWidget *parent) {
    return new DocsScreen(parent);
}
QWidget *createTodoScreen(QWidget *parent) {
    return new TodoScreen(parent);
}
QWidget *createProfileScreen(QWidget *parent) {
    return new ProfileScreen(parent);
}

QWidget *createTabScreen(const QString &key, QWidget *parent) {
    using Factory = QWidget *(*)(QWidget *);
    // Built once, on the first call. It holds functions, not widgets, so a screen is made only
    // when its key is asked for.
    static const QList<std::pair<QString, Factory>> factories{
        {QStringLiteral("pool"), createPoolScreen},
        {QStringLiteral("map"), createMapView},
        {QStringLiteral("recce"), createRecceTab},
        {QStringLiteral("locmap"), createLocmapScreen},
        {QStringLiteral("email"), createEmailScreen},
        {QStringLiteral("budget"), createBudgetScreen},
        {QStringLiteral("timesheet"), createTimesheetScreen},
        {QStringLiteral("docs"), createDocsScreen},
        {QStringLiteral("todo"), createTodoScreen},
        {QStringLiteral("profile"), createProfileScreen},
    };
    // The match is exact and case-sensitive: "map" gives a MapView, "Map" gives null. Asking twice
    // makes two widgets.
    for (const auto &[k, make] : factories)
        if (k == key) return make(parent);
    return nullptr;
}

}  // namespace ShellTabs

namespace ShellParts {

// The locale and the callback are taken by value, so they live in the coroutine's frame while the
// dialog is open.
QCoro::Task<> openSettingsDialog(QWidget *parent, QLocale locale, LocaleCallback onLocale) {
    co_await openSettings(parent, locale, std::move(onLocale));
}

QWidget *createAiChatLauncher(QWidget *parent, bool showButton) {
    // The wide layout's tab bar has its own "AI" tile: only the narrow layout shows the
    // launcher's round button.
    return new AiChatLauncher(parent, showButton);
}

void showBigAiChat(QWidget *parent) { BigAiChatDialog::open(parent); }

// Nothing is awaited here, so the result is ready as soon as the call returns.
QCoro::Task<bool> tourCompleted() { co_return TourVezerlo::mrKesz(); }

void startTour(QWidget *shell) { TourVezerlo::indit(shell); }

// A null widget is ignored. Note that horgonyoz takes the widget first and the name second.
void registerTourAnchor(const QString &name, QWidget *widget) {
    if (widget) TourVezerlo::horgonyoz(widget, name);
}

void startRightsWatch() {
    if (!backend::BackendClient::hasInstance()) return;
    MembershipService(backend::BackendClient::instance()).figyelJogokat();
}

void stopRightsWatch() {
    if (!backend::BackendClient::hasInstance()) return;
    // The watch counts as stopped at once; the channel's removal finishes in the background.
    runReported(MembershipService(backend::BackendClient::instance()).abbahagyFigyeles(),
                QStringLiteral("rights watch"));
}

QWidget *createBudgetViewerWindow(const ViewerWindowArgs &args) {
    return new BudgetViewerWindowApp(args.args);
}

}  // namespace ShellParts

// The static is created on first use, so callers do not depend on the initialisation order of
// globals.
Observable<int> &aiChatNyitasKeres() {
    static Observable<int> value{0};
    return value;
}

