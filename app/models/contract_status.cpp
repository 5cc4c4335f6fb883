/*
 * Reads the contract status object and derives from it the labels, colours, icons and progress
 * that are shown. Two fixed tables, the steps and the stages of each step, drive the rest: the
 * summary functions loop over the steps and ask the per-step functions about the done flag and the
 * stage key. A done flag takes precedence over the stage in progress and colour. Nothing is kept
 * between calls except the tables, which are built on first use.
 */
#include "models/contract_status.h"

#include <QJsonValue>

#include "l10n/i18n_runtime.h"

namespace {

const QString kSzerzodes = QStringLiteral("szerzodes");
const QString kSzamla = QStringLiteral("szamla");
const QString kUtalva = QStringLiteral("utalva");

}  // namespace

const QList<ContractLepes> &contractLepesek() {
    static const QList<ContractLepes> lepesek{
        {kSzerzodes, QStringLiteral("Szerződés")},
        {kSzamla, QStringLiteral("Számla")},
        {kUtalva, QStringLiteral("Utalva")},
    };
    return lepesek;
}

const QList<ContractAllapot> &contractAllapotok(const QString &lepes) {
    // The order of the entries is part of the result, because a stage's position gives its
    // progress. Adding or moving a stage changes the fractions for maps already stored.
    static const QList<ContractAllapot> szerzodes{
        {QStringLiteral("minta_kerve"), QStringLiteral("Mintát kértünk"), false},
        {QStringLiteral("minta_megjott"), QStringLiteral("Minta megjött"), false},
        {QStringLiteral("kikuldve"), QStringLiteral("Kiküldve"), false},
        {QStringLiteral("postazva"), QStringLiteral("Postázva"), false},
        {QStringLiteral("varjuk_alairtat"), QStringLiteral("Várjuk az aláírtat"), false},
        {QStringLiteral("alairva"), QStringLiteral("Aláírva"), true},
        {QStringLiteral("alairt_visszakuldve"), QStringLiteral("Aláírt visszaküldve"), true},
    };
    static const QList<ContractAllapot> szamla{
        {QStringLiteral("bekerve"), QStringLiteral("Bekérve"), false},
        {QStringLiteral("kiallitva"), QStringLiteral("Számla kiállítva"), false},
        {QStringLiteral("kep_kikuldve"), QStringLiteral("Számlakép kiküldve"), false},
        {QStringLiteral("beerkezett"), QStringLiteral("Számla beérkezett"), true},
    };
    static const QList<ContractAllapot> utalva{
        {QStringLiteral("elokeszitve"), QStringLiteral("Utalásra előkészítve"), false},
        {QStringLiteral("beadva"), QStringLiteral("Beadva könyvelésre"), false},
        {QStringLiteral("utalva"), QStringLiteral("Utalva"), true},
    };
    // A static empty list lets an unknown step return a valid reference too.
    static const QList<ContractAllapot> none;
    if (lepes == kSzerzodes) return szerzodes;
    if (lepes == kSzamla) return szamla;
    if (lepes == kUtalva) return utalva;
    return none;
}

QString contractAllapotMezo(const QString &lepes) {
    return lepes + QStringLiteral("_st");
}

bool contractLepesKesz(const QJsonObject &map, const QString &lepes) {
    const QJsonValue v = map.value(lepes);
    return v.isBool() && v.toBool();
}

std::optional<QString> contractAllapotKulcs(const QJsonObject &map, const QString &lepes) {
    const QJsonValue v = map.value(contractAllapotMezo(lepes));
    // An empty text counts as no stage, so such a step does not read as started.
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

int contractAllapotPozicio(const QJsonObject &map, const QString &lepes) {
    const std::optional<QString> kulcs = contractAllapotKulcs(map, lepes);
    if (!kulcs) return -1;
    const QList<ContractAllapot> &lista = contractAllapotok(lepes);
    for (int i = 0; i < lista.size(); ++i) {
        if (lista.at(i).kulcs == *kulcs) return i;
    }
    // The key is set but not in the step's list. Callers treat this like no stage, while
    // contractAllapotKulcs still returns the key.
    return -1;
}

int contractKesz(const QJsonObject &map) {
    int n = 0;
    for (const ContractLepes &l : contractLepesek()) n += contractLepesKesz(map, l.kulcs) ? 1 : 0;
    return n;
}

bool contractElindult(const QJsonObject &map) {
    for (const ContractLepes &l : contractLepesek()) {
        // A step already done is skipped even if it has a stage key, so this reports unfinished
        // work alone.
        if (!contractLepesKesz(map, l.kulcs) && contractAllapotKulcs(map, l.kulcs)) return true;
    }
    return false;
}

QString contractCimke(const QJsonObject &map) {
    const int k = contractKesz(map);
    // The 3 is the number of steps in contractLepesek. It also stands in contractSzin and
    // contractHaladas, so a change to the step list must reach all three places.
    if (k == 3) return kestrova::tr(QStringLiteral("Rendben"));
    if (k >= 1 || contractElindult(map)) return kestrova::tr(QStringLiteral("Folyamatban"));
    return kestrova::tr(QStringLiteral("Nincs szerződés"));
}

QColor contractSzin(const QJsonObject &map) {
    const int k = contractKesz(map);
    if (k == 3) return QColor::fromRgba(ContractSzin::zold);
    // The conditions match those in contractCimke, which keeps the colour and the label in
    // agreement.
    if (k >= 1 || contractElindult(map)) return QColor::fromRgba(ContractSzin::borostyan);
    return QColor::fromRgba(ContractSzin::piros);
}

double contractLepesHaladas(const QJsonObject &map, const QString &lepes) {
    if (contractLepesKesz(map, lepes)) return 1.0;
    const int i = contractAllapotPozicio(map, lepes);
    // Leaving here for an unknown step also avoids a division by zero below, since its stage list
    // is empty.
    if (i < 0) return 0.0;
    // The position is 0-based, so one is added: "kiallitva" is at position 1 of the 4 invoice
    // stages and gives 2 / 4 = 0.5.
    return double(i + 1) / double(contractAllapotok(lepes).size());
}

double contractHaladas(const QJsonObject &map) {
    double sum = 0;
    for (const ContractLepes &l : contractLepesek()) sum += contractLepesHaladas(map, l.kulcs);
    // With the contract done, the invoice at "kiallitva" and no payment stage, this is (1 + 0.5 +
    // 0) / 3 = 0.5.
    return sum / 3.0;
}

std::optional<QString> contractAllapotCimke(const QJsonObject &map, const QString &lepes) {
    const int i = contractAllapotPozicio(map, lepes);
    if (i < 0) return std::nullopt;
    // The table holds source texts, so translating at this point follows the language in use at
    // the call.
    return kestrova::tr(contractAllapotok(lepes).at(i).cimke);
}

QStringList contractHianyzikReszletes(const QJsonObject &map) {
    QStringList out;
    for (const ContractLepes &l : contractLepesek()) {
        if (contractLepesKesz(map, l.kulcs)) continue;
        const QString cimke = kestrova::tr(l.cimke);
        const std::optional<QString> allapot = contractAllapotCimke(map, l.kulcs);
        // An unknown stage key adds no brackets, so its raw text does not reach the user.
        out << (allapot ? cimke + QStringLiteral(" (") + *allapot + QStringLiteral(")") : cimke);
    }
    return out;
}

ContractIkon contractIkon(const QString &lepes) {
    if (lepes == kSzerzodes) return ContractIkon::dokumentum;
    if (lepes == kSzamla) return ContractIkon::nyugta;
    return ContractIkon::bankjegyek;
}

QColor contractLepesSzin(const QJsonObject &map, const QString &lepes) {
    if (contractLepesKesz(map, lepes)) return QColor::fromRgba(ContractSzin::zold);
    // The raw key is tested, not its position, so a step with an unknown stage is amber although
    // its progress is 0.
    if (contractAllapotKulcs(map, lepes)) return QColor::fromRgba(ContractSzin::borostyan);
    return QColor::fromRgba(ContractSzin::piros);
}
