#pragma once

// Helpers shared by the sign-in and gate tests: clients of the local backend, users with teams
// and projects, and a language callback that does what the root application does.

#include <QLocale>
#include <QString>
#include <QWidget>
#include <memory>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "l10n/locale_callback.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/secure_store.h"
#include "services/session/project_context.h"
#include "services/offline/local_data_cache.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "services/session/team_context.h"
#include "theme/theme.h"

namespace signin_test {

inline testing_support::LocalBackend &lb() {
    return testing_support::LocalBackend::shared();
}

// A client of the local backend that keeps its session in a file of this test's home folder
// (never the desktop's credential store), restored the way start-up restores it.
inline std::unique_ptr<backend::BackendClient> newClient(
    const QString &url = {}, backend::BackendClient *sessionOf = nullptr) {
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    auto client = std::make_unique<backend::BackendClient>(url.isEmpty() ? lb().url() : url,
                                                           lb().anonKey(), options);
    if (sessionOf) {
        // The session another client keeps, kept again under this client's entry.
        backend::SecureStore store(options.keychainService, options.storageFolder, false);
        const auto kept = testing_support::runTask(store.read(sessionOf->auth().storageKey()));
        if (kept) testing_support::runTask(store.write(client->auth().storageKey(), *kept));
    }
    testing_support::runTask(client->initialize());
    return client;
}

struct User {
    QString email;
    QString password;
    QString id;
};

inline User newUser(const QString &prefix,
                    const QString &password = QStringLiteral("pw-secret-1")) {
    User u;
    u.email = lb().uniqueEmail(prefix);
    u.password = password;
    u.id = lb().createUser(u.email, password);
    return u;
}

inline std::unique_ptr<backend::BackendClient> signedIn(const User &user) {
    auto client = newClient();
    testing_support::runTask(client->auth().signInWithPassword(user.email, user.password));
    return client;
}

// The program's fonts and light theme, as start-up applies them, so pictures look as a user sees.
inline void applyTheme() {
    static const bool done = [] {
        KvoFonts::install();
        Kvo::apply(ThemeMode::Light);
        return true;
    }();
    (void)done;
}

// Clears the selection the way a fresh start has it.
inline void resetSelection() {
    applyTheme();
    currentTeam().set(std::nullopt);
    currentProject().set(std::nullopt);
    kestrova::appLang().set(QStringLiteral("en"));
}

// A test that starts and ends with no team, no project and English, and leaves no cache write
// running behind it.
class FreshSelectionTest : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override {
        resetSelection();
        LocalDataCache::instance().waitForIdle();
    }
};

// What the root application does on a language switch: the window's locale and the language.
inline LocaleCallback localeSetter(QWidget **scope) {
    return [scope](const QLocale &locale) {
        if (*scope) (*scope)->setLocale(locale);
        kestrova::appLang().set(locale.name().left(2));
    };
}

// Cuts the HTTP side of the local backend for the lifetime of the guard.
struct Offline {
    Offline() { lb().stop(); }
    ~Offline() {
        if (!lb().isRunning()) lb().start();
    }
    void end() { lb().start(); }
};

}  // namespace signin_test
