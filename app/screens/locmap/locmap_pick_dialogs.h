#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/location.h"

class QWidget;

// The two small choosers of the locmap editor, each awaited until it closes.
namespace locmap_dialogs {

// "Melyik set ez a doboz?": one row per set name; the chosen name, none when dismissed.
QCoro::Task<std::optional<QString>> pickSet(QWidget *parent, QStringList names);

// "Helyszín a naphoz": a 380 × 380 list of the offered locations, each with its code name (else
// its name) and its display address; the chosen location, none when dismissed.
QCoro::Task<std::optional<Location>> pickDayLocation(QWidget *parent, QList<Location> offered);

}  // namespace locmap_dialogs
