#pragma once

#include <QCoroTask>
#include <QLocale>
#include <QString>
#include <QWidget>

#include "l10n/locale_callback.h"
#include "core/observable.h"

struct ViewerWindowArgs;

// Where the frame reaches the screens and services of the modules: one function per tab screen,
// the settings dialog, the assistant's launcher and chat, the guided tour, the rights watch and
// the budget viewer window. A module that lands replaces the body of its own function.

namespace ShellTabs {

QWidget *createPoolScreen(QWidget *parent);       // "pool": LocationPoolScreen
QWidget *createMapView(QWidget *parent);          // "map": MapView (the project map)
QWidget *createRecceTab(QWidget *parent);         // "recce": RecceTab
QWidget *createLocmapScreen(QWidget *parent);     // "locmap": LocmapScreen
QWidget *createEmailScreen(QWidget *parent);      // "email": EmailScreen
QWidget *createBudgetScreen(QWidget *parent);     // "budget": BudgetScreen
QWidget *createTimesheetScreen(QWidget *parent);  // "timesheet": TimesheetScreen
QWidget *createDocsScreen(QWidget *parent);       // "docs": DocsScreen
QWidget *createTodoScreen(QWidget *parent);       // "todo": TodoScreen
QWidget *createProfileScreen(QWidget *parent);    // "profile": ProfileScreen

// The screen of a tab key through the functions above; null for an unknown key.
QWidget *createTabScreen(const QString &key, QWidget *parent);

}  // namespace ShellTabs

// Stands in for a module's screen until the module is built: its name in the middle.
class ModulePlaceholder : public QWidget {
    Q_OBJECT
public:
    ModulePlaceholder(const QString &label, const QString &module, QWidget *parent = nullptr);
    const QString &module() const { return module_; }

private:
    QString module_;
};

namespace ShellParts {

// The settings dialog (window-modal), with the language switch of the root application; ends
// when the dialog is closed.
QCoro::Task<> openSettingsDialog(QWidget *parent, QLocale locale, LocaleCallback onLocale);

// The assistant's launcher laid over the content area: a floating button (hidden when
// `showButton` is false) and the chat panel that aiChatNyitasKeres() opens and closes. The shell
// keeps it in the bottom-right corner at its size hint.
QWidget *createAiChatLauncher(QWidget *parent, bool showButton);
// The large chat dialog.
void showBigAiChat(QWidget *parent);

// The guided tour: whether it has been completed, its start over the shell, and the anchors
// the shell registers for it.
QCoro::Task<bool> tourCompleted();
void startTour(QWidget *shell);
void registerTourAnchor(const QString &name, QWidget *widget);

// The realtime watch of the current team's rights: started by the shell, stopped at sign-out.
void startRightsWatch();
void stopRightsWatch();

// The budget viewer window, the only window of a "multi_window" process.
QWidget *createBudgetViewerWindow(const ViewerWindowArgs &args);

}  // namespace ShellParts

// Bumped to open or close the assistant's chat panel.
Observable<int> &aiChatNyitasKeres();

