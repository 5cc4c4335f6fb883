// Back in the recce editor while the line is down: the list comes back at once, the header's
// failed save goes to the error reports, and the fields keep the text the next save sends once
// the line is back.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "recce_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/recce/recce_editor.h"
#include "support/signin_fixture.h"
#include "support/tcp_relay.h"

using namespace recce_screen_test;

TEST_F(RecceScreenTest, BackLeavesAtOnceWithTheLineCutAndTheHeaderIsSentOnceItIsBack) {
    const qint64 r = recce("Hegyek", "2024-05-03");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signin_test::newClient(relay.url(), client.get());
    int backs = 0;
    auto editor = std::make_unique<RecceEditor>(*through, r, [&] { ++backs; }, &autosave);
    editor->resize(720, 560);
    editor->show();
    ASSERT_TRUE(spinUntil([&] { return editor->view() != QLatin1String("loading"); }));
    ASSERT_EQ(editor->state().nevCtrl.text(), "Hegyek");

    relay.cut = true;
    auto *name = editor->findChild<QLineEdit *>("nevField");
    ASSERT_NE(name, nullptr);
    name->end(false);
    name->insert(QStringLiteral(" 2"));
    // Back finishes without waiting for the save, which cannot reach the backend.
    QCoro::Task<> back = editor->back();
    EXPECT_TRUE(back.isReady());
    EXPECT_EQ(backs, 1);
    runTask(std::move(back));
    EXPECT_EQ(column("recces", r, "nev").toStdString(), "Hegyek");

    // Line back: the next save sends what was typed offline.
    spin(std::chrono::milliseconds(300));
    relay.cut = false;
    runTask(editor->state().saveHeader());
    EXPECT_EQ(column("recces", r, "nev").toStdString(), "Hegyek 2");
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
