/*
 * Turns the team list of a signed-in user into the next page: the shell when the list is empty,
 * otherwise a project gate for the chosen team. start() shows the loader and launches run(), which
 * awaits the list and swaps in the result through showPage(). Both start() and retire() raise
 * generation_, so a read that ends late finds another number and changes nothing.
 */
#include "shell/team_gate.h"

#include <QTimer>
#include <QVBoxLayout>

#include "shell/project_gate.h"
#include "screens/session/gate_pages.h"
#include "shell/shell_hook.h"
#include "services/session/team_context.h"
#include "services/frame/run_reported.h"

TeamGate::TeamGate(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent)
    : QWidget(parent), client_(&client), onLocale_(std::move(onLocale)), service_(client) {
    setObjectName(QStringLiteral("teamGate"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Started from the event loop, so that whoever made the gate can listen to its stages.
    showPage(new GateLoadingPage(this), Stage::Loading);
    QTimer::singleShot(0, this, [this] { start(true); });
}

ProjectGate *TeamGate::projectGate() const {
    return qobject_cast<ProjectGate *>(content_.data());
}

void TeamGate::reload() {
    start(false);
}

void TeamGate::retire() {
    retired_ = true;
    ++generation_;
    if (auto *gate = projectGate()) gate->retire();
}

void TeamGate::start(bool cacheFirst) {
    if (retired_) return;
    const quint64 generation = ++generation_;
    showPage(new GateLoadingPage(this), Stage::Loading);
    launchBound(this, QStringLiteral("team list"),
                [this, cacheFirst, generation] { return run(cacheFirst, generation); });
}

QCoro::Task<> TeamGate::run(bool cacheFirst, quint64 generation) {
    QPointer<TeamGate> self(this);
    QList<Team> teams;
    std::exception_ptr failure;
    try {
        teams = co_await service_.myTeams(cacheFirst);
    } catch (...) {
        failure = std::current_exception();
    }
    // The self test comes first: the gate may have been deleted during the await, and then no
    // member may be touched. A stale failure is dropped here too, so it cannot replace a newer
    // page.
    if (!self || retired_ || generation != generation_) co_return;
    if (failure) {
        showPage(new GateErrorPage(
                     GateErrorPage::What::Teams, failureText(failure), [this] { reload(); }, this),
                 Stage::Failed);
        co_return;
    }
    if (teams.isEmpty()) {
        currentTeam().set(std::nullopt);
        content_ = ShellHook::createShell(locale(), onLocale_, this);
        showPage(content_, Stage::Shell);
        co_return;
    }
    const auto &current = currentTeam().value();
    const bool keep = current && std::any_of(teams.cbegin(), teams.cend(),
                                             [&](const Team &t) { return t.id == current->id; });
    // With teams A and B, a current B stays, while a current C or none becomes A. This precedes
    // the project gate, which is built for the current team.
    if (!keep) currentTeam().set(teams.first());
    content_ = new ProjectGate(*client_, onLocale_, this);
    showPage(content_, Stage::Projects);
}

void TeamGate::showPage(QWidget *page, Stage stage) {
    if (page_ && page_ != page) {
        layout_->removeWidget(page_);
        page_->hide();
        // Deferred, because Retry arrives here from a callback of the very page being removed.
        page_->deleteLater();
    }
    page_ = page;
    layout_->addWidget(page);
    page->show();
    stage_ = stage;
    emit stageChanged(stage);
}
