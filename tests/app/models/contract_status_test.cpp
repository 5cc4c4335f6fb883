// The contract status map: the step and stage tables and the reading rules (a flag counts only as
// the boolean true, a stage only as a non-empty text, other keys are ignored) through every
// function that reads a map, in Hungarian and in English.
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <array>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "models/contract_status.h"

namespace {

// A text that does not parse comes out as an empty object, the same as the map of the first case,
// so the text of a new case has to be valid JSON.
QJsonObject parse(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The app language is shared state and the tests below switch it, so the destructor sets English
// again even when an assertion ends a test early. It sets en outright and does not bring back an
// earlier language.
struct LangGuard {
    ~LangGuard() { kestrova::appLang().set(QStringLiteral("en")); }
};

struct Case {
    const char *name;
    const char *map;
    int kesz;
    // True when a step that is not done has a non-empty stage text, even a stage that is not in
    // the step's list.
    bool elindult;
    const char *cimkeHu;
    const char *cimkeEn;
    QRgb szin;
    // The mean over the three steps: a done step counts 1, another counts its stage's place
    // divided by the number of stages of that step, and an unknown or missing stage counts 0.
    double haladas;
    // The steps not done, in step order, with the stage's label in parentheses when the stage is
    // known.
    QStringList hianyzikHu;
    QStringList hianyzikEn;
    std::array<QRgb, 3> lepesSzin;  // contract, invoice, payment
};

constexpr QRgb G = ContractSzin::zold;
constexpr QRgb A = ContractSzin::borostyan;
constexpr QRgb R = ContractSzin::piros;

// These two lists must stay above kCases, which copies them: objects at this level are initialised
// in the order in which they are defined.
const QStringList kAllHu{"Szerződés", "Számla", "Utalva"};
const QStringList kAllEn{"Contract", "Invoice", "Paid"};

// Worked example, the case with the posted contract: postazva is stage 4 of 7, the invoice is done
// and the payment has no stage, so the progress is (4/7 + 1 + 0) / 3 = 0.524. The overall colour
// is green when all three steps are done, red when none is done or started, and amber in between.
const Case kCases[] = {
    {"empty map", "{}", 0, false, "Nincs szerződés", "No contract", R, 0.0, kAllHu, kAllEn,
     {R, R, R}},
    {"flags as text and as a number", R"({"szerzodes":"true","szamla":1,"utalva":"yes"})", 0,
     false, "Nincs szerződés", "No contract", R, 0.0, kAllHu, kAllEn, {R, R, R}},
    {"stage key not in the list", R"({"szerzodes_st":"ismeretlen"})", 0, true, "Folyamatban",
     "In progress", A, 0.0, kAllHu, kAllEn, {A, R, R}},
    {"empty text, null and a number as stage",
     R"({"szerzodes_st":"","szamla_st":null,"utalva_st":3})", 0, false, "Nincs szerződés",
     "No contract", R, 0.0, kAllHu, kAllEn, {R, R, R}},
    {"one step done without a stage and nothing else", R"({"szamla":true})", 1, false,
     "Folyamatban", "In progress", A, 1.0 / 3, QStringList{"Szerződés", "Utalva"},
     QStringList{"Contract", "Paid"}, {R, G, R}},
    {"all three done with stray stage keys",
     R"({"szerzodes":true,"szamla":true,"utalva":true,"szerzodes_st":"minta_kerve",)"
     R"("szamla_st":"nincs_ilyen","utalva_st":""})",
     3, false, "Rendben", "Complete", G, 1.0, {}, {}, {G, G, G}},
    {"contract posted, invoice done, no payment stage",
     R"({"szerzodes_st":"postazva","szamla":true,"szamla_st":null})", 1, true, "Folyamatban",
     "In progress", A, (4.0 / 7 + 1.0) / 3, QStringList{"Szerződés (Postázva)", "Utalva"},
     QStringList{"Contract (Posted)", "Paid"}, {A, G, R}},
    {"a done stage whose flag is false",
     R"({"szerzodes_st":"alairva","szerzodes":false})", 0, true, "Folyamatban", "In progress", A,
     (6.0 / 7) / 3, QStringList{"Szerződés (Aláírva)", "Számla", "Utalva"},
     QStringList{"Contract (Signed)", "Invoice", "Paid"}, {A, R, R}},
    {"a done step's stage does not count as started",
     R"({"szerzodes":true,"szerzodes_st":"kikuldve"})", 1, false, "Folyamatban", "In progress",
     A, 1.0 / 3, QStringList{"Számla", "Utalva"}, QStringList{"Invoice", "Paid"}, {G, R, R}},
    {"other keys are left alone",
     R"({"megjegyzes":"x","szamla_st":"kiallitva","utalva_st":"beadva","utalva_st2":"utalva"})",
     0, true, "Folyamatban", "In progress", A, (2.0 / 4 + 2.0 / 3) / 3,
     QStringList{"Szerződés", "Számla (Számla kiállítva)", "Utalva (Beadva könyvelésre)"},
     QStringList{"Contract", "Invoice (Invoice issued)", "Paid (Submitted to accounts)"},
     {R, A, A}},
};

}  // namespace

TEST(ContractStatus, ReadingRulesCaseTable) {
    LangGuard guard;
    const QStringList steps{"szerzodes", "szamla", "utalva"};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const QJsonObject map = parse(c.map);
        // Kept for the comparison at the end of the loop: the functions that read the map must
        // leave it as it was.
        const QJsonObject before = map;
        EXPECT_EQ(contractKesz(map), c.kesz);
        EXPECT_EQ(contractElindult(map), c.elindult);
        EXPECT_EQ(contractSzin(map).rgba(), c.szin);
        EXPECT_NEAR(contractHaladas(map), c.haladas, 1e-12);
        for (int i = 0; i < 3; ++i) {
            // A step's colour depends on that step alone: green for its flag, amber for a
            // non-empty stage, red for neither.
            EXPECT_EQ(contractLepesSzin(map, steps.at(i)).rgba(), c.lepesSzin[size_t(i)])
                << steps.at(i).toStdString();
        }
        // The labels follow the language current at the time of the call, so it has to be set
        // before each pair of checks. The same map then gives both texts.
        kestrova::appLang().set(QStringLiteral("hu"));
        EXPECT_EQ(contractCimke(map), QString::fromUtf8(c.cimkeHu));
        EXPECT_EQ(contractHianyzikReszletes(map), c.hianyzikHu);
        kestrova::appLang().set(QStringLiteral("en"));
        EXPECT_EQ(contractCimke(map), QString::fromUtf8(c.cimkeEn));
        EXPECT_EQ(contractHianyzikReszletes(map), c.hianyzikEn);
        EXPECT_EQ(map, before);
    }
    EXPECT_NEAR(contractHaladas(parse(R"({"szerzodes_st":"postazva","szamla":true})")), 0.524,
                0.0005);
}

TEST(ContractStatus, TablesAndStepReaders) {
    LangGuard guard;
    QStringList keys;
    for (const ContractLepes &l : contractLepesek()) keys << l.kulcs;
    // The order matters too: the lists of missing steps and the colours in the case table follow
    // it.
    EXPECT_EQ(keys, (QStringList{"szerzodes", "szamla", "utalva"}));

    int stages = 0, done = 0;
    for (const ContractLepes &l : contractLepesek()) {
        for (const ContractAllapot &a : contractAllapotok(l.kulcs)) {
            ++stages;
            done += a.kesz ? 1 : 0;
        }
        // Only the last stages complete a step.
        EXPECT_TRUE(contractAllapotok(l.kulcs).last().kesz);
    }
    // 7 contract stages + 4 invoice stages + 3 payment stages, the same numbers the case table
    // divides by.
    EXPECT_EQ(stages, 14);
    // Three of them are the last stages checked in the loop; the fourth stands before the last
    // stage of its step.
    EXPECT_EQ(done, 4);
    // The function wants a step's key. The map key that holds the stage, with _st at its end, is
    // no step and gives an empty list.
    EXPECT_TRUE(contractAllapotok(QStringLiteral("utalva_st")).isEmpty());

    // The payment's last stage shares the step's key without touching the flag.
    const QJsonObject paid = parse(R"({"utalva_st":"utalva"})");
    EXPECT_EQ(contractAllapotKulcs(paid, "utalva"), QStringLiteral("utalva"));
    EXPECT_DOUBLE_EQ(contractLepesHaladas(paid, "utalva"), 1.0);
    // Progress and the count of done steps can differ: the stage is the last of three, 3/3 = 1,
    // but only the flag counts for contractKesz.
    EXPECT_EQ(contractKesz(paid), 0);

    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(contractAllapotCimke(parse(R"({"szamla_st":"kep_kikuldve"})"), "szamla"),
              QStringLiteral("Számlakép kiküldve"));
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(contractAllapotCimke(parse(R"({"szamla_st":"kep_kikuldve"})"), "szamla"),
              QStringLiteral("Invoice copy sent"));
    // A stage of another step is not this step's.
    EXPECT_EQ(contractAllapotCimke(parse(R"({"szamla_st":"postazva"})"), "szamla"), std::nullopt);
    // postazva is a stage of the contract, so it has no place among the invoice's stages, and -1
    // says so.
    EXPECT_EQ(contractAllapotPozicio(parse(R"({"szamla_st":"postazva"})"), "szamla"), -1);
    // A step can be done without having a stage, and then there is no stage label to show.
    EXPECT_EQ(contractAllapotCimke(parse(R"({"szerzodes":true})"), "szerzodes"), std::nullopt);

    EXPECT_EQ(contractIkon("szerzodes"), ContractIkon::dokumentum);
    EXPECT_EQ(contractIkon("szamla"), ContractIkon::nyugta);
    EXPECT_EQ(contractIkon("utalva"), ContractIkon::bankjegyek);
    // A key that is no step is not refused; it gets the payment's icon.
    EXPECT_EQ(contractIkon("barmi"), ContractIkon::bankjegyek);
}
