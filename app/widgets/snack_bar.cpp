#include "widgets/snack_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "theme/theme.h"

void showSnackBar(QWidget *window, const QString &text, int durationMs) {
    if (!window) return;
    if (auto *old =
            window->findChild<QFrame *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    auto *snack = new QFrame(window);
    snack->setObjectName(QStringLiteral("snackBar"));
    snack->setProperty(kvoRoleProperty, "snackbar");
    snack->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QHBoxLayout(snack);
    layout->setContentsMargins(14, 10, 14, 10);
    auto *label = new QLabel(text, snack);
    label->setObjectName(QStringLiteral("snackText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    const int margin = 12;
    snack->setFixedWidth(qMin(560, qMax(200, window->width() - 2 * margin)));
    snack->adjustSize();
    snack->move((window->width() - snack->width()) / 2,
                window->height() - snack->height() - margin);
    snack->show();
    snack->raise();
    QTimer::singleShot(durationMs, snack, &QObject::deleteLater);
}
