/*
 * Builds the loading, scrolling and error pages of a stacked widget and appends each to the stack
 * it is given. A page's index is therefore the order of the calls, which fillWithStack fixes for
 * the first two. Switching pages, setting the error text and connecting the retry button are left
 * to the owner.
 */
#include "widgets/status_pages.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "theme/kvo_loader.h"
#include "theme/theme.h"

namespace status_pages {

QWidget *addLoadingPage(QStackedWidget *stack, const QString &name) {
    auto *loading = new QWidget(stack);
    loading->setObjectName(name);
    auto *layout = new QVBoxLayout(loading);
    // Equal stretches above and below keep the ring in the middle at any height.
    layout->addStretch(1);
    layout->addWidget(new KvoLoader(loading, KvoLoader::defaultSide), 0, Qt::AlignCenter);
    layout->addStretch(1);
    stack->addWidget(loading);
    return loading;
}

// Not called by fillWithStack: an owner that wants a scrolling page adds it afterwards, so it
// comes after the error page.
QScrollArea *addScrollPage(QStackedWidget *stack, const QString &name) {
    auto *scroll = new QScrollArea(stack);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    stack->addWidget(scroll);
    return scroll;
}

ErrorPage addErrorPage(QStackedWidget *stack, Retry retry) {
    auto *error = new QWidget(stack);
    error->setObjectName(QStringLiteral("error"));
    auto *layout = new QVBoxLayout(error);
    ErrorPage page;
    page.text = new QLabel(error);
    page.text->setObjectName(QStringLiteral("errorText"));
    page.text->setAlignment(Qt::AlignCenter);
    page.text->setWordWrap(true);
    // Without a button the label takes all the stretch and centres its text itself. page.retry
    // stays null here, so an owner must not connect it.
    if (retry == Retry::none) {
        QPalette palette = page.text->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(Kvo::error));
        page.text->setPalette(palette);
        layout->addWidget(page.text, 1);
    } else {
        layout->addStretch(1);
        // The text takes the page's width and centres its lines in it: a wrapping label given
        // only its own width in the middle of the row is cut to part of a line.
        layout->addWidget(page.text);
        layout->addSpacing(12);
        page.retry = new QPushButton(error);
        page.retry->setObjectName(QStringLiteral("retryButton"));
        page.retry->setProperty(kvoButtonProperty, KvoButton::filled);
        page.retry->setCursor(Qt::PointingHandCursor);
        layout->addWidget(page.retry, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }
    stack->addWidget(error);
    return page;
}

// The owner must not have a layout yet, since Qt refuses a second one.
Stack fillWithStack(QWidget *owner, Retry retry) {
    auto *root = new QVBoxLayout(owner);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    Stack stack;
    stack.pages = new QStackedWidget(owner);
    root->addWidget(stack.pages);
    // Added first, which gives it index 0 and also makes it the page shown at the start: a
    // QStackedWidget makes its first page the current one.
    addLoadingPage(stack.pages);
    stack.error = addErrorPage(stack.pages, retry);
    return stack;
}

}  // namespace status_pages
