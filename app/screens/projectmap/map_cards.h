#pragma once

#include <QDialog>
#include <QStringList>

#include "models/location.h"
#include "models/location_annex.h"

// The pin card of a pool location: its photo (opening the gallery), kind and address, with
// "Galéria (n)", "Vissza" and "Recce-hez ad".
class MapPinCard : public QDialog {
    Q_OBJECT
public:
    enum Result { Back = 0, AddToRecce = 2 };
    MapPinCard(const Location &location, QWidget *parent = nullptr);

    // The main photo, then the gallery, each once, first occurrence kept.
    static QStringList photos(const Location &location);
    // The trimmed code name, else the trimmed name, else the name, else "—".
    static QString title(const Location &location);

private:
    QStringList photos_;
};

// The annex card: the annex's type and location, address and contact, with "Vissza" and
// "Fő helyszín", which opens the card of its location.
class MapAnnexCard : public QDialog {
    Q_OBJECT
public:
    enum Result { Back = 0, MainLocation = 2 };
    MapAnnexCard(const LocationAnnex &annex, const Location &location, QWidget *parent = nullptr);
};
