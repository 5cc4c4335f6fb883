#pragma once

#include <QList>
#include <QString>

class QFrame;
class QWidget;

// The rounded, bordered box of a settings section (radius 12, the base colour): `rows` one under
// the other with a thin divider between two of them (none before the first); null rows are
// skipped. The rows become the box's children.
QFrame *roundedRowBox(const QString &objectName, const QList<QWidget *> &rows);
