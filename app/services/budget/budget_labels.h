#pragma once

#include <QString>
#include <optional>

class AppLocalizations;

// The display labels of a budget line's category key ("rental", "public_domain", "crew_parking",
// "additional"; any other key and none read as "other") and unit key ("days", "hours", "pc",
// "flat"; any other is blank), in the language of the localisation object.
QString categoryLabel(const AppLocalizations &l10n, const std::optional<QString> &key);
QString unitLabel(const AppLocalizations &l10n, const std::optional<QString> &key);
