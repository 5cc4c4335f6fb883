// The main() of every test binary: an offscreen QApplication, and a fresh KESTROVA_HOME for each
// test so no test reads or writes a real user's files or another test's leftovers. The program's
// sync queue is made in the test's home (on first use, after the home is set) and ended before
// the home goes, so that no queue writes into an earlier test's folder.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <gtest/gtest.h>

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

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener);
    return RUN_ALL_TESTS();
}
