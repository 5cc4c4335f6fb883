// The self-saving fields of the petty cash tab: when they save, what they save, what a new value
// from outside does to a focused field, and what a failed save leaves.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

#include "screens/budget/petty_fields.h"
#include "support/task_runner.h"

using testing_support::spinUntil;

namespace {

// A window with the field and a plain label to click outside on.
struct Window {
    QWidget top;
    QLabel *outside = nullptr;
    explicit Window(QWidget *field) {
        auto *layout = new QVBoxLayout(&top);
        field->setParent(&top);
        layout->addWidget(field);
        outside = new QLabel(QStringLiteral("elsewhere"), &top);
        outside->setMinimumHeight(40);
        layout->addWidget(outside);
        top.resize(300, 120);
        top.show();
        QApplication::setActiveWindow(&top);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    }
};

void retype(QLineEdit *field, const QString &text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

}  // namespace

TEST(PettyFields, NumberFieldSavesOnEnterAndOnlyAChangedNumber) {
    QList<double> saved;
    auto *field = new MentosSzam(1500, false, [&](double x) -> QCoro::Task<> {
        saved << x;
        co_return;
    });
    Window w(field);
    EXPECT_EQ(field->text(), "1500");
    retype(field, "1 500");
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(field->hasFocus());

    retype(field, "12a");
    EXPECT_TRUE(field->warns());
    EXPECT_TRUE(saved.isEmpty());  // typing saves nothing
    // A typo is not saved as 0: the text stays with its warning, also over a new value, until
    // Escape brings the stored value back.
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(field->text(), "12a");
    field->setValue(1500);
    EXPECT_EQ(field->text(), "12a");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "1500");
    EXPECT_FALSE(field->warns());
    // An empty field still means 0.
    field->setFocus();
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return saved.size() == 1; }));
    EXPECT_EQ(saved.first(), 0);

    retype(field, "1200+300");
    EXPECT_FALSE(field->warns());
    QTest::mouseClick(w.outside, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return saved.size() == 2; }));
    EXPECT_EQ(saved.last(), 1500);
    EXPECT_TRUE(field->hasFocus());  // a click outside saves and keeps the caret
}

TEST(PettyFields, NumberFormat) {
    EXPECT_EQ(MentosSzam::fmt(1500, false), "1500");
    EXPECT_EQ(MentosSzam::fmt(-3, false), "-3");
    EXPECT_EQ(MentosSzam::fmt(0.5, false), "0.5");
    EXPECT_EQ(MentosSzam::fmt(0, false), "0");
    EXPECT_EQ(MentosSzam::fmt(0, true), "");
}

TEST(PettyFields, AFocusedFieldKeepsItsTextWhenTheValueChanges) {
    auto *field = new MentosText(QStringLiteral("OBI"), QStringLiteral("Eladó"), false,
                                 [](QString) -> QCoro::Task<> { co_return; });
    Window w(field);
    retype(field, "Tesco");
    field->setValue(QStringLiteral("Spar"));
    EXPECT_EQ(field->text(), "Tesco");
    auto *number = new MentosSzam(5, false, [](double) -> QCoro::Task<> { co_return; });
    number->setParent(&w.top);
    number->show();
    retype(number, "7");
    number->setValue(9);
    EXPECT_EQ(number->text(), "7");
    // Without the focus a new value shows.
    field->setValue(QStringLiteral("Lidl"));
    EXPECT_EQ(field->text(), "Lidl");
}

TEST(PettyFields, TextFieldSavesTrimmedChangesOnly) {
    QStringList saved;
    auto *field = new MentosText(QStringLiteral("OBI"), std::nullopt, true,
                                 [&](QString v) -> QCoro::Task<> {
                                     saved << v;
                                     co_return;
                                 });
    Window w(field);
    retype(field, "  OBI ");
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(saved.isEmpty());
    retype(field, " Tesco ");
    QTest::mouseClick(w.outside, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return saved.size() == 1; }));
    EXPECT_EQ(saved.first(), " Tesco ");
    // Saved once: pressing Enter afterwards has nothing new to save.
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(saved.size(), 1);
}

TEST(PettyFields, AFailedSaveShowsTheStoredValueAndTheError) {
    auto *field = new MentosText(QStringLiteral("OBI"), std::nullopt, false,
                                 [](QString) -> QCoro::Task<> {
                                     throw std::runtime_error("the backend refused it");
                                     co_return;
                                 });
    Window w(field);
    retype(field, "Tesco");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return field->text() == "OBI"; }));
    auto *snack = w.top.findChild<QLabel *>("snackText");
    ASSERT_TRUE(snack);
    EXPECT_THAT(snack->text().toStdString(), testing::HasSubstr("refused"));
}
