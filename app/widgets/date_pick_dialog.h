#pragma once

#include <QCoroTask>
#include <QDate>
#include <QString>
#include <optional>

class QWidget;

// A small dialog with a month calendar (weeks from Monday), "Mégse" and "OK"; a double click or
// Enter on a day picks it. Gives the picked day, or none when cancelled or when `parent` went
// away meanwhile. `objectName` names the dialog for tests.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QString objectName, QDate selected,
                                           QDate minimum, QDate maximum, bool gridVisible = false);
