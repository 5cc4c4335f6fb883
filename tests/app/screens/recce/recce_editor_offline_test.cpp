// Back in the recce editor while the line is down, the way the tab does it (the editor is
// destroyed): the list comes back at once, the header's save waits with the recce service, a
// reopened editor shows it, it is sent as soon as the line is back, and quitting while it waits
// asks first; Save with the line cut says the recce is not saved.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "recce_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/recce/recce_editor.h"
#include "services/recce/recce_header_outbox.h"
#include "shell/kestrova_app.h"
#include "support/signin_fixture.h"
#include "support/tcp_relay.h"

using namespace recce_screen_test;

namespace {

class RecceOfflineTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        RecceHeaderOutbox::instance().clear();
        RecceHeaderOutbox::instance().setRetryInterval(100);
    }
    void TearDown() override {
        RecceHeaderOutbox::instance().setRetryInterval(5000);
        RecceScreenTest::TearDown();
    }
    std::unique_ptr<RecceEditor> opened(backend::BackendClient &through, qint64 r) {
        auto editor = std::make_unique<RecceEditor>(through, r, [this] { ++backs; }, &autosave);
        editor->resize(720, 560);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() != QLatin1String("loading"); }));
        return editor;
    }
    int backs = 0;
};

}  // namespace

TEST_F(RecceOfflineTest, BackWithTheLineCutKeepsTheHeaderUntilItIsSent) {
    const qint64 r = recce("Hegyek", "2024-05-03");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signin_test::newClient(relay.url(), client.get());
    auto editor = opened(*through, r);
    ASSERT_EQ(editor->state().nevCtrl.text(), "Hegyek");

    relay.cut = true;
    auto *name = editor->findChild<QLineEdit *>("nevField");
    ASSERT_NE(name, nullptr);
    name->end(false);
    name->insert(QStringLiteral(" 2"));
    // Back finishes without waiting for the save, which cannot reach the backend; the tab then
    // destroys the editor.
    QCoro::Task<> back = editor->back();
    EXPECT_TRUE(back.isReady());
    EXPECT_EQ(backs, 1);
    runTask(std::move(back));
    editor.reset();
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(column("recces", r, "nev").toStdString(), "Hegyek");
    EXPECT_TRUE(RecceHeaderOutbox::instance().hasPending());

    // Quitting now asks first; "Mégse" stays.
    {
        KestrovaApp app(QStringLiteral("hu"),
                        [](const QLocale &, LocaleCallback, QWidget *parent) {
                            return new QWidget(parent);
                        });
        app.show();
        app.close();
        QDialog *ask = waitDialog("unsentQuitDialog");
        ASSERT_NE(ask, nullptr);
        EXPECT_TRUE(app.isVisible());
        click(ask, "cancelButton");
        ASSERT_TRUE(spinUntil([&] { return !openDialog("unsentQuitDialog"); }));
        EXPECT_TRUE(app.isVisible());
        app.close();
        click(waitDialog("unsentQuitDialog"), "quitButton");
        ASSERT_TRUE(spinUntil([&] { return !app.isVisible(); }));
    }

    // Opened again, the editor shows what was typed.
    editor = opened(*through, r);
    EXPECT_EQ(editor->state().nevCtrl.text(), "Hegyek 2");
    editor.reset();

    // The line is back: the waiting save goes without anyone pressing anything.
    relay.cut = false;
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "nev") == "Hegyek 2"; }));
    EXPECT_TRUE(spinUntil([] { return !RecceHeaderOutbox::instance().hasPending(); }));
}

TEST_F(RecceScreenTest, SaveWithTheLineCutSaysTheRecceIsNotSaved) {
    kestrova::appLang().set(QStringLiteral("en"));
    const qint64 r = recce("Hegyek", "2024-05-03");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signin_test::newClient(relay.url(), client.get());
    QWidget window;
    window.resize(900, 640);
    auto *editor = new RecceEditor(*through, r, [] {}, &autosave, &window);
    editor->resize(900, 640);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return editor->view() != QLatin1String("loading"); }));
    relay.cut = true;
    auto *name = editor->findChild<QLineEdit *>("nevField");
    ASSERT_NE(name, nullptr);
    name->end(false);
    name->insert(QStringLiteral(" 2"));
    auto *save = editor->findChild<QPushButton *>("saveButton");
    ASSERT_NE(save, nullptr);
    save->click();
    QLabel *text = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        text = window.findChild<QLabel *>(QStringLiteral("snackText"));
        return text != nullptr;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(text->text(), "No connection — the recce is not saved.");
    EXPECT_EQ(name->text(), "Hegyek 2");  // what was typed stays for the next save
    EXPECT_EQ(column("recces", r, "nev").toStdString(), "Hegyek");
}
