// The viewer record of a closed version: its JSON form read back, its reading rules and title.
#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include <gtest/gtest.h>

#include "models/budget_version_data.h"

TEST(BudgetVersionData, ReadingRulesAndTitle) {
    // An empty object is accepted, and the fields checked below take their defaults.
    const BudgetVersionData empty = BudgetVersionData::fromJson({});
    EXPECT_EQ(empty.versionId, 0);
    EXPECT_EQ(empty.module, "loc");
    EXPECT_EQ(empty.cim, "");
    EXPECT_FALSE(empty.kikuldve);
    EXPECT_EQ(empty.kikuldottVerzio, std::nullopt);
    EXPECT_EQ(empty.fxRate, 400);
    EXPECT_EQ(empty.fxCurrency, "EUR");
    EXPECT_TRUE(empty.snapshot.isEmpty());
    // The title joins cim and the module's display name, and the separator stays even when cim is
    // empty.
    EXPECT_EQ(empty.titulus(), " · Location");

    BudgetVersionData full;
    full.versionId = 41;
    full.module = "secu";
    full.cim = "V3a";
    full.label = "V3a";
    full.kikuldve = true;
    full.kikuldottVerzio = 2;
    full.stage = "FINAL";
    full.datum = "2026. 03. 07.";
    full.projekt = "Film";
    full.fxRate = 392.5;
    full.fxCurrency = "USD";
    full.snapshot = QJsonObject{{"security_params", QJsonArray{QJsonObject{{"guard_fee", 4000}}}}};
    const QJsonObject json = full.toJson();
    // One key for each of the twelve fields set above. A new field changes this count and needs a
    // value above, or the comparison below would not notice it getting lost.
    EXPECT_EQ(json.keys().size(), 12);
    EXPECT_EQ(BudgetVersionData::fromJson(json), full);
    EXPECT_EQ(full.titulus(), "V3a · Security");
    full.module = "xyz";
    // A module key without a display name is shown as it is.
    EXPECT_EQ(full.titulus(), "V3a · xyz");

    struct Case {
        const char *name;
        QJsonObject in;
        std::function<bool(const BudgetVersionData &)> check;
    };
    // Odd values are converted or replaced, not refused: 12.9 is cut to 12, the number 5 becomes
    // the text "5", and null gives the default module.
    const Case cases[] = {
        {"text true is false", {{"kikuldve", "true"}}, [](const auto &d) { return !d.kikuldve; }},
        {"fraction dropped", {{"versionId", 12.9}, {"kikuldottVerzio", 3.7}},
         [](const auto &d) { return d.versionId == 12 && d.kikuldottVerzio == 3; }},
        {"integer rate", {{"fxRate", 330}}, [](const auto &d) { return d.fxRate == 330.0; }},
        {"text form", {{"cim", 5}, {"module", QJsonValue::Null}},
         [](const auto &d) { return d.cim == "5" && d.module == "loc"; }},
    };
    for (const Case &c : cases) {
        // The check returns a plain bool, so the trace is what tells which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.check(BudgetVersionData::fromJson(c.in)));
    }
}
