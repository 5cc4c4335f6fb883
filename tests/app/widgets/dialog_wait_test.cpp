// Waiting for a dialog in a coroutine: one resumption per wait, from the event loop, whether the
// dialog finishes or goes with the window under it.
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <memory>

#include <gtest/gtest.h>

#include "support/event_markers.h"
#include "support/task_runner.h"
#include "widgets/dialog_wait.h"

namespace {

using testing_support::spinPosted;
using testing_support::spinUntil;

// A screen that asks through a dialog of its own and, once answered, reads its own state (as
// the program's screens do after their "is it still there" check).
class AskingScreen : public QWidget {
public:
    QString caption = QStringLiteral("Helyszín törlése — a galéria és a mappák is mennek");
};

struct Outcome {
    int resumed = 0;
    int code = -1;
    bool screenSeen = false;  // the screen's QPointer held at the resumption
    bool dialogSeen = false;
    qsizetype captionLength = 0;
};

QCoro::Task<> ask(AskingScreen *screen, std::shared_ptr<Outcome> out) {
    QPointer<AskingScreen> self(screen);
    QPointer<QDialog> dialog = new QDialog(screen);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    ++out->resumed;
    out->code = code;
    out->screenSeen = !self.isNull();
    out->dialogSeen = !dialog.isNull();
    if (!self) co_return;
    out->captionLength = self->caption.toUpper().size();
}

TEST(DialogFinished, AScreenClosedUnderItsDialogResumesTheWaitOnceWithTheScreenGone) {
    auto screen = std::make_unique<AskingScreen>();
    screen->show();
    auto out = std::make_shared<Outcome>();
    QCoro::Task<> waiting = ask(screen.get(), out);
    ASSERT_TRUE(spinPosted());
    ASSERT_EQ(out->resumed, 0);
    // The window goes with its dialog open: the wait ends once the screen is wholly gone, so its
    // check finds it gone instead of reading a screen halfway through its destruction.
    screen.reset();
    EXPECT_EQ(out->resumed, 0) << "resumed from inside the screen's destruction";
    ASSERT_TRUE(spinUntil([&] { return out->resumed > 0; }));
    EXPECT_EQ(out->code, QDialog::Rejected);
    EXPECT_FALSE(out->screenSeen);
    EXPECT_FALSE(out->dialogSeen);
    EXPECT_EQ(out->captionLength, 0);
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(out->resumed, 1);
}

TEST(DialogFinished, AnAnswerResumesTheWaitOnceWithItsCodeAndTheDialogStillThere) {
    for (const int answer : {int(QDialog::Accepted), int(QDialog::Rejected), 7}) {
        SCOPED_TRACE(answer);
        AskingScreen screen;
        screen.show();
        auto out = std::make_shared<Outcome>();
        QCoro::Task<> waiting = ask(&screen, out);
        ASSERT_TRUE(spinPosted());
        auto *dialog = screen.findChild<QDialog *>();
        ASSERT_NE(dialog, nullptr);
        QPointer<QDialog> guard(dialog);
        dialog->done(answer);
        ASSERT_TRUE(spinUntil([&] { return out->resumed > 0; }));
        EXPECT_EQ(out->code, answer);
        EXPECT_TRUE(out->screenSeen);
        EXPECT_TRUE(out->dialogSeen) << "the answered dialog can be read";
        EXPECT_EQ(out->captionLength, screen.caption.size());
        // Its deletion afterwards ends no second wait.
        delete guard.data();
        ASSERT_TRUE(spinPosted());
        EXPECT_EQ(out->resumed, 1);
    }
}

TEST(DialogFinished, ADialogAlreadyGoneIsRejectedAtOnce) {
    QPointer<QDialog> dialog = new QDialog;
    delete dialog.data();
    int code = -1;
    auto waiting = [](QPointer<QDialog> d, int *result) -> QCoro::Task<> {
        *result = co_await DialogFinished(d);
    }(dialog, &code);
    EXPECT_EQ(code, QDialog::Rejected);
}

}  // namespace
