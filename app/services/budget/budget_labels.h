#pragma once

#include <QString>
#include <optional>

class AppLocalizations;

// The display labels of a budget line's category key ("rental", "public_domain", "crew_parking",
// "additional"; any other key and none read as "other") and unit key ("days", "hours", "pc",
// "flat"; any other is blank), in the language of the localisation object.
QString categoryLabel(const AppLocalizations &l10n, const std::optional<QString> &key);
QString unitLabel(const AppLocalizations &l10n, const std::optional<QString> &key);
// The same in the interface language (kestrova::appLang()); a unit without a label ("sqm") reads
// as its key, as a line's unit picker shows it.
QString categoryText(const QString &key);
QString unitText(const QString &key);

// The texts of a public-space fee line as its row shows them: a class of the fee table (1-5:
// "1 · Világörökség" …; another number as itself), a purpose code ("F" → "F SHOOT" …; another
// code as itself), and a note: "pd:<class>:<purpose>" reads as "Díjtábla · <class> · <purpose>",
// "req:U" and "req:N" as "Request · SÜRGŐS 130e" and "Request · NORMÁL 50e", any other note as it
// is. In the interface language (kestrova::tr).
QString publicDomainClassLabel(int besorolas);
QString publicDomainPurposeLabel(const QString &code);
QString budgetNoteLabel(const QString &note);
