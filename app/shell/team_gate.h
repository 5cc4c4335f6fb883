#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "l10n/locale_callback.h"
#include "services/session/membership_service.h"

class QVBoxLayout;
class ProjectGate;

// Stands between sign-in and the project gate: reads the user's teams cache-first and chooses
// the current team (the one already current when it is in the list, else the oldest membership).
// A user without a team goes straight to the shell, which then shows only the profile tab. While
// the list loads it shows the loader; when it fails, an error page whose Retry reads again
// (network first, for up to the cache's race window).
class TeamGate : public QWidget {
    Q_OBJECT
public:
    enum class Stage { Loading, Failed, Projects, Shell };

    TeamGate(backend::BackendClient &client, LocaleCallback onLocale, QWidget *parent = nullptr);

    Stage stage() const { return stage_; }
    // The project gate, or the shell for a user without a team; null while loading or failed.
    QWidget *content() const { return content_; }
    ProjectGate *projectGate() const;

    // Reads the team list again without cache-first (the error page's Retry).
    void reload();
    // Stops every pending read from acting; the sign-in gate calls it before dropping this gate.
    void retire();

signals:
    void stageChanged(TeamGate::Stage stage);

private:
    void start(bool cacheFirst);
    QCoro::Task<> run(bool cacheFirst, quint64 generation);
    void showPage(QWidget *page, Stage stage);

    QPointer<backend::BackendClient> client_;
    LocaleCallback onLocale_;
    MembershipService service_;
    QVBoxLayout *layout_;
    QPointer<QWidget> page_;
    QPointer<QWidget> content_;
    Stage stage_ = Stage::Loading;
    quint64 generation_ = 0;
    bool retired_ = false;
};
