#pragma once

// What the benchmarks share: running a coroutine to completion, a big location pool of one team
// in the local stand-in, and the short run of the test suite.
#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "models/project.h"
#include "platform/backend/backend_client.h"

namespace testing_support {
class LocalBackend;
}

namespace bench_support {

// Runs a coroutine to completion on a local event loop and returns its result (or rethrows).
template <typename T>
T await(QCoro::Task<T> task) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // The lambda outlives its coroutine: the coroutine reaches the captured names through it, so
    // a lambda called as a temporary would be gone at the first resumption.
    auto body = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> driver = body();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A new user of the stand-in with the password "bench-password", the owner of a new team and,
// when projectName is given, of a new project of that team (empty otherwise).
struct Owner {
    QString email;
    QString password;
    QString user;
    QString team;
    QString project;
};
Owner newOwner(testing_support::LocalBackend &lb, const QString &emailPrefix,
               const QString &teamName, const QString &projectName = {});

// A client of the stand-in (no keychain, the session in memory), started and signed in.
std::unique_ptr<backend::BackendClient> signedIn(testing_support::LocalBackend &lb,
                                                 const QString &email, const QString &password,
                                                 bool autoRefresh = true);

// The project's row read back from the stand-in, with its dates and names.
std::optional<Project> projectRow(testing_support::LocalBackend &lb, const QString &projectId);

// Inserts `count` locations of the team (of no project unless `projectId` is given), about 40
// columns each, every one filled, with a list of eight photo addresses.
void insertLocations(testing_support::LocalBackend &lb, const QString &teamId, int count,
                     const QString &projectId = {});

// The test suite runs every benchmark once in a short mode (KESTROVA_BENCH_SMOKE set), so that a
// benchmark that breaks fails the run; its figures are printed and mean little. A case's own
// minimum time and iteration count go through these, which shorten them in that mode.
bool smokeRun();
double minTime(double seconds);  // 0.01 in the short run
int iterations(int count);       // 1 in the short run

// The growth of the process's peak resident memory while `job` runs, in bytes (the peak is reset
// to the resident size before it).
double peakGrowth(const std::function<void()> &job);

// Runs `fn` after the last benchmark, while the application object still lives: for objects
// kept to the end of the run that must be taken down before it (a widget with threads of its
// own that would otherwise still be drawing while the process exits).
void beforeExit(std::function<void()> fn);
// Runs what beforeExit registered, last registered first; called by the benchmarks' main().
void runBeforeExit();

// One T for the whole run, made at the first call and taken down by runBeforeExit: for a scene
// whose map view strokes its lines on threads of its own, which must have ended before the
// process exits (else they draw on while the libraries are unloaded under them).
template <typename T>
T &keptUntilExit() {
    static T *made = [] {
        auto *t = new T;
        beforeExit([t] { delete t; });
        return t;
    }();
    return *made;
}

}  // namespace bench_support
