// The parts of the backend client that need no server: how queries are written into URLs, how
// reply headers are read, the PKCE values, and the refusals decided before anything is sent.
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/pkce.h"
#include "platform/backend/postgrest_encoding.h"
#include "support/task_runner.h"

using namespace backend;

// gtest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace beside QString. With it, a failed comparison shows the text in quotes rather than
// gtest's generic dump of a container.
void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The query string as the server decodes it: each parameter's key and value, in order.
QList<QPair<QString, QString>> decodedParams(const Query &q) {
    // The string is split while still encoded and each piece is decoded afterwards. An ampersand
    // inside a value is %26 at this point, so it stays in its value instead of starting a new
    // parameter.
    const QByteArray encoded = q.encodedPathAndQuery();
    const int qm = encoded.indexOf('?');
    QList<QPair<QString, QString>> out;
    // A path without a question mark has no parameters and gives an empty list; the rpc path
    // checked further down has that form.
    if (qm < 0) return out;
    for (const QByteArray &part : encoded.mid(qm + 1).split('&')) {
        // Only the first equals sign divides key from value, so any later one stays in the value.
        const int eq = part.indexOf('=');
        out.append({QUrl::fromPercentEncoding(part.left(eq)),
                    QUrl::fromPercentEncoding(part.mid(eq + 1))});
    }
    return out;
}

// Returns the first parameter with this key. The marker for a missing key keeps "not written at
// all" apart from "written with an empty value".
QString param(const Query &q, const QString &key) {
    for (const auto &[k, v] : decodedParams(q)) {
        if (k == key) return v;
    }
    return QStringLiteral("<absent>");
}

// The null client is enough because these queries are only encoded, never executed.
Query table(const QString &name = QStringLiteral("locations")) {
    return Query(nullptr, name);
}

}  // namespace

TEST(BackendEncoding, FiltersAreWrittenAsPostgrestReadsThem) {
    // Mixes characters with a meaning in PostgREST lists (comma, quotes, parentheses), characters
    // with a meaning in URLs (& = + % #) and a letter outside ASCII.
    const QString hostile = QStringLiteral("O'Neil, \"Jr.\" (a);b&c=d+e%f#g é");
    struct Case {
        const char *name;
        Query query;
        QString key;
        QString expected;
    };
    // Values are compared after percent-decoding, so the table shows PostgREST's own quoting
    // alone. A plain comparison takes its value as it is, while list items that are strings are
    // quoted and get a backslash before each quote or backslash: O"Neil becomes "O\"Neil", and the
    // number 3 stays bare. A filter on an embed puts the embed's name before the key, as in
    // location_status.or.
    const std::vector<Case> cases = {
        {"eq keeps the value verbatim", table().eq("nev", hostile), "nev", "eq." + hostile},
        {"eq on a number", table().eq("id", 42), "id", "eq.42"},
        {"eq on a big id", table().eq("id", qint64(9007199254740991)), "id", "eq.9007199254740991"},
        {"gt on a fraction", table().gt("ar", 1.5), "ar", "gt.1.5"},
        {"neq on a bool", table().neq("aktiv", true), "aktiv", "neq.true"},
        {"gte", table().gte("datum", "2026-01-01"), "datum", "gte.2026-01-01"},
        {"lt with a plus sign", table().lt("ts", "2026-01-01T10:00:00+01:00"), "ts",
         "lt.2026-01-01T10:00:00+01:00"},
        {"lte", table().lte("n", -3), "n", "lte.-3"},
        {"like", table().like("nev", "*Mill*"), "nev", "like.*Mill*"},
        {"ilike", table().ilike("nev", "%mill%"), "nev", "ilike.%mill%"},
        {"is null", table().isFilter("deleted_at", QJsonValue::Null), "deleted_at", "is.null"},
        {"is true", table().isFilter("kesz", true), "kesz", "is.true"},
        {"in quotes every string",
         table().inFilter("nev", QJsonArray{"Smith, J", "O\"Neil", "a\\b", 3}), "nev",
         R"(in.("Smith, J","O\"Neil","a\\b",3))"},
        {"contains an array", table().contains("set_nev", QJsonArray{"a", "b,c"}), "set_nev",
         R"(cs.{"a","b,c"})"},
        {"contains an object", table().contains("meta", QJsonObject{{"k", "v"}}), "meta",
         R"(cs.{"k":"v"})"},
        {"not in", table().notFilter("id", "in", QJsonArray{1, 2}), "id", "not.in.(1,2)"},
        {"not is null", table().notFilter("x", "is", QJsonValue::Null), "x", "not.is.null"},
        {"or with quoted terms",
         table().orFilter(postgrest::term("nev", "ilike", "*a,b*") + "," +
                          postgrest::term("kodnev", "eq", "x)y")),
         "or", R"((nev.ilike."*a,b*",kodnev.eq."x)y"))"},
        {"or on an embed", table().orFilter("statusz.eq.a", "location_status"),
         "location_status.or", "(statusz.eq.a)"},
        {"filter on an embed's column", table().eq("teams.nev", "A"), "teams.nev", "eq.A"},
        {"raw filter", table().filter("doc", "fts", "mill"), "doc", "fts.mill"},
    };
    // One parameter is looked up per case, so the default select that the builder adds does not
    // disturb the comparison.
    for (const Case &c : cases) {
        EXPECT_EQ(param(c.query, c.key), c.expected) << c.name;
    }
}

// Works on the encoded bytes as well as the decoded parameters, because decoding alone would not
// show a reserved character that was left bare.
TEST(BackendEncoding, NoValueCanEndItsParameterOrAddAFilter) {
    const Query q = table().eq("nev", "a&id=eq.1#frag").eq("kod", "x y+z");
    const QByteArray encoded = q.encodedPathAndQuery();
    // Only the builder's own separators are left bare.
    EXPECT_EQ(encoded.count('&'), 2) << encoded.constData();  // select, nev, kod
    // A bare # would start the fragment and cut the query short, and a bare + can be read as a
    // space. Both must therefore appear percent-encoded.
    EXPECT_FALSE(encoded.contains('#'));
    EXPECT_FALSE(encoded.contains('+'));
    EXPECT_FALSE(encoded.contains(' '));
    // The value "x y+z" holds both a space and a plus; they become %20 and %2B and so remain
    // distinct.
    EXPECT_TRUE(encoded.contains("x%20y%2Bz")) << encoded.constData();
    const auto params = decodedParams(q);
    // The three parameters are select, nev and kod in that order, so index 1 is the first filter
    // with its whole value, including the text that looks like a second filter.
    ASSERT_EQ(params.size(), 3);
    EXPECT_EQ(params[1], qMakePair(QStringLiteral("nev"), QStringLiteral("eq.a&id=eq.1#frag")));
    // QUrl keeps the encoding as it is, so the server sees what the builder wrote.
    const QUrl url = QUrl::fromEncoded("http://127.0.0.1:1" + encoded, QUrl::StrictMode);
    EXPECT_EQ(url.toEncoded(), "http://127.0.0.1:1" + encoded);
}

TEST(BackendEncoding, SelectOrderAndPaging) {
    // Repeated order calls on the main table add up in call order, while a call naming "teams"
    // goes to that embed's own parameter. The range is inclusive at both ends: 10 to 19 becomes
    // offset 10 and limit 19 - 10 + 1 = 10, independent of the embed's limit of 5.
    const Query q = table()
                        .select("id, nev, teams(id, nev), \"odd name\"")
                        .order("datum", Order::Descending, Nulls::Last)
                        .order("created_at", Order::Descending, Nulls::Last)
                        .order("nev", Order::Ascending, Nulls::First, "teams")
                        .limit(5, "teams")
                        .range(10, 19);
    // Spaces between columns are dropped, but the one inside the quoted column name is part of the
    // name and is kept.
    EXPECT_EQ(param(q, "select"), R"(id,nev,teams(id,nev),"odd name")");
    EXPECT_EQ(param(q, "order"), "datum.desc.nullslast,created_at.desc.nullslast");
    EXPECT_EQ(param(q, "teams.order"), "nev.asc.nullsfirst");
    EXPECT_EQ(param(q, "teams.limit"), "5");
    EXPECT_EQ(param(q, "offset"), "10");
    EXPECT_EQ(param(q, "limit"), "10");
    EXPECT_EQ(param(table(), "select"), "*");
    EXPECT_TRUE(
        Query(nullptr, "Order Items").encodedPathAndQuery().startsWith("/rest/v1/Order%20Items?"));
    // The third constructor argument switches to the rpc path, which here carries neither a select
    // nor a question mark.
    EXPECT_TRUE(Query(nullptr, "restore_locations", true).encodedPathAndQuery() ==
                "/rest/v1/rpc/restore_locations");
}

TEST(BackendEncoding, WritesNameTheirColumnsAndConflictTarget) {
    // The rows have different key sets on purpose. The columns parameter is their union in order
    // of first appearance: nev from the first row, then kod from the second.
    const QJsonArray rows{QJsonObject{{"nev", "a"}}, QJsonObject{{"nev", "b"}, {"kod", "x"}}};
    const Query bulk = table().upsert(rows, "team_id, nev");
    EXPECT_EQ(param(bulk, "columns"), R"("nev","kod")");
    EXPECT_EQ(param(bulk, "on_conflict"), "team_id,nev");
    // A write asks for no columns back unless select is called on it, unlike a read, which
    // defaults to "*".
    EXPECT_EQ(param(bulk, "select"), "<absent>");
    EXPECT_EQ(param(table().insert(QJsonObject{{"nev", "a"}}).select("id"), "select"), "id");
    // A single object needs no columns parameter, since there is no second row whose keys could
    // differ.
    EXPECT_EQ(param(table().insert(QJsonObject{{"nev", "a"}}), "columns"), "<absent>");
}

TEST(BackendEncoding, ContentRange) {
    struct Case {
        QByteArray header;
        qint64 first, last, total, rows;
    };
    // Both ends of the range are inclusive, so 0-999 is 999 - 0 + 1 = 1000 rows. A -1 stands for a
    // part the header does not tell; an empty or malformed header gives -1 throughout and a row
    // count of 0, not an error.
    for (const Case &c : std::vector<Case>{{"0-999/2500", 0, 999, 2500, 1000},
                                           {"1000-1999/*", 1000, 1999, -1, 1000},
                                           {"*/0", -1, -1, 0, 0},
                                           {"*/*", -1, -1, -1, 0},
                                           {"", -1, -1, -1, 0},
                                           {"garbage", -1, -1, -1, 0}}) {
        const auto r = postgrest::parseContentRange(c.header);
        EXPECT_EQ(r.first, c.first) << c.header.constData();
        EXPECT_EQ(r.last, c.last) << c.header.constData();
        EXPECT_EQ(r.total, c.total) << c.header.constData();
        EXPECT_EQ(r.rowCount(), c.rows) << c.header.constData();
    }
}

// The challenge is the SHA-256 of the verifier in URL-safe base64 without padding, so 32 bytes
// give 43 characters. A fixed pair checks it, whereas the random verifier can only be checked for
// its form and for differing between calls.
TEST(BackendEncoding, PkceVerifierAndChallenge) {
    const QString a = pkce::generateVerifier();
    const QString b = pkce::generateVerifier();
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$")).match(a).hasMatch())
        << a.toStdString();
    // Computed independently with Python's hashlib and base64.urlsafe_b64encode.
    EXPECT_EQ(pkce::challengeS256(QStringLiteral("dBjftJeZ4CVP-mJ92K9ZnP47oX0EFQWEuIvq0eX6ijQ")),
              QStringLiteral("oriJZe4Kc7Pors9CK7QDJIQ74rawUXb4zs_YPqEMzsg"));
}

TEST(BackendEncoding, UpdateAndDeleteWithoutFilterAreRefusedBeforeSending) {
    // Port 1 on loopback: were anything sent, it would fail as a network error instead.
    ClientOptions options;
    options.useKeychain = false;
    BackendClient client(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("key"), options);
    // Both kinds of write are built without any filter. The refusal comes from execute(), not from
    // building the query, since a filter may still be added until then.
    for (Query q : {client.from("locations").update(QJsonObject{{"nev", "x"}}),
                    client.from("locations").deleteRows()}) {
        try {
            testing_support::runTask(q.execute());
            ADD_FAILURE() << "an unfiltered write was sent";
        } catch (const QueryError &e) {
            // Status 0 means that no HTTP reply was involved, which marks the refusal as the
            // client's own.
            EXPECT_EQ(e.status(), 0);
            EXPECT_TRUE(e.message().contains("without a filter")) << e.message().toStdString();
        }
    }
}
