#pragma once

#include <QString>

// One entry of the address book: an address (trimmed and lower-cased, the entry's identity), the
// display name (trimmed, may be empty) and where it came from: "korábbi" (learned from mail or
// added by hand), "stáb" (the team's crew) or "helyszín" (a location's owner contact).
struct Cimzett {
    QString email;
    QString nev;
    QString forras;

    // "nev <email>", or the address alone when there is no name.
    QString kijelzo() const;

    bool operator==(const Cimzett &) const = default;
};
