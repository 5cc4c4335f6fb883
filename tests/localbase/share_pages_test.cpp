// The view-only pages of a project map's and a recce's public links, fetched by the very link the
// program hands out (its public base address pointed at the stand-in) without any key or session:
// what each share's settings let out, escaping, the page's security headers, and 404 for a link
// that is off, revoked or never made.
#include <QCryptographicHash>
#include <QUrl>

#include <gtest/gtest.h>

#include "raw_http.h"
#include "services/projectmap/map_features_service.h"
#include "services/recce/map_share_service.h"
#include "support/local_backend.h"

using namespace localbase_test;
using testing_support::LocalBackend;

namespace {

// Gives each test its own owner, team and project on the shared backend, and helpers that open a
// link and check the page. Tests write rows by SQL, let the service build the link, and read the
// result as HTML.
class SharePages : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        // Has to be set before a test asks a service for a link; the ASSERTs on the link's start
        // check that it took effect.
        qputenv("KESTROVA_WEB_PUBLIC_ADDRESS", lb.url().toUtf8());
        const QString owner = lb.createUser(lb.uniqueEmail(QStringLiteral("share-pages")), "pw-123456");
        team = lb.createTeam(QStringLiteral("Share pages"), owner);
        // The markup in the name is there to be escaped on the map page.
        project = lb.createProject(team, QStringLiteral("Tavasz <i>2026</i>"));
    }
    // The environment belongs to the whole process, so the value would otherwise reach later
    // tests.
    void TearDown() override { qunsetenv("KESTROVA_WEB_PUBLIC_ADDRESS"); }

    // The link as a browser opens it: no key, no session.
    static RawReply open(const QString &link) { return rawRequest("GET", QUrl(link)); }

    // The budget page's headers: nothing loads from anywhere, no script runs but the print
    // button's one handler, and the page is never framed, sniffed or cached.
    static void expectPageHeaders(const RawReply &page) {
        // The policy names a handler by the base64 SHA-256 of its exact text, so one changed
        // character in the page's handler needs a new hash. 'unsafe-hashes' is what lets a hash
        // apply to an inline event handler.
        const QByteArray handler =
            QCryptographicHash::hash("window.print()", QCryptographicHash::Sha256).toBase64();
        // Compared as a whole string: adding or reordering a directive fails here too.
        EXPECT_EQ(page.header("content-security-policy"),
                  "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-hashes' 'sha256-" +
                      handler + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(page.header("cache-control"), "no-store");
        EXPECT_TRUE(page.header("content-type").startsWith("text/html"));
    }

    // The page a link answers, its headers checked; every text must be shown in it.
    static QString shownPage(const QString &link, std::initializer_list<const char *> texts) {
        // Uses EXPECT throughout, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        const RawReply page = open(link);
        EXPECT_EQ(page.status, 200) << page.body.constData();
        expectPageHeaders(page);
        const QString html = QString::fromUtf8(page.body);
        for (const char *text : texts)
            EXPECT_TRUE(html.contains(QString::fromUtf8(text))) << text << "\n" << html.toStdString();
        return html;
    }

    QString team, project;
};

// Opens one link again and again while the rows behind it change: first as created, then under
// three sets of permissions, then switched off.
TEST_F(SharePages, TheMapLinkShowsWhatItsPermissionsAllowEscaped) {
    auto &lb = LocalBackend::shared();
    // The second place has no address and must still be listed.
    lb.sql("insert into public.locations (team_id, project_id, nev, pontos_cim) values "
           "($1::uuid, $2::uuid, 'Malom <script>alert(1)</script>', 'Fő utca 1'), "
           "($1::uuid, $2::uuid, 'Rakpart', null)",
           {team, project});
    // Belongs to the same team but to no project, so a page that selected by team alone would show
    // it.
    lb.sql("insert into public.locations (team_id, nev) values ($1::uuid, 'Másik projekt helye')", {team});
    const QString shown = lb.sqlValue(
        "insert into public.map_layers (project_id, nev, lathato) values ($1::uuid, 'Utak', true) "
        "returning id", {project});
    const QString hidden = lb.sqlValue(
        "insert into public.map_layers (project_id, nev, lathato) values ($1::uuid, 'Tartalék', false) "
        "returning id", {project});
    // One drawing on the visible layer and one on the hidden layer; only the first may show until
    // the permissions say otherwise.
    lb.sql("insert into public.map_features (project_id, layer_id, nev, leiras) values "
           "($1::uuid, $2, 'Parkoló', 'a kapu mögött'), ($1::uuid, $3, 'Rejtett pont', '')",
           {project, shown.toLongLong(), hidden.toLongLong()});
    const QString token = MapFeaturesService::newShareToken();
    // Sets no permissions, so the first page shows what a new share lets out: addresses and
    // drawings, but not hidden layers.
    lb.sql("insert into public.map_share (token, project_id) values ($1, $2::uuid)", {token, project});
    const QString link = MapFeaturesService::shareUrl(token);
    ASSERT_TRUE(link.startsWith(lb.url())) << link.toStdString();

    const QString html = shownPage(link, {"Malom &lt;script&gt;alert(1)&lt;/script&gt;",
                                          "Tavasz &lt;i&gt;2026", "Fő utca 1", "Rakpart",
                                          "Parkoló", "a kapu mögött"});
    // Left without its closing bracket, so a tag with attributes is caught as well. The escaped
    // name holds "&lt;script" and does not match.
    EXPECT_FALSE(html.contains("<script")) << html.toStdString();
    EXPECT_FALSE(html.contains("<i>2026"));
    EXPECT_FALSE(html.contains("Rejtett pont"));
    EXPECT_FALSE(html.contains(QString::fromUtf8("Másik projekt helye")));

    struct Case {
        const char *perms;
        bool address, drawn, hiddenToo;
    };
    // A key left out keeps its default: the first case names only the addresses and the drawings
    // still show. In the third, switching drawings off wins over showing hidden ones, so "Rejtett
    // pont" stays out. Each case expects at least one text, so an empty or error page cannot pass.
    for (const Case &c : {Case{R"({"cimek": false})", false, true, false},
                          Case{R"({"rejtettek": true})", true, true, true},
                          Case{R"({"rajzok": false, "rejtettek": true})", true, false, false}}) {
        // Replaces the whole value, so nothing carries over from the case before.
        lb.sql("update public.map_share set perms = $2::jsonb where token = $1", {token, c.perms});
        const QString h = QString::fromUtf8(open(link).body);
        EXPECT_EQ(h.contains(QString::fromUtf8("Fő utca 1")), c.address) << c.perms;
        EXPECT_EQ(h.contains(QString::fromUtf8("Parkoló")), c.drawn) << c.perms;
        EXPECT_EQ(h.contains("Rejtett pont"), c.hiddenToo) << c.perms;
    }

    lb.sql("update public.map_share set enabled = false where token = $1", {token});
    EXPECT_EQ(open(link).status, 404);
    // A new token that was never stored, SQL text in place of a token, and the page's address with
    // no token at all.
    for (const QString &other : {MapFeaturesService::shareUrl(MapFeaturesService::newShareToken()),
                                 MapFeaturesService::shareUrl(QStringLiteral("' or 1=1 --")),
                                 lb.url() + QStringLiteral("/share/map.html")})
        EXPECT_EQ(open(other).status, 404) << other.toStdString();
}

// The token and the settings sit on the recce's own row, so both changing what is shown and
// revoking the link are updates of that row.
TEST_F(SharePages, TheRecceLinkShowsItsStopsAsItsSettingsAllowUntilRevoked) {
    auto &lb = LocalBackend::shared();
    const QString token = MapShareService::newToken();
    // Contacts are stored but switched off, so "Gondnok" must be missing from the first page.
    const QString recce = lb.sqlValue(
        "insert into public.recces (team_id, project_id, nev, datum, kontaktok, share_token, "
        "share_settings) values ($1::uuid, $2::uuid, 'Bejárás <b>1</b>', '2026-04-02', "
        "'Gondnok +36 30 123', $3, '{\"idok\": true, \"cimek\": true, \"fotok\": true, "
        "\"utvonal\": true, \"kontaktok\": false}') returning id",
        {team, project, token});
    // Inserted in reverse: the stop with sorrend 2 comes first, so a page that kept insertion
    // order would fail the order check below. The other stop has no distance, and its name holds
    // quotes, an ampersand and a tag.
    lb.sql("insert into public.recce_stops (recce_id, nap, sorrend, ido, megnevezes, cim, travel_km) "
           "values ($1, 1, 2, '10:15', 'Gyár', 'Ipar út 9', 12.5), "
           "($1, 1, 1, '08:30', 'Malom \"&\" <img src=x>', 'Fő utca 1', null)",
           {recce.toLongLong()});
    const QString link = MapShareService::linkFor(token);
    ASSERT_TRUE(link.startsWith(lb.url() + "/megoszt/recce/")) << link.toStdString();

    const QString html =
        shownPage(link, {"Bejárás &lt;b&gt;1", "Malom &quot;&amp;&quot; &lt;img src=x&gt;", "08:30",
                         "Fő utca 1", "Ipar út 9", "12.5 km", "2026-04-02"});
    EXPECT_FALSE(html.contains("<img")) << html.toStdString();
    EXPECT_FALSE(html.contains("<b>1"));
    // indexOf() gives -1 for a missing text, so the check also fails if 10:15 is not shown at all;
    // 08:30 was already found above.
    EXPECT_LT(html.indexOf("08:30"), html.indexOf("10:15")) << "the stops in their order";
    EXPECT_FALSE(html.contains("Gondnok"));

    // Turns contacts on and times, addresses and route off, under the same token.
    lb.sql("update public.recces set share_settings = '{\"idok\": false, \"cimek\": false, "
           "\"fotok\": true, \"utvonal\": false, \"kontaktok\": true}' where id = $1",
           {recce.toLongLong()});
    // A stop's name is shown even when its time, address and distance are not.
    const QString limited = shownPage(link, {"Gondnok +36 30 123", "Gyár"});
    // Looks for the bare number, so the distance may not appear in another format either.
    for (const char *text : {"08:30", "Fő utca 1", "Ipar út 9", "12.5"})
        EXPECT_FALSE(limited.contains(QString::fromUtf8(text))) << text;

    // Clearing the token revokes the link while the recce itself stays.
    lb.sql("update public.recces set share_token = null where id = $1", {recce.toLongLong()});
    EXPECT_EQ(open(link).status, 404);
    EXPECT_EQ(open(MapShareService::linkFor(MapShareService::newToken())).status, 404);
    // Text that would make a query's condition true if pasted into it must count as one more
    // unknown token.
    EXPECT_EQ(open(lb.url() + "/megoszt/recce/" + enc("' or true --")).status, 404);
}

}  // namespace
