#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// Compact JSON text of one value, and of an object whose keys keep the given order (QJsonObject
// orders its keys by name).
QByteArray jsonValueText(const QJsonValue &value);
QByteArray orderedJsonObject(const QList<QPair<QString, QJsonValue>> &entries);
