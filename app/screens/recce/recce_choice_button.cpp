/*
 * Builds one choice row: a flat push button with its icon and texts as child labels in a
 * horizontal layout, which it adds to the dialog's own layout and wires to end the dialog.
 */
#include "screens/recce/recce_choice_button.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "theme/kvo_ink.h"
#include "theme/theme.h"

QPushButton *recceChoiceButton(QDialog *dialog, const QString &name, KvoGlyph glyph,
                               const QString &text, const QString &detail, bool bold, int value) {
    auto *b = new QPushButton(dialog);
    b->setObjectName(name);
    b->setProperty(kvoButtonProperty, KvoButton::text);
    // Push buttons in a QDialog are auto-default, so Enter would press one of the choices unasked.
    b->setAutoDefault(false);
    b->setMinimumHeight(40);
    auto *row = new QHBoxLayout(b);
    row->setContentsMargins(10, 4, 14, 4);
    row->setSpacing(12);
    auto *icon = new QLabel(b);
    icon->setPixmap(KvoIcons::pixmap(glyph, QColor::fromRgba(Kvo::t(dialog).muted), 20));
    icon->setFixedSize(20, 20);
    row->addWidget(icon);
    auto *l = new QLabel(text, b);
    l->setObjectName(QStringLiteral("label"));
    l->setFont(KvoFonts::font(KvoFonts::body(), 13.5, bold ? 700 : 500));
    row->addWidget(l);
    if (!detail.isEmpty()) {
        auto *d = new QLabel(detail, b);
        d->setObjectName(QStringLiteral("detail"));
        d->setFont(KvoFonts::font(KvoFonts::body(), 12.5, 400));
        d->setStyleSheet(QStringLiteral("color: %1;").arg(KvoInk::muted().name(QColor::HexArgb)));
        row->addWidget(d);
    }
    row->addStretch(1);
    // Lets hover and clicks reach the button under the labels.
    for (QLabel *label : b->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The button has no text of its own to size itself by, so the row gives its width.
    b->setMinimumWidth(row->sizeHint().width());
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, value] { dialog->done(value); });
    dialog->layout()->addWidget(b);
    return b;
}
