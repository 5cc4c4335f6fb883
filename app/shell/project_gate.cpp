/*
 * Runs the step between a chosen team and the shell as a chain of pages: load() and refresh() both
 * go through start(), which shows the loading page and launches run(), and run() ends in the error
 * page, the no-project page or the shell. A start takes a new number in generation_, and run()
 * compares it after its waits, so only the latest read may change pages. retire() uses the same
 * number to shut out whatever is still pending.
 */
#include "shell/project_gate.h"

#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "services/session/project_context.h"
#include "screens/session/gate_pages.h"
#include "screens/session/no_project_screen.h"
#include "shell/shell_hook.h"
#include "services/session/team_context.h"
#include "services/frame/run_reported.h"

namespace {

// The project last chosen in the shell's switcher. A store that cannot be read leaves `saved`
// as it was.
void readSavedProjectId(std::optional<QString> &saved) {
    auto store = AppPaths::settings();
    if (!store || store->status() != QSettings::NoError) return;
    const QVariant value = store->value(QStringLiteral("selected_project_id"));
    if (!value.isValid() || value.isNull()) {
        saved.reset();
        return;
    }
    saved = value.toString();
}

}  // namespace

ProjectGate::ProjectGate(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent)
    : QWidget(parent), client_(&client), onLocale_(std::move(onLocale)), service_(client) {
    setObjectName(QStringLiteral("projectGate"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Started from the event loop, so that whoever made the gate can listen to its stages.
    showPage(new GateLoadingPage(this), Stage::Loading);
    QTimer::singleShot(0, this, [this] { load(); });
}

void ProjectGate::retire() {
    retired_ = true;
    ++generation_;
}

void ProjectGate::load() {
    start(true);
}

void ProjectGate::refresh() {
    start(false);
}

void ProjectGate::start(bool cacheFirst) {
    if (retired_) return;
    // A read numbered 3 that is still waiting finds 4 here after another start and ends without
    // touching the page.
    const quint64 generation = ++generation_;
    showPage(new GateLoadingPage(this), Stage::Loading);
    launchBound(this, QStringLiteral("project list"),
                [this, cacheFirst, generation] { return run(cacheFirst, generation); });
}

QCoro::Task<> ProjectGate::run(bool cacheFirst, quint64 generation) {
    QPointer<ProjectGate> self(this);
    readSavedProjectId(savedProjectId_);
    QList<Project> projects;
    std::exception_ptr failure;
    try {
        projects = co_await service_.myProjects(cacheFirst);
    } catch (...) {
        // Only kept here: the gate may be gone by now, so the error is looked at after the check
        // below.
        failure = std::current_exception();
    }
    if (!self || retired_ || generation != generation_) co_return;
    if (failure) {
        showPage(new GateErrorPage(
                     GateErrorPage::What::Projects, failureText(failure), [this] { load(); }, this),
                 Stage::Failed);
        co_return;
    }
    if (!projects.isEmpty()) {
        const Project *chosen = nullptr;
        const auto &current = currentProject().value();
        auto byId = [&](const QString &id) -> const Project * {
            for (const Project &p : projects) {
                if (p.id == id) return &p;
            }
            return nullptr;
        };
        // With A, B and C listed and no current project, a saved C is taken; a saved id that is no
        // longer listed falls through to A.
        if (current) chosen = byId(current->id);
        if (!chosen && savedProjectId_) chosen = byId(*savedProjectId_);
        if (!chosen) chosen = &projects.first();
        const Project project = *chosen;
        currentProject().set(project);
        // The team is set before the shell is made, so the shell's first build already uses that
        // team's rights.
        if (client_) co_await alignTeamToProject(*client_, project);
        if (!self || retired_ || generation != generation_) co_return;
    }
    if (projects.isEmpty() && !withoutProject_) {
        showPage(new NoProjectScreen([this] { refresh(); },
                                     [this] {
                                         // Stays set, so a later read that is empty again goes
                                         // straight to the shell.
                                         withoutProject_ = true;
                                         showShell();
                                     },
                                     this),
                 Stage::NoProject);
        co_return;
    }
    showShell();
}

void ProjectGate::showShell() {
    if (!shell_) shell_ = ShellHook::createShell(locale(), onLocale_, this);
    showPage(shell_, Stage::Shell);
}

void ProjectGate::showPage(QWidget *page, Stage stage) {
    if (page_ && page_ != page) {
        layout_->removeWidget(page_);
        // The old page is deleted later and not at once, because its own Refresh or Retry button
        // may be the caller.
        page_->hide();
        // The shell stays alive once made; the other pages are made anew each time.
        if (page_ != shell_) page_->deleteLater();
    }
    page_ = page;
    layout_->addWidget(page);
    page->show();
    // Set before the signal, so a listener calling stage() sees the new value.
    stage_ = stage;
    emit stageChanged(stage);
}
