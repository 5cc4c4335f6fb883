// The printable recce plan, read back from the written file: sections and headings, title rules,
// pick-up and arrival rows, travel texts, fills and lines by pixels, colours, dates, fonts,
// pictures through the shared picture cache (a picture, a 404, a refused address, a stall and an
// oversized body) and the contacts block.
#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/backend/backend_client.h"
#include "services/files/image_upload_service.h"
#include "services/files/net_picture_cache.h"
#include "services/geo/map_links.h"
#include "services/recce/recce_pdf.h"
#include "support/outside_services.h"
#include "support/pdf_read.h"
#include "support/project_fixture.h"

using recce_pdf::hexColor;
using testing_support::runTask;

namespace {

const AppLocalizations &hu() { return AppLocalizations::forLanguage(QLocale::Hungarian); }
const AppLocalizations &en() { return AppLocalizations::forLanguage(QLocale::English); }

RecceePdfConfig config() {
    RecceePdfConfig c(QStringLiteral("Cég Kft."), QStringLiteral("Tavaszi forgatás"));
    c.includeSunWeather = false;
    return c;
}

RecceStop stop(qint64 id, const QString &name, int nap, std::optional<QString> cim = std::nullopt) {
    RecceStop s(id, 0, name);
    s.nap = nap;
    s.cim = cim;
    return s;
}

RecceStop pool(qint64 id, const QString &name, int nap, std::optional<QString> cim = std::nullopt) {
    RecceStop s = stop(id, name, nap, cim);
    s.locationId = 1000 + id;
    return s;
}

struct Built {
    QByteArray bytes;
    QString text;
    QStringList pages;
};

Built build(const RecceePdfConfig &c, QList<RecceStop> stops, ReccePdfInputs in = {},
            const AppLocalizations &l10n = hu(), QString name = QStringLiteral("Helyszínek"),
            QList<RecceContact> contacts = {}, std::optional<QDate> date = std::nullopt) {
    Built b;
    b.bytes = runTask(buildReccePdf(c, contacts, date, QString(), name, stops, std::nullopt, l10n, in));
    b.text = pdf_tools::text(b.bytes);
    b.pages = b.text.split(QLatin1Char('\f'));
    if (!b.pages.isEmpty() && b.pages.last().trimmed().isEmpty()) b.pages.removeLast();
    return b;
}

TEST(ReccePdfTest, SectionsFollowTheDaysAndTheOneDayChoice) {
    // Day count 1: one section with every stop, day 0 included, and no day in the headings.
    {
        const Built b = build(config(), {pool(1, QStringLiteral("Vár"), 0, QStringLiteral("Budai vár")),
                                         stop(2, QStringLiteral("Kávé"), 1, QStringLiteral("Váci utca 1"))});
        EXPECT_EQ(pdf_tools::pageCount(b.bytes), 1);
        EXPECT_TRUE(b.text.contains(QStringLiteral("RECCE PLAN\n")));
        EXPECT_TRUE(b.text.contains(QStringLiteral("VÁR")));
        EXPECT_TRUE(b.text.contains(QStringLiteral("KÁVÉ")));
        EXPECT_TRUE(b.text.contains(QStringLiteral("Google Maps útvonal:")));
        EXPECT_FALSE(b.text.contains(QStringLiteral("nap")));
    }
    // Three days, day 2 empty: days 1 and 3 only, the page numbers running on.
    {
        const Built b = build(config(), {pool(1, QStringLiteral("Első"), 1), pool(3, QStringLiteral("Harmadik"), 3)});
        ASSERT_EQ(pdf_tools::pageCount(b.bytes), 2);
        EXPECT_TRUE(b.pages[0].contains(QStringLiteral("RECCE PLAN - 1. nap")));
        EXPECT_TRUE(b.pages[1].contains(QStringLiteral("RECCE PLAN - 3. nap")));
        EXPECT_FALSE(b.text.contains(QStringLiteral("2. nap")));
        EXPECT_TRUE(b.pages[1].contains(QStringLiteral("\n2\n")));
        EXPECT_TRUE(b.pages[0].contains(QStringLiteral("\n1\n")));
    }
    // One day of three, in both languages.
    const QList<RecceStop> three{pool(1, QStringLiteral("Első"), 1), pool(2, QStringLiteral("Második"), 2),
                                 pool(3, QStringLiteral("Harmadik"), 3)};
    ReccePdfInputs only;
    only.onlyDay = 2;
    const Built h = build(config(), three, only, hu());
    EXPECT_EQ(pdf_tools::pageCount(h.bytes), 1);
    EXPECT_TRUE(h.text.contains(QStringLiteral("RECCE PLAN - 2. nap")));
    EXPECT_TRUE(h.text.contains(QStringLiteral("MÁSODIK")));
    EXPECT_FALSE(h.text.contains(QStringLiteral("ELSŐ")));
    const Built e = build(config(), three, only, en());
    EXPECT_TRUE(e.text.contains(QStringLiteral("RECCE PLAN - Day 2")));

    // A day asked for that has no stops: its title block alone, on one page.
    only.onlyDay = 5;
    const Built none = build(config(), three, only, en());
    EXPECT_EQ(pdf_tools::pageCount(none.bytes), 1);
    EXPECT_TRUE(none.text.contains(QStringLiteral("RECCE PLAN - Day 5")));
}

TEST(ReccePdfTest, TitleAndProjectLines) {
    const Built same = build(config(), {pool(1, QStringLiteral("A"), 1)}, {}, hu(), QStringLiteral("  tavaszi FORGATÁS "));
    EXPECT_EQ(same.text.count(QStringLiteral("TAVASZI FORGATÁS")), 1);
    const Built other = build(config(), {pool(1, QStringLiteral("A"), 1)}, {}, hu(), QStringLiteral("Őszi kör"));
    EXPECT_EQ(other.text.count(QStringLiteral("TAVASZI FORGATÁS")), 1);
    EXPECT_EQ(other.text.count(QStringLiteral("ŐSZI KÖR")), 1);
    const Built empty = build(config(), {pool(1, QStringLiteral("A"), 1)}, {}, hu(), QStringLiteral("  "));
    EXPECT_EQ(empty.text.count(QStringLiteral("TAVASZI FORGATÁS")), 1);

    // The title line is underlined: a dark rule under it that the project line does not get.
    RecceePdfConfig c = config();
    c.headerBorderWidth = 0;
    c.titleSize = 30;
    auto darkRows = [](const QImage &page) {
        int rows = 0;
        for (int y = 22; y < 140; ++y) {
            int dark = 0;
            for (int x = 120; x < 430; ++x) dark += qGray(page.pixel(x, y)) < 80;
            rows += dark > 150;  // a long dark run: a rule, not letters
        }
        return rows;
    };
    EXPECT_GT(darkRows(pdf_tools::page(build(c, {pool(1, QStringLiteral("A"), 1)}, {}, hu(), QStringLiteral("WWWWWWWWWWWWWWW")).bytes)), 0);
}

TEST(ReccePdfTest, PickUpAndArrivalRowsAndTheRouteLink) {
    ReccePdfInputs in;
    in.pickup = QStringLiteral("Bázis, Fő utca 1");
    in.pickupIdo = QStringLiteral("7:30");
    in.dropoff = QStringLiteral("Bázis, Fő utca 1");
    in.dropoffIdo = QStringLiteral("18:30");
    in.dayPoints.insert(1, DayPoint{QStringLiteral("  "), std::nullopt, std::nullopt});
    in.dayPoints.insert(2, DayPoint{QStringLiteral("Szálló, Tó part 2"), QStringLiteral(" 8:15 "), std::nullopt});
    const QList<RecceStop> stops{pool(1, QStringLiteral("Első"), 1, QStringLiteral("Vár utca 1")),
                                 pool(2, QStringLiteral("Második"), 2, QStringLiteral("Hegy utca 2"))};
    const Built b = build(config(), stops, in, en());
    ASSERT_EQ(b.pages.size(), 2);
    // A blank day pick-up leaves the recce's; a day's own wins with its time.
    EXPECT_TRUE(b.pages[0].contains(QStringLiteral("PICK UP")));
    EXPECT_TRUE(b.pages[0].contains(QStringLiteral("7:30")));
    EXPECT_TRUE(b.pages[0].contains(QStringLiteral("Bázis, Fő utca 1")));
    EXPECT_TRUE(b.pages[1].contains(QStringLiteral("Szálló, Tó part 2")));
    EXPECT_TRUE(b.pages[1].contains(QStringLiteral("8:15")));
    EXPECT_TRUE(b.pages[0].contains(QStringLiteral("ARRIVE")));
    // The drop-off time only on the last day (no legs given).
    EXPECT_FALSE(b.pages[0].contains(QStringLiteral("18:30")));
    EXPECT_TRUE(b.pages[1].contains(QStringLiteral("18:30")));
    EXPECT_TRUE(b.pages[1].contains(QStringLiteral("Google Maps (Day 2) útvonal:")));
    EXPECT_TRUE(b.bytes.contains(GMaps::dirUrl({QStringLiteral("Szálló, Tó part 2"), QStringLiteral("Hegy utca 2"),
                                                QStringLiteral("Bázis, Fő utca 1")})->toUtf8()));

    // No pick-up at all: no pick-up row, the route from the stops and the arrival. A leg gives
    // the arrival its time and travel line; a leg of 0 minutes none.
    ReccePdfInputs bare;
    bare.dropoff = QStringLiteral("Bázis");
    bare.dayDropLegs.insert(1, {QStringLiteral("17:05"), 12.4, 17.6});
    bare.dayDropLegs.insert(2, {QStringLiteral("16:40"), 5, 0});
    const Built n = build(config(), stops, bare, en());
    EXPECT_FALSE(n.text.contains(QStringLiteral("PICK UP")));
    EXPECT_TRUE(n.bytes.contains(GMaps::dirUrl({QStringLiteral("Vár utca 1"), QStringLiteral("Bázis")})->toUtf8()));
    EXPECT_TRUE(n.pages[0].contains(QStringLiteral("17:05")));
    EXPECT_TRUE(n.pages[0].contains(QStringLiteral("18 min drive · 12 km")));
    EXPECT_TRUE(n.pages[1].contains(QStringLiteral("16:40")));
    EXPECT_FALSE(n.pages[1].contains(QStringLiteral("min drive")));
}

TEST(ReccePdfTest, TravelLineTexts) {
    struct Case {
        double min;
        std::optional<double> km;
        const AppLocalizations *l10n;
        QString expected;
    };
    const QList<Case> cases{
        {17.6, 12.4, &en(), QStringLiteral("18 min drive · 12 km")},
        {17.6, 3.14, &en(), QStringLiteral("18 min drive · 3.1 km")},
        {17.6, 0.0, &en(), QStringLiteral("18 min drive\n")},
        {9.4, std::nullopt, &hu(), QStringLiteral("9 perc autóval\n")},
        {25, 10.0, &hu(), QStringLiteral("25 perc autóval · 10 km")},
    };
    for (const Case &k : cases) {
        RecceStop s = pool(1, QStringLiteral("Vár"), 1);
        s.travelPerc = k.min;
        s.travelKm = k.km;
        EXPECT_TRUE(build(config(), {s}, {}, *k.l10n).text.contains(k.expected)) << k.expected.toStdString();
    }
    RecceStop zero = pool(1, QStringLiteral("Vár"), 1);
    zero.travelPerc = 0;
    zero.travelKm = 4;
    EXPECT_FALSE(build(config(), {zero}, {}, en()).text.contains(QStringLiteral("drive")));
    RecceePdfConfig off = config();
    off.showTravel = false;
    RecceStop s = pool(1, QStringLiteral("Vár"), 1);
    s.travelPerc = 12;
    EXPECT_FALSE(build(off, {s}, {}, en()).text.contains(QStringLiteral("drive")));
}

// The fills met going down the page at x, runs of one colour once, lines and text left out.
QList<QRgb> fillsDown(const QImage &page, int x, const QList<QRgb> &known) {
    QList<QRgb> runs;
    for (int y = 0; y < page.height(); ++y) {
        const QRgb p = page.pixel(x, y) & 0xFFFFFF;
        for (QRgb k : known) {
            if (std::abs(qRed(p) - qRed(k)) < 4 && std::abs(qGreen(p) - qGreen(k)) < 4 &&
                std::abs(qBlue(p) - qBlue(k)) < 4) {
                if (runs.isEmpty() || runs.last() != k) runs << k;
                break;
            }
        }
    }
    return runs;
}

// Pixels of lines met going down the page at x: darker than the pixels two above and two below.
int darkPixelsDown(const QImage &page, int x, int fromY, int toY) {
    int n = 0;
    for (int y = std::max(2, fromY); y < toY; ++y)
        n += qGray(page.pixel(x, y)) + 15 < std::min(qGray(page.pixel(x, y - 2)), qGray(page.pixel(x, y + 2)));
    return n;
}

TEST(ReccePdfTest, RowFillsLinesAndStatusDotsByPixels) {
    RecceePdfConfig c = config();
    c.showTime = c.showTravel = c.showScene = c.showAddress = false;  // the name column only
    c.borderWidth = 0;
    c.headerBorderWidth = 0.5;
    ReccePdfInputs in;
    in.pickup = QStringLiteral("Bázis");
    in.pickupSzin = QStringLiteral("none");
    RecceStop off = stop(2, QStringLiteral("Nincs szín"), 1);
    off.szines = false;
    RecceStop yellow = stop(3, QStringLiteral("Sárga"), 1);
    yellow.szinHex = QStringLiteral("#FFEEAA");
    RecceStop darker = stop(4, QStringLiteral("Sötétebb"), 1);
    darker.szinHex = QStringLiteral("darker");
    RecceStop plain = stop(5, QStringLiteral("Alap"), 1);
    const QList<RecceStop> stops{pool(1, QStringLiteral("Medence"), 1), off, yellow, darker, plain};

    const QRgb base = qRgb(0xD9, 0xD9, 0xD9), white = qRgb(255, 255, 255), pale = qRgb(0xFF, 0xEE, 0xAA);
    const QRgb dark = qRgb(178, 178, 178);  // 0xD9 × 0.82
    const QImage page = pdf_tools::page(build(c, stops, in).bytes);
    // Title block, pick-up (no fill), pool row, free row without colour, #FFEEAA, darker, base.
    EXPECT_EQ(fillsDown(page, 30, {base, white, pale, dark}),
              (QList<QRgb>{white, base, white, base, white, pale, dark, base, white}));
    // The header lines frame the title block; the schedule has none (at three times the
    // resolution, where a half-point line is more than a pixel).
    const QImage fine = pdf_tools::page(build(c, stops, in).bytes, 0, 3);
    int titleBottom = 90;
    while (titleBottom < 900 && qGray(fine.pixel(90, titleBottom)) < 250) ++titleBottom;
    EXPECT_GT(darkPixelsDown(fine, 90, 45, 90), 0);
    EXPECT_EQ(darkPixelsDown(fine, 90, titleBottom + 6, 1500), 0);
    c.borderWidth = 0.5;
    const QImage lined = pdf_tools::page(build(c, stops, in).bytes, 0, 3);
    EXPECT_GE(darkPixelsDown(lined, 90, titleBottom + 6, 1500), 6);

    // The pick-up row filled with the header fill when its choice is none.
    in.pickupSzin.reset();
    c.borderWidth = 0;
    EXPECT_EQ(fillsDown(pdf_tools::page(build(c, stops, in).bytes), 30, {base, white, pale, dark}),
              (QList<QRgb>{white, base, white, pale, dark, base, white}));

    // Status dots: amber for "doing", green for "done", none for "none".
    auto count = [](const QImage &img, QRgb colour) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                n += std::abs(qRed(p) - qRed(colour)) < 10 && std::abs(qGreen(p) - qGreen(colour)) < 10 &&
                     std::abs(qBlue(p) - qBlue(colour)) < 10;
            }
        return n;
    };
    RecceStop doing = pool(1, QStringLiteral("Folyamatban"), 1);
    doing.szervezes = QStringLiteral("doing");
    RecceStop done = pool(2, QStringLiteral("Kész"), 1);
    done.szervezes = QStringLiteral("done");
    const QRgb amber = qRgb(0xF2, 0xB7, 0x05), green = qRgb(0x2E, 0x7D, 0x4F);
    c.showStatus = true;
    const QImage dots = pdf_tools::page(build(c, {doing, done, pool(3, QStringLiteral("Semmi"), 1)}).bytes);
    EXPECT_GT(count(dots, amber), 10);
    EXPECT_GT(count(dots, green), 10);
    const Built named = build(c, {doing, done});
    EXPECT_TRUE(named.text.contains(QStringLiteral("FOLYAMATBAN")));
    c.showStatus = false;
    const QImage noDots = pdf_tools::page(build(c, {doing, done}).bytes);
    EXPECT_EQ(count(noDots, amber), 0);
    EXPECT_EQ(count(noDots, green), 0);
}

TEST(ReccePdfTest, ColoursDatesAndFonts) {
    struct Hex {
        QString text;
        QColor colour;
    };
    for (const Hex &h : QList<Hex>{{QStringLiteral("#D9D9D9"), QColor(0xD9, 0xD9, 0xD9, 255)},
                                   {QStringLiteral(" #1976d2 "), QColor(0x19, 0x76, 0xD2, 255)},
                                   {QStringLiteral("#80FF0000"), QColor(255, 0, 0, 0x80)},
                                   {QStringLiteral("abc"), QColor(0, 0x0A, 0xBC, 0)},
                                   {QStringLiteral("zz"), QColor(0, 0, 0, 255)},
                                   {QString(), QColor(0, 0, 0, 255)}})
        EXPECT_EQ(hexColor(h.text), h.colour) << h.text.toStdString();

    const QDate d(2026, 4, 17);
    EXPECT_EQ(recce_pdf::longDate(d, QStringLiteral("xx")), QStringLiteral("2026. 04. 17."));
    EXPECT_EQ(recce_pdf::longDate(d, QStringLiteral("en")), QStringLiteral("Friday, 17 April 2026"));
    EXPECT_EQ(recce_pdf::longDate(d, QStringLiteral("hu")), QStringLiteral("péntek, 17 április 2026"));
    const Built dated = build(config(), {pool(1, QStringLiteral("A"), 1)}, {}, en(), QStringLiteral("X"), {}, d);
    EXPECT_TRUE(dated.text.contains(QStringLiteral("Friday, 17 April 2026")));

    // An accent that is no colour prints the heading black.
    auto redPixels = [](const QImage &img) {
        int n = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                n += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
            }
        return n;
    };
    RecceePdfConfig c = config();
    c.accentHex = QStringLiteral("#FF0000");
    EXPECT_GT(redPixels(pdf_tools::page(build(c, {pool(1, QStringLiteral("A"), 1)}).bytes)), 20);
    c.accentHex = QStringLiteral("zz");
    EXPECT_EQ(redPixels(pdf_tools::page(build(c, {pool(1, QStringLiteral("A"), 1)}).bytes)), 0);

    // Each key embeds its own family; an unknown one Noto Sans.
    struct Font {
        QString key;
        QString family;
    };
    for (const Font &f : QList<Font>{{QStringLiteral("roboto"), QStringLiteral("Roboto")},
                                     {QStringLiteral("lato"), QStringLiteral("Lato")},
                                     {QStringLiteral("opensans"), QStringLiteral("OpenSans")},
                                     {QStringLiteral("merriweather"), QStringLiteral("Merriweather")},
                                     {QStringLiteral("noto"), QStringLiteral("NotoSans")},
                                     {QStringLiteral("comic"), QStringLiteral("NotoSans")}}) {
        RecceePdfConfig fc = config();
        fc.fontFamily = f.key;
        RecceStop s = pool(1, QStringLiteral("Vár"), 1, QStringLiteral("Úri utca"));
        s.jelenet = QStringLiteral("Jelenet");
        s.travelPerc = 5;
        const QString fonts = pdf_tools::fonts(build(fc, {s}).bytes);
        EXPECT_TRUE(fonts.contains(f.family + QStringLiteral("-Bold"))) << f.key.toStdString() << fonts.toStdString();
        EXPECT_TRUE(fonts.contains(f.family + QStringLiteral("-Italic"))) << f.key.toStdString();
        EXPECT_TRUE(fonts.contains(f.family + QStringLiteral("-BoldItalic"))) << f.key.toStdString();
        EXPECT_TRUE(fonts.contains(QStringLiteral("emb"))) << f.key.toStdString();
        if (f.family != QLatin1String("NotoSans")) {
            EXPECT_FALSE(fonts.contains(QStringLiteral("NotoSans")));
        }
    }
}

TEST(ReccePdfTest, ContactsAgainstTheFreeText) {
    RecceePdfConfig c = config();
    ReccePdfInputs in;
    in.kontaktok = QStringLiteral("Hívd a portát");
    const QList<RecceStop> stops{pool(1, QStringLiteral("A"), 1)};
    const Built phone = build(c, stops, in, hu(), QStringLiteral("X"),
                              {RecceContact{}, RecceContact{QString(), QString(), QStringLiteral("+36 30 123 4567")}});
    EXPECT_TRUE(phone.text.contains(QStringLiteral("CONTACTS:")));
    EXPECT_TRUE(phone.text.contains(QStringLiteral("+36 30 123 4567")));
    EXPECT_FALSE(phone.text.contains(QStringLiteral("Hívd a portát")));

    const Built free = build(c, stops, in, hu(), QStringLiteral("X"), {RecceContact{}});
    EXPECT_TRUE(free.text.contains(QStringLiteral("Hívd a portát")));
    in.kontaktok = QStringLiteral("   ");
    EXPECT_FALSE(build(c, stops, in, hu(), QStringLiteral("X"), {RecceContact{}}).text.contains(QStringLiteral("CONTACTS:")));
    c.includeContacts = false;
    EXPECT_FALSE(build(c, stops, {}, hu(), QStringLiteral("X"),
                       {RecceContact{QStringLiteral("Rendező"), QStringLiteral("Kiss Anna"), QString()}})
                     .text.contains(QStringLiteral("CONTACTS:")));

    // A list longer than a page breaks between its rows and loses none.
    c.includeContacts = true;
    QList<RecceContact> many;
    for (int i = 1; i <= 60; ++i)
        many << RecceContact{QStringLiteral("Szerep %1").arg(i), QStringLiteral("Név %1").arg(i), QStringLiteral("+36 1 %1").arg(i)};
    const Built longList = build(c, stops, {}, hu(), QStringLiteral("X"), many);
    EXPECT_GE(pdf_tools::pageCount(longList.bytes), 2);
    for (int i = 1; i <= 60; ++i) EXPECT_TRUE(longList.text.contains(QStringLiteral("Név %1\n").arg(i))) << i;
}

// Pictures from the storage stand-in and scripted answers of the local backend.
class ReccePdfPictureTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient::init(testing_support::LocalBackend::shared().url(),
                                     testing_support::LocalBackend::shared().anonKey(), options);
        NetPictureCache::instance().clearMemory();
        NetPictureCache::instance().setTimeoutMs(1500);
        outside.clearLog();
    }
    void TearDown() override {
        NetPictureCache::instance().setTimeoutMs(20'000);
        NetPictureCache::instance().setMaxBytes(32LL * 1024 * 1024);
        NetPictureCache::instance().clearMemory();
        SignedInProject::TearDown();
    }
    QString publishRed() {
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(QColor(220, 20, 20));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPEG", 90);
        return runTask(ImageUploadService(*client).upload(bytes, QStringLiteral("jpg")));
    }
    // The lowest row of the first page that holds anything but white.
    static int contentBottom(const QByteArray &bytes) {
        const QImage page = pdf_tools::page(bytes);
        for (int y = page.height() - 40; y > 0; --y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 200) return y;
        return 0;
    }
    testing_support::OutsideServices outside;
};

TEST_F(ReccePdfPictureTest, PicturesAndWhatStandsInForThem) {
    RecceePdfConfig c = config();
    c.notesRow = true;
    c.includeContacts = false;
    const QList<RecceStop> stops{pool(1, QStringLiteral("Vár"), 1, QStringLiteral("Úri utca 1"))};
    const QString scripted = outside.baseOf(QStringLiteral("pictures")) + QStringLiteral("/a.jpg");

    // A picture: drawn in its line, red in the page.
    ReccePdfInputs in;
    in.stopImageUrls.insert(1, publishRed());
    const QByteArray withPicture = build(c, stops, in).bytes;
    EXPECT_TRUE(withPicture.contains("/Subtype /Image"));
    const QImage page = pdf_tools::page(withPicture);
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) red += qRed(page.pixel(x, y)) > 180 && qGreen(page.pixel(x, y)) < 80;
    EXPECT_GT(red, 1000);

    // A 404 on a pool row with notes rows on: the notes line stands in, as tall as the picture.
    outside.script(QStringLiteral("pictures"), QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("nincs")}});
    in.stopImageUrls.insert(1, scripted);
    const QByteArray notFound = build(c, stops, in).bytes;
    EXPECT_FALSE(notFound.contains("/Subtype /Image"));
    RecceePdfConfig noNotes = c;
    noNotes.notesRow = false;
    const int withNotes = contentBottom(notFound), without = contentBottom(build(noNotes, stops, in).bytes);
    EXPECT_NEAR(withNotes - without, c.photoHeight, 3);
    EXPECT_NEAR(contentBottom(withPicture) - withNotes, 6, 2);  // the picture has 3 points around it

    // A file address, a stalled server and an oversized body give no picture, each within the
    // time-out.
    NetPictureCache::instance().clearMemory();
    in.stopImageUrls.insert(1, QStringLiteral("file:///etc/hostname"));
    EXPECT_FALSE(build(c, stops, in).bytes.contains("/Subtype /Image"));
    outside.script(QStringLiteral("pictures"), QJsonObject{{QStringLiteral("stall"), true}});
    in.stopImageUrls.insert(1, scripted + QStringLiteral("?stall"));
    EXPECT_FALSE(build(c, stops, in).bytes.contains("/Subtype /Image"));
    NetPictureCache::instance().setMaxBytes(4096);
    outside.script(QStringLiteral("pictures"), QJsonObject{{QStringLiteral("body"), QString(20000, QLatin1Char('x'))}});
    in.stopImageUrls.insert(1, scripted + QStringLiteral("?big"));
    EXPECT_FALSE(build(c, stops, in).bytes.contains("/Subtype /Image"));
    EXPECT_EQ(outside.requests(QStringLiteral("pictures")).size(), 3);

    // A picture taller than a page is shrunk to fit one: one page, the picture on it.
    c.photoHeight = 2000;
    in.stopImageUrls.insert(1, publishRed());
    const QByteArray huge = build(c, stops, in).bytes;
    EXPECT_EQ(pdf_tools::pageCount(huge), 2);  // title block on page 1, the row on page 2
    EXPECT_TRUE(huge.contains("/Subtype /Image"));
    // The row's table closes with its bottom line on that page.
    const QImage second = pdf_tools::page(huge, 1);
    bool closed = false;
    for (int y = 600; y < second.height() && !closed; ++y) {
        int dark = 0;
        for (int x = 0; x < second.width(); ++x) dark += qGray(second.pixel(x, y)) < 100;
        closed = dark > 400;
    }
    EXPECT_TRUE(closed);
}

}  // namespace
