#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "l10n/locale_callback.h"
#include "services/session/project_service.h"

class QVBoxLayout;

// Stands between the team gate and the shell: reads the projects cache-first and chooses the
// current project (the one already current when it is in the list, else the one last chosen in
// the shell's switcher, kept as "selected_project_id", else the newest), makes its team the
// current team, and opens the shell. With no project it shows the no-project screen, whose
// Refresh reads again and whose second button goes on to the shell without a project.
class ProjectGate : public QWidget {
    Q_OBJECT
public:
    enum class Stage { Loading, Failed, NoProject, Shell };

    ProjectGate(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent = nullptr);

    Stage stage() const { return stage_; }
    // The shell, once shown.
    QWidget *shell() const { return shell_; }
    // The id read from "selected_project_id" by the last load.
    const std::optional<QString> &savedProjectId() const { return savedProjectId_; }

    // Reads the list cache-first (at creation and on the error page's Retry).
    void load();
    // Reads the list network-first (the no-project screen's Refresh): a project just made on the
    // web site shows up, although the cached list is still empty. Offline it falls back to the
    // cached list.
    void refresh();
    // Stops every pending read from acting.
    void retire();

signals:
    void stageChanged(ProjectGate::Stage stage);

private:
    void start(bool cacheFirst);
    QCoro::Task<> run(bool cacheFirst, quint64 generation);
    void showPage(QWidget *page, Stage stage);
    void showShell();

    QPointer<backend::BackendClient> client_;
    LocaleCallback onLocale_;
    ProjectService service_;
    QVBoxLayout *layout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> shell_;
    std::optional<QString> savedProjectId_;
    bool withoutProject_ = false;
    Stage stage_ = Stage::Loading;
    quint64 generation_ = 0;
    bool retired_ = false;
};
