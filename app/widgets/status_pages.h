#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;

// The pages a screen stacks in front of its content while its data loads or after a load failed.
namespace status_pages {

// How the error page offers to try again.
enum class Retry {
    none,    // the failure's text alone, in the error colour, filling the page
    button,  // the text in the page's middle with a filled "retryButton" under it
};

// A page with the large loading ring in its middle, named "loading" unless another name is given.
QWidget *addLoadingPage(QStackedWidget *stack, const QString &name = QStringLiteral("loading"));

// A frameless page that scrolls the content the owner sets into it (`setWidget`), resized to the
// page's width, named "content" unless another name is given.
QScrollArea *addScrollPage(QStackedWidget *stack, const QString &name = QStringLiteral("content"));

// The error page's parts the owner fills in: the text ("errorText", centred and wrapped) and the
// retry button (none with Retry::none), which the owner names and connects.
struct ErrorPage {
    QLabel *text = nullptr;
    QPushButton *retry = nullptr;
};

// A page named "error" (see Retry).
ErrorPage addErrorPage(QStackedWidget *stack, Retry retry);

// A stack that fills owner edge to edge, holding the loading page (index 0) and the error page
// (index 1); the owner adds its content after them.
struct Stack {
    QStackedWidget *pages = nullptr;
    ErrorPage error;
};
Stack fillWithStack(QWidget *owner, Retry retry);

}  // namespace status_pages
