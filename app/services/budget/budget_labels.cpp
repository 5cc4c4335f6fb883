/*
 * Turns the stored keys and codes of budget lines into display text. Category and unit labels take
 * their language from the localisation object passed in; the `categoryText` and `unitText`
 * wrappers supply the one for the interface language. Fee class and note texts go through
 * `kestrova::tr` instead, and `budgetNoteLabel` builds on the class and purpose functions. Unknown
 * input never fails: it yields a general label, a blank or the input itself.
 */
#include "services/budget/budget_labels.h"

#include <QStringList>

#include "l10n/app_localizations.h"
#include "l10n/i18n_runtime.h"

namespace {

// The language is read from the object's runtime type, so any class not derived from
// `AppLocalizationsHu` gets the English texts.
bool hungarian(const AppLocalizations &l10n) {
    return dynamic_cast<const AppLocalizationsHu *>(&l10n) != nullptr;
}

QString pick(bool hu, const char *h, const char *e) {
    return QString::fromUtf8(hu ? h : e);
}

}  // namespace

QString categoryLabel(const AppLocalizations &l10n, const std::optional<QString> &key) {
    const bool hu = hungarian(l10n);
    // A missing key becomes an empty string, which matches no case and ends at the same label as
    // an unknown key.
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

namespace {

const AppLocalizations &interfaceLocalizations() {
    // Looked up on each call, so a language change shows the next time a label is built. Any
    // language but "hu" falls back to English.
    return AppLocalizations::forLanguage(kestrova::appLang().value() == QLatin1String("hu")
                                             ? QLocale::Hungarian
                                             : QLocale::English);
}

}  // namespace

QString categoryText(const QString &key) {
    return categoryLabel(interfaceLocalizations(), key);
}

QString unitText(const QString &key) {
    // `unitLabel` signals an unknown unit with an empty string; "sqm" therefore comes back as
    // "sqm".
    const QString label = unitLabel(interfaceLocalizations(), key);
    return label.isEmpty() ? key : label;
}

QString publicDomainClassLabel(int besorolas) {
    switch (besorolas) {
        case 1: return kestrova::tr(QStringLiteral("1 · Világörökség"));
        case 2: return QStringLiteral("2 · Bp. turisztikai");
        case 3: return kestrova::tr(QStringLiteral("3 · Bp. egyéb"));
        case 4: return kestrova::tr(QStringLiteral("4 · Város turiszt."));
        case 5: return kestrova::tr(QStringLiteral("5 · Város egyéb"));
        default: return QString::number(besorolas);
    }
}

QString publicDomainPurposeLabel(const QString &code) {
    static const QList<QPair<QString, QString>> purposes{
        {QStringLiteral("F"), QStringLiteral("SHOOT")}, {QStringLiteral("T"), QStringLiteral("TECH")},
        {QStringLiteral("P"), QStringLiteral("PARK")},  {QStringLiteral("K"), QStringLiteral("CLEAR")},
        {QStringLiteral("E"), QStringLiteral("LOCK")}};
    // The match is exact and case-sensitive: "F" gives "F SHOOT", but "f" stays "f".
    for (const auto &[c, label] : purposes)
        if (c == code) return c + QLatin1Char(' ') + label;
    return code;
}

QString budgetNoteLabel(const QString &note) {
    const QString dot = QStringLiteral(" · ");
    if (note.startsWith(QLatin1String("pd:"))) {
        const QStringList parts = note.split(QLatin1Char(':'));
        bool ok = false;
        const int besorolas = parts.value(1).toInt(&ok);
        // "pd:3:F" splits into "pd", "3", "F" and joins class 3 with "F SHOOT". "pd:3" (two parts)
        // or "pd:x:F" (no number) falls through and is returned unchanged; parts after the third
        // are ignored.
        if (parts.size() >= 3 && ok)
            return kestrova::tr(QStringLiteral("Díjtábla")) + dot + publicDomainClassLabel(besorolas) +
                   dot + publicDomainPurposeLabel(parts.at(2));
    }
    if (note == QLatin1String("req:U"))
        return QStringLiteral("Request") + dot + kestrova::tr(QStringLiteral("SÜRGŐS 130e"));
    if (note == QLatin1String("req:N"))
        return QStringLiteral("Request") + dot + kestrova::tr(QStringLiteral("NORMÁL 50e"));
    return note;
}
