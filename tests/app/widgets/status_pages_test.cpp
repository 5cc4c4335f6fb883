// The loading and error pages in front of a screen's content: their names and order, and the
// error text shown whole at narrow widths.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include "theme/theme.h"
#include "widgets/status_pages.h"

namespace {

TEST(StatusPages, TheStackHoldsLoadingThenErrorWithOrWithoutRetry) {
    for (status_pages::Retry retry : {status_pages::Retry::none, status_pages::Retry::button}) {
        QWidget owner;
        const status_pages::Stack stack = status_pages::fillWithStack(&owner, retry);
        ASSERT_EQ(stack.pages->count(), 2);
        EXPECT_EQ(stack.pages->widget(0)->objectName(), "loading");
        EXPECT_EQ(stack.pages->widget(1)->objectName(), "error");
        EXPECT_EQ(stack.error.text->objectName(), "errorText");
        EXPECT_EQ(stack.error.text->parentWidget(), stack.pages->widget(1));
        if (retry == status_pages::Retry::none) {
            EXPECT_EQ(stack.error.retry, nullptr);
            EXPECT_EQ(stack.error.text->palette().color(QPalette::WindowText),
                      QColor::fromRgba(Kvo::error));
        } else {
            ASSERT_NE(stack.error.retry, nullptr);
            EXPECT_EQ(stack.error.retry->objectName(), "retryButton");
            EXPECT_EQ(stack.error.retry->property(kvoButtonProperty).toString(),
                      QString::fromLatin1(KvoButton::filled));
        }
    }
}

// A wrapping text given only its own width in the middle of the row was cut to part of a line.
TEST(StatusPages, TheErrorTextIsShownWholeAtEveryWidth) {
    const QString text = QStringLiteral("Nem sikerült betölteni a helyszíneket. ") +
                         QStringLiteral("Ellenőrizd a kapcsolatot, majd próbáld újra.");
    for (status_pages::Retry retry : {status_pages::Retry::none, status_pages::Retry::button}) {
        for (int width : {260, 700, 1600}) {
            QWidget owner;
            const status_pages::Stack stack = status_pages::fillWithStack(&owner, retry);
            stack.pages->setCurrentIndex(1);
            stack.error.text->setText(text);
            owner.resize(width, 500);
            owner.show();
            QApplication::processEvents();
            QLabel *label = stack.error.text;
            const int needed = label->fontMetrics().horizontalAdvance(text);
            SCOPED_TRACE(width);
            EXPECT_GE(label->width(), std::min(needed, width - 40));
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
}

}  // namespace
