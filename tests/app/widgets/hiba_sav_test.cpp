// The error bar: the details toggle, copying the message, and how it looks.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "theme/theme.h"
#include "widgets/hiba_sav.h"
#include "support/png.h"

// Takes one bar through closed, open, copied and closed again in Hungarian, then adds a second bar
// in English beside it.
TEST(HibaSav, DetailsToggleAndCopy) {
    kestrova::appLang().set(QStringLiteral("hu"));
    const QString message =
        QStringLiteral("std::runtime_error: grid failed\n  at BudgetGrid::build");
    // The host has to be shown, since isVisible() on the details would be false in a hidden window
    // even after the toggle.
    QWidget host;
    host.resize(420, 300);
    auto *layout = new QVBoxLayout(&host);
    auto *bar = new HibaSav(message, &host);
    layout->addWidget(bar);
    layout->addStretch();
    host.show();

    auto *toggle = bar->findChild<QPushButton *>(QStringLiteral("hibaSavToggle"));
    auto *copy = bar->findChild<QPushButton *>(QStringLiteral("hibaSavCopy"));
    auto *details = bar->findChild<QWidget *>(QStringLiteral("hibaSavDetails"));
    ASSERT_TRUE(toggle && copy && details);
    EXPECT_EQ(bar->findChild<QLabel *>(QStringLiteral("hibaSavText"))->text(),
              QStringLiteral("Hiba történt — jelentve."));
    EXPECT_EQ(toggle->text(), QStringLiteral("Részletek"));
    EXPECT_FALSE(details->isVisible());
    EXPECT_EQ(bar->layoutDirection(), Qt::LeftToRight);

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), QStringLiteral("Elrejtés"));
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(bar->findChild<QPlainTextEdit *>(QStringLiteral("hibaSavMessage"))->toPlainText(),
              message);

    // Emptied first, so that the message found afterwards can only come from the copy button.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), message);
    testing_support::savePng(&host, QStringLiteral("hiba_sav_open"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), QStringLiteral("Részletek"));
    EXPECT_FALSE(details->isVisible());

    // English through the translation table; a long message scrolls within the limit.
    kestrova::appLang().set(QStringLiteral("en"));
    // Lives on the stack although it has a parent. It is declared after the host and so destroyed
    // before it, which takes it off the host's child list and avoids a second deletion.
    HibaSav english(QString(3000, QLatin1Char('x')), &host);
    // Position 1 is between the first bar and the stretch.
    layout->insertWidget(1, &english);
    english.toggleDetails();
    EXPECT_EQ(english.findChild<QPushButton *>(QStringLiteral("hibaSavToggle"))->text(),
              QStringLiteral("Hide"));
    // Lets the layout run, because the height read next is settled only then.
    QApplication::processEvents();
    EXPECT_EQ(english.findChild<QPlainTextEdit *>()->height(), HibaSav::maxDetailsHeight);
    testing_support::savePng(&host, QStringLiteral("hiba_sav_both"));
    layout->removeWidget(&english);
}
