#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <optional>

// The contract status of a location or an annex: one JSON object (the column `contract_status`)
// that records, for each of the three administrative steps, whether the step is done and which
// stage its paperwork has reached.
//
//     {"szerzodes": true, "szerzodes_st": "alairva", "szamla_st": "kiallitva", ...}
//
// "<step>" holds the done flag (done only when it is exactly the boolean true) and "<step>_st"
// the current stage key (a stage only when it is a non-empty text). Every other key is left
// alone. Nothing here changes a map, and nothing fails.

// One of the three steps, in the order they are always handled.
struct ContractLepes {
    QString kulcs;  // "szerzodes", "szamla", "utalva"
    QString cimke;  // Hungarian source text, translated where it is shown
};

// One stage of a step; a step's stages are listed in the order of progress.
struct ContractAllapot {
    QString kulcs;
    QString cimke;  // Hungarian source text, translated where it is shown
    bool kesz = false;  // reaching this stage completes the step
};

// The glyph kind of a step: the displays map it to their own icons.
enum class ContractIkon { dokumentum, nyugta, bankjegyek };

namespace ContractSzin {
inline constexpr QRgb zold = 0xFF2E9E57;    // done
inline constexpr QRgb borostyan = 0xFFDFA047;  // in progress
inline constexpr QRgb piros = 0xFFD24B4B;   // not started
}  // namespace ContractSzin

// The three steps: "szerzodes", "szamla", "utalva".
const QList<ContractLepes> &contractLepesek();
// The stages of one step in the order of progress; empty for a key that is not a step.
const QList<ContractAllapot> &contractAllapotok(const QString &lepes);
// The key of a step's stage entry: the step key followed by "_st".
QString contractAllapotMezo(const QString &lepes);

// Whether the step's flag is exactly true.
bool contractLepesKesz(const QJsonObject &map, const QString &lepes);
// The step's stage key (a non-empty text), known to the step's list or not; none otherwise.
std::optional<QString> contractAllapotKulcs(const QJsonObject &map, const QString &lepes);
// The 0-based position of the step's stage key in its list; -1 without a key or for an unknown one.
int contractAllapotPozicio(const QJsonObject &map, const QString &lepes);
// How many of the three steps are done (0 to 3).
int contractKesz(const QJsonObject &map);
// Whether a step that is not done has a stage key.
bool contractElindult(const QJsonObject &map);
// "Rendben", "Folyamatban" or "Nincs szerződés", translated.
QString contractCimke(const QJsonObject &map);
// Green when all three steps are done, amber when any is done or started, red otherwise.
QColor contractSzin(const QJsonObject &map);
// One step's progress, 0 to 1: 1 when done, else (position + 1) / stages, 0 without a known stage.
double contractLepesHaladas(const QJsonObject &map, const QString &lepes);
// The mean of the three steps' progress.
double contractHaladas(const QJsonObject &map);
// The translated label of the step's current stage; none without a known stage.
std::optional<QString> contractAllapotCimke(const QJsonObject &map, const QString &lepes);
// The steps not done, in order: "<step> (<stage>)" with a known stage, else the step's label;
// translated.
QStringList contractHianyzikReszletes(const QJsonObject &map);
// The icon kind of a step; any other key gives the payment's.
ContractIkon contractIkon(const QString &lepes);
// Green when the step is done, amber when it has a stage key (known or not), red otherwise.
QColor contractLepesSzin(const QJsonObject &map, const QString &lepes);
