// The main() of every test binary: an offscreen QApplication, and a fresh KESTROVA_HOME for each
// test so no test reads or writes a real user's files or another test's leftovers. The program's
// sync queue is made in the test's home (on first use, after the home is set) and ended before
// the home goes, so that no queue writes into an earlier test's folder. A tool button deleted
// while its own mouse release is delivered fails the test that clicked it. A crash writes its
// stack to the log, and a failed test writes the errors that reached the program's reporter
// while it ran.
#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#endif

#include "services/frame/error_reporter.h"
#include "services/offline/sync_queue.h"

namespace {

class TempHomeListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &) override {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("KESTROVA_HOME", home_->path().toUtf8());
    }
    void OnTestEnd(const testing::TestInfo &) override {
        SyncQueue::endInstance();
        qunsetenv("KESTROVA_HOME");
        home_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> home_;
};

// A coroutine nobody awaits (a save, a reload) reports what it throws to the program's error
// reporter and nothing else sees it; a test that then waits in vain for its result only says that
// it waited. When a test fails, the reports recorded while it ran are written to the log.
class EscapedErrorsListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &) override {
        const QList<QJsonObject> queue = ErrorReporter::instance().queue();
        last_ = queue.isEmpty() ? QJsonObject() : queue.last();
    }
    void OnTestEnd(const testing::TestInfo &info) override {
        if (!info.result()->Failed()) return;
        const QList<QJsonObject> queue = ErrorReporter::instance().queue();
        qsizetype from = 0;
        if (!last_.isEmpty()) {
            for (qsizetype i = queue.size() - 1; i >= 0; --i)
                if (queue[i] == last_) {
                    from = i + 1;
                    break;
                }
        }
        for (qsizetype i = from; i < queue.size(); ++i)
            std::fprintf(stderr, "reported while the test ran: %s\n",
                         queue[i].value(QStringLiteral("hiba")).toString().toLocal8Bit().constData());
    }

private:
    QJsonObject last_;
};

// QToolButton's release handler writes to the button after its clicked signal returns, so a
// click whose handler deletes the button (a bar built anew from its own tab's click) writes to
// freed memory: silent mostly, and a crash somewhere else later. The sanitizers do not see it
// (the write is in Qt's own code); this does, in every test that clicks with the mouse.
class CheckedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        if (event->type() != QEvent::MouseButtonRelease || !qobject_cast<QToolButton *>(receiver))
            return QApplication::notify(receiver, event);
        const QPointer<QObject> alive(receiver);
        const QString name = receiver->objectName();
        const bool handled = QApplication::notify(receiver, event);
        if (!alive)
            ADD_FAILURE() << "the tool button \"" << name.toStdString()
                          << "\" was deleted while its own click was handled";
        return handled;
    }
};

#if defined(__linux__)
#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_TESTS_SANITIZED 1
#endif
#endif

// A crash met once on a busy machine is found from its stack: the handler writes it to the log
// (what the run keeps), then the signal takes its default course, so the test still crashes.
void writeCrashStack(int sig) {
    static const char head[] = "\n*** the test binary crashed; the stack of the crash:\n";
    (void)!write(STDERR_FILENO, head, sizeof head - 1);
    // The whole stack is walked, so that a recursion that ran out of stack shows where it began:
    // its innermost and outermost frames are written.
    static void *frames[1 << 17];
    constexpr int kEnds = 48;
    const int n = backtrace(frames, int(std::size(frames)));
    if (n <= 2 * kEnds) {
        backtrace_symbols_fd(frames, n, STDERR_FILENO);
    } else {
        backtrace_symbols_fd(frames, kEnds, STDERR_FILENO);
        static const char gap[] = "...\n";
        (void)!write(STDERR_FILENO, gap, sizeof gap - 1);
        backtrace_symbols_fd(frames + n - kEnds, kEnds, STDERR_FILENO);
    }
    raise(sig);
}

void installCrashStack() {
#ifndef KESTROVA_TESTS_SANITIZED  // the sanitizers write their own report
    // backtrace() loads its unwinder on first use, which a signal handler must not do.
    void *warm[1];
    (void)backtrace(warm, 1);
    // The handler runs on a stack of its own, so that a crash of the main thread's stack running
    // out (deep recursion) is reported too: on the exhausted stack the handler itself would fault.
    static char altStack[256 * 1024];
    stack_t alt {};
    alt.ss_sp = altStack;
    alt.ss_size = sizeof altStack;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_handler = writeCrashStack;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
#endif
}
#else
void installCrashStack() {}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    installCrashStack();
    CheckedApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener);
    testing::UnitTest::GetInstance()->listeners().Append(new EscapedErrorsListener);
    return RUN_ALL_TESTS();
}
