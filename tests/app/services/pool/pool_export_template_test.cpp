// The pool export template: reading a saved file by its rules (a table of files), writing it back
// in the file's key order, and overlapping saves leaving the last state whole.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include <gtest/gtest.h>

#include "services/pool/pool_export_template.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// Exercises the template through the one file it is stored in. writeFile and readFile bypass the
// class and touch the raw bytes, so a test can plant hand-edited text before load() or see exactly
// what save() left. Both calls are coroutines, run to their end by runTask. The tests share that
// path, so the table removes the file before each case. A failed open in writeFile records a
// failure but returns only from the helper, not from the test.
void writeFile(const QByteArray &text) {
    QFile f(PoolExportTemplate::fajl());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readFile() {
    QFile f(PoolExportTemplate::fajl());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The columns switched on by default. "photo" is missing here although it leads the default order,
// since order and selection are kept apart.
const QStringList kListaDefault{"set", "location", "address", "contact", "owner", "status", "dates"};

}  // namespace

TEST(PoolExportTemplate, ReadsSavedFilesByItsRules) {
    struct Case {
        const char *name;
        std::optional<QByteArray> file;  // none: no file
        std::function<void(const PoolExportTemplate &)> check;
    };
    // Copied into the lambdas that expect a complete fallback, so they compare whole templates and
    // not single fields.
    const PoolExportTemplate defaults;
    const std::vector<Case> cases = {
        {"no file", std::nullopt,
         [](const PoolExportTemplate &t) {
             EXPECT_TRUE(t.lista);
             EXPECT_FALSE(t.breakdown || t.avail || t.terkep);
             EXPECT_EQ(t.listaOszlopok, kListaDefault);
             EXPECT_FALSE(t.breakdownOszlopok.contains("photo"));
             EXPECT_EQ(t.breakdownOszlopok.size(), 12);
             EXPECT_EQ(t.availOszlopok.size(), 6);
             EXPECT_EQ(t.terkepOszlopok.size(), 5);
             EXPECT_TRUE(t.cimSor);
             EXPECT_TRUE(t.availNaptar);
             EXPECT_EQ(t.fejlecHex, "FFD9D9D9");
             EXPECT_EQ(t.lapSorrend, QStringList({"lista", "breakdown", "avail", "terkep"}));
             EXPECT_EQ(t.listaSorrend.first(), "photo");
             EXPECT_FALSE(t.logoB64);
             EXPECT_EQ(t.logoExt, "png");
         }},
        {"sheet order back-filled", R"({"lap_sorrend":["terkep","elso","lista"]})",
         [](const PoolExportTemplate &t) {
             // Known names keep their saved order, the unknown "elso" is dropped, and the missing
             // kinds follow in default order.
             EXPECT_EQ(t.lapSorrend, QStringList({"terkep", "lista", "breakdown", "avail"}));
         }},
        {"column order back-filled", R"({"lista_sorrend":["status","nincs","set"]})",
         [](const PoolExportTemplate &t) {
             EXPECT_EQ(t.listaSorrend, QStringList({"status", "set", "photo", "location",
                                                    "address", "contact", "owner", "dates"}));
         }},
        {"selection elements as text", R"({"lista_oszlopok":[1,"set"]})",
         [](const PoolExportTemplate &t) {
             // A number becomes its text, and unlike in the order lists a name that is no known
             // column stays.
             EXPECT_EQ(t.listaOszlopok, QStringList({"1", "set"}));
         }},
        {"flags only by real booleans", R"({"breakdown":"true","lista":0,"cim_sor":false})",
         [](const PoolExportTemplate &t) {
             // A string or a number is ignored and the default stays: breakdown remains off
             // despite "true", lista remains on despite 0.
             EXPECT_FALSE(t.breakdown);
             EXPECT_TRUE(t.lista);
             EXPECT_FALSE(t.cimSor);
         }},
        {"wrong type: whole file falls back", R"({"lista_oszlopok":"set","breakdown":true})",
         [defaults](const PoolExportTemplate &t) { EXPECT_EQ(t, defaults); }},
        {"not an object", R"(["lista"])",
         [defaults](const PoolExportTemplate &t) { EXPECT_EQ(t, defaults); }},
        {"broken hand edits mended",
         R"({"fejlec_hex":"red","logo_b64":"not*base64!","logo_ext":"gif",)"
         R"("lap_sorrend":["avail","avail","lista"],"avail_sorrend":["note","note"],)"
         R"("terkep_oszlopok":["no","no","status"]})",
         [](const PoolExportTemplate &t) {
             // Bad values are mended one by one here, unlike a wrong type, which discards the
             // whole file. Of repeated names the first one counts, so "avail" twice and then
             // "lista" gives avail, lista and then the missing two.
             EXPECT_EQ(t.fejlecHex, "FFD9D9D9");
             EXPECT_FALSE(t.logoB64);
             EXPECT_EQ(t.logoExt, "png");
             EXPECT_EQ(t.lapSorrend, QStringList({"avail", "lista", "breakdown", "terkep"}));
             EXPECT_EQ(t.availSorrend,
                       QStringList({"note", "location", "set", "from", "to", "status"}));
             EXPECT_EQ(t.terkepOszlopok, QStringList({"no", "status"}));
         }},
        {"good colour and jpeg kept", R"({"fejlec_hex":"FF303840","logo_ext":"jpeg"})",
         [](const PoolExportTemplate &t) {
             EXPECT_EQ(t.fejlecHex, "FF303840");
             EXPECT_EQ(t.logoExt, "jpeg");
         }},
    };
    for (const Case &c : cases) {
        // Names the table row in a failure message, as the checks share the same lines.
        SCOPED_TRACE(c.name);
        QFile::remove(PoolExportTemplate::fajl());
        if (c.file) writeFile(*c.file);
        c.check(runTask(PoolExportTemplate::load()));
    }
}

TEST(PoolExportTemplate, SavesInTheFileOrderAndTheLogoOnlyWhenSet) {
    PoolExportTemplate t;
    t.breakdown = true;
    t.logoB64 = QByteArray("\x89PNG logo").toBase64();
    t.logoExt = "png";
    runTask(t.save());
    const QByteArray saved = readFile();
    QStringList keys;
    // The key order is read from the raw text because QJsonObject sorts its keys. Splitting at
    // commas also yields bare array elements, which have no quote followed by a colon and are
    // skipped. Base64 contains no comma, so the logo cannot break the split.
    for (const QByteArray &part : saved.split(','))
        if (part.contains("\":")) keys.append(QString::fromUtf8(part.mid(part.indexOf('"') + 1)).section('"', 0, 0));
    EXPECT_EQ(keys, QStringList({"lista", "breakdown", "avail", "terkep", "lista_oszlopok",
                                 "breakdown_oszlopok", "cim_sor", "fejlec_hex", "lap_sorrend",
                                 "lista_sorrend", "breakdown_sorrend", "avail_oszlopok",
                                 "avail_sorrend", "avail_naptar", "terkep_oszlopok",
                                 "terkep_sorrend", "logo_b64", "logo_ext"}));
    const PoolExportTemplate back = runTask(PoolExportTemplate::load());
    EXPECT_EQ(back, t);

    t.logoB64.reset();
    runTask(t.save());
    const QJsonObject json = QJsonDocument::fromJson(readFile()).object();
    // An unset logo leaves its key out altogether instead of writing null, while the extension is
    // still saved.
    EXPECT_FALSE(json.contains("logo_b64"));
    EXPECT_EQ(json.value("logo_ext").toString(), "png");
    EXPECT_FALSE(runTask(PoolExportTemplate::load()).logoB64);
}

// QCoro tasks start running when called, so the loop launches twenty saves before one is waited
// for. The last one called must win, whatever the order in which they finish.
TEST(PoolExportTemplate, OverlappingSavesLeaveTheLastStateWhole) {
    PoolExportTemplate t;
    std::vector<QCoro::Task<>> saves;
    for (int i = 0; i < 20; ++i) {
        // Lengths cycle from 1 to 7 columns, so the files differ in size and a short one written
        // over a longer one would leave a broken tail. The last round, i = 19, has 6 columns and
        // the colour FF000019.
        t.listaOszlopok = kListaDefault.mid(0, 1 + i % 7);
        t.fejlecHex = QStringLiteral("FF%1").arg(i, 6, 10, QLatin1Char('0'));
        saves.push_back(t.save());
    }
    for (auto &s : saves) runTask(std::move(s));
    QJsonParseError err{};
    QJsonDocument::fromJson(readFile(), &err);
    // Checked on the raw text first, since load() falls back to defaults and would hide broken
    // JSON behind a plain mismatch.
    EXPECT_EQ(err.error, QJsonParseError::NoError);
    EXPECT_EQ(runTask(PoolExportTemplate::load()), t);
}
