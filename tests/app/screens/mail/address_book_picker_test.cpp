// Picking several recipients from the address book: the search, ticks that survive it, the
// texts returned and the footer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "l10n/i18n_runtime.h"
#include "screens/mail/address_book_picker.h"
#include "services/mail/address_book.h"

namespace {

// Opens the recipient picker on a small address book and works it as a user would, by typing in
// the search field and clicking rows. The four entries cover a plain name, an accented name, a
// missing name and a name that contains separators. The language is set before the dialog is
// built, because the tests compare its Hungarian footer text. The book is declared before the
// dialog, which keeps using it, so it is destroyed after it.
struct Picker {
    AddressBook book{nullptr};
    std::unique_ptr<CimjegyzekValaszto> dialog;
    Picker() {
        kestrova::appLang().set(QStringLiteral("hu"));
        book.add(QStringLiteral("anna@x.hu"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
        book.add(QStringLiteral("bela@x.hu"), QStringLiteral("Szabó Béla"), AddressBook::kKorabbi);
        book.add(QStringLiteral("iroda@film.hu"), QString(), AddressBook::kHelyszin);
        book.add(QStringLiteral("evil@x.hu"), QStringLiteral("X, evil@y.com;"), AddressBook::kKorabbi);
        dialog = std::make_unique<CimjegyzekValaszto>(&book);
        dialog->show();
    }
    QStringList shown() const {
        QStringList out;
        for (const Cimzett &c : dialog->talalatok()) out << c.email;
        return out;
    }
    // Clicks the middle of the row whose stored address matches, which turns its tick on or off.
    // Only rows in the current list can be found, so the search must let the entry through first;
    // otherwise the test fails with the address.
    void tick(const QString &email) {
        for (int i = 0; i < dialog->list()->count(); ++i)
            if (dialog->list()->item(i)->data(Qt::UserRole).toString() == email) {
                const QRect r = dialog->list()->visualItemRect(dialog->list()->item(i));
                QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, r.center());
                return;
            }
        ADD_FAILURE() << "not shown: " << email.toStdString();
    }
};

TEST(AddressBookPickerTest, NamesMatchInAnyCaseAndAddressesAsStored) {
    Picker p;
    const struct {
        const char *query;
        QStringList want;
    } cases[] = {
        {"", {QStringLiteral("iroda@film.hu"), QStringLiteral("anna@x.hu"), QStringLiteral("bela@x.hu"), QStringLiteral("evil@x.hu")}},
        {"KISS", {QStringLiteral("anna@x.hu")}},
        {"  béla ", {QStringLiteral("bela@x.hu")}},
        {"film.hu", {QStringLiteral("iroda@film.hu")}},
        {"zzz", {}},
    };
    for (const auto &c : cases) {
        p.dialog->kereso()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(p.shown(), c.want) << c.query;
    }
    // The query is lower-cased, so an address fragment in upper case finds only names.
    p.dialog->kereso()->setText(QStringLiteral("FILM"));
    EXPECT_TRUE(p.shown().isEmpty());
    p.dialog->kereso()->setText(QStringLiteral("zzz"));
    // With no hits the list itself is hidden, not just left empty.
    EXPECT_FALSE(p.dialog->list()->isVisible());
}

TEST(AddressBookPickerTest, TicksSurviveTheSearchAndComeBackInTickingOrder) {
    Picker p;
    EXPECT_EQ(p.dialog->footer()->text(), QStringLiteral("0 kijelölve"));
    EXPECT_FALSE(p.dialog->addButton()->isEnabled());
    p.dialog->kereso()->setText(QStringLiteral("bela"));
    p.tick(QStringLiteral("bela@x.hu"));
    p.dialog->kereso()->setText(QStringLiteral("iroda"));
    p.tick(QStringLiteral("iroda@film.hu"));
    // Clearing the search brings all rows back, which the next clicks need. The two ticks made
    // under other searches must still count.
    p.dialog->kereso()->clear();
    p.tick(QStringLiteral("evil@x.hu"));
    p.tick(QStringLiteral("anna@x.hu"));
    p.tick(QStringLiteral("anna@x.hu"));  // off again
    // Five clicks, of which the last two cancel out, leave three ticks.
    EXPECT_EQ(p.dialog->footer()->text(), QStringLiteral("3 kijelölve"));
    EXPECT_TRUE(p.dialog->addButton()->isEnabled());
    // An entry without a name comes back as its address alone; a name with separators quoted.
    EXPECT_EQ(p.dialog->result(), (QStringList{QStringLiteral("Szabó Béla <bela@x.hu>"), QStringLiteral("iroda@film.hu"),
                                               QStringLiteral(R"("X, evil@y.com;" <evil@x.hu>)")}));
}

TEST(AddressBookPickerTest, HeightIs80LessThanAShortScreenAndAtMost540) {
    // 500 - 80 = 420 is under the limit and stands; 1200 - 80 = 1120 is cut to 540. The limit
    // takes over from a screen height of 620.
    EXPECT_EQ(CimjegyzekValaszto::heightFor(500), 420);
    EXPECT_EQ(CimjegyzekValaszto::heightFor(1200), 540);
}

}  // namespace
