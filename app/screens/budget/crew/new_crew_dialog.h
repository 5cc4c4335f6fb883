#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include "services/budget/crew/team_service.h"

class QWidget;

// Asks whether the offered team members should get a row in the crew plan: one ticked checkbox
// per member (name, with the position beneath when there is one), "Most nem" and "Felveszem".
// Yields the user ids still ticked on "Felveszem", or none on "Most nem" or any other close.
QCoro::Task<std::optional<QSet<QString>>> askNewCrew(QWidget *parent, QList<MissingCrewMember> offered);
