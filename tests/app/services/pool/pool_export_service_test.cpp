// The pool workbook: the sheets the builder makes from locations and a template (cells, fills,
// freezes, heights, widths, the dates line, availability and the calendar, the map frame), and
// whole exports against the local backend's public bucket and the map stand-in, read back with
// the independent workbook reader.
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/config.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/pool/pool_export_service.h"
#include "services/session/project_context.h"
#include "support/local_backend.h"
#include "support/file_size_limit.h"
#include "support/office_recalc.h"
#include "support/outside_services.h"
#include "support/task_runner.h"
#include "support/workbook_reader.h"

using testing_support::runTask;

namespace {

// Feeds hand-made locations and templates to the export service and checks the outcome at two
// depths. The PoolExportSheets tests call its static functions and inspect sheet structures in
// memory, with rowValues and valueOf flattening cells to text. The PoolExportWorkbook tests run
// exportContent to the end through runTask, then reopen the file it wrote from the exports folder.
// The title and the file name come from the process-wide current project, so tests that depend on
// it hold a ProjectGuard. Row indexes into a sheet count from 0, while its rowHeights keys and
// freeze addresses count from 1.
Location place(qint64 id, const QString &nev) {
    Location l;
    l.id = id;
    l.nev = nev;
    return l;
}

QString valueOf(const std::optional<XlsxCell> &cell) {
    if (!cell) return QStringLiteral("<absent>");
    if (const auto *s = std::get_if<QString>(&cell->value)) return *s;
    if (const auto *n = std::get_if<qint64>(&cell->value)) return QString::number(*n);
    if (const auto *d = std::get_if<double>(&cell->value)) return QString::number(*d);
    return QStringLiteral("<none>");
}

QStringList rowValues(const XlsxRow &row) {
    QStringList out;
    for (const auto &c : row) out.append(valueOf(c));
    return out;
}

QString today() {
    return QDate::currentDate().toString("yyyy-MM-dd");
}

// Sets the process-wide current project for one test and clears it on leaving, also when an ASSERT
// returns early. It clears rather than restores, so guards must not be nested. Passing nullopt
// makes "no project open" explicit instead of relying on what ran before.
struct ProjectGuard {
    explicit ProjectGuard(std::optional<QString> title) {
        if (title) {
            Project p;
            p.id = QStringLiteral("p-1");
            p.nev = *title;
            currentProject().set(p);
        } else {
            currentProject().set(std::nullopt);
        }
    }
    ~ProjectGuard() { currentProject().set(std::nullopt); }
};

}  // namespace

// Layout with the title row on: title at index 0, a spacer at 1, headers at 2, places from 3. That
// is why the freeze is at A4, which keeps the first three rows in view.
TEST(PoolExportSheets, DefaultListSheetOfTwoLocations) {
    ProjectGuard project(QStringLiteral("Kék Hold 2"));
    Location a = place(1, "Kúria");
    a.set_nev = "Kastély";
    a.pontos_cim = "Budapest, Fő utca 1.";
    a.tulajdonos_kontakt = "+36 1 234";
    a.tulajdonos_nev = "Kovács Anna";
    a.status = "ok";
    a.custom_label = "Leszerződve";
    Location b = place(2, "Gyár");
    b.hely = "Csepel";
    b.status = "uj";
    const QList<XlsxSheet> sheets = PoolExportService::previewSheets({a, b}, PoolExportTemplate());
    ASSERT_EQ(sheets.size(), 1);
    const XlsxSheet &s = sheets[0];
    EXPECT_EQ(s.name, "LOCATION LIST");
    ASSERT_EQ(s.rows.size(), 5);
    EXPECT_EQ(rowValues(s.rows[0]), QStringList{"KÉK HOLD 2 — LOCATION LIST — " + today()});
    EXPECT_TRUE(s.rows[0][0]->bold);
    EXPECT_EQ(s.rows[0][0]->size, 13);
    // The spacer row still holds one position, with no cell in it.
    EXPECT_EQ(rowValues(s.rows[1]), QStringList{"<absent>"});
    EXPECT_EQ(rowValues(s.rows[2]),
              QStringList({"SET", "LOCATION", "ADDRESS", "CONTACT", "OWNER", "STATUS", "DATES"}));
    // The default light header leaves the font colour unset; the dark header in the next test sets
    // it to white.
    for (const auto &h : s.rows[2]) {
        EXPECT_EQ(h->fill, "FFD9D9D9");
        EXPECT_TRUE(h->fontColor.isEmpty());
        EXPECT_TRUE(h->bold);
    }
    // The custom label wins over the raw status "ok". DATES is an empty string, not an absent
    // cell, because the place has no shoot start.
    EXPECT_EQ(rowValues(s.rows[3]), QStringList({"Kastély", "Kúria", "Budapest, Fő utca 1.",
                                                 "+36 1 234", "Kovács Anna", "Leszerződve", ""}));
    // Without pontos_cim the address falls back to hely, and without a custom label the raw status
    // is shown.
    EXPECT_EQ(rowValues(s.rows[4]), QStringList({"", "Gyár", "Csepel", "", "", "uj", ""}));
    EXPECT_FALSE(s.rows[3][1]->bold);
    EXPECT_EQ(s.freeze, "A4");
    // The key is the 1-based row number, so only the title row gets a height of its own.
    EXPECT_EQ(s.rowHeights, (QMap<int, double>{{1, 30}}));
    EXPECT_EQ(s.colWidths, (QList<double>{22, 32, 40, 26, 22, 14, 26}));
    EXPECT_TRUE(s.images.isEmpty());
}

// With the title row off the headers move up to index 0 and the freeze to A2. The order list names
// four kinds, yet two sheets come out: avail and terkep are off by default, and the order alone
// does not switch a sheet on.
TEST(PoolExportSheets, TitleRowOffDarkHeaderPhotoRowsAndBreakdown) {
    ProjectGuard project(std::nullopt);
    PoolExportTemplate t;
    t.cimSor = false;
    t.breakdown = true;
    t.fejlecHex = "FF303840";
    t.listaOszlopok.prepend("photo");
    t.lapSorrend = {"breakdown", "lista", "avail", "terkep"};
    t.logoB64 = QByteArray("\x89PNG....").toBase64();
    Location a = place(1, "Kúria");
    a.kep_url = "http://x/big.jpg";
    a.kep_url_sm = "http://x/small.jpg";
    a.tulajdonos_nev = "Kovács Anna";
    // Both the list of sets and the single set name are filled, to show that the list wins: the
    // cell reads "A / B" and "régi" does not appear.
    a.set_nevek = {"A", "B"};
    a.set_nev = "régi";
    a.prep_days = 1;
    a.shoot_days = 2;
    a.hold_napok = {"2026-03-09"};
    a.availability = {QJsonObject{{"from", "2026-03-01"}, {"to", "2026-03-05"}}};
    Location b = place(2, "Gyár");
    // Only the large picture is given here, so the photo cell has to fall back to it; the first
    // place has both and uses the small one.
    b.kep_url = "http://x/only.jpg";
    b.tulajdonos_nev = "Kiss Béla";
    b.tulajdonos_kontakt = "+36 30 1";
    const QList<XlsxSheet> sheets = PoolExportService::previewSheets({a, b}, t);
    ASSERT_EQ(sheets.size(), 2);
    const XlsxSheet &bd = sheets[0];
    EXPECT_EQ(bd.name, "BREAKDOWN");
    EXPECT_EQ(bd.freeze, "A2");
    EXPECT_EQ(rowValues(bd.rows[0]).first(), "SET(S)");
    // The dark fill FF303840 needs white text to stay readable.
    for (const auto &h : bd.rows[0]) EXPECT_EQ(h->fontColor, "FFFFFFFF");
    // The four numbers come from two shoot days, one prep day, one hold entry and no wrap days; a
    // zero is written out, not left blank. The dates cell stays empty because shoot_start is not
    // set, however many days are counted.
    EXPECT_EQ(rowValues(bd.rows[1]),
              QStringList({"A / B", "Kúria", "", "1", "2", "1", "0", "", "", "Kovács Anna",
                           "2026-03-01→2026-03-05", ""}));
    EXPECT_TRUE(bd.rows[1][1]->bold);
    // Owner name and contact share one cell, joined by a dot. With only a name, as in the row
    // above, no separator is left hanging.
    EXPECT_EQ(rowValues(bd.rows[2])[9], "Kiss Béla · +36 30 1");
    EXPECT_TRUE(bd.rowHeights.isEmpty());

    const XlsxSheet &list = sheets[1];
    EXPECT_EQ(list.name, "LOCATION LIST");
    EXPECT_EQ(rowValues(list.rows[0]).first(), "PHOTO");
    EXPECT_EQ(list.rows[1][0]->photoUrl, "http://x/small.jpg");
    EXPECT_EQ(list.rows[2][0]->photoUrl, "http://x/only.jpg");
    EXPECT_EQ(list.rows[1][0]->photoW, 78);
    // Photo rows are made taller to hold the picture. Without a title the header is row 1, so the
    // two places are rows 2 and 3.
    EXPECT_EQ(list.rowHeights, (QMap<int, double>{{2, 44}, {3, 44}}));
    EXPECT_EQ(list.colWidths.first(), 13);

    // No title row: no logo in the file either (checked through the export below); the
    // header colour test on its own.
    EXPECT_TRUE(PoolExportService::sotetFejlec("FF303840"));
    EXPECT_FALSE(PoolExportService::sotetFejlec("FFD9D9D9"));
    // The same colour as the dark one but in six digits: without the two leading alpha digits it
    // does not count as dark.
    EXPECT_FALSE(PoolExportService::sotetFejlec("303840"));
}

// The range runs from the start over shoot days plus holds, counting the first day: 3.7. with 3 +
// 1 days ends on 3.10. Prep and wrap only add a note in brackets and do not move either end. With
// neither shoot days nor holds the range is still one day, and without a start the line is empty.
TEST(PoolExportSheets, DatesLine) {
    struct Case {
        std::optional<QDate> start;
        int shoot, holds, prep, wrap;
        const char *want;
    };
    const Case cases[] = {
        {QDate(2026, 3, 7), 3, 1, 2, 0, "3.7.–3.10. (+2 prep)"},
        {QDate(2026, 10, 24), 10, 0, 0, 0, "10.24.–11.2."},
        {QDate(2026, 5, 1), 0, 0, 0, 3, "5.1.–5.1. (+3 wrap)"},
        {QDate(2026, 5, 1), 0, 2, 0, 0, "5.1.–5.2."},
        {std::nullopt, 3, 0, 1, 0, ""},
    };
    for (const Case &c : cases) {
        Location l = place(1, "x");
        l.shoot_start = c.start;
        l.shoot_days = c.shoot;
        // The text is not a date on purpose: only the number of hold entries counts towards the
        // length.
        for (int i = 0; i < c.holds; ++i) l.hold_napok.append("h");
        l.prep_days = c.prep;
        l.wrap_days = c.wrap;
        EXPECT_EQ(PoolExportService::datumSor(l), QString::fromUtf8(c.want)) << c.want;
    }
}

TEST(PoolExportSheets, AvailabilityAndCalendar) {
    // Budapest turns its clocks on 29 March 2026, making that day 23 hours long. Stepping by 24
    // hours of local time could then slip a date, so the zone is fixed here and does not depend on
    // the machine. tzset makes the C library take up the new value.
    qputenv("TZ", "Europe/Budapest");
    tzset();
    PoolExportTemplate t;
    t.lista = false;
    t.avail = true;

    // Nobody has availability: neither sheet.
    EXPECT_TRUE(PoolExportService::previewSheets({place(1, "a"), place(2, "b")}, t).isEmpty());

    // Leaves the status key out when none is given, which the sheets show as AVAILABLE.
    const auto entry = [](const char *from, const char *to, const char *status = nullptr) {
        QJsonObject e{{"from", from}, {"to", to}, {"note", "n"}};
        if (status) e.insert("status", status);
        return e;
    };
    Location a = place(1, "Kúria");
    a.set_nev = "Kastély";
    // The first entry spans the whole week and the second lies inside it with its ends swapped, so
    // the two meet on the 27th and 28th.
    a.availability = {entry("2026-03-25", "2026-03-31"),
                      entry("2026-03-28", "2026-03-27", "no"),  // ends in either order
                      entry("2026-03-30", "bármikor", "maybe")};  // unreadable end: ignored
    Location b = place(2, "Gyár");
    b.availability = {entry("2026-03-26", "2026-03-26", "maybe")};
    // The middle place has no availability and must not leave an empty row in either sheet.
    QList<XlsxSheet> sheets = PoolExportService::previewSheets({a, place(3, "nincs"), b}, t);
    ASSERT_EQ(sheets.size(), 2);
    const XlsxSheet &av = sheets[0];
    EXPECT_EQ(av.name, "AVAILABILITY");
    EXPECT_EQ(rowValues(av.rows[0]), QStringList({"LOCATION", "SET", "FROM", "TO", "STATUS", "NOTE"}));
    EXPECT_EQ(av.rows[0][0]->fill, "FFD9D9D9");
    // Header, three entries of the first place and one of the second. The list keeps the entry
    // with the unreadable end; only the calendar passes it over.
    ASSERT_EQ(av.rows.size(), 5);
    EXPECT_EQ(rowValues(av.rows[1]),
              QStringList({"Kúria", "Kastély", "2026-03-25", "2026-03-31", "AVAILABLE", "n"}));
    EXPECT_EQ(rowValues(av.rows[2])[4], "NOT AVAILABLE");
    EXPECT_EQ(rowValues(av.rows[3])[4], "TENTATIVE");
    EXPECT_EQ(rowValues(av.rows[4])[0], "Gyár");
    EXPECT_FALSE(av.freeze);

    const XlsxSheet &cal = sheets[1];
    EXPECT_EQ(cal.name, "CALENDAR");
    // Frozen at B2, so the day headers and the place names both stay in view while scrolling.
    EXPECT_EQ(cal.freeze, "B2");
    // Across the clock change of 29 March: seven calendar days, each once.
    EXPECT_EQ(rowValues(cal.rows[0]),
              QStringList({"LOCATION", "3.25", "3.26", "3.27", "3.28", "3.29", "3.30", "3.31"}));
    // One wide column for the names, then one narrow column for each of the seven days.
    EXPECT_EQ(cal.colWidths, (QList<double>{32, 6.5, 6.5, 6.5, 6.5, 6.5, 6.5, 6.5}));
    ASSERT_EQ(cal.rows.size(), 3);
    // On the 27th and 28th both entries apply and "no" is what shows. The 30th and 31st stay
    // ticked, because the tentative entry has no usable end.
    EXPECT_EQ(rowValues(cal.rows[1]), QStringList({"Kúria", "✓", "✓", "✕", "✕", "✓", "✓", "✓"}));
    EXPECT_EQ(cal.rows[1][3]->fill, "FFFFC7CE");
    EXPECT_EQ(cal.rows[1][3]->fontColor, "FF9C0006");
    EXPECT_EQ(cal.rows[1][1]->fill, "FFC6EFCE");
    // The days run over the whole span of both places, so this one has blanks outside its single
    // day, the 26th, at index 2.
    EXPECT_EQ(rowValues(cal.rows[2]), QStringList({"Gyár", "", "?", "", "", "", "", ""}));
    EXPECT_EQ(cal.rows[2][2]->fill, "FFE7E6E6");
    // Blank days carry no centring; only the marked ones are styled.
    EXPECT_FALSE(cal.rows[2][1]->center);

    // Half a year: capped at 120 day columns. The calendar switch off: the list alone.
    Location c = place(4, "Hosszú");
    // These are 181 days. One name column and 120 days make 121 cells, and the last is 4.30, since
    // January to April have 31 + 28 + 31 + 30 = 120 days.
    c.availability = {entry("2026-01-01", "2026-06-30")};
    sheets = PoolExportService::previewSheets({c}, t);
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[1].rows[0].size(), 121);
    EXPECT_EQ(valueOf(sheets[1].rows[0][120]), "4.30");
    t.availNaptar = false;
    EXPECT_EQ(PoolExportService::previewSheets({c}, t).size(), 1);
}

TEST(PoolExportSheets, MapFrameUrlAndSheet) {
    testing_support::OutsideServices outside;
    ProjectGuard project(QStringLiteral("Kék Hold 2"));
    Location one = place(1, "Parlament");
    one.lat = 47.5071;
    one.lng = 19.0456;
    // One point has no extent to fit, so the zoom is the fixed 16.
    EXPECT_EQ(PoolExportService::frameOf({one}, 1280, 800), (PoolMapFrame{47.5071, 19.0456, 16}));
    // The address puts longitude before latitude. With @2x the picture comes back at twice the
    // size asked for.
    EXPECT_EQ(*PoolExportService::previewUrl({one}, 640, 400),
              outside.baseOf("mapbox") +
                  "/styles/v1/mapbox/satellite-streets-v12/static/19.0456,47.5071,16.00,0/"
                  "640x400@2x?access_token=" + MapboxConfig::accessToken() +
                  "&attribution=false&logo=false");

    // Sopron to Debrecen: the whole country in the frame, centred between the extremes.
    Location west = place(2, "Sopron"), east = place(3, "Debrecen"), south = place(4, "Szeged");
    west.lat = 47.685; west.lng = 16.590;
    east.lat = 47.531; east.lng = 21.627;
    south.lat = 46.253; south.lng = 20.141;
    // The place without coordinates sits in the middle of the list to show that it is skipped and
    // does not pull the frame towards zero.
    const auto frame = PoolExportService::frameOf({west, place(5, "nowhere"), east, south}, 1280, 800);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->lat, (47.685 + 46.253) / 2);
    EXPECT_DOUBLE_EQ(frame->lng, (16.590 + 21.627) / 2);
    // Counted on the static service's 512-pixel world: at 7.5 the 5° span is 1297 pixels wide,
    // over 86 % of 1280.
    EXPECT_EQ(frame->zoom, 7.25);

    // With no coordinates at all there is neither a frame nor an address, and the map sheet below
    // is dropped too.
    EXPECT_FALSE(PoolExportService::frameOf({place(6, "a")}, 1280, 800));
    EXPECT_FALSE(PoolExportService::previewUrl({place(6, "a")}, 1280, 800));

    PoolExportTemplate t;
    t.lista = false;
    t.terkep = true;
    EXPECT_TRUE(PoolExportService::previewSheets({place(6, "a")}, t).isEmpty());
    // Given out of order on purpose: the selection only says which columns appear, and their
    // sequence comes from the template's separate order list, hence NO, LOCATION, STATUS below.
    t.terkepOszlopok = {"status", "no", "location"};
    west.status = "ok";
    west.tulajdonos_kontakt = "x";
    const QList<XlsxSheet> sheets = PoolExportService::previewSheets({place(6, "a"), west, east}, t);
    ASSERT_EQ(sheets.size(), 1);
    const XlsxSheet &m = sheets[0];
    EXPECT_EQ(m.name, "MAP");
    EXPECT_EQ(valueOf(m.rows[0][0]), "KÉK HOLD 2 — OVERVIEW MAP");
    // The place without coordinates has no influence on the picture: the address equals that of
    // the two placed ones alone.
    EXPECT_EQ(m.rows[2][0]->photoUrl, *PoolExportService::previewUrl({west, east}, 1280, 800));
    // The size shown on the sheet is smaller than the 1280 by 800 requested, so the picture stays
    // sharp when enlarged.
    EXPECT_EQ(m.rows[2][0]->photoW, 860);
    EXPECT_EQ(m.rows[2][0]->photoH, 540);
    // Title, spacer, then indexes 2 to 28 for the picture, the header at 29 and two places. Those
    // 27 rows, at the usual 20 pixels, make up its height of 540, so the table starts just below
    // it.
    ASSERT_EQ(m.rows.size(), 32);
    EXPECT_EQ(rowValues(m.rows[29]), QStringList({"NO", "LOCATION", "STATUS"}));
    // Numbering counts only the places on the map: the first location of the input is left out and
    // Sopron gets 1.
    EXPECT_EQ(rowValues(m.rows[30]), QStringList({"1", "Sopron", "ok"}));
    EXPECT_EQ(rowValues(m.rows[31]), QStringList({"2", "Debrecen", ""}));
    EXPECT_TRUE(m.rows[30][0]->center);
    EXPECT_TRUE(m.rows[30][1]->bold);
    EXPECT_EQ(m.rowHeights, (QMap<int, double>{{1, 24}}));
    EXPECT_EQ(m.colWidths, (QList<double>{6, 32, 14}));
}

// The part from /Library/Containers/ up to the last folder is cut out, leaving the user's own
// Downloads. The cut needs a home folder in front of it, so a path that begins with
// /Library/Containers is left alone, as is one with no container in it.
TEST(PoolExportSheets, ExportsFolderLeavesASandboxContainer) {
    EXPECT_EQ(AppPaths::exportsDirFor("/Users/anna/Library/Containers/hu.kestrova/Data/Downloads"),
              "/Users/anna/Downloads");
    EXPECT_EQ(AppPaths::exportsDirFor("/Library/Containers/x/Downloads"),
              "/Library/Containers/x/Downloads");
    EXPECT_EQ(AppPaths::exportsDirFor("/home/anna/Downloads"), "/home/anna/Downloads");
    EXPECT_EQ(AppPaths::exportsDir(), AppPaths::downloadsDir());
}

// --- whole exports ---------------------------------------------------------------------------

namespace {

// The client of the export, noting every address asked.
class CountingNetwork : public QNetworkAccessManager {
public:
    // Repeats are kept, so the test can count how often an address was requested.
    QStringList asked;

protected:
    // QNetworkAccessManager sends get, post and its other calls through this virtual method, so
    // one override is enough to see them. The request is passed on unchanged and really goes out.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *data) override {
        asked.append(request.url().toString());
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

// Encodes a small one-colour picture in memory. Different colours give different bytes, which lets
// the tests recognise a picture inside the workbook by comparing bytes.
QByteArray imageBytes(const char *format, QColor colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Where a picture is pinned, counted from 0 as in the drawing XML, and the content of the media
// part it points to.
struct Anchor {
    int row, col;
    QByteArray bytes;
};

// The pictures of one drawing of the package, in anchoring order.
QList<Anchor> anchorsOf(const QMap<QString, QByteArray> &parts, int drawing) {
    // A drawing names its pictures only by relationship id, so two parts are needed: the drawing
    // for positions and ids, its .rels part for the file behind an id. A missing part reads as
    // empty and gives no anchors.
    const QByteArray xml = parts.value(QStringLiteral("xl/drawings/drawing%1.xml").arg(drawing));
    const QByteArray rels =
        parts.value(QStringLiteral("xl/drawings/_rels/drawing%1.xml.rels").arg(drawing));
    QMap<QString, QString> targets;
    // Captures the target without its leading "../": "../media/image1.png" becomes
    // "media/image1.png", and "xl/" is put in front later to get the part name. The pattern needs
    // Id to come before Target.
    static const QRegularExpression relRe(R"re(Id="([^"]+)"[^>]*Target="\.\./([^"]+)")re");
    for (auto it = relRe.globalMatch(QString::fromUtf8(rels)); it.hasNext();) {
        const auto m = it.next();
        targets.insert(m.captured(1), m.captured(2));
    }
    QList<Anchor> out;
    // The lazy gaps take the first column and row after the previous match, which is the top left
    // corner, and then run on to the picture's own id.
    static const QRegularExpression anchorRe(
        R"re(<xdr:col>(\d+)</xdr:col>.*?<xdr:row>(\d+)</xdr:row>.*?r:embed="([^"]+)")re");
    for (auto it = anchorRe.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        const auto m = it.next();
        out.append({m.captured(2).toInt(), m.captured(1).toInt(),
                    parts.value("xl/" + targets.value(m.captured(3)))});
    }
    return out;
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Runs a whole export over good, missing, mistyped and non-web picture addresses. The service must
// fetch sparingly, skip what is not a picture without failing, and type the rest by content.
TEST(PoolExportWorkbook, PicturesFetchedOnceTypedByTheirBytesAndPlaced) {
    auto &lb = testing_support::LocalBackend::shared();
    testing_support::OutsideServices outside;
    ProjectGuard project(QStringLiteral("Kék Hold 2"));

    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    options.storageFolder = AppPaths::appSupportDir();
    backend::BackendClient service(lb.url(), lb.serviceKey(), options);
    // A public bucket of the test's own: the bucket named "public" cannot take uploads over
    // REST, as its name is also the prefix of public downloads.
    lb.sql("insert into storage.buckets (id, name, public) values ('pool-photos', 'pool-photos', "
           "true) on conflict (id) do nothing");
    auto bucket = service.storage().from("pool-photos");
    // The backend is shared between tests and runs, so the time in the prefix keeps uploads from
    // colliding with earlier ones.
    const QString prefix = QStringLiteral("poolexport-%1/").arg(time(nullptr));
    const QByteArray png = imageBytes("PNG", Qt::red), jpeg = imageBytes("JPG", Qt::blue),
                     bmp = imageBytes("BMP", Qt::green);
    runTask(bucket.upload(prefix + "a.png", png));
    runTask(bucket.upload(prefix + "b.jpg", jpeg));
    runTask(bucket.upload(prefix + "c.bmp", bmp));
    runTask(bucket.upload(prefix + "notes.txt", QByteArray("not a picture at all")));
    // A PNG stored under a JPEG name: typed by its bytes, not its name.
    runTask(bucket.upload(prefix + "d.jpg", png));
    const auto url = [&](const QString &name) { return bucket.publicUrl(prefix + name).toString(); };

    QList<Location> locations;
    // The place at position n in this list, from 0, lands at row index n + 3 of the list sheet;
    // the anchor rows checked below rely on that.
    const auto add = [&](const QString &nev, std::optional<QString> sm, std::optional<QString> big) {
        Location l = place(locations.size() + 1, nev);
        l.kep_url_sm = sm;
        l.kep_url = big;
        locations.append(l);
    };
    add("png", url("a.png"), std::nullopt);           // row 3 (0-based) of the list
    add("jpeg", std::nullopt, url("b.jpg"));           // kep_url when there is no thumbnail
    add("missing", url("missing.png"), std::nullopt);  // 404: left out
    add("missing again", url("missing.png"), std::nullopt);
    add("text", url("notes.txt"), std::nullopt);
    add("file", QStringLiteral("file:///etc/hostname"), std::nullopt);
    add("png again", url("a.png"), std::nullopt);
    add("bmp", url("c.bmp"), std::nullopt);
    add("renamed", url("d.jpg"), std::nullopt);
    // Only the first two places get coordinates, so the map table has exactly the numbers 1 and 2.
    locations[0].lat = 47.5;
    locations[0].lng = 19.04;
    locations[1].lat = 47.6;
    locations[1].lng = 19.1;

    PoolExportTemplate t;
    t.breakdown = true;
    t.terkep = true;
    t.listaOszlopok = {"photo", "location", "status"};
    t.breakdownOszlopok = {"location", "photo"};
    const QByteArray logo = imageBytes("JPG", Qt::black);
    // The logo is a JPEG while the template calls it a png, so the two disagree and the test can
    // see which one decides.
    t.logoB64 = QString::fromLatin1(logo.toBase64());
    t.logoExt = QStringLiteral("png");  // as a hand edit or an old dialog left it

    CountingNetwork network;
    outside.clearLog();
    PoolExportService exporter(&network);
    const auto path = runTask(exporter.exportContent(locations, t), std::chrono::seconds(60));
    ASSERT_TRUE(path);
    // The title is put in capitals, then the accented letter and the spaces become underscores:
    // "Kék Hold 2" gives K_K_HOLD_2.
    EXPECT_EQ(*path, QDir(AppPaths::downloadsDir()).filePath("K_K_HOLD_2_LOCATIONS_" + today() + ".xlsx"));
    EXPECT_TRUE(path->startsWith(qEnvironmentVariable("KESTROVA_HOME")));

    // Each address that answered once; the missing one for each cell; never a file address.
    QMap<QString, int> counts;
    for (const QString &a : network.asked) counts[a] += 1;
    // Two places on two sheets use this picture, four cells in all, and still one request is
    // enough.
    EXPECT_EQ(counts.value(url("a.png")), 1);
    EXPECT_EQ(counts.value(url("b.jpg")), 1);
    // An answer that is not a picture is remembered as well and not asked for again on the second
    // sheet.
    EXPECT_EQ(counts.value(url("notes.txt")), 1);
    EXPECT_EQ(counts.value(url("missing.png")), 4);  // two cells on each of two sheets
    EXPECT_FALSE(network.asked.join(' ').contains("file:"));
    EXPECT_EQ(outside.requests("mapbox").size(), 1);

    const QByteArray bytes = readAll(*path);
    // LibreOffice opens, recalculates and saves it again with its three sheets; no formula cell
    // lacks its value.
    const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
    ASSERT_TRUE(office.ran);
    EXPECT_EQ(office.book.value("sheets").toArray().size(), 3);
    EXPECT_TRUE(office.uncached.isEmpty()) << office.uncached.join(' ').toStdString();
    EXPECT_TRUE(office.differences.isEmpty());
    const QJsonArray read = testing_support::readWorkbook(bytes).value("sheets").toArray();
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].toObject().value("name").toString(), "LOCATION LIST");
    EXPECT_EQ(read[1].toObject().value("name").toString(), "BREAKDOWN");
    EXPECT_EQ(read[2].toObject().value("name").toString(), "MAP");
    const QJsonObject listCells = read[0].toObject().value("cells").toObject();
    EXPECT_EQ(listCells.value("A1").toObject().value("v").toString(),
              "KÉK HOLD 2 — LOCATION LIST — " + today());
    EXPECT_EQ(listCells.value("A3").toObject().value("v").toString(), "PHOTO");
    // Row 12 is index 11, the ninth place: places whose picture failed keep their row, so nothing
    // moves up.
    EXPECT_EQ(listCells.value("B12").toObject().value("v").toString(), "renamed");
    const QJsonObject mapCells = read[2].toObject().value("cells").toObject();
    EXPECT_EQ(mapCells.value("B31").toObject().value("v").toString(), "png");
    EXPECT_EQ(mapCells.value("A32").toObject().value("v").toDouble(), 2);

    const QMap<QString, QByteArray> parts = testing_support::workbookParts(bytes);
    const QList<Anchor> list = anchorsOf(parts, 1);
    // Rows (0-based): the photos of "png", "jpeg", "png again", "bmp", "renamed", then the logo
    // at row 0 over the last column.
    ASSERT_EQ(list.size(), 6);
    EXPECT_EQ(list[0].row, 3);
    EXPECT_EQ(list[0].col, 0);
    EXPECT_EQ(list[0].bytes, png);
    EXPECT_EQ(list[1].row, 4);
    EXPECT_EQ(list[1].bytes, jpeg);
    EXPECT_EQ(list[2].row, 9);
    EXPECT_EQ(list[2].bytes, png);
    EXPECT_EQ(list[3].row, 10);
    EXPECT_TRUE(list[3].bytes.startsWith("\x89PNG"));  // the bitmap turned into a PNG
    EXPECT_EQ(QImage::fromData(list[3].bytes).pixelColor(5, 5), QColor(Qt::green));
    EXPECT_EQ(list[4].row, 11);
    EXPECT_EQ(list[4].bytes, png);
    EXPECT_EQ(list[5].row, 0);
    // Index 2 is the last of the three chosen columns.
    EXPECT_EQ(list[5].col, 2);
    EXPECT_EQ(list[5].bytes, logo);
    // Media parts are named by the bytes' type, whatever the address or the template said.
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
        if (!it.key().startsWith("xl/media/")) continue;
        // Compares two truths, so it fails both for a PNG under another ending and for another
        // format called .png.
        EXPECT_EQ(it.key().endsWith(".png"), it.value().startsWith("\x89PNG")) << it.key().toStdString();
    }
    const QList<Anchor> breakdown = anchorsOf(parts, 2);
    ASSERT_EQ(breakdown.size(), 6);
    EXPECT_EQ(breakdown[0].col, 0);  // the column order puts "photo" first
    EXPECT_EQ(breakdown[5].col, 1);  // the logo over the last of two columns
    const QList<Anchor> map = anchorsOf(parts, 3);
    // One picture only: the map sheet carries no logo although its title row is on.
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map[0].row, 2);
    const QImage mapImage = QImage::fromData(map[0].bytes);
    // 1280 by 800 requested at double density.
    EXPECT_EQ(mapImage.size(), QSize(2560, 1600));
    // One media part per distinct picture, however many times and sheets show it.
    QSet<QByteArray> distinct;
    // Five distinct pictures are expected: the red PNG, the JPEG, the converted bitmap, the logo
    // and the map. "renamed" has the same bytes as "png" and adds none. They are placed 6 + 6 + 1
    // = 13 times.
    for (const QList<Anchor> &sheet : {list, breakdown, map})
        for (const Anchor &a : sheet) distinct.insert(a.bytes);
    int media = 0;
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        if (it.key().startsWith("xl/media/")) ++media;
    EXPECT_EQ(media, distinct.size());
    EXPECT_LT(media, list.size() + breakdown.size() + map.size());
    // The access token reaches the map service and nothing else.
    EXPECT_FALSE(outside.requests("mapbox")[0].value("access_token").isEmpty());
}

// Without a project the file name starts with PROJEKT. Without a title row the first place is in
// sheet row 2, and the logo has nowhere to go, so the workbook has no drawing part.
TEST(PoolExportWorkbook, WithoutProjectOrTitleRowAndWithNothingToWrite) {
    testing_support::OutsideServices outside;
    ProjectGuard project(std::nullopt);
    PoolExportTemplate t;
    t.cimSor = false;
    t.logoB64 = QString::fromLatin1(imageBytes("PNG", Qt::black).toBase64());
    PoolExportService exporter;
    const auto path = runTask(exporter.exportContent({place(1, "Kúria")}, t));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), "PROJEKT_LOCATIONS_" + today() + ".xlsx");
    const QByteArray bytes = readAll(*path);
    const QJsonArray read = testing_support::readWorkbook(bytes).value("sheets").toArray();
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].toObject().value("cells").toObject().value("B2").toObject().value("v").toString(),
              "Kúria");
    const QMap<QString, QByteArray> parts = testing_support::workbookParts(bytes);
    EXPECT_FALSE(parts.contains("xl/drawings/drawing1.xml"));  // no title row, no logo

    // A second export of the day replaces the file.
    EXPECT_EQ(runTask(exporter.exportContent({place(2, "Gyár")}, t)), path);

    // No sheet kind on, or only kinds with nothing to show: nothing written.
    t.lista = false;
    t.avail = true;
    t.terkep = true;
    // The earlier export has to go first, or the check that no file exists would find that one.
    QFile::remove(*path);
    EXPECT_FALSE(runTask(exporter.exportContent({place(1, "Kúria")}, t)));
    EXPECT_FALSE(QFile::exists(*path));
}

// The workbook goes into its file as it is made: the file holds the bytes the writer builds for
// the same framed sheets, and a file that cannot be made fails the export with the file's
// message.
TEST(PoolExportWorkbook, TheFileHoldsTheBuiltWorkbookOrTheExportFails) {
    testing_support::OutsideServices outside;
    ProjectGuard project(QStringLiteral("Fájlba írt"));
    QList<Location> locations;
    for (int i = 0; i < 40; ++i) {
        Location l = place(i + 1, QStringLiteral("Helyszín %1").arg(i));
        l.set_nev = QStringLiteral("Set %1").arg(i % 3);
        // Starts vary over the first five days of March and the status alternates, so the calendar
        // has differing rows to write.
        l.availability.append(QJsonObject{{"from", QString("2026-03-0%1").arg(1 + i % 5)},
                                          {"to", "2026-03-12"},
                                          {"status", i % 2 ? "no" : "ok"}});
        locations.append(l);
    }
    PoolExportTemplate t;
    t.breakdown = true;
    t.avail = true;
    PoolExportService exporter;
    QByteArray written, built;
    // Entries carry their time to two seconds: a pair made across such a boundary is made again.
    for (int attempt = 0; attempt < 3 && (built.isEmpty() || built != written); ++attempt) {
        const auto path = runTask(exporter.exportContent(locations, t));
        ASSERT_TRUE(path);
        written = readAll(*path);
        QList<XlsxSheet> sheets = PoolExportService::previewSheets(locations, t);
        // List, breakdown, availability and the calendar that comes with it.
        ASSERT_EQ(sheets.size(), 4);
        // previewSheets returns sheets without frames, so they must be boxed before building or
        // the bytes would differ from the exported file.
        for (XlsxSheet &s : sheets) XlsxWriter::box(s);
        built = XlsxWriter::build(sheets);
    }
    // Two empty arrays would also be equal, so the comparison needs this check beside it.
    EXPECT_FALSE(built.isEmpty());
    EXPECT_TRUE(written == built);

    // A folder where the file should be: nothing is written, and the export says why.
    const QString path = QDir(AppPaths::exportsDir()).filePath(PoolExportService::fajlnev("Fájlba írt"));
    // Removal succeeds only if the export really wrote to this path, which confirms the name
    // before a folder takes its place.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    try {
        runTask(exporter.exportContent(locations, t));
        // Reached only if no exception came; without it a silent success would pass the test.
        ADD_FAILURE() << "the export did not fail";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("A fájl nem menthető: " + path)) << e.what();
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The exports folder is shared with the other tests, so the blocking folder must not stay
    // behind.
    QDir(path).removeRecursively();
}

// A workbook the disk has no room for leaves the day's earlier export as it was and fails the
// export with the file's path, the error the export dialog reports.
TEST(PoolExportWorkbook, AWorkbookTheDiskRefusesKeepsTheOldFileAndFails) {
    testing_support::OutsideServices outside;
    ProjectGuard project(QStringLiteral("Tavasz"));
    PoolExportTemplate t;
    t.cimSor = false;
    PoolExportService exporter;
    const auto path = runTask(exporter.exportContent({place(1, "Kúria")}, t));
    ASSERT_TRUE(path);
    const QByteArray before = readAll(*path);
    // The limit below is half of this size; a file that could not be read would give 0 and make
    // the test meaningless.
    ASSERT_GT(before.size(), 2048);
    {
        // Two places need more room than the one before, so half the old size cannot hold them.
        // The limit ends with this block, before the old file is read again.
        testing_support::FileSizeLimit full(before.size() / 2);
        try {
            runTask(exporter.exportContent({place(2, "Gyár"), place(3, "Malom")}, t));
            ADD_FAILURE() << "the export reported success";
        } catch (const std::exception &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("A fájl nem menthető: ") + *path))
                << e.what();
        }
    }
    // Byte for byte the same: a failed export may neither truncate the earlier file nor replace it
    // with part of a new one.
    EXPECT_EQ(readAll(*path), before);
}
