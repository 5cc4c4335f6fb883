// The petty cash tab against the local backend: which view a user gets, what a failed or
// overlapping load leaves, the card rules (widths, TOTAL bar, closing balance, serial number),
// the restricted view, and pictures of both views.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/services/budget/petty_fixture.h"
#include "l10n/i18n_runtime.h"
#include "models/team.h"
#include "screens/budget/budget_petty_tab.h"
#include "screens/budget/petty_fields.h"
#include "services/budget/budget_service.h"
#include "services/budget/petty_service.h"
#include "services/offline/local_data_cache.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "support/kept_lists.h"

using namespace petty_test;
using testing_support::spinUntil;

namespace {

// Tests choose the user in two steps: asMember() changes the current team, and open() takes the
// client that user is signed in with. Role, language and rows have to be in place before open(),
// which returns a tab that has finished loading.
class PettyTabTest : public PettyTest {
protected:
    void SetUp() override {
        PettyTest::SetUp();
        // Runs once per process and not before each test, so a test that changes the theme has to
        // set Light again at its end.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        kestrova::appLang().set(QStringLiteral("en"));
    }
    // Several tests switch to Hungarian. Putting English back here also covers a test that an
    // ASSERT ended in the middle of its loop.
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        PettyTest::TearDown();
    }
    std::unique_ptr<BudgetPettyTab> open(backend::BackendClient &c, int width = 1000) {
        auto tab = std::make_unique<BudgetPettyTab>(c);
        // The locale is taken from the language that is current at this moment, so a test has to
        // set the language before it opens the tab.
        tab->setLocale(QLocale(kestrova::appLang().value()));
        tab->resize(width, 900);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return !tab->state().loading; }));
        return tab;
    }
    std::unique_ptr<BudgetPettyTab> open(int width = 1000) { return open(*client, width); }
    // The current team as a member with this role and these rights sees it.
    void asMember(const QString &szerep, const std::optional<QStringList> &jogok) {
        // Starts from the real team and replaces only role and rights. Rights that are not set
        // differ from an empty list: a member with nullopt gets the full view. Only the program's
        // idea of the team changes here, not the client's sign-in.
        Team t = teamValue(team);
        t.szerep = szerep;
        t.jogok = jogok;
        currentTeam().set(t);
    }
    // Whether every card has the height its lines need (stacked cards settle a few events after
    // a change of width).
    static bool cardsLaidOut(BudgetPettyTab *tab) {
        for (const char *card : {"headerCard", "advancesCard", "movesCard", "balancesCard"}) {
            // Hidden cards are skipped, since the restricted view hides the header and advances
            // cards. A card whose height depends on its width is measured at the width it has now,
            // the others by their minimum size. Tests call this repeatedly until it holds.
            auto *w = tab->findChild<QWidget *>(card);
            if (!w->isVisibleTo(tab)) continue;
            const int need = w->hasHeightForWidth() ? w->heightForWidth(w->width())
                                                    : w->minimumSizeHint().height();
            if (w->height() < need) return false;
        }
        return true;
    }
    // Searches below the given widget, because names such as "label", "value" and "who" are used
    // in more than one place. A missing label gives a text like "<no who>", so the comparison
    // fails with a readable message and not with a null pointer.
    static QString text(QWidget *in, const QString &name) {
        auto *l = in->findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("<no %1>").arg(name);
    }
    // A small ledger: two advances, a carry-over, handovers to and from Tóth Réka, and receipts
    // of the cash holder, of Tóth Réka (one only expected) and of Anna.
    void ledger(qint64 d) {
        // The tests rely on these amounts. Spent receipts are 9,800 + 6,400 + 3,000 = 19,200, with
        // 12,500 more expected. Tóth Réka has 40,000 received − 5,000 passed on − 6,400 spent =
        // 28,600. A change here has to be carried into those expected texts.
        advance("Gyártásvezető", 300000, {}, "2027-04-08");
        advance("Produkció", 150000);
        sqlValue("insert into public.petty_header (project_id, nev, sorszam, athozat) values "
                 "($1, 'Nagy Péter', 3, 25000)",
                 {project});
        handover("", "Tóth Réka", 40000, "2027-04-11");
        handover("Tóth Réka", "Anna", 5000, "2027-04-12");
        receipt(d, "Szalag", 9800, "petty_datum = '2027-04-11', petty_elado = 'OBI'");
        receipt(d, "Parkolás", 6400, "petty_szemely = 'Tóth Réka', petty_datum = '2027-04-12'");
        receipt(d, "Kávé", 12500, "petty_szemely = 'Tóth Réka', petty_elkoltve = false");
        receipt(d, "Taxi", 3000, "petty_szemely = 'Anna'");
    }
};

}  // namespace

TEST_F(PettyTabTest, TheViewFollowsTheRoleAndRights) {
    struct Case {
        const char *szerep;
        std::optional<QStringList> jogok;
        bool full;
    };
    // Only a member whose rights name budget_petty without budget loses the full view. An owner
    // keeps it with an empty list of rights, and a member keeps it when the rights are not set at
    // all.
    const Case cases[] = {
        {"owner", QStringList{}, true},
        {"admin", QStringList{"pool"}, true},
        {"member", std::nullopt, true},
        {"member", QStringList{"pool", "budget"}, true},
        {"member", QStringList{"pool", "budget_petty"}, false},
    };
    for (const Case &c : cases) {
        asMember(QString::fromUtf8(c.szerep), c.jogok);
        auto tab = open();
        EXPECT_EQ(tab->state().fullView, c.full) << c.szerep;
        if (!c.full) {
            // The owner's client has no crew row: the notice, and no receipt listed.
            EXPECT_EQ(tab->view(), "notice");
            // With no crew name to filter by, the filter is "__none" and not an empty one, since
            // an empty filter would list everybody's receipts.
            EXPECT_EQ(tab->state().filter, "__none");
            EXPECT_THAT(text(tab.get(), "noticeText").toStdString(),
                        testing::HasSubstr("linked to the crew list"));
            // Either the button was not created or it is hidden; both mean that this user can't
            // move money.
            EXPECT_TRUE(tab->findChildren<QPushButton *>("moveMoney").isEmpty() ||
                        !tab->findChild<QPushButton *>("moveMoney")->isVisibleTo(tab.get()));
        }
    }
}

TEST_F(PettyTabTest, ARestrictedMemberSeesOnlyTheirOwnPart) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    ledger(d);
    // Her client supplies the crew name, while the line below gives the current team the role that
    // restricts the view. With the role alone the tab would show the notice, as in the test above.
    auto reka = member(QStringList{"pool", "budget_petty"}, QStringLiteral("Tóth Réka"));
    asMember(QStringLiteral("member"), QStringList{"pool", "budget_petty"});
    auto tab = open(*reka);
    ASSERT_EQ(tab->view(), "content");
    const PettyState &s = tab->state();
    EXPECT_FALSE(s.fullView);
    EXPECT_EQ(s.myName, QStringLiteral("Tóth Réka"));
    // Nobody set this filter: the restricted view sets it to the user's own name while it loads.
    EXPECT_EQ(s.filter, "Tóth Réka");
    EXPECT_EQ(text(tab.get(), "ownViewBadge"), "My view: Tóth Réka");
    EXPECT_FALSE(tab->findChild<QWidget *>("headerCard")->isVisibleTo(tab.get()));
    EXPECT_FALSE(tab->findChild<QWidget *>("advancesCard")->isVisibleTo(tab.get()));
    EXPECT_FALSE(tab->findChild<QWidget *>("filterChips")->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->findChildren<QPushButton *>("deleteMove").isEmpty());
    // Of the handovers she sees the two she takes part in, the 40,000 she received and the 5,000
    // she passed on to Anna, and can delete neither.
    EXPECT_EQ(tab->findChild<QWidget *>("movesCard")->findChildren<QWidget *>(QRegularExpression("^move_")).size(), 2);
    // Receipts: their own two (the reads fetched all of the draft's receipts).
    EXPECT_EQ(tab->ledger().showItems().size(), 2);
    EXPECT_EQ(text(tab.get(), "totalLabel"), "TOTAL — Tóth Réka");
    EXPECT_EQ(text(tab->findChild<QWidget *>("movesSum"), "label"), "Total received");
    // One balance line, their own, that a tap does not filter.
    const QList<QWidget *> balances =
        tab->findChild<QWidget *>("balancesCard")->findChildren<QWidget *>(QRegularExpression("^balance_"));
    // The expected 12,500 is not taken off her balance; only the spent 6,400 is.
    ASSERT_EQ(balances.size(), 1);
    EXPECT_EQ(text(balances.first(), "nala"), "28,600 HUF");  // 40,000 − 5,000 − 6,400
    // In the full view a click on a balance line sets the filter, and here it must change nothing.
    QTest::mouseClick(balances.first(), Qt::LeftButton);
    EXPECT_EQ(tab->state().filter, "Tóth Réka");
}

TEST_F(PettyTabTest, AFailedLoadKeepsWhatWasLoadedAndShowsTheErrorOnlyWithNothing) {
    handover("", "Anna", 1000);
    auto tab = open();
    ASSERT_EQ(tab->state().handovers.size(), 1);
    // The first load may still be writing its cache files. Removed too early, they could be
    // written again after the loop below, and the second load would then find data.
    LocalDataCache::instance().waitForIdle();
    // With the backend stopped and the cached lists removed, the next load has no source at all
    // and must fail.
    LocalBackend::shared().stop();
    for (const QString &key : {PettyService::handoversKey(), PettyService::advancesKey(),
                               PettyService::headerKey(project), BudgetService::cacheKey(std::nullopt)})
        QFile::remove(LocalDataCache::fileFor(key));
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return tab->state().error.has_value(); }));
    // The failed load sets the error but leaves the handover in the state, and the tab goes on
    // showing its content and not the error page.
    EXPECT_EQ(tab->state().handovers.size(), 1);
    EXPECT_EQ(tab->view(), "content");

    // A first load that fails with nothing at hand: the error and "Retry", which loads again
    // without the loader.
    auto fresh = std::make_unique<BudgetPettyTab>(*client);
    fresh->resize(900, 700);
    fresh->show();
    // Loading ends on failure too. This tab never had any data, so its view is the error page.
    ASSERT_TRUE(spinUntil([&] { return !fresh->state().loading; }));
    EXPECT_EQ(fresh->view(), "error");
    LocalBackend::shared().start();
    QTest::mouseClick(fresh->findChild<QPushButton *>("retryButton"), Qt::LeftButton);
    // Checked directly after the click: the error page stays up during the retry and gives way to
    // the content only when the load succeeds. The backend has to be running again before the
    // click.
    EXPECT_EQ(fresh->view(), "error");
    ASSERT_TRUE(spinUntil([&] { return fresh->view() == "content"; }));
    EXPECT_FALSE(fresh->state().error.has_value());
}

TEST_F(PettyTabTest, AnOlderLoadThatEndsLastIsNotApplied) {
    // The relay stands between this client and the backend and can hold back an answer, so the
    // test decides in which order two loads end and does not depend on timing.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedInClient(relay.url());
    advance("first", 1);
    auto tab = open(*relayed);
    ASSERT_EQ(tab->state().advances.size(), 1);
    // Without the cached file the next load has to take the advances from its own answer. Waiting
    // first keeps a late cache write from putting the file back.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(PettyService::advancesKey()));
    // Holds the reply and not the request, so the backend has already answered with one advance
    // when the second is inserted.
    relay.holdNext(testing_support::TcpRelay::startsWith("GET /rest/v1/petty_advances"),
                   testing_support::TcpRelay::Hold::Reply);
    tab->load();  // its answer (one advance) waits in the relay
    // The second advance may be inserted only after this, otherwise the older load could see both
    // and the test would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // Nothing cached: each load waits for its own answer.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(PettyService::advancesKey()));
    advance("second", 2);
    tab->load();
    // The newer load passes the relay and brings two advances while the older one is still
    // waiting.
    ASSERT_TRUE(spinUntil([&] { return tab->state().advances.size() == 2; }));
    relay.release();
    // Both loads have to end before the final check. The older answer, with one advance, arrives
    // last, and the list must still have two.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsRunning() == 0; }));
    EXPECT_EQ(tab->state().advances.size(), 2);
}

TEST_F(PettyTabTest, CardsStackBelowNineHundredPixels) {
    auto tab = open(1200);
    // Low enough that the column scrolls at every width, so the scroll bar takes the same room.
    tab->resize(1200, 400);
    QApplication::processEvents();
    // What the tab needs beside the cards, margins and scroll bar together. It is added to each
    // width below so that the cards get exactly 899 or 900 pixels, one on each side of the limit.
    const int extra = tab->width() - tab->cardsWidth();
    for (const int width : {899, 900}) {
        tab->resize(width + extra, 400);
        QApplication::processEvents();
        ASSERT_EQ(tab->cardsWidth(), width);
        auto *header = tab->findChild<QWidget *>("headerCard");
        auto *advances = tab->findChild<QWidget *>("advancesCard");
        auto *moves = tab->findChild<QWidget *>("movesCard");
        auto *balances = tab->findChild<QWidget *>("balancesCard");
        QApplication::processEvents();
        // At 900 the cards stand in pairs: the same top edge, and widths that lean opposite ways
        // in the two rows. At 899 each card has to end at or above the top of the next; for whole
        // pixels "less than y + 1" means "at most y".
        if (width == 900) {
            EXPECT_EQ(header->y(), advances->y());
            EXPECT_LT(header->width(), advances->width());  // 5 : 6
            EXPECT_GT(moves->width(), balances->width());   // 6 : 5
        } else {
            EXPECT_LT(header->y() + header->height(), advances->y() + 1);
            EXPECT_LT(moves->y() + moves->height(), balances->y() + 1);
        }
    }
}

// A move's giver: the production and the cash holder (an empty giver) by their names in the
// user's language, anyone else as stored.
TEST_F(PettyTabTest, AMovesGiverIsNamedInTheUsersLanguage) {
    // The production is stored under its Hungarian name whatever the user's language, and the cash
    // holder as an empty string. In the last move the holder is the recipient, and is translated
    // there as well.
    const qint64 fromProduction = handover(QStringLiteral("Produkció"), QStringLiteral("Anna"), 1000);
    const qint64 fromHolder = handover(QString(), QStringLiteral("Anna"), 2000);
    const qint64 fromAnna = handover(QStringLiteral("Anna"), QString(), 500);
    struct Case {
        const char *lang, *production, *holder, *anna;
    };
    for (const Case &c : {Case{"hu", "Produkció → Anna", "Én → Anna", "Anna → Én"},
                          Case{"en", "Production → Anna", "Me → Anna", "Anna → Me"}}) {
        // Each language gets a newly opened tab, so the texts are built in that language from the
        // start.
        kestrova::appLang().set(QString::fromLatin1(c.lang));
        auto tab = open();
        ASSERT_EQ(tab->view(), "content") << c.lang;
        // Every move line has a label called "who", so the search is limited to the line of this
        // move.
        const auto who = [&](qint64 id) {
            return text(tab->findChild<QWidget *>(QStringLiteral("move_%1").arg(id)), "who").toStdString();
        };
        EXPECT_EQ(who(fromProduction), c.production);
        EXPECT_EQ(who(fromHolder), c.holder);
        EXPECT_EQ(who(fromAnna), c.anna);
    }
}

TEST_F(PettyTabTest, ReceiptHeadingsStandWholeOverTheirColumnsAtEveryWidth) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    ledger(d);
    for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
        kestrova::appLang().set(lang);
        for (const int width : {700, 1000, 1600}) {
            // Adds language and width to each failure in this round, since the checks below are
            // the same for all six combinations.
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(lang).arg(width).toStdString());
            auto tab = open(width);
            ASSERT_EQ(tab->view(), "content");
            QApplication::processEvents();
            auto *scroll = tab->findChild<QScrollArea *>("itemsScroll");
            auto *heading = tab->findChild<QWidget *>("itemsHeading");
            ASSERT_TRUE(scroll && heading);
            // Direct children only, so labels nested deeper are left out. The order matters: the
            // cells further down are compared with these headings by index.
            const QList<QLabel *> headings = heading->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
            ASSERT_EQ(headings.size(), 8);
            // A heading is whole when its label is at least as wide as its text in the label's own
            // font.
            for (QLabel *h : headings)
                EXPECT_GE(h->width(), h->fontMetrics().horizontalAdvance(h->text())) << h->text().toStdString();
            // The balances card's headings too.
            const QStringList balanceHeadings{
                kestrova::tr(QString::fromUtf8("Név")), kestrova::tr(QStringLiteral("Kapott")),
                kestrova::tr(QString::fromUtf8("Költött / továbbadott")), kestrova::tr(QString::fromUtf8("Nála van"))};
            // The card's labels also include names and amounts. Comparing with the translated
            // headings picks out just the four that are meant, in either language.
            for (QLabel *h : tab->findChild<QWidget *>("balancesCard")->findChildren<QLabel *>())
                if (balanceHeadings.contains(h->text())) {
                    EXPECT_GE(h->width(), h->fontMetrics().horizontalAdvance(h->text()))
                        << h->text().toStdString();
                }
            // Stacked or not, every card has the height its lines need.
            EXPECT_TRUE(spinUntil([&] { return cardsLaidOut(tab.get()); }));
            // Each receipt's cells stand under their headings.
            auto *row = tab->findChild<QWidget *>("pettyRows")->findChildren<QFrame *>(
                QString(), Qt::FindDirectChildrenOnly).value(0);
            // value(0) gives null when the list has no rows, so this stops the round before the
            // cells are looked up.
            ASSERT_TRUE(row);
            // The cells in the order of the eight headings. Each is compared with the heading of
            // the same index, so a new or moved column has to change both this list and the count
            // above.
            const QStringList cells{"elado", "megnevezes", "szemely", "szamlaszam",
                                    "datum",  "brutto",     "netto",   "helyszin"};
            for (int i = 0; i < cells.size(); ++i) {
                // Both positions are mapped to the scrolled widget, since a cell and its heading
                // have different parents and their own x values can't be compared.
                auto *c = row->findChild<QWidget *>(cells.at(i), Qt::FindDirectChildrenOnly);
                ASSERT_TRUE(c) << cells.at(i).toStdString();
                // (within the row frame's border)
                EXPECT_NEAR(c->mapTo(scroll->widget(), QPoint(0, 0)).x(),
                            headings.at(i)->mapTo(scroll->widget(), QPoint(0, 0)).x(), 2)
                    << cells.at(i).toStdString();
                EXPECT_NEAR(c->width(), headings.at(i)->width(), 2);
            }
            // Only the list scrolls sideways, and only where it must; the cards and the TOTAL
            // bar keep to the tab's width.
            const bool narrow = width == 700;
            // Of the three widths only 700 is too narrow for the columns and needs the bar.
            EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), narrow);
            if (narrow) {
                EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
            }
            auto *outer = tab->findChild<QScrollArea *>("content");
            // The outer area must not scroll sideways: its content is no wider than the room it
            // has.
            EXPECT_LE(outer->widget()->width(), outer->viewport()->width());
            // The list is no higher than its content plus its scroll bar, and its viewport holds
            // the whole content. So there is neither an empty strip below the rows nor a second
            // vertical scroll inside the page.
            EXPECT_LE(scroll->height(), scroll->widget()->height() +
                                            scroll->horizontalScrollBar()->height());
            EXPECT_GE(scroll->viewport()->height(), scroll->widget()->height());
        }
    }
}

TEST_F(PettyTabTest, TotalBarFollowsTheFilter) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    ledger(d);
    auto tab = open();
    struct Case {
        const char *filter, *label, *spent;
        bool expected;
    };
    // Amounts from ledger(): no filter adds 9,800 + 6,400 + 3,000 = 19,200. The expected amount
    // appears only where the filter includes the unspent receipt of 12,500, which is Tóth Réka's,
    // so it is absent for the holder and for Anna.
    const Case cases[] = {
        {"", "TOTAL", "19,200 HUF", true},
        {"__en", "TOTAL — Me (own)", "9,800 HUF", false},
        {"Tóth Réka", "TOTAL — Tóth Réka", "6,400 HUF", true},
        {"Anna", "TOTAL — Anna", "3,000 HUF", false},
    };
    for (const Case &c : cases) {
        tab->setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(text(tab.get(), "totalLabel"), QString::fromUtf8(c.label));
        EXPECT_EQ(text(tab.get(), "totalSpent"), QString::fromUtf8(c.spent));
        EXPECT_EQ(tab->findChild<QLabel *>("totalExpected")->isVisibleTo(tab.get()), c.expected)
            << c.filter;
    }
    tab->setFilter(QString());
    EXPECT_EQ(text(tab.get(), "totalExpected"), "+ expected: 12,500 HUF");
    // A chip and a balance line set the filter too.
    for (QPushButton *chip : tab->findChildren<QPushButton *>("chip")) {
        // Chips share one object name, so the one for Anna is told apart by its filterKey property
        // and not by its label.
        if (chip->property("filterKey").toString() != "Anna") continue;
        chip->click();
    }
    EXPECT_EQ(tab->state().filter, "Anna");
    // The name is "balance_" followed by the key "__en", hence the three underscores. The click
    // replaces Anna's filter, and then only the chip with the same key may be checked.
    QTest::mouseClick(tab->findChild<QWidget *>("balance___en"), Qt::LeftButton);
    EXPECT_EQ(tab->state().filter, "__en");
    for (QPushButton *chip : tab->findChildren<QPushButton *>("chip"))
        EXPECT_EQ(chip->isChecked(), chip->property("filterKey").toString() == "__en");
    // Empty lists.
    tab->setFilter(QStringLiteral("Senki"));
    // No receipt has this person, so the list shows its text for an empty filter result.
    EXPECT_EQ(text(tab.get(), "emptyItems"), "No items with this filter.");
}

TEST_F(PettyTabTest, ClosingBalanceOfZeroIsGreen) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    advance("GV", 1000);
    receipt(d, "Szalag", 1000);
    auto tab = open();
    auto *box = tab->findChild<QWidget *>("zaroBox");
    // 1000 advanced − 1000 spent = 0. Zero still counts as positive; the receipt of 1 added below
    // makes it −1 and turns the property off.
    EXPECT_EQ(tab->ledger().zaro(), 0);
    EXPECT_TRUE(box->property("positive").toBool());
    EXPECT_EQ(text(box, "value"), "0 HUF");
    receipt(d, "Taxi", 1);
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return tab->state().items.size() == 2; }));
    // box was looked up before the reload, so this also needs the tab to update the same widget
    // and not to replace it.
    EXPECT_FALSE(box->property("positive").toBool());
    // Every receipt here is spent, so there is no expected balance to show.
    EXPECT_FALSE(tab->findChild<QWidget *>("varhatoLine")->isVisibleTo(tab.get()));
}

TEST_F(PettyTabTest, SerialNumberIsSavedRoundedAndNeverBelowOne) {
    sqlValue("insert into public.petty_header (project_id, sorszam) values ($1, 2)", {project});
    auto tab = open();
    auto *field = tab->findChild<MentosSzam *>("sorszam");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "2");
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "2.6");
    QTest::keyClick(field, Qt::Key_Return);
    // 2.6 is rounded to 3 and not cut to 2. The tab's state, the database and the field must all
    // have the rounded number.
    ASSERT_TRUE(spinUntil([&] { return tab->state().header.sorszam == 3; }));
    EXPECT_EQ(sqlValue("select sorszam from public.petty_header where project_id = $1", {project}), "3");
    EXPECT_EQ(field->text(), "3");
    // Numbers below 1 are not saved: the field goes back to 3 as soon as Return is pressed. The
    // later save of another header column shows that no write of them was under way.
    for (const char *typed : {"0", "-3"}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), "3") << typed;
    }
    // The marker: a save after them lands, and the serial number stayed 3 until then.
    runTask(PettyService(*client).saveHeader({.nev = QStringLiteral("x")}));
    EXPECT_EQ(sqlValue("select sorszam from public.petty_header where project_id = $1", {project}), "3");
}

TEST_F(PettyTabTest, CardFieldsSaveAndAFailedSaveShowsTheStoredValue) {
    const qint64 id = advance("GV", 1000);
    auto tab = open();
    auto *line = tab->findChild<QWidget *>(QStringLiteral("advance_%1").arg(id));
    ASSERT_TRUE(line);
    auto *honnan = line->findChild<MentosText *>("honnan");
    honnan->setFocus();
    honnan->selectAll();
    honnan->insert(QStringLiteral("Produkció"));
    QTest::keyClick(honnan, Qt::Key_Return);
    // The first save has to be in the state before the constraint is added, since its value is
    // what the field must return to later.
    ASSERT_TRUE(spinUntil([&] {
        return !tab->state().advances.isEmpty() && tab->state().advances.first().honnan == "Produkció";
    }));
    // The backend refuses the next write: the field shows the stored text again, the snack bar
    // says why.
    sqlValue("alter table public.petty_advances add constraint petty_test_no_x check (honnan <> 'X')");
    honnan->setFocus();
    honnan->selectAll();
    QTest::keyClicks(honnan, "X");
    QTest::keyClick(honnan, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return tab->findChild<QWidget *>("snackBar") != nullptr; }));
    // The same field object is used for both edits. After the refused write it shows the last
    // stored text and not "X".
    EXPECT_EQ(honnan->text(), "Produkció");
    sqlValue("alter table public.petty_advances drop constraint petty_test_no_x");
    EXPECT_EQ(column("petty_advances", id, "honnan"), "Produkció");
}

TEST_F(PettyTabTest, PicturesOfBothViewsPng) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    ledger(d);
    auto reka = member(QStringList{"pool", "budget_petty"}, QStringLiteral("Tóth Réka"));
    // Two themes, two languages, two views and three widths make 24 pictures, each from a newly
    // opened tab.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const bool full : {true, false}) {
                // The own view of the round before left the restricted member in the current team,
                // so the full view has to put the real team back.
                if (full) currentTeam().set(teamValue(team));
                else asMember(QStringLiteral("member"), QStringList{"pool", "budget_petty"});
                for (const int width : {700, 1000, 1600}) {
                    // The client has to match the team set above: with the owner's client the
                    // restricted view would show only the notice.
                    auto tab = open(full ? *client : *reka, width);
                    ASSERT_EQ(tab->view(), "content");
                    // Stacked cards reach their final height a few events after the width is set,
                    // and a picture taken earlier could show cut lines.
                    ASSERT_TRUE(spinUntil([&] { return cardsLaidOut(tab.get()); }));
                    const QString name = QStringLiteral("budget_petty_%1_%2_%3_%4")
                                             .arg(full ? "full" : "own", dark ? "dark" : "light", lang)
                                             .arg(width);
                    const QImage shot = tab->grab().toImage();
                    auto *bar = tab->findChild<QWidget *>("totalBar");
                    // A point 6 pixels from the bar's left edge, at half its height, in the tab's
                    // coordinates. It is tested only when it lies inside the tab, since the page
                    // may be longer than the window.
                    const QPoint inBar = bar->mapTo(tab.get(), QPoint(6, bar->height() / 2));
                    if (tab->rect().contains(inBar)) {
                        // Lightness runs from 0 to 255. The bar must be dark in both themes, so
                        // one limit serves all pictures.
                        EXPECT_LT(shot.pixelColor(inBar).lightness(), 110) << name.toStdString();
                    }
                    testing_support::savePng(tab.get(), name);
                }
            }
        }
    }
    // The theme is applied once per process by the fixture, so it is put back for the tests that
    // follow; the language is reset in TearDown.
    Kvo::apply(ThemeMode::Light);
}
