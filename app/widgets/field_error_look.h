#pragma once

#include <QLineEdit>
#include <QString>

#include "theme/theme.h"

// The red outline of a field whose text cannot be taken (a number that does not read): the
// property "kvoInvalid" tells it, the frame shows it; false gives the normal look back.
inline void setFieldErrorLook(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}
