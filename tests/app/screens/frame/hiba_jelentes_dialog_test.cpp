// The manual report dialog: blanks do nothing; sending online and offline, with its snack bar.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/session/project_context.h"
#include "screens/frame/hiba_jelentes_dialog.h"
#include "services/frame/error_reporter.h"
#include "platform/backend/backend_client.h"
#include "support/local_backend.h"
#include "support/png.h"
#include "support/task_runner.h"

using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

struct Fixture {
    std::unique_ptr<backend::BackendClient> client;
    QString userId;
    ErrorReporter reporter;
    QWidget window;
    std::optional<QCoro::Task<>> dialogTask;
    bool done = false;

    Fixture() {
        kestrova::appLang().set(QStringLiteral("hu"));
        auto &lb = LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("dialog"));
        userId = lb.createUser(email, QStringLiteral("dialog-pw-1"));
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(email, QStringLiteral("dialog-pw-1")));
        reporter.setClient(client.get());
        window.resize(800, 560);
        window.show();
    }

    HibaJelentesDialog *open() {
        dialogTask.emplace([](Fixture *f) -> QCoro::Task<> {
            co_await hibaJelentesDialog(&f->window, &f->reporter);
            f->done = true;
        }(this));
        HibaJelentesDialog *dialog = nullptr;
        spinUntil([&] {
            dialog = window.findChild<HibaJelentesDialog *>(QStringLiteral("hibaJelentesDialog"));
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    QString snackText() const {
        auto *label = window.findChild<QLabel *>(QStringLiteral("snackText"));
        return label ? label->text() : QString();
    }
};

QJsonArray queueFile() {
    QFile file(AppPaths::appSupportFile(QStringLiteral("error_queue.json")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

}  // namespace

TEST(HibaJelentesDialog, BlanksOnlyDoNothing) {
    Fixture f;
    HibaJelentesDialog *dialog = f.open();
    ASSERT_NE(dialog, nullptr);
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("reportText"));
    auto *send = dialog->findChild<QPushButton *>(QStringLiteral("send"));
    EXPECT_EQ(dialog->focusWidget(), text);
    EXPECT_EQ(text->placeholderText(), QStringLiteral("Pl. a Budget fülön mentésnél lefagyott…"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("attached"))->text(),
              QStringLiteral("Automatikusan mellékeljük: verzió 1.1.0"));
    QTest::keyClicks(text, QStringLiteral("   "));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("  "));
    send->click();
    testing_support::spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(f.reporter.queue().isEmpty());
    EXPECT_FALSE(f.done);
    dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
    EXPECT_TRUE(spinUntil([&] { return f.done; }));
    EXPECT_TRUE(f.snackText().isEmpty());
}

TEST(HibaJelentesDialog, OfflineTheReportWaitsInTheFile) {
    Fixture f;
    aktivFulKulcs().set(QStringLiteral("budget"));
    HibaJelentesDialog *dialog = f.open();
    ASSERT_NE(dialog, nullptr);
    aktivFulKulcs().set(QString());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("attached"))->text(),
              QStringLiteral("Automatikusan mellékeljük: verzió 1.1.0 · budget"));
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("reportText"))
        ->insertPlainText(QStringLiteral("Mentésnél lefagyott"));
    testing_support::savePng(dialog, QStringLiteral("hiba_jelentes_dialog"));

    LocalBackend::shared().stop();
    dialog->findChild<QPushButton *>(QStringLiteral("send"))->click();
    const bool closed = spinUntil([&] { return f.done; });
    LocalBackend::shared().start();
    ASSERT_TRUE(closed);
    EXPECT_EQ(f.snackText(),
              QStringLiteral("Nincs kapcsolat — a jelentés a következő indulásnál megy fel."));
    const QJsonArray waiting = queueFile();
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting.at(0).toObject().value("hiba").toString(),
              QStringLiteral("KÉZI JELENTÉS: Mentésnél lefagyott"));
    testing_support::savePng(&f.window, QStringLiteral("hiba_jelentes_snack_offline"));
}

TEST(HibaJelentesDialog, OnlineTheReportIsSent) {
    Fixture f;
    HibaJelentesDialog *dialog = f.open();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("reportText"))
        ->insertPlainText(QStringLiteral("  A térkép üres  "));
    dialog->findChild<QPushButton *>(QStringLiteral("send"))->click();
    ASSERT_TRUE(spinUntil([&] { return f.done; }));
    EXPECT_EQ(f.snackText(), QStringLiteral("Köszönjük, a jelentés elment."));
    EXPECT_TRUE(f.reporter.queue().isEmpty());
    EXPECT_EQ(
        LocalBackend::shared().sqlValue(
            QStringLiteral("select hiba from public.app_errors where user_id = $1"), {f.userId}),
        QStringLiteral("KÉZI JELENTÉS: A térkép üres"));
}
