// Closing the window right after an edit: the security matrix's count typed with Enter, a recce
// header typed within its pause, a budget cell still in edit. The program ends when its window
// goes, so the relay in front of the backend is cut at that moment: what had not gone out by
// then never arrives. Past its wait, the close asks whether to wait on or to quit.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/screens/budget/budget_screen_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/sheet_view.h"
#include "screens/budget/security/budget_security_tab.h"
#include "screens/budget/security/security_hour_matrix.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/autosave.h"
#include "services/offline/sync_queue.h"
#include "shell/kestrova_app.h"
#include "support/tcp_relay.h"

using namespace budget_screen_test;
using testing_support::TcpRelay;

namespace {

using namespace std::chrono_literals;

// Cuts the relay when the window hides: from then on nothing the program sends arrives.
class EndOfProgram : public QObject {
public:
    EndOfProgram(QWidget *window, TcpRelay &relay) : relay_(relay) { window->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Hide) relay_.cut = true;
        return false;
    }

private:
    TcpRelay &relay_;
};

class CloseKeepsEdits : public BudgetScreenTest {
protected:
    void SetUp() override {
        BudgetScreenTest::SetUp();
        kestrova::appLang().set(QStringLiteral("en"));
        viaRelay = signedInClient(relay.url());
    }
    void TearDown() override {
        relay.release();
        window.reset();
        BudgetScreenTest::TearDown();
    }
    // The program's window with `page` as its home page, shown and active; `saves` is the
    // page's autosave (the program's own when null).
    template <typename Page>
    Page *openWindow(std::function<Page *(QWidget *)> page, Autosave *saves = nullptr) {
        Page *built = nullptr;
        window = std::make_unique<KestrovaApp>(
            QStringLiteral("en"),
            [&](const QLocale &, LocaleCallback, QWidget *parent) { return built = page(parent); },
            saves);
        window->resize(1100, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        end = std::make_unique<EndOfProgram>(window.get(), relay);
        return built;
    }
    // Place A shooting 2026-05-04 with an empty day line, in the main security document.
    qint64 guardLine() {
        const qint64 place = sqlId("insert into public.security_locations (project_id, draft_id, "
                                   "nev, shoot_start) values ($1, $2, 'A', '2026-05-04') "
                                   "returning id",
                                   {project, draft(QStringLiteral("secu"), true)});
        return sqlId("insert into public.security_lines (sec_location_id, guard_type, muszakdij, "
                     "napszamok) values ($1, 'day', 45600, '{}') returning id",
                     {place});
    }
    static QString counts(qint64 line) {
        return sqlValue("select napszamok::text from public.security_lines where id = $1", {line});
    }
    // Closes the window as the user does and waits until it has gone.
    void closeAndEnd() {
        window->close();
        ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, 30s));
    }

    TcpRelay relay{LocalBackend::shared().port()};
    std::unique_ptr<backend::BackendClient> viaRelay;
    Autosave autosave;
    SyncQueue queue;
    std::unique_ptr<KestrovaApp> window;
    std::unique_ptr<EndOfProgram> end;
};

// The matrix's column of 2026-05-04 (seven days shown before the first shooting day).
constexpr int kMay4 = 7;

void typeCount(BudgetSecurityTab &tab, int row, int col, const QString &digits) {
    tab.cellDown(row, col, false);
    for (const QChar c : digits) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
        QApplication::sendEvent(tab.matrix(), &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(tab.matrix(), &enter);
}

}  // namespace

TEST_F(CloseKeepsEdits, ASecurityCountTypedWithEnterIsStored) {
    const qint64 line = guardLine();
    auto *tab = openWindow<BudgetSecurityTab>(
        [&](QWidget *parent) { return new BudgetSecurityTab(*viaRelay, parent, &queue); });
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->view() == "content"; }));
    typeCount(*tab, 0, kMay4, "12");
    ASSERT_EQ(tab->pendingSaveCount(), 1);  // waiting for its pause
    closeAndEnd();
    EXPECT_EQ(counts(line), R"({"2026-05-04": 12})");
    EXPECT_EQ(Autosave::instance().writesInFlight(), 0);
}

TEST_F(CloseKeepsEdits, ARecceHeaderTypedWithinItsPauseIsStored) {
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, datum) values "
                           "($1, $2, 'Malmok', '2026-05-03') returning id",
                           {team, project});
    auto *editor = openWindow<RecceEditor>([&](QWidget *parent) {
        return new RecceEditor(*viaRelay, r, [] {}, &autosave, parent);
    }, &autosave);
    ASSERT_TRUE(spinUntil([&] { return editor->view() == "editor"; }));
    auto *name = editor->findChild<QLineEdit *>("nevField");
    ASSERT_NE(name, nullptr);
    name->selectAll();
    name->insert(QStringLiteral("Malmok és gátak"));
    closeAndEnd();
    EXPECT_EQ(column("recces", r, "nev"), "Malmok és gátak");
}

TEST_F(CloseKeepsEdits, ABudgetCellStillInEditIsCommittedAndStored) {
    const qint64 loc = draft(QStringLiteral("loc"), true);
    const qint64 id = sqlId("insert into public.budget_items (project_id, draft_id, megnevezes, "
                            "kategoria) values ($1, $2, 'Áramfejlesztő', 'rental') returning id",
                            {project, loc});
    auto *tab = openWindow<BudgetLocationTab>(
        [&](QWidget *parent) { return new BudgetLocationTab(*viaRelay, parent); });
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoading(); }));
    EditableRow *row = nullptr;
    for (CategorySection *s : tab->sheetView()->sections())
        if (EditableRow *r = s->row(id)) row = r;
    ASSERT_NE(row, nullptr);
    ExcelCella *rate = row->cell(4);
    rate->setFocus();
    QTest::keyClick(rate, Qt::Key_F2);
    ASSERT_TRUE(spinUntil([&] { return rate->editor()->hasFocus(); }));
    QTest::keyClicks(rate->editor(), "1500");
    ASSERT_TRUE(rate->isEditing());
    closeAndEnd();
    EXPECT_EQ(column("budget_items", id, "egysegar"), "1500");
}

TEST_F(CloseKeepsEdits, PastItsWaitTheCloseAsksAndWaitsOnOrQuits) {
    const qint64 line = guardLine();
    auto findDialog = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "savesPendingDialog" && w->isVisible())
                return qobject_cast<QDialog *>(w);
        return static_cast<QDialog *>(nullptr);
    };
    auto answer = [&](const char *button) {
        QDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (dialog = findDialog()) != nullptr; }, 30s));
        auto *b = dialog->findChild<QPushButton *>(button);
        ASSERT_NE(b, nullptr);
        b->click();
    };
    for (const bool waitOn : {true, false}) {
        SCOPED_TRACE(waitOn ? "wait on" : "quit");
        relay.cut = false;
        auto *tab = openWindow<BudgetSecurityTab>(
            [&](QWidget *parent) { return new BudgetSecurityTab(*viaRelay, parent, &queue); });
        window->setSaveWaitMs(50);
        ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->view() == "content"; }));
        relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/security_lines"));
        typeCount(*tab, 0, kMay4, waitOn ? "3" : "4");
        window->close();
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); }, 30s));
        // The saving card shows over the page while the write is out.
        ASSERT_NE(window->savingVeil(), nullptr);
        EXPECT_TRUE(window->savingVeil()->isVisible());
        EXPECT_EQ(window->savingVeil()->findChild<QLabel *>("savingCard")->text(),
                  "Saving changes…");
        answer(waitOn ? "waitOnButton" : "quitAnywayButton");
        if (waitOn) {
            EXPECT_TRUE(window->isVisible());
            relay.release();
            ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, 30s));
            EXPECT_EQ(counts(line), R"({"2026-05-04": 3})");
        } else {
            ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, 30s));
            EXPECT_TRUE(relay.holding());  // the window went without the held write
            relay.release();
        }
        window.reset();
    }
}
