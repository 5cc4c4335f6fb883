// Public links of closed budget versions against the local backend: tokens, the stored page and
// its sections, number texts, escaping, the stand-in's share page with and without a session,
// revoking, the version's delete, and row security.
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "services/budget/budget_share_page.h"
#include "services/budget/budget_version_viewer.h"

using namespace budget_test;

namespace {

// Shares closed budget versions as public links and checks the result in the stored row and in the
// page served over HTTP. A version is inserted by SQL with a hand-written snapshot,
// BudgetVersionViewer::share renders it and stores the HTML under a new token, and the tests then
// read that HTML from the table or fetch it by token. Links are also listed, revoked and lost with
// their version. The page is rendered at the moment of sharing, so the application language set
// around each test decides its texts.
class BudgetShareTest : public BudgetTest {
protected:
    // The expected page texts are Hungarian, so the language must be set before anything is
    // shared.
    void SetUp() override {
        BudgetTest::SetUp();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // The language is application-wide state, so it is put back for the tests that follow.
    void TearDown() override {
        kestrova::appLang().set(QStringLiteral("en"));
        BudgetTest::TearDown();
    }
    // A sent version gets number 4 and stage "FINAL"; otherwise both stay null, since the case
    // expressions have no else. The closing time is late in the evening UTC, so the local date can
    // differ from the UTC date.
    qint64 version(const QString &module, const QString &snapshot, const QVariant &custom = {},
                   const QString &nev = QStringLiteral("V3a"), bool sent = false) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, version_suffix, custom_name, snapshot, closed_at, kikuldve, "
                     "kikuldott_verzio, stage) values ($1, $2, $3, 'closed', $4, 3, 'a', $5, $6::jsonb, "
                     "'2026-03-07T23:30:00Z', $7, case when $7 then 4 end, case when $7 then 'FINAL' end) "
                     "returning id",
                     {project, team, module, nev, custom, snapshot, sent});
    }
    // Carries only the id and the version number. The name, custom name and snapshot are absent,
    // so whatever the page shows of them must have been read from the database by share.
    static BudgetVersion record(qint64 id) {
        BudgetVersion v;
        v.id = id;
        v.versionMajor = 3;
        v.versionSuffix = QStringLiteral("a");
        return v;
    }
    // A version can be shared several times; the highest id is the latest page.
    QString page(qint64 versionId) {
        return sqlValue("select html from public.budget_share where version_id = $1 order by id desc "
                        "limit 1", {versionId});
    }
    // The stand-in's public page of a token, fetched without any session or key.
    static std::pair<int, QByteArray> fetch(const QString &token, QByteArray *csp = nullptr) {
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(
            QUrl(LocalBackend::shared().url() + "/share/budget.html?t=" + token)));
        QEventLoop loop;
        // Connecting after get() is in time, because the reply finishes through the event loop,
        // which runs only from exec() on.
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // A 404 also ends with finished, so the status is read from the reply instead of being
        // treated as an error. Without an HTTP answer the attribute is empty and toInt() gives 0.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (csp) *csp = reply->rawHeader("Content-Security-Policy");
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {status, body};
    }
};

// Two rows name the same sheet, once with blanks around it, and a third names none, which gives
// two groups: 1000 + 250.5 = 1250.5 and 7. The extras section is there to prove that a location
// share leaves it out.
const char *kLoc = R"({"budget_items": [
  {"megnevezes": "Bérlet", "osszeg": 1000, "lap_nev": "Kert", "lap_sorrend": 0, "petty": true},
  {"megnevezes": "Parkolás", "osszeg": 250.5, "lap_nev": " Kert ", "lap_sorrend": 0, "tetel_sorrend": 10},
  {"megnevezes": "Névtelen lap sora", "osszeg": 7, "lap_sorrend": 10}],
  "budget_extras": [{"megnevezes": "Extra", "osszeg": 5}]})";

}  // namespace

TEST_F(BudgetShareTest, NumberTexts) {
    const QChar nb(0x00A0);
    const QChar minus(0x2212);
    struct Case {
        QJsonValue in;
        QString out;
    };
    // Rounding to two decimals comes before the choice of format: 2.003 and 1.996 both become 2.00
    // and are written "2", while 1234.5 keeps "1 234,50". Thousands are split by a no-break space
    // and negatives use the true minus sign U+2212. Text is passed on with HTML escaping, and a
    // null value gives an empty text.
    const Case cases[] = {{1234.5, QStringLiteral("1") + nb + "234,50"},
                          {1000000, QStringLiteral("1") + nb + "000" + nb + "000"},
                          {2.003, "2"},
                          {1.996, "2"},
                          {-3.5, QString(minus) + "3,50"},
                          {"abc<", "abc&lt;"},
                          {"", ""},
                          {QJsonValue(), ""}};
    for (const Case &c : cases) {
        // Puts the expected text into the failure message, since all cases fail on the same line.
        SCOPED_TRACE(c.out.toStdString());
        EXPECT_EQ(BudgetSharePage::num(c.in), c.out);
    }
}

TEST_F(BudgetShareTest, TokensLinksAndTheStoredPage) {
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{24}$").match(BudgetVersionViewer::newToken()).hasMatch());
    // The custom name holds markup characters on purpose, so each place that prints it shows
    // whether it was escaped.
    const qint64 v = version("loc", kLoc, QStringLiteral("Rendezői <script>&"), QStringLiteral("V3a"), true);
    const QString first = runTask(BudgetVersionViewer::share(*client, record(v), "loc"));
    const QString second = runTask(BudgetVersionViewer::share(*client, record(v), "loc"));
    // Sharing again creates a further link with its own token and leaves the earlier one in the
    // list.
    EXPECT_NE(first, second);
    const QList<BudgetShareLink> links = runTask(BudgetVersionViewer::shares(*client, v, "loc"));
    ASSERT_EQ(links.size(), 2);
    // Newest first, so index 0 is the link returned by the second call.
    EXPECT_GT(links.at(0).id, links.at(1).id);
    EXPECT_EQ(links.at(0).url(), second);
    EXPECT_TRUE(second.endsWith("/share/budget.html?t=" + links.at(0).token));
    EXPECT_TRUE(links.at(0).createdAt.has_value());
    // The title column keeps the name as typed; escaping belongs to the HTML alone.
    EXPECT_EQ(sqlValue("select cim from public.budget_share where id = $1", {links.at(0).id}),
              "Rendezői <script>&");

    const QString html = page(v);
    // Escaped everywhere, never raw.
    EXPECT_EQ(html.indexOf("<script>"), -1);
    EXPECT_NE(html.indexOf("<title>Rendezői &lt;script&gt;&amp; — Location budget</title>"), -1);
    EXPECT_NE(html.indexOf("<b>Rendezői &lt;script&gt;&amp;</b> (V3a)"), -1);
    EXPECT_NE(html.indexOf("<span class=\"sent\">KIKÜLDVE V4 · FINAL</span>"), -1);
    EXPECT_NE(html.indexOf("<html lang=\"hu\">"), -1);
    EXPECT_NE(html.indexOf("@media print{.print{display:none}body{background:#fff}}"), -1);
    // The expected date is computed instead of written out, because it depends on the machine's
    // time zone: 23:30 UTC on 7 March is already 8 March at UTC+1.
    EXPECT_NE(html.indexOf(QDateTime(QDate(2026, 3, 7), QTime(23, 30), Qt::UTC).toLocalTime().date()
                               .toString("yyyy. MM. dd.")), -1);
    // Names differing by blanks share a group; unnamed rows fall into "Budget"; two groups get
    // the grand total; only the location sections.
    EXPECT_EQ(html.count("<h2>Kert</h2>"), 1);
    EXPECT_EQ(html.count("<h2>Budget</h2>"), 1);
    EXPECT_NE(html.indexOf("<p class=\"grand\">"), -1);
    EXPECT_EQ(html.indexOf("Extra tételek"), -1);
    // The total of the "Kert" group, 1000 + 250.5. The row named with blanks must be counted in
    // it, and the space inside the number is a no-break one.
    EXPECT_NE(html.indexOf("<td colspan=\"8\">Összesen</td><td class=\"r\">1" + QString(QChar(0x00A0)) + "250,50</td>"), -1);

    // A blank custom name shows the name; "all" shared from the location tab shows only the
    // location sections under "Teljes budget"; one sheet has no grand total.
    const qint64 all = version("all", R"({"budget_items": [{"megnevezes": "Egy", "osszeg": 1}],
        "budget_extras": [{"megnevezes": "Extra", "osszeg": 5}]})", QStringLiteral("  "), QStringLiteral("V9"));
    runTask(BudgetVersionViewer::share(*client, record(all), "loc"));
    const QString allPage = page(all);
    EXPECT_NE(allPage.indexOf("<title>V9 — Teljes budget</title>"), -1);
    EXPECT_EQ(allPage.indexOf("Extra tételek"), -1);
    EXPECT_EQ(allPage.indexOf("class=\"grand\""), -1);
    // Falling back to the version's name happens only when the page is rendered; the stored title
    // keeps the two blanks.
    EXPECT_EQ(sqlValue("select cim from public.budget_share where version_id = $1", {all}), "  ");
    // A snapshot without any section still gives a valid page, with a notice in place of tables.
    const qint64 empty = version("secu", "{}");
    runTask(BudgetVersionViewer::share(*client, record(empty), "secu"));
    EXPECT_NE(page(empty).indexOf("<p class=\"ures\">Ez a verzió üres.</p>"), -1);
}

TEST_F(BudgetShareTest, TheLinkOpensWithoutASessionUntilRevokedOrTheVersionGoes) {
    const qint64 v = version("top", R"({"budget_extras": [{"megnevezes": "Áram", "osszeg": 5}]})");
    runTask(BudgetVersionViewer::share(*client, record(v), "top"));
    QList<BudgetShareLink> links = runTask(BudgetVersionViewer::shares(*client, v, "top"));
    ASSERT_EQ(links.size(), 1);
    QByteArray csp;
    auto [status, body] = fetch(links.at(0).token, &csp);
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.indexOf("Áram"), -1);
    EXPECT_TRUE(csp.startsWith("default-src 'none'; style-src 'unsafe-inline'"));
    // A well-formed but unknown token and a text that is no token at all get the same 404.
    EXPECT_EQ(fetch(QStringLiteral("0123456789abcdef01234567")).first, 404);
    EXPECT_EQ(fetch(QStringLiteral("' or 1=1 --")).first, 404);

    // The anonymous key reads nothing of the table.
    auto &lb = LocalBackend::shared();
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    QTemporaryDir nobody;
    backend::ClientOptions anonOptions = options;
    anonOptions.storageFolder = nobody.path();  // no stored session
    backend::BackendClient anon(lb.url(), lb.anonKey(), anonOptions);
    runTask(anon.initialize());
    // Without this check a leftover session would make the next expectation test a signed-in user
    // instead of the anonymous key.
    ASSERT_FALSE(anon.auth().isSignedIn());
    // The backend may refuse the request or answer with no rows, and both mean nothing is
    // readable. The empty answer is turned into an exception so that one expectation accepts
    // either.
    EXPECT_ANY_THROW({
        const QJsonArray rows = runTask(anon.from("budget_share").select("token").rows());
        if (rows.isEmpty()) throw std::runtime_error("nothing readable");
    });

    // Another team's member cannot add a link to this version.
    const QString strangerEmail = lb.uniqueEmail(QStringLiteral("sharestranger"));
    // A real account with its own team, so what keeps it out is team membership and not a missing
    // sign-in.
    const QString stranger = lb.createUser(strangerEmail, password);
    lb.createTeam(QStringLiteral("Idegen"), stranger);
    backend::BackendClient other(lb.url(), lb.anonKey(), options);
    runTask(other.initialize());
    runTask(other.auth().signInWithPassword(strangerEmail, password));
    // The token is well formed and the version and project exist, so the insert has no other
    // obvious reason to fail than the row rules.
    EXPECT_ANY_THROW(runTask(other.from("budget_share")
                                 .insert(QJsonObject{{"token", BudgetVersionViewer::newToken()},
                                                     {"html", "x"}, {"version_id", v}, {"module", "top"},
                                                     {"project_id", project}})
                                 .execute()));
    // For reading, the row rules filter instead of raising: the stranger gets an empty list
    // although a link exists.
    EXPECT_TRUE(runTask(BudgetVersionViewer::shares(other, v, "top")).isEmpty());

    runTask(BudgetVersionViewer::revoke(*client, links.at(0).id));
    EXPECT_EQ(fetch(links.at(0).token).first, 404);
    // A new live link is needed here, since the first is already closed; the 404 at the end must
    // come from the version's delete and not from the revoke.
    runTask(BudgetVersionViewer::share(*client, record(v), "top"));
    links = runTask(BudgetVersionViewer::shares(*client, v, "top"));
    // One link, so the revoked one is no longer listed.
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(fetch(links.at(0).token).first, 200);
    // The version is deleted by plain SQL without any call to the viewer, so the link must close
    // without the application's help.
    sqlValue("delete from public.budget_versions where id = $1", {v});
    EXPECT_EQ(fetch(links.at(0).token).first, 404);
}
