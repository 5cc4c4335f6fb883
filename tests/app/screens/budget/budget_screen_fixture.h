#pragma once

// The budget tests' signed-in project, with the same user also signed in on the program's own
// client, which the budget screen, its views and the exchange-rate dialog use.
#include <QApplication>
#include <QDialog>
#include <optional>

#include "support/client_timeout.h"
#include "app/services/budget/budget_fixture.h"
#include "theme/theme.h"

namespace budget_screen_test {

using namespace budget_test;
using testing_support::spin;
using testing_support::spinUntil;

inline QDialog *openDialog(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog *>(w);
    return nullptr;
}

class BudgetScreenTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        signInProgramClient(LocalBackend::shared().url(), testing_support::kClientTimeoutMs);
    }
    // The program's own client, signed in as the test's user, talking to `url` (a relay in front
    // of the local backend, say).
    void signInProgramClient(const QString &url, std::optional<int> timeoutMs = std::nullopt) {
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        if (timeoutMs) options.requestTimeoutMs = *timeoutMs;
        app = &backend::BackendClient::init(url, LocalBackend::shared().anonKey(), options);
        runTask(app->initialize());
        runTask(app->auth().signInWithPassword(email, password));
    }
    backend::BackendClient *app = nullptr;
};

}  // namespace budget_screen_test
