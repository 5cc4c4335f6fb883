// The recce plan's layout settings: the stored JSON form, the copy of a stored object into the
// settings, the project's names over them, and where apply and save find and put them (the
// backend row of the project or the team, the local copy) online, offline and across teams.
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "recce_fixture.h"
#include "services/recce/recce_pdf_config_store.h"
#include "support/file_size_limit.h"

using namespace recce_test;

namespace {

RecceePdfConfig constructed() {
    return RecceePdfConfig(QStringLiteral("Alap Kft."), QStringLiteral("Alap projekt"));
}

void storeLocal(const QString &key, const QByteArray &json) {
    auto settings = AppPaths::settings();
    settings->setValue(key, QString::fromUtf8(json));
    settings->sync();
}

QString localText(const QString &key) {
    return AppPaths::settings()->value(key).toString();
}

// A file-size limit that a settings file with a logo in it passes.
constexpr qint64 kLimit = 4096;

QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Project projectWith(const QString &id, std::optional<QString> cegnev, std::optional<QString> cegcim,
                    std::optional<QString> adoszam, const QString &munkacim) {
    Project p = projectValue(id, munkacim);
    p.cegnev = std::move(cegnev);
    p.cegcim = std::move(cegcim);
    p.adoszam = std::move(adoszam);
    return p;
}

class PdfConfigStoreTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        store = std::make_unique<ReccePdfConfigStore>(*client);
    }
    RecceePdfConfig apply(RecceePdfConfig cfg = constructed()) {
        return runTask(store->apply(std::move(cfg)));
    }
    QString rowCount(const QString &where = QStringLiteral("true")) {
        return sqlValue("select count(*) from public.team_pdf_config where team_id = $1 and " +
                            where,
                        {team});
    }
    QJsonObject rowConfig(bool teamWide) {
        const QString json = sqlValue(
            QStringLiteral("select config from public.team_pdf_config where team_id = $1 and ") +
                (teamWide ? "project_id is null" : "project_id = '" + project + "'"),
            {team});
        return QJsonDocument::fromJson(json.toUtf8()).object();
    }
    std::unique_ptr<ReccePdfConfigStore> store;
};

TEST_F(PdfConfigStoreTest, JsonTextKeyOrderRealsLogoAndExportCounter) {
    RecceePdfConfig cfg = constructed();
    const QByteArray text = ReccePdfConfigStore::toJsonText(cfg);
    QStringList keys;
    static const QRegularExpression key(QStringLiteral("\"([A-Za-z]+)\":"));
    for (auto it = key.globalMatch(QString::fromUtf8(text)); it.hasNext();)
        keys << it.next().captured(1);
    EXPECT_EQ(keys, (QStringList{
                        "companyName", "projectName", "preparedBy", "accentHex", "headerBgHex",
                        "fontFamily", "titleSize", "bodySize", "photoHeight", "cellPadV",
                        "titleBlockPadV", "weatherPadV", "dayHeaderPadV", "freeRowPadV",
                        "contactsPadV", "borderWidth", "headerBorderWidth", "colTime", "colName",
                        "colScene", "colAddress", "colPhoto", "notesRow", "showTime", "showStatus",
                        "showTravel", "showScene", "showAddress", "includeImages",
                        "includeSunWeather", "includeContacts", "logo"}));
    EXPECT_TRUE(text.contains("\"titleSize\":22.0,"));
    EXPECT_TRUE(text.contains("\"bodySize\":9.5,"));
    EXPECT_TRUE(text.contains("\"colScene\":3.0,"));
    EXPECT_TRUE(text.endsWith("\"logo\":null}"));

    const QByteArray png("\x89PNG\r\n\x1a\n\0\xff", 10);
    cfg.logo = png;
    cfg.companyName = QStringLiteral("Kft.\n\"idézet\"");
    const QJsonDocument doc = QJsonDocument::fromJson(ReccePdfConfigStore::toJsonText(cfg));
    ASSERT_TRUE(doc.isObject());
    RecceePdfConfig back{QString(), QString()};
    ReccePdfConfigStore::copyInto(back, doc.object());
    EXPECT_EQ(back.logo, png);
    EXPECT_EQ(back, cfg);

    EXPECT_EQ(ReccePdfConfigStore::nextExportVersion(7), 1);
    EXPECT_EQ(ReccePdfConfigStore::nextExportVersion(7), 2);
    EXPECT_EQ(ReccePdfConfigStore::nextExportVersion(7), 3);
    EXPECT_EQ(ReccePdfConfigStore::nextExportVersion(8), 1);
}

// Stored objects read from the local copy alone (no team: nothing goes to the backend).
TEST_F(PdfConfigStoreTest, StoredObjectsAndTheProjectOverride) {
    currentTeam().set(std::nullopt);
    currentProject().set(projectWith(project, std::nullopt, std::nullopt, std::nullopt, ""));
    EXPECT_EQ(ReccePdfConfigStore::key(), "recce_pdf_cfg_x_" + project);
    RequestLog log(*client);

    // Nothing stored anywhere: exactly as constructed, without the project's names either.
    currentProject().set(projectWith(project, "Más Kft.", {}, {}, "Más cím"));
    EXPECT_EQ(apply(), constructed());
    currentProject().set(projectWith(project, std::nullopt, std::nullopt, std::nullopt, ""));

    struct Case {
        const char *name;
        const char *stored;
        std::function<void(RecceePdfConfig &)> expect;
    };
    const Case cases[] = {
        {"only headerPadV", R"({"headerPadV": 8})",
         [](RecceePdfConfig &c) { c.titleBlockPadV = c.weatherPadV = c.dayHeaderPadV = c.freeRowPadV = 8; }},
        {"own pads win over headerPadV", R"({"headerPadV": 8, "weatherPadV": 2})",
         [](RecceePdfConfig &c) {
             c.titleBlockPadV = c.dayHeaderPadV = c.freeRowPadV = 8;
             c.weatherPadV = 2;
         }},
        {"an integer for a real", R"({"titleSize": 20, "colTime": 1})",
         [](RecceePdfConfig &c) {
             c.titleSize = 20.0;
             c.colTime = 1.0;
         }},
        {"empty company kept, empty prepared-by copied",
         R"({"companyName": "", "projectName": "Tárolt", "preparedBy": ""})",
         [](RecceePdfConfig &c) {
             c.projectName = QStringLiteral("Tárolt");
             c.preparedBy.clear();
         }},
        {"a text in showTime stops the copy there",
         R"({"accentHex": "#FF0000", "colPhoto": 4, "notesRow": true, "showTime": "igen",
             "showStatus": true, "includeContacts": false, "logo": "AAEC"})",
         [](RecceePdfConfig &c) {
             c.accentHex = QStringLiteral("#FF0000");
             c.colPhoto = 4;
             c.notesRow = true;
         }},
        {"a logo that is not Base64", R"({"fontFamily": "lato", "logo": "nem*base64"})",
         [](RecceePdfConfig &c) { c.fontFamily = QStringLiteral("lato"); }},
        {"a Base64 logo", R"({"logo": "AAEC/w=="})",
         [](RecceePdfConfig &c) { c.logo = QByteArray("\x00\x01\x02\xff", 4); }},
        {"a null logo keeps the logo", R"({"logo": null, "showScene": false})",
         [](RecceePdfConfig &c) { c.showScene = false; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeLocal(ReccePdfConfigStore::key(), c.stored);
        RecceePdfConfig start = constructed();
        start.preparedBy = QStringLiteral("Kata");
        RecceePdfConfig expected = start;
        c.expect(expected);
        EXPECT_EQ(apply(start), expected);
    }

    // The project's names over the stored ones.
    storeLocal(ReccePdfConfigStore::key(), R"({"companyName": "Tárolt Kft."})");
    struct Override {
        Project project;
        QString company, projectName;
    };
    const Override overrides[] = {
        {projectWith(project, " Kestrova Kft. ", "   ", "123-4", "  "), "Kestrova Kft.\n123-4",
         "Alap projekt"},
        {projectWith(project, "K", "Cím 1", "9", " Új cím "), "K\nCím 1\n9", "Új cím"},
        {projectWith(project, std::nullopt, " ", std::nullopt, "Cím"), "Tárolt Kft.", "Cím"},
    };
    for (const Override &o : overrides) {
        currentProject().set(o.project);
        const RecceePdfConfig got = apply();
        EXPECT_EQ(got.companyName, o.company);
        EXPECT_EQ(got.projectName, o.projectName);
    }
    // The stop at a wrongly typed key still lets the project's names in.
    currentProject().set(overrides[1].project);
    storeLocal(ReccePdfConfigStore::key(), R"({"showTime": 1})");
    EXPECT_EQ(apply().companyName, QStringLiteral("K\nCím 1\n9"));
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(PdfConfigStoreTest, TeamWideRowProjectRowAndNoProject) {
    sqlValue("insert into public.team_pdf_config (team_id, project_id, config) values "
             "($1, null, '{\"fontFamily\": \"roboto\", \"titleSize\": 30}')",
             {team});
    RecceePdfConfig cfg = apply();
    EXPECT_EQ(cfg.fontFamily, QStringLiteral("roboto"));
    EXPECT_EQ(cfg.titleSize, 30.0);
    EXPECT_TRUE(localText("recce_pdf_cfg_" + team + "_" + project).contains("roboto"));

    cfg.bodySize = 11;
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    EXPECT_EQ(rowCount("project_id is not null"), "1");
    EXPECT_EQ(rowConfig(false).value("bodySize").toDouble(), 11.0);
    EXPECT_EQ(rowConfig(true).value("titleSize").toDouble(), 30.0);  // the team's row stays
    EXPECT_EQ(apply().bodySize, 11.0);  // the project's own row now wins

    // No current project: the team-wide row, read and written directly, never duplicated.
    currentProject().set(std::nullopt);
    EXPECT_EQ(ReccePdfConfigStore::key(), "recce_pdf_cfg_" + team + "_x");
    cfg = apply();
    EXPECT_EQ(cfg.bodySize, 9.5);
    cfg.accentHex = QStringLiteral("#123456");
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    cfg.accentHex = QStringLiteral("#654321");
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    EXPECT_EQ(rowCount("project_id is null"), "1");
    EXPECT_EQ(rowConfig(true).value("accentHex").toString(), QStringLiteral("#654321"));
    EXPECT_EQ(apply().accentHex, QStringLiteral("#654321"));

    // A local copy of a team with no row at all becomes its row.
    sqlValue("delete from public.team_pdf_config where team_id = $1", {team});
    EXPECT_EQ(apply().accentHex, QStringLiteral("#654321"));
    EXPECT_EQ(rowCount("project_id is null"), "1");

    // No current team: nothing is sent, the local copy alone is used.
    currentTeam().set(std::nullopt);
    RequestLog log(*client);
    cfg.fontFamily = QStringLiteral("lato");
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::LocalOnly);
    EXPECT_EQ(apply().fontFamily, QStringLiteral("lato"));
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(PdfConfigStoreTest, OfflineReadsNeverOverwriteAndOfflineSavesGoUpLater) {
    RecceePdfConfig cfg = apply();
    cfg.titleSize = 30;
    ASSERT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    // Another computer saves later; this one's copy is now stale.
    sqlValue("update public.team_pdf_config set config = jsonb_set(config, '{titleSize}', '40'), "
             "updated_at = now() + interval '1 minute' where team_id = $1",
             {team});
    {
        RequestLog log(*client);
        LocalBackend::shared().stop();
        EXPECT_EQ(apply().titleSize, 30.0);  // the local copy, for this call only
        LocalBackend::shared().start();
        EXPECT_EQ(log.count("POST /rest/v1/team_pdf_config"), 0);
    }
    EXPECT_EQ(rowConfig(false).value("titleSize").toDouble(), 40.0);
    EXPECT_EQ(apply().titleSize, 40.0);
    // The row's settings, in the program's own text.
    EXPECT_TRUE(localText(ReccePdfConfigStore::key()).contains("\"titleSize\":40.0,"));

    // A save made offline is reported and goes up at the next apply that reaches the backend.
    cfg.titleSize = 50;
    LocalBackend::shared().stop();
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::BackendFailed);
    EXPECT_EQ(apply().titleSize, 50.0);
    LocalBackend::shared().start();
    EXPECT_EQ(rowConfig(false).value("titleSize").toDouble(), 40.0);
    sqlValue("update public.team_pdf_config set updated_at = now() - interval '1 hour' "
             "where team_id = $1", {team});
    EXPECT_EQ(apply().titleSize, 50.0);
    EXPECT_EQ(rowConfig(false).value("titleSize").toDouble(), 50.0);

    // An unsent copy older than the row gives way to the row.
    cfg.titleSize = 60;
    LocalBackend::shared().stop();
    EXPECT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::BackendFailed);
    LocalBackend::shared().start();
    sqlValue("update public.team_pdf_config set config = jsonb_set(config, '{titleSize}', '70'), "
             "updated_at = now() + interval '1 hour' where team_id = $1",
             {team});
    EXPECT_EQ(apply().titleSize, 70.0);
    EXPECT_EQ(apply().titleSize, 70.0);
    EXPECT_EQ(rowConfig(false).value("titleSize").toDouble(), 70.0);
}

TEST_F(PdfConfigStoreTest, TheRowHoldsTheObjectWithItsRealsAndTheLocalCopyTheText) {
    const auto rowIs = [&](const QByteArray &text) {
        return sqlValue("select (config = $2::jsonb)::text from public.team_pdf_config where "
                        "team_id = $1 and project_id = '" + project + "'",
                        {team, QString::fromUtf8(text)}) == "true";
    };
    RecceePdfConfig cfg = constructed();
    cfg.logo = QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10);
    const QByteArray ours = ReccePdfConfigStore::toJsonText(cfg);
    ASSERT_TRUE(ours.contains("\"titleSize\":22.0,"));
    ASSERT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    // An object, as every reader of the table expects, whose reals stay reals.
    EXPECT_EQ(sqlValue("select jsonb_typeof(config) || ' ' || (config -> 'titleSize')::text from "
                       "public.team_pdf_config where team_id = $1",
                       {team}),
              "object 22.0");
    EXPECT_TRUE(rowIs(ours));
    EXPECT_EQ(localText(ReccePdfConfigStore::key()).toUtf8(), ours);

    // Another computer's later save: an online apply keeps it, in the program's text, as the
    // local copy.
    cfg.titleSize = 24;
    cfg.bodySize = 10;
    const QByteArray theirs = ReccePdfConfigStore::toJsonText(cfg);
    sqlValue("update public.team_pdf_config set config = $2::jsonb, updated_at = now() + "
             "interval '1 minute' where team_id = $1",
             {team, QString::fromUtf8(theirs)});
    EXPECT_EQ(apply().titleSize, 24.0);
    EXPECT_EQ(localText(ReccePdfConfigStore::key()).toUtf8(), theirs);

    // With no row the local copy goes up, and the row gets its object.
    sqlValue("delete from public.team_pdf_config where team_id = $1", {team});
    EXPECT_EQ(apply().bodySize, 10.0);
    EXPECT_TRUE(rowIs(theirs));
    EXPECT_EQ(sqlValue("select (config -> 'bodySize')::text from public.team_pdf_config where "
                       "team_id = $1",
                       {team}),
              "10.0");

    // A row that holds the settings as a JSON string (a text column, or a jsonb one written with
    // text) still reads.
    sqlValue("update public.team_pdf_config set config = to_jsonb($2::text) where team_id = $1",
             {team, QString::fromUtf8(ours)});
    EXPECT_EQ(apply().titleSize, 22.0);
}

TEST_F(PdfConfigStoreTest, AnotherTeamNeitherReadsNorWrites) {
    sqlValue("insert into public.team_pdf_config (team_id, project_id, config) values "
             "($1, $2, '{\"fontFamily\": \"merriweather\"}')",
             {team, project});
    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail("pdfcfg-other");
    const QString other = lb.createUser(otherEmail, password);
    lb.createTeam("Más stáb " + otherEmail, other);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir() + "/other";
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient otherClient(lb.url(), lb.anonKey(), options);
    runTask(otherClient.initialize());
    runTask(otherClient.auth().signInWithPassword(otherEmail, password));
    ReccePdfConfigStore theirs(otherClient);

    // The other user with this team's ids as current: no row to read, and no write lands.
    EXPECT_EQ(runTask(theirs.apply(constructed())).fontFamily, QStringLiteral("noto"));
    RecceePdfConfig cfg = constructed();
    cfg.fontFamily = QStringLiteral("lato");
    EXPECT_EQ(runTask(theirs.save(cfg)), ReccePdfConfigStore::SaveResult::BackendFailed);
    currentProject().set(std::nullopt);
    EXPECT_EQ(runTask(theirs.save(cfg)), ReccePdfConfigStore::SaveResult::BackendFailed);
    EXPECT_EQ(rowCount(), "1");
    EXPECT_EQ(rowConfig(false).value("fontFamily").toString(), QStringLiteral("merriweather"));
}

}  // namespace

// A save whose local copy the disk cuts short (Qt keeps such a file and reports no error) keeps
// the last good preferences file, is reported and thrown, and sends nothing.
TEST_F(PdfConfigStoreTest, ASaveTheDiskCutsShortKeepsTheOldCopyAndIsReported) {
    RecceePdfConfig cfg = apply();
    cfg.titleSize = 30;
    ASSERT_EQ(runTask(store->save(cfg)), ReccePdfConfigStore::SaveResult::Saved);
    const QString file = AppPaths::settings()->fileName();
    const QByteArray lastGood = contentOf(file);
    ASSERT_LT(lastGood.size(), kLimit);
    const QString oldCopy = localText(ReccePdfConfigStore::key());

    QStringList reported;
    kept_file::setFailureReporter(
        [&](const QString &path, const QString &reason) { reported << path + ": " + reason; });
    cfg.titleSize = 40;
    cfg.logo = QByteArray(9000, '\x7f');  // the copy no longer fits
    {
        testing_support::FileSizeLimit full(kLimit);
        EXPECT_THROW(runTask(store->save(cfg)), std::runtime_error);
    }
    kept_file::setFailureReporter({});
    EXPECT_EQ(contentOf(file), lastGood);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].startsWith(file + ": the preferences cannot be saved")) << reported[0].toStdString();
    EXPECT_EQ(localText(ReccePdfConfigStore::key()), oldCopy);
    EXPECT_EQ(rowConfig(false).value("titleSize").toDouble(), 30.0);
    EXPECT_EQ(apply().titleSize, 30.0);
}
