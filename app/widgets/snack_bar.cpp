/*
 * Builds a message bar as a direct child of the window, lays it out by hand over the content and
 * lets it delete itself. The window holds at most one live bar, found by its object name, so a new
 * call first retires the old one. The size is settled before the position, which needs the bar's
 * height.
 */
#include "widgets/snack_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "theme/theme.h"

void showSnackBar(QWidget *window, const QString &text, int durationMs) {
    showSnackBar(window, text, durationMs, QString(), {});
}

void showSnackBar(QWidget *window, const QString &text, int durationMs, const QString &actionText,
                  std::function<void()> action) {
    if (!window) return;
    if (auto *old =
            window->findChild<QFrame *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly)) {
        old->setObjectName(QString());  // the new bar is the one found by name from here on
        old->hide();
        old->deleteLater();
    }
    auto *snack = new QFrame(window);
    snack->setObjectName(QStringLiteral("snackBar"));
    snack->setProperty(kvoRoleProperty, "snackbar");
    snack->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(snack);
    layout->setContentsMargins(14, 10, 14, 10);
    auto *label = new QLabel(text, snack);
    label->setObjectName(QStringLiteral("snackText"));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    if (action) {
        auto *button = new QPushButton(actionText, snack);
        button->setObjectName(QStringLiteral("snackAction"));
        button->setProperty(kvoButtonProperty, KvoButton::text);
        button->setCursor(Qt::PointingHandCursor);
        // The bar is hidden before the action runs, so the button cannot be clicked again while
        // the deferred deletion is pending, and an action that shows a new bar never has two on
        // screen.
        QObject::connect(button, &QPushButton::clicked, snack, [snack, action] {
            snack->hide();
            snack->deleteLater();
            action();
        });
        layout->addWidget(button);
    }
    if (durationMs <= 0) {
        // Kept: only the user closes it (or uses its action).
        auto *close = new QPushButton(QStringLiteral("✕"), snack);
        close->setObjectName(QStringLiteral("snackClose"));
        close->setProperty(kvoButtonProperty, KvoButton::text);
        close->setCursor(Qt::PointingHandCursor);
        QObject::connect(close, &QPushButton::clicked, snack, [snack] {
            snack->hide();
            snack->deleteLater();
        });
        layout->addWidget(close);
    }
    const int margin = 12;
    // The width is fixed first so that adjustSize can wrap the text to it: a 1000 px window gives
    // 560, a 400 px one 376, and a very narrow one still 200.
    snack->setFixedWidth(qMin(560, qMax(200, window->width() - 2 * margin)));
    snack->adjustSize();
    // Above the bottom bars that must stay usable (a kept bar stays until closed).
    int bottom = window->height();
    for (QWidget *bar : window->findChildren<QWidget *>()) {
        if (!bar->property(kSnackBarKeepsClearProperty).toBool() || !bar->isVisibleTo(window))
            continue;
        const int top = bar->mapTo(window, QPoint(0, 0)).y();
        // Only bars that start in the lower half lift the message. In an 800 px high window with a
        // bar at 740, a 50 px message lands at 740 - 50 - 12 = 678.
        if (top > window->height() / 2) bottom = qMin(bottom, top);
    }
    snack->move((window->width() - snack->width()) / 2, bottom - snack->height() - margin);
    snack->show();
    snack->raise();
    // The bar is the timer's context, so nothing fires if it was closed earlier.
    if (durationMs > 0) QTimer::singleShot(durationMs, snack, &QObject::deleteLater);
}
