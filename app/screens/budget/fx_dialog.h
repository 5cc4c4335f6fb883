#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

// The exchange-rate dialog of the current project: the currency (USD, EUR or GBP) and the number
// of HUF to one unit, typed or downloaded as today's rate. Saving writes "fx_rate",
// "fx_currency" and "fx_datum" of the project and makes the reloaded project current. True when
// a rate was saved; false without a project or when cancelled. A failed save is raised.
QCoro::Task<bool> showFxDialog(QWidget *context);

// The rate as the field starts with it: no decimals when whole, else its shortest text with a
// point (402.5 stays "402.5").
QString fxRateText(double rate);
// The field's rate: "," read as ".", none unless a number above 0.
std::optional<double> fxRateOf(const QString &text);
