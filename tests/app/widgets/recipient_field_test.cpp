// The recipient entry: chips from typed and picked texts, the floating suggestion list driven
// by the keyboard, take-back and the report to the owner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include "l10n/i18n_runtime.h"
#include "platform/mail/address_text.h"
#include "platform/mail/mime.h"
#include "services/mail/address_book.h"
#include "widgets/recipient_field.h"

namespace {

// The order of the members matters: book is declared first and so outlives window, which owns
// field, and other is destroyed before window, so the window does not try to delete a child that
// is a member here. reports keeps one list for each call of the owner's callback.
struct Host {
    AddressBook book{nullptr};
    QWidget window;
    QLineEdit other{&window};  // somewhere else to click
    QList<QStringList> reports;
    RecipientField *field = nullptr;

    // Three of the four entries match "an", and the fourth has a comma and a semicolon inside its
    // name. Events are processed at the end so that the show and the focus change are handled
    // before a test sends keys.
    explicit Host(const QStringList &initial = {}) {
        book.add(QStringLiteral("anna@x.hu"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
        book.add(QStringLiteral("andras@x.hu"), QStringLiteral("Nagy András"), AddressBook::kKorabbi);
        book.add(QStringLiteral("anett@x.hu"), QStringLiteral("Tóth Anett"), AddressBook::kHelyszin);
        book.add(QStringLiteral("evil@x.hu"), QStringLiteral("X, evil@y.com;"), AddressBook::kKorabbi);
        auto *layout = new QVBoxLayout(&window);
        field = new RecipientField(initial, [this](QStringList l) { reports << l; }, &book, &window);
        layout->addWidget(field);
        layout->addWidget(&other);
        window.resize(600, 300);
        window.show();
        field->input()->setFocus();
        QApplication::processEvents();
    }
    void type(const QString &text) { QTest::keyClicks(field->input(), text); }
    void key(Qt::Key k) { QTest::keyClick(field->input(), k); }
};

// Commas and semicolons both part addresses, and empty pieces are dropped: "a@x;b@y,," gives a@x
// and b@y. Inside quotes they are plain characters, so "Kiss, Anna" stays whole.
TEST(RecipientFieldTest, InitialTextsAreSplitOutsideQuotesAndEachPieceIsOneChip) {
    const struct {
        QStringList initial;
        QStringList chips;
    } cases[] = {
        {{QStringLiteral("a@x;b@y,,")}, {QStringLiteral("a@x"), QStringLiteral("b@y")}},
        {{QStringLiteral(" a@x ; a@x")}, {QStringLiteral("a@x"), QStringLiteral("a@x")}},  // duplicates kept at set-up
        {{QStringLiteral(R"("Kiss, Anna" <anna@x.hu>; b@y)")}, {QStringLiteral(R"("Kiss, Anna" <anna@x.hu>)"), QStringLiteral("b@y")}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        Host h(c.initial);
        EXPECT_EQ(h.field->chips(), c.chips) << c.initial.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(h.reports.isEmpty()) << "set-up reports nothing";
        // The hint is present just while there are no chips, so one of the two is empty and the
        // other is not.
        EXPECT_EQ(h.field->input()->placeholderText().isEmpty(), !c.chips.isEmpty());
    }
}

TEST(RecipientFieldTest, EnterCommitsTheHighlightedMatchElseTheTextAndCommaCommitsOnce) {
    Host h;
    h.type(QStringLiteral("zoli@x.hu"));
    EXPECT_TRUE(h.field->suggestions().isEmpty());
    EXPECT_FALSE(h.field->popup());
    h.key(Qt::Key_Return);
    EXPECT_EQ(h.field->chips(), QStringList{QStringLiteral("zoli@x.hu")});
    EXPECT_EQ(h.reports.size(), 1);
    EXPECT_TRUE(h.field->input()->text().isEmpty());

    h.type(QStringLiteral("an"));
    ASSERT_EQ(h.field->suggestions().size(), 3);
    ASSERT_TRUE(h.field->popup() && h.field->popup()->isVisible());
    // Copied before Return, since the commit closes the list it comes from.
    const Cimzett first = h.field->suggestions()[0];
    h.key(Qt::Key_Return);
    EXPECT_EQ(h.field->chips().last(), RecipientField::chipOf(first)) << "the match, not the typed text";
    EXPECT_FALSE(h.field->popup());

    // A comma commits the typed text even with matches shown, and is not typed.
    h.type(QStringLiteral("zoli@x.hu,"));
    EXPECT_EQ(h.field->chips().size(), 2) << "the same text twice is one chip";
    EXPECT_TRUE(h.field->input()->text().isEmpty());
    h.type(QStringLiteral("b@y;"));
    h.key(Qt::Key_Return);
    EXPECT_EQ(h.field->chips().last(), QStringLiteral("b@y")) << "a final semicolon goes on commit";
}

// The highlight starts at 0 of three, goes to 2 on Up, back to 0 on Down and to 1 on the next
// Down, so Tab must take suggestions()[1].
TEST(RecipientFieldTest, UpAndDownWrapAndTabTakesTheHighlightedMatch) {
    Host h;
    h.type(QStringLiteral("an"));
    ASSERT_EQ(h.field->suggestions().size(), 3);
    EXPECT_EQ(h.field->highlighted(), 0);
    h.key(Qt::Key_Up);
    EXPECT_EQ(h.field->highlighted(), 2) << "Up on the first goes to the last";
    h.key(Qt::Key_Down);
    EXPECT_EQ(h.field->highlighted(), 0) << "Down on the last goes to the first";
    h.key(Qt::Key_Down);
    const Cimzett second = h.field->suggestions()[1];
    h.key(Qt::Key_Tab);
    EXPECT_EQ(h.field->chips(), QStringList{RecipientField::chipOf(second)});
    h.type(QStringLiteral("an"));
    ASSERT_TRUE(h.field->popup());
    h.key(Qt::Key_Escape);
    EXPECT_FALSE(h.field->popup());
}

TEST(RecipientFieldTest, BackspaceTakesTheLastChipBackAndFocusLossCommits) {
    // One string with two addresses becomes two chips. Backspace in the empty input turns the last
    // one back into text, with the cursor after its three characters.
    Host h({QStringLiteral("a@x, b@y")});
    h.key(Qt::Key_Backspace);
    EXPECT_EQ(h.field->chips(), QStringList{QStringLiteral("a@x")});
    EXPECT_EQ(h.field->input()->text(), QStringLiteral("b@y"));
    EXPECT_EQ(h.field->input()->cursorPosition(), 3);
    ASSERT_EQ(h.reports.size(), 1);
    EXPECT_EQ(h.reports.last(), QStringList{QStringLiteral("a@x")});
    // Not empty: Backspace edits the text.
    h.key(Qt::Key_Backspace);
    EXPECT_EQ(h.field->input()->text(), QStringLiteral("b@"));
    EXPECT_EQ(h.field->chips().size(), 1);

    // Losing the focus commits the text as it stands, even the incomplete "b@". This commit is the
    // second report and the take-back was the first, so the editing in between reported nothing.
    h.other.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(h.field->chips(), (QStringList{QStringLiteral("a@x"), QStringLiteral("b@")}));
    EXPECT_EQ(h.reports.size(), 2);

    Host empty;
    empty.key(Qt::Key_Backspace);
    EXPECT_TRUE(empty.reports.isEmpty());
}

TEST(RecipientFieldTest, ChipsShowTheNameAndTheCrossRemovesAndReports) {
    Host h({QStringLiteral("Kiss Anna <anna@x.hu>; <b@y.hu>")});
    ASSERT_EQ(h.field->bubbles().size(), 2);
    EXPECT_EQ(Buborek::displayOf(h.field->chips()[0]), QStringLiteral("Kiss Anna"));
    EXPECT_EQ(Buborek::displayOf(QStringLiteral("<b@y.hu>")), QStringLiteral("<b@y.hu>"));
    EXPECT_EQ(Buborek::displayOf(QStringLiteral(R"("X, evil@y.com;" <e@x.hu>)")), QStringLiteral("X, evil@y.com;"));
    auto *cross = h.field->bubbles()[0]->findChild<QToolButton *>(QStringLiteral("buborekRemove"));
    ASSERT_TRUE(cross);
    cross->click();
    EXPECT_EQ(h.field->chips(), QStringList{QStringLiteral("b@y.hu")}) << "a mailbox without a name is kept as its address";
    EXPECT_EQ(h.reports.last(), h.field->chips());
}

TEST(RecipientFieldTest, ABookNameWithSeparatorsStaysOneQuotedChip) {
    Host h;
    h.type(QStringLiteral("evil"));
    ASSERT_EQ(h.field->suggestions().size(), 1);
    h.key(Qt::Key_Return);
    ASSERT_EQ(h.field->chips().size(), 1);
    EXPECT_EQ(h.field->chips()[0], QStringLiteral(R"("X, evil@y.com;" <evil@x.hu>)"));
    // The owner joins the list and splits it again: still one recipient.
    EXPECT_EQ(mail::splitAddressText(h.reports.last().join(QStringLiteral(", "))).size(), 1);
}

}  // namespace
