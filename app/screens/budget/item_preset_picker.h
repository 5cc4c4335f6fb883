#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

// The catalogue of names for additional cost lines: pick an entry, or type a name (and save it
// into the catalogue), or delete entries. Returns the chosen or typed name, or none (cancelled,
// or the calling widget is gone). Over the program's backend client and current team.
QCoro::Task<std::optional<QString>> showItemPresetPicker(QWidget *context, QString start);
