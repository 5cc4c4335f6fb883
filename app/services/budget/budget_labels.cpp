#include "services/budget/budget_labels.h"

#include "l10n/app_localizations.h"

namespace {

bool hungarian(const AppLocalizations &l10n) {
    return dynamic_cast<const AppLocalizationsHu *>(&l10n) != nullptr;
}

QString pick(bool hu, const char *h, const char *e) {
    return QString::fromUtf8(hu ? h : e);
}

}  // namespace

QString categoryLabel(const AppLocalizations &l10n, const std::optional<QString> &key) {
    const bool hu = hungarian(l10n);
    const QString k = key.value_or(QString());
    if (k == QLatin1String("rental")) return pick(hu, "Bérleti díj", "Rental fee");
    if (k == QLatin1String("public_domain")) return pick(hu, "Közterület", "Public domain");
    if (k == QLatin1String("crew_parking")) return pick(hu, "Stáb-parkolás", "Crew parking");
    if (k == QLatin1String("additional")) return pick(hu, "Egyéb költségek", "Additional costs");
    return pick(hu, "Egyéb", "Other");
}

QString unitLabel(const AppLocalizations &l10n, const std::optional<QString> &key) {
    const bool hu = hungarian(l10n);
    const QString k = key.value_or(QString());
    if (k == QLatin1String("days")) return pick(hu, "nap", "days");
    if (k == QLatin1String("hours")) return pick(hu, "óra", "hours");
    if (k == QLatin1String("pc")) return pick(hu, "db", "pc");
    if (k == QLatin1String("flat")) return pick(hu, "átalány", "flat");
    return QString();
}
