#pragma once

// What the to-do tab's widget tests share: a to-do built in memory, and a signed-in project with
// the tab opened on a client and the to-dos it shows.
#include <QDateTime>
#include <memory>
#include <optional>

#include "app/services/recce/recce_fixture.h"
#include "l10n/i18n_runtime.h"
#include "models/todo.h"
#include "screens/todos/todo_screen.h"
#include "services/frame/error_reporter.h"
#include "support/task_runner.h"

namespace todo_test {

// The interface in Hungarian while it lives; the language before comes back after.
struct Hungarian {
    QString before = kestrova::appLang().value();
    Hungarian() { kestrova::appLang().set(QStringLiteral("hu")); }
    ~Hungarian() { kestrova::appLang().set(before); }
};

inline Todo make(qint64 id, const QString &cim, const QString &status = "open",
                 std::optional<QDateTime> datum = {}, std::optional<QString> assignee = {},
                 std::optional<QString> kategoria = {}, int sorrend = 0) {
    Todo t;
    t.id = id;
    t.cim = cim;
    t.status = status;
    t.datum = datum;
    t.assignedTo = assignee;
    t.kategoria = kategoria;
    t.sorrend = sorrend;
    return t;
}

class TodoTabTest : public recce_test::RecceTest {
protected:
    void TearDown() override {
        screen.reset();
        RecceTest::TearDown();
    }
    // Opens the tab at the given size and waits for its first load.
    TodoScreen &open(backend::BackendClient &c, QSize size = {1000, 700}) {
        screen = std::make_unique<TodoScreen>(c, &reporter);
        screen->resize(size);
        screen->show();
        EXPECT_TRUE(testing_support::spinUntil([&] { return !screen->loading(); }));
        return *screen;
    }
    const Todo *shown(qint64 id) const {
        for (const Todo &t : screen->todos())
            if (t.id == id) return &t;
        return nullptr;
    }
    ErrorReporter reporter;
    std::unique_ptr<TodoScreen> screen;
};

}  // namespace todo_test
