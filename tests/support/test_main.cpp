// The main() of every test binary: an offscreen QApplication, and a fresh KESTROVA_HOME for each
// test so no test reads or writes a real user's files or another test's leftovers. The program's
// sync queue is made in the test's home (on first use, after the home is set) and ended before
// the home goes, so that no queue writes into an earlier test's folder. A tool button deleted
// while its own mouse release is delivered fails the test that clicked it.
#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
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

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    CheckedApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    testing::UnitTest::GetInstance()->listeners().Append(new TempHomeListener);
    return RUN_ALL_TESTS();
}
