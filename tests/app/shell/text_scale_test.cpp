// The text scale on built widgets: the shell (its bottom bar's tab labels), the login screen, the
// tour and the no-project screen, built at 1.0 and at 1.3. Every text is 1.3 times its base size.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QScreen>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "screens/session/login_screen.h"
#include "screens/session/no_project_screen.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "shell/shell.h"
#include "shell/tour.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::spinUntil;

namespace {

qreal effectivePx(QWidget *w) {
    w->ensurePolished();
    const QFont f = w->font();
    if (f.pixelSize() > 0) return f.pixelSize();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return f.pointSizeF() * (screen ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
}

// The size of every text-bearing widget under `root`, keyed by its place in the tree.
QMap<QString, qreal> textSizes(QWidget *root) {
    QMap<QString, qreal> sizes;
    int n = 0;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const bool texty = (qobject_cast<QLabel *>(w) && !qobject_cast<QLabel *>(w)->text().isEmpty()) ||
                           (qobject_cast<QAbstractButton *>(w) &&
                            !qobject_cast<QAbstractButton *>(w)->text().isEmpty()) ||
                           qobject_cast<QLineEdit *>(w);
        if (!texty) continue;
        sizes.insert(QStringLiteral("%1 %2 %3")
                         .arg(n++)
                         .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName()),
                     effectivePx(w));
    }
    return sizes;
}

struct Screen {
    const char *name;
    std::function<std::unique_ptr<QWidget>()> build;
};

class TextScaleTest : public testing::Test {
protected:
    void TearDown() override {
        KvoFonts::setTextScale(1.0);
        Kvo::apply(ThemeMode::Light);
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
    }
};

}  // namespace

TEST_F(TextScaleTest, EveryTextOfTheShellLoginTourAndNoProjectScreenScales) {
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("key"), options);
    Team team;
    team.id = QStringLiteral("t1");
    team.nev = QStringLiteral("Stáb");
    team.szerep = QStringLiteral("owner");
    currentTeam().set(team);
    const Screen screens[] = {
        {"shell",
         [] {
             auto window = std::make_unique<QWidget>();
             window->resize(1200, 760);
             auto *shell = new AppShell(QLocale(QLocale::English), {}, window.get());
             shell->setGeometry(window->rect());
             return window;
         }},
        {"login", [&] { return std::make_unique<LoginScreen>(client, LocaleCallback{}); }},
        {"no project", [] { return std::make_unique<NoProjectScreen>([] {}, [] {}); }},
        {"tour",
         [] {
             auto window = std::make_unique<QWidget>();
             window->resize(1100, 720);
             window->show();
             TourVezerlo::indit(window.get());
             return window;
         }},
    };
    for (const Screen &s : screens) {
        SCOPED_TRACE(s.name);
        QMap<QString, qreal> base, scaled;
        for (const qreal scale : {1.0, 1.3}) {
            KvoFonts::setTextScale(scale);
            Kvo::apply(ThemeMode::Light);
            auto widget = s.build();
            widget->show();
            // Some screens build parts of themselves after they are shown: the first reading is
            // taken once three in a row agree, the scaled one once it names the same texts.
            QMap<QString, qreal> now, last;
            int same = 0;
            ASSERT_TRUE(spinUntil([&] {
                now = textSizes(widget.get());
                same = !now.isEmpty() && now == last ? same + 1 : 0;
                last = now;
                return scale == 1.0 ? same >= 2 : now.keys() == base.keys();
            }));
            (scale == 1.0 ? base : scaled) = now;
        }
        ASSERT_FALSE(base.isEmpty());
        ASSERT_EQ(base.keys(), scaled.keys());
        for (auto it = base.cbegin(); it != base.cend(); ++it) {
            // Whole-pixel sizes may round by half a pixel.
            EXPECT_NEAR(scaled.value(it.key()), it.value() * 1.3, 0.51)
                << it.key().toStdString() << " base " << it.value();
        }
    }
}
