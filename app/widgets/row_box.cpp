/*
 * Stacks the given widgets in a new frame, with one-pixel line frames between them. The box is
 * returned without a parent, so the caller must put it in a layout or delete it.
 */
#include "widgets/row_box.h"

#include <QFrame>
#include <QVBoxLayout>

#include "theme/kvo_ink.h"

namespace {

QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

QFrame *roundedRowBox(const QString &objectName, const QList<QWidget *> &rows) {
    auto *box = new QFrame;
    box->setObjectName(objectName);
    // The rule names the box because a style sheet also reaches the children: without the name, a
    // row that is a QFrame would be bordered too.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 12px; background: palette(base); }")
                           .arg(objectName, css(KvoInk::line())));
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    bool first = true;
    for (QWidget *r : rows) {
        if (!r) continue;
        if (!first) {
            auto *line = new QFrame(box);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(css(KvoInk::line())));
            inner->addWidget(line);
        }
        // Falls only after a real row, so null, A, null, B gives one line.
        first = false;
        r->setParent(box);
        inner->addWidget(r);
    }
    return box;
}
