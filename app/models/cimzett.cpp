/*
 * Formats an address book entry for display.
 */
#include "models/cimzett.h"

QString Cimzett::kijelzo() const {
    return nev.isEmpty() ? email : nev + QStringLiteral(" <") + email + QLatin1Char('>');
}
