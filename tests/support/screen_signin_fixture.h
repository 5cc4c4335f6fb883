#pragma once

// The set-up the screens' tests share: a user of the local backend signed in on the
// application's own client (the one the screens use), with their team open and no project.

#include <QString>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "theme/theme.h"

namespace screen_signin {

// The look every screen test starts from: the program's fonts (installed once per run), the
// light theme and the interface language `lang`.
inline void lightLook(const QString &lang) {
    static const bool fonts = [] {
        KvoFonts::install();
        return true;
    }();
    (void)fonts;
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(lang);
}

// A team row as the team switcher holds it, the user being its owner.
inline Team ownTeam(const QString &id) {
    Team t;
    t.id = id;
    t.nev = QStringLiteral("Stáb");
    t.szerep = QStringLiteral("owner");
    return t;
}

// Signs `user` in on the application's client and opens their team, with no project. The
// client talks to `url` when given (a relay in front of the local backend), else to the backend.
inline void signInApp(const backend_test::TestUser &user, const QString &url = {}) {
    auto &lb = testing_support::LocalBackend::shared();
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    auto &client =
        backend::BackendClient::init(url.isEmpty() ? lb.url() : url, lb.anonKey(), options);
    testing_support::runTask(client.initialize());
    testing_support::runTask(client.auth().signInWithPassword(user.email, user.password));
    currentProject().set(std::nullopt);
    currentTeam().set(ownTeam(user.team));
}

}  // namespace screen_signin
