/*
 * Lays out a recce as an A4 PDF with a section for each printed day. Fonts and pictures are
 * fetched first, since the layout itself runs in one go without waiting. A Plan then works out
 * what the days share, and each section is put together from a title block, the schedule, a route
 * link and the contacts. Blocks are kept whole by the page flow, so the height of a stop's lines
 * is measured against the page area. The Plan refers to arguments held by the coroutine and must
 * not outlive it.
 */
#include "services/recce/recce_pdf.h"

#include <QFontDatabase>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <stdexcept>

#include "l10n/app_localizations.h"
#include "platform/pdf/pdf_layout.h"
#include "services/files/net_picture_cache.h"
#include "services/geo/map_links.h"

namespace recce_pdf {

// Reads RRGGBB, or AARRGGBB with the alpha first. "#0E7C7B" becomes FF0E7C7B and so opaque red 14,
// green 124, blue 123. Empty text or text that is not hexadecimal gives black.
QColor hexColor(const QString &text) {
    QString t = text;
    t.remove(QLatin1Char('#'));
    t = t.trimmed();
    if (t.size() == 6) t.prepend(QStringLiteral("FF"));
    bool ok = false;
    const qulonglong v = t.toULongLong(&ok, 16);
    if (!ok) return QColor(0, 0, 0);
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), int((v >> 24) & 0xFF));
}

QString longDate(const QDate &date, const QString &localeName) {
    const QLocale locale(localeName);
    // An unknown name gives the C locale, which has no date names of its own.
    if (locale.language() == QLocale::C || !date.isValid()) {
        // 5 March 2024 becomes "2024. 03. 05." here, and "Tuesday, 5 March 2024" below with an
        // English locale.
        return QStringLiteral("%1. %2. %3.")
            .arg(date.year())
            .arg(date.month(), 2, 10, QLatin1Char('0'))
            .arg(date.day(), 2, 10, QLatin1Char('0'));
    }
    return locale.toString(date, QStringLiteral("dddd, d MMMM yyyy"));
}

// Turns the cache's null image into none, so that the caller can simply leave the picture out.
QCoro::Task<std::optional<QImage>> download(QString url, int width) {
    const QImage image = co_await NetPictureCache::instance().load(url, width);
    if (image.isNull()) co_return std::nullopt;
    co_return image;
}

namespace {

// The family name of a shipped font file, registered once per process.
QString registeredFamily(const QString &file) {
    static QMutex mutex;
    static QHash<QString, QString> families;
    // Held during the registration too, so two threads asking for the same file cannot both add
    // it.
    QMutexLocker lock(&mutex);
    if (auto it = families.constFind(file); it != families.constEnd()) return *it;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/fonts/") + file);
    const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    // A failure is thrown and not remembered, so the next call for the file tries again.
    if (names.isEmpty())
        throw std::runtime_error("the font " + file.toStdString() + " cannot be loaded");
    families.insert(file, names.first());
    return names.first();
}

// The faces of one typeface usually register under a single family name. The bold and italic flags
// are then what selects the right file; without them all four fonts could come out as the regular
// one.
QFont face(const QString &file, bool bold, bool italic) {
    QFont f(registeredFamily(file));
    f.setBold(bold);
    f.setItalic(italic);
    f.setKerning(true);
    return f;
}

}  // namespace

// A key not listed here, the empty one included, gives Noto Sans. All four faces are loaded at
// once, so one missing file makes the whole call throw.
QCoro::Task<Fonts> loadFont(QString key) {
    QString prefix = QStringLiteral("NotoSans");
    if (key == QLatin1String("roboto")) prefix = QStringLiteral("Roboto");
    else if (key == QLatin1String("lato")) prefix = QStringLiteral("Lato");
    else if (key == QLatin1String("opensans")) prefix = QStringLiteral("OpenSans");
    else if (key == QLatin1String("merriweather")) prefix = QStringLiteral("Merriweather");
    Fonts fonts;
    fonts.regular = face(prefix + QStringLiteral("-Regular.ttf"), false, false);
    fonts.bold = face(prefix + QStringLiteral("-Bold.ttf"), true, false);
    fonts.italic = face(prefix + QStringLiteral("-Italic.ttf"), false, true);
    fonts.boldItalic = face(prefix + QStringLiteral("-BoldItalic.ttf"), true, true);
    co_return fonts;
}

}  // namespace recce_pdf

namespace {

using recce_pdf::hexColor;

const QColor kGrey(0x75, 0x75, 0x75);
const QColor kDarkGrey(0x61, 0x61, 0x61);
const QColor kLinkBlue(0x19, 0x76, 0xD2);
const QColor kGreen(0x2E, 0x7D, 0x4F);
const QColor kAmber(0xF2, 0xB7, 0x05);

// The page area a block may fill: A4 less the margins and the page number (9 points and its
// gap), a little short so that a block shrunk to it always fits.
constexpr double kPageArea = 841.89 - 22 - 20 - (9 * 1.6 + 6);

// A block the page flow never splits: it starts on the next page when it does not fit in what is
// left (a block taller than a whole page breaks between its pieces).
pdf::Block KeepTogether(QList<pdf::NodePtr> pieces) { return pdf::Block{std::move(pieces), true}; }

// What a cell may set for itself. An unset size or padV falls back to the configured one, and a
// set height makes padV count for nothing. A link's blue wins over color, and right wins over
// center.
struct CellOptions {
    bool bold = false;
    bool center = false;
    std::optional<QColor> color;
    std::optional<double> height;
    bool italic = false;
    QString link;
    int maxLines = 0;
    std::optional<double> padV;
    bool right = false;
    std::optional<double> size;
};

// What buildReccePdf works out once and its local functions share.
class Plan {
public:
    Plan(const RecceePdfConfig &c, const QList<RecceContact> &contacts, std::optional<QDate> date,
         const QString &weather, const QList<RecceStop> &stops, std::optional<SunTimes> sun,
         bool hu, const QString &localeName, const ReccePdfInputs &in, recce_pdf::Fonts fonts,
         QHash<qint64, QImage> pictures, const QString &name)
        : c_(c), contacts_(contacts), date_(date), weather_(weather), stops_(stops), sun_(sun),
          hu_(hu), localeName_(localeName), in_(in), fonts_(std::move(fonts)),
          pictures_(std::move(pictures)) {
        accent_ = hexColor(c.accentHex);
        headerFill_ = hexColor(c.headerBgHex);
        // A negative border width counts as 0.
        bodyLines_ = pdf::Lines{c.borderWidth > 0 ? c.borderWidth : 0};
        headerLines_ = pdf::Lines{c.headerBorderWidth > 0 ? c.headerBorderWidth : 0};
        // The highest day number among the stops, at least 1. Gaps count: stops on days 1 and 3
        // make three days, and render passes over the empty day 2.
        dayCount_ = 1;
        for (const RecceStop &s : stops) dayCount_ = std::max(dayCount_, s.nap);
        titleLine_ = name.trimmed().toUpper();
        projectLine_ = c.projectName.trimmed().toUpper();
        // Without a name the project moves up into the title. The two are compared trimmed and in
        // capitals, so a project "Alfa" under the name "ALFA " is not printed twice.
        if (titleLine_.isEmpty()) {
            titleLine_ = projectLine_;
            projectLine_.clear();
        }
        if (titleLine_ == projectLine_) projectLine_.clear();
        // Data that cannot be read as an image leaves logo_ null, and the title block then shows
        // an empty gap.
        if (c.logo && !c.logo->isEmpty()) logo_ = QImage::fromData(*c.logo);
    }

    QByteArray render() const {
        pdf::Document doc;
        doc.footer.font = font(false, false, 9);
        doc.footer.color = kGrey;
        QList<int> days;
        // One day asked for replaces the whole list, but dayCount_ still covers the full plan, so
        // the headings keep their day number.
        if (in_.onlyDay) days << *in_.onlyDay;
        else
            for (int d = 1; d <= dayCount_; ++d) days << d;
        for (int day : days) {
            QList<RecceStop> dayStops;
            // In a plan of one day the stop's own number is ignored, so a stop numbered 0 is
            // printed as well.
            for (const RecceStop &s : stops_)
                if (dayCount_ == 1 || s.nap == day) dayStops << s;
            // In a plan of several days, a day without stops is left out even when it has a
            // pick-up or drop-off of its own.
            if (dayStops.isEmpty() && dayCount_ >= 2) continue;
            doc.sections << section(day, dayStops);
        }
        if (doc.sections.isEmpty()) {
            // Nothing to print for the day asked: its title block alone, never an empty file.
            pdf::Section s;
            s.blocks = headerBlock(days.isEmpty() ? 1 : days.first());
            doc.sections << s;
        }
        return doc.render();
    }

private:
    QFont font(bool bold, bool italic, double size) const {
        QFont f = bold ? (italic ? fonts_.boldItalic : fonts_.bold)
                       : (italic ? fonts_.italic : fonts_.regular);
        // Callers subtract from the configured size, and Qt accepts only point sizes above 0.
        f.setPointSizeF(std::max(1.0, size));
        return f;
    }

    pdf::NodePtr line(const QString &text, bool bold, double size, QColor color = Qt::black,
                      bool italic = false, bool underline = false) const {
        pdf::TextStyle st;
        st.font = font(bold, italic, size);
        st.font.setUnderline(underline);
        st.color = color;
        st.align = Qt::AlignHCenter;
        return pdf::text(text, st);
    }

    pdf::NodePtr cell(const QString &text, const CellOptions &o = {}) const {
        pdf::TextStyle st;
        st.font = font(o.bold, o.italic, o.size.value_or(c_.bodySize));
        st.color = !o.link.isEmpty() ? kLinkBlue : o.color.value_or(QColor(Qt::black));
        const Qt::Alignment h = o.right ? Qt::AlignRight : o.center ? Qt::AlignHCenter : Qt::AlignLeft;
        st.align = h;
        st.maxLines = o.maxLines;
        // Blank text gets no link, so an empty cell has nothing to click.
        if (!o.link.isEmpty() && !text.trimmed().isEmpty()) st.link = o.link;
        const pdf::NodePtr t = pdf::text(text, st);
        const double padV = o.padV.value_or(c_.cellPadV);
        // Without a height the cell grows with its text. With one, the text is centred in a box of
        // just that height, and the caller has already counted the vertical padding in.
        if (!o.height) return pdf::padded(t, QMarginsF(5, padV, 5, padV));
        return pdf::box(pdf::padded(t, QMarginsF(5, 0, 5, 0)), *o.height, Qt::AlignVCenter | h);
    }

    // A date listed for the day wins; day 1 is the first entry. Days beyond the list count on from
    // the start date: a start on 30 April puts day 3 on 2 May.
    std::optional<QDate> dateOfDay(int day) const {
        if (!in_.dayDates.isEmpty() && day >= 1 && day - 1 < in_.dayDates.size())
            return in_.dayDates[day - 1];
        if (date_) return date_->addDays(day - 1);
        return std::nullopt;
    }

    QList<pdf::Block> headerBlock(int day) const {
        const std::optional<QDate> date = dateOfDay(day);
        // The sun times handed in serve only a day without a date; otherwise they are worked out
        // anew, as they differ from day to day.
        const std::optional<SunTimes> sun = date ? std::optional(SunTimes::forDate(*date)) : sun_;
        // An entry for the day wins even when it is empty, which takes the weather line off that
        // day alone.
        const QString weather = in_.dayWeather.contains(day) ? in_.dayWeather.value(day) : weather_;

        const pdf::NodePtr logo =
            logo_.isNull()
                ? pdf::gap(48, 48)
                : pdf::box(pdf::image(logo_, pdf::ImageMode::Fit, 52, 52), 52, Qt::AlignCenter, 52);
        QList<pdf::NodePtr> middle;
        if (!projectLine_.isEmpty())
            middle << line(projectLine_, true, c_.titleSize * 0.6, kDarkGrey);
        if (!titleLine_.isEmpty()) middle << line(titleLine_, true, c_.titleSize, Qt::black, false, true);
        QString heading = QStringLiteral("RECCE PLAN");
        if (dayCount_ >= 2)
            heading += hu_ ? QStringLiteral(" - %1. nap").arg(day) : QStringLiteral(" - Day %1").arg(day);
        middle << line(heading, true, 12, accent_);
        if (date) middle << line(recce_pdf::longDate(*date, localeName_), true, 9.5);
        if (!c_.preparedBy.trimmed().isEmpty())
            middle << line(c_.preparedBy.trimmed(), false, 8, kDarkGrey);
        // The side columns are fixed at 80 and 130 points, and the middle takes the rest.
        const QList<pdf::Column> cols{{80, 0}, {0, 1}, {130, 0}};
        const QList<pdf::Cell> titleRow{
            {pdf::column({pdf::padded(logo, QMarginsF(4, 4, 4, 4))}, Qt::AlignHCenter), headerFill_},
            {pdf::padded(pdf::column(middle), QMarginsF(0, c_.titleBlockPadV, 0, c_.titleBlockPadV)),
             headerFill_},
            {pdf::padded(line(c_.companyName.trimmed(), true, 9), QMarginsF(6, 6, 6, 6)), headerFill_},
        };
        QList<pdf::Block> blocks{KeepTogether({pdf::table(cols, {titleRow}, headerLines_)})};

        // A day with a date has sun times, so its band appears even without any weather text.
        if (c_.includeSunWeather && (sun || !weather.isEmpty())) {
            QList<pdf::NodePtr> lines;
            if (sun) {
                lines << line(hu_ ? QStringLiteral("Napkelte: %1  -  Napnyugta: %2").arg(sun->sunrise, sun->sunset)
                                  : QStringLiteral("Sunrise: %1  -  Sunset: %2").arg(sun->sunrise, sun->sunset),
                              false, 8);
            }
            if (!weather.isEmpty())
                lines << line((hu_ ? QStringLiteral("Időjárás: ") : QStringLiteral("Weather: ")) + weather,
                              false, 8);
            const pdf::NodePtr band =
                pdf::padded(pdf::column(lines), QMarginsF(0, c_.weatherPadV, 0, c_.weatherPadV));
            blocks << KeepTogether({pdf::table({{0, 1}}, {{{band, headerFill_}}}, headerLines_)});
        }
        return blocks;
    }

    // The order decides: a stop with a location takes the header's fill whatever its colour
    // settings say. Otherwise szines switches the fill on, "darker" takes 82% of each header
    // channel (200 becomes 164), a text with "#" is a colour of its own, and anything else falls
    // back to the header's fill.
    std::optional<QColor> rowFill(const RecceStop &r) const {
        if (r.locationId) return headerFill_;
        if (!r.szines) return std::nullopt;
        const QString hex = r.szinHex.value_or(QString());
        if (hex == QLatin1String("darker"))
            return QColor::fromRgbF(headerFill_.redF() * 0.82f, headerFill_.greenF() * 0.82f,
                                    headerFill_.blueF() * 0.82f, headerFill_.alphaF());
        if (hex.startsWith(QLatin1Char('#'))) return hexColor(hex);
        return headerFill_;
    }

    // Every stop becomes a table of its own, so pages break between stops and never between a stop
    // and its travel or picture line. All tables share the same columns, which makes them line up
    // as one.
    QList<pdf::Block> scheduleBlocks(const QList<RecceStop> &rows) const {
        enum Kind { Time, Name, Scene, Address };
        QList<Kind> kinds;
        QList<pdf::Column> cols;
        auto add = [&](Kind k, double weight) {
            kinds << k;
            cols << pdf::Column{0, weight};
        };
        // Travel alone also brings the time column; its cells then stay empty, since the times
        // depend on showTime.
        if (c_.showTime || c_.showTravel) add(Time, c_.colTime);
        // The name column is 0 or 1, depending on the time column before it; the travel line needs
        // the index.
        const int nameAt = int(kinds.size());
        add(Name, c_.colName);
        if (c_.showScene) add(Scene, c_.colScene);
        if (c_.showAddress) add(Address, c_.colAddress);
        const int n = int(kinds.size());
        // Room for two lines at 1.2 times the body size, plus the padding: body 10 and padding 4
        // give 32. The height is fixed, so the cells of a row stay level however long their texts
        // are.
        const double h = 2.4 * c_.bodySize + 2 * c_.cellPadV;

        QList<pdf::Block> blocks;
        for (const RecceStop &r : rows) {
            QList<QList<pdf::Cell>> lines;
            // A missing travel time and one of 0 both mean no travel line.
            const bool travel = c_.showTravel && r.travelPerc.value_or(0) > 0;
            if (travel) {
                const double km = r.travelKm.value_or(0);
                QString kmText;
                // 7.5 prints as "7.5 km" and 12.4 as "12 km"; an unknown distance or 0 leaves only
                // the minutes.
                if (km > 0)
                    kmText = QStringLiteral(" · %1 km")
                                 .arg(km >= 10 ? QString::number(qRound(km)) : QString::number(km, 'f', 1));
                const int m = qRound(*r.travelPerc);
                const QString t = hu_ ? QStringLiteral("%1 perc autóval%2").arg(m).arg(kmText)
                                      : QStringLiteral("%1 min drive%2").arg(m).arg(kmText);
                pdf::TextStyle st;
                st.font = font(false, true, c_.bodySize - 2);
                st.color = kGrey;
                const pdf::NodePtr lineNode = pdf::padded(
                    pdf::row({{pdf::shape(pdf::Shape::DownTriangle, QSizeF(5, 5), kGrey)},
                              {pdf::gap(0, 4)},
                              {pdf::text(t, st), true}}),
                    QMarginsF(0, 2.5, 0, 2.5));
                // A full set of cells with only the one under the names filled, as the table takes
                // its rows column by column.
                QList<pdf::Cell> cells(n);
                cells[nameAt].content = lineNode;
                lines << cells;
            }

            QList<pdf::Cell> own;
            // The fill covers the stop's own line only; the travel, picture and notes lines stay
            // without one.
            const std::optional<QColor> fill = rowFill(r);
            for (Kind k : kinds) {
                pdf::NodePtr content;
                if (k == Time) {
                    const QString ido = c_.showTime ? r.ido.value_or(QString()) : QString();
                    CellOptions o;
                    o.size = c_.bodySize - 1;
                    o.height = h;
                    content = cell(ido, o);
                } else if (k == Name) {
                    const QString upper = r.megnevezes.toUpper();
                    // The dot is left out when statuses are switched off or the stop's is "none";
                    // the name then goes through the plain cell.
                    if (!c_.showStatus || r.szervezes == QLatin1String("none")) {
                        CellOptions o;
                        o.bold = o.center = true;
                        o.height = h;
                        o.maxLines = 2;
                        content = cell(upper, o);
                    } else {
                        pdf::TextStyle st;
                        st.font = font(true, false, c_.bodySize);
                        st.align = Qt::AlignHCenter;
                        st.maxLines = 2;
                        // Any status but "done" is amber here, an unknown one too.
                        const QColor dot = r.szervezes == QLatin1String("done") ? kGreen : kAmber;
                        content = pdf::box(
                            pdf::padded(pdf::row({{pdf::shape(pdf::Shape::Circle, QSizeF(7, 7), dot)},
                                                  {pdf::gap(0, 5)},
                                                  {pdf::text(upper, st), true}}),
                                        QMarginsF(5, 0, 5, 0)),
                            h, Qt::AlignCenter);
                    }
                } else if (k == Scene) {
                    CellOptions o;
                    o.bold = o.italic = o.center = true;
                    o.height = h;
                    o.maxLines = 2;
                    content = cell(r.jelenet.value_or(QString()), o);
                } else {
                    const QString cim = r.cim.value_or(QString());
                    CellOptions o;
                    o.italic = true;
                    o.size = c_.bodySize - 1.5;
                    o.height = h;
                    o.maxLines = 2;
                    // Only the link uses the trimmed address; the cell prints the text as it is. A
                    // blank address gets no link.
                    if (!cim.trimmed().isEmpty()) o.link = GMaps::searchUrl(cim.trimmed());
                    content = cell(cim, o);
                }
                own << pdf::Cell{content, fill};
            }
            lines << own;

            // A picture or notes line is never taller than what a page holds beside the row.
            const double room = kPageArea - h - (travel ? 2 * c_.bodySize + 8 : 0);
            // The 6 is the padding of 3 above and below the picture. With a row of 32 and body 10,
            // the travel line is reckoned at 28, so 779.49 - 32 - 28 leaves 719.49 and a picture
            // may be 713.49 high. When no room is left, the height stops at 0.
            const double lineHeight = std::max(0.0, std::min(c_.photoHeight, room - 6));
            const bool hasLocation = r.locationId.has_value();
            // The picture takes the place of the notes line, so a stop never has both. A picture
            // that failed to load is not in the hash, and the notes rules below then apply.
            if (c_.includeImages && pictures_.contains(r.id)) {
                QList<pdf::Cell> cells(n);
                // The last column holds the picture, be it the address, the scene or the name.
                cells[n - 1].content = pdf::padded(
                    pdf::image(pictures_.value(r.id), pdf::ImageMode::Cover, std::nullopt, lineHeight),
                    QMarginsF(3, 3, 3, 3));
                lines << cells;
            } else if ((c_.notesRow && hasLocation) || (!hasLocation && r.iroSor)) {
                // An empty line, at most as high as the photo setting. A stop with a location gets
                // it through the general notesRow, one without through its own iroSor.
                QList<pdf::Cell> cells(n);
                cells[n - 1].content = pdf::gap(std::min(c_.photoHeight, room));
                lines << cells;
            }
            // The travel line, the row and the picture go in as one piece, so they move to the
            // next page together.
            blocks << KeepTogether({pdf::table(cols, lines, bodyLines_)});
        }
        return blocks;
    }

    // Without a link there is no block at all. The day is named only in a plan of several days.
    std::optional<pdf::Block> routeBlock(int day, const std::optional<QString> &link) const {
        if (!link) return std::nullopt;
        pdf::TextStyle label;
        label.font = font(true, false, 8.5);
        pdf::TextStyle open;
        open.font = font(false, false, 8.5);
        open.color = kLinkBlue;
        open.link = *link;
        QString text = QStringLiteral("Google Maps ");
        if (dayCount_ >= 2)
            text += hu_ ? QStringLiteral("(%1. nap) ").arg(day) : QStringLiteral("(Day %1) ").arg(day);
        text += QStringLiteral("útvonal:  ");
        const pdf::NodePtr content = pdf::padded(
            pdf::row({{pdf::text(text, label)}, {pdf::text(QStringLiteral("megnyitás"), open), true}},
                     Qt::AlignLeft),
            QMarginsF(5, 4, 5, 4));
        return KeepTogether({pdf::table({{0, 1}}, {{{content}}}, bodyLines_)});
    }

    std::optional<pdf::Block> contactsBlock() const {
        if (!c_.includeContacts) return std::nullopt;
        QList<RecceContact> counting;
        // One filled field is enough for a contact to count; rows with all three empty are
        // dropped.
        for (const RecceContact &k : contacts_)
            if (!k.role.isEmpty() || !k.name.isEmpty() || !k.tel.isEmpty()) counting << k;
        // The free text is only a fallback: a single counting contact is enough to keep it off the
        // page.
        const QString free = in_.kontaktok.value_or(QString()).trimmed();
        if (counting.isEmpty() && free.isEmpty()) return std::nullopt;

        CellOptions headingOptions;
        headingOptions.bold = headingOptions.center = true;
        headingOptions.color = accent_;
        headingOptions.padV = c_.contactsPadV;
        // The gap, the heading and the list form one block, so the heading is not left behind when
        // the list moves to the next page.
        QList<pdf::NodePtr> pieces{
            pdf::gap(10),
            pdf::table({{0, 1}}, {{{cell(QStringLiteral("CONTACTS:"), headingOptions), headerFill_}}},
                       headerLines_)};
        if (!counting.isEmpty()) {
            // Fixed for one line of text, which is why the three cells below are held to a single
            // line.
            const double h = 2 * c_.contactsPadV + c_.bodySize + 4;
            QList<QList<pdf::Cell>> rows;
            for (const RecceContact &k : counting) {
                CellOptions role, name, tel;
                role.bold = true;
                role.height = name.height = tel.height = h;
                role.maxLines = name.maxLines = tel.maxLines = 1;
                tel.right = true;
                rows << QList<pdf::Cell>{{cell(k.role, role)}, {cell(k.name, name)}, {cell(k.tel, tel)}};
            }
            // One piece per row: a list longer than a page breaks between its rows.
            pieces << pdf::tableRows({{0, 1}, {0, 1}, {0, 1}}, rows, bodyLines_);
        } else {
            CellOptions o;
            o.padV = c_.contactsPadV;
            pieces << pdf::table({{0, 1}}, {{{cell(free, o)}}}, bodyLines_);
        }
        return KeepTogether(pieces);
    }

    // Adds the pick-up and the arrival as rows around the day's stops, so that both run through
    // the same layout and route as real stops.
    pdf::Section section(int day, const QList<RecceStop> &dayStops) const {
        // A day without an entry gives an empty DayPoint, and everything below then falls back to
        // the recce's general values.
        const DayPoint dp = in_.dayPoints.value(day);
        auto trimmed = [](const std::optional<QString> &s) { return s.value_or(QString()).trimmed(); };
        const QString pickup = !trimmed(dp.pickup).isEmpty() ? trimmed(dp.pickup) : trimmed(in_.pickup);
        // Falls back separately from the place: a day with its own pick-up address but no time
        // prints the general time beside it.
        const std::optional<QString> pickupIdo =
            !trimmed(dp.pickupIdo).isEmpty() ? std::optional(trimmed(dp.pickupIdo)) : in_.pickupIdo;
        const QString dropoff = !trimmed(dp.dropoff).isEmpty() ? trimmed(dp.dropoff) : trimmed(in_.dropoff);

        QList<RecceStop> rows;
        if (!pickup.isEmpty()) {
            // Negative ids, different for each day and kind: day 2 has -100002 here and -200002
            // for the arrival. As long as real stops have positive ids, the lookup of pictures by
            // id cannot mix them up.
            RecceStop p(-(100000 + day), 0, QStringLiteral("Pick up"));
            p.ido = pickupIdo;
            p.cim = pickup;
            p.nap = day;
            // "none" leaves the row without a fill, "darker" goes on to rowFill as a shade, and
            // any other value means the header's fill.
            p.szines = in_.pickupSzin != QStringLiteral("none");
            if (in_.pickupSzin == QStringLiteral("darker")) p.szinHex = QStringLiteral("darker");
            rows << p;
        }
        rows << dayStops;
        if (!dropoff.isEmpty()) {
            RecceStop a(-(200000 + day), 0, QStringLiteral("Arrive"));
            // A leg worked out for the day gives the arrival time and, where above 0, the travel
            // line. Without one the recce's general drop-off time is used, but only on the last
            // day; earlier days get no time here.
            if (in_.dayDropLegs.contains(day)) {
                const StopTimes::DropoffArrive leg = in_.dayDropLegs.value(day);
                a.ido = leg.arrive;
                if (leg.min > 0) a.travelPerc = leg.min;
                if (leg.km > 0) a.travelKm = leg.km;
            } else if (day == dayCount_) {
                a.ido = in_.dropoffIdo;
            }
            a.cim = dropoff;
            a.nap = day;
            a.szines = in_.dropoffSzin != QStringLiteral("none");
            if (in_.dropoffSzin == QStringLiteral("darker")) a.szinHex = QStringLiteral("darker");
            rows << a;
        }
        // Taken from the printed rows, so the route runs from the pick-up through the stops to the
        // arrival. A row without an address adds an empty entry.
        QStringList addresses;
        for (const RecceStop &r : rows) addresses << r.cim.value_or(QString());

        pdf::Section s;
        s.blocks << headerBlock(day) << scheduleBlocks(rows);
        if (auto route = routeBlock(day, GMaps::dirUrl(addresses))) s.blocks << *route;
        if (auto contacts = contactsBlock()) s.blocks << *contacts;
        return s;
    }

    // These references point at the parameters in buildReccePdf's frame. They stay valid because
    // the Plan is built and rendered there without a wait in between.
    const RecceePdfConfig &c_;
    const QList<RecceContact> &contacts_;
    std::optional<QDate> date_;
    QString weather_;
    const QList<RecceStop> &stops_;
    std::optional<SunTimes> sun_;
    bool hu_;
    QString localeName_;
    const ReccePdfInputs &in_;
    recce_pdf::Fonts fonts_;
    // Holds only the pictures that could be loaded, by the id of their stop.
    QHash<qint64, QImage> pictures_;

    QColor accent_, headerFill_;
    pdf::Lines bodyLines_, headerLines_;
    int dayCount_ = 1;
    QString titleLine_, projectLine_;
    QImage logo_;
};

}  // namespace

// Everything but l10n comes by value and so lasts across the downloads. Language and locale name
// are read from l10n before the first co_await, and it must not be used after that.
QCoro::Task<QByteArray> buildReccePdf(RecceePdfConfig settings, QList<RecceContact> contacts,
                                      std::optional<QDate> date, QString weather, QString name,
                                      QList<RecceStop> stops, std::optional<SunTimes> sunTimes,
                                      const AppLocalizations &l10n, ReccePdfInputs inputs) {
    // The language is told by the class of the localizations, not by the locale name, which serves
    // only for the dates.
    const bool hu = dynamic_cast<const AppLocalizationsHu *>(&l10n) != nullptr;
    const QString localeName = l10n.localeName;
    recce_pdf::Fonts fonts = co_await recce_pdf::loadFont(settings.fontFamily);

    // Every listed picture is fetched, one after another, before any layout.
    QHash<qint64, QImage> pictures;
    if (settings.includeImages) {
        for (const RecceStop &s : stops) {
            // A stop without an address for its picture is skipped, and a failed download only
            // leaves that stop without one; neither stops the PDF.
            const QString url = inputs.stopImageUrls.value(s.id);
            if (url.isEmpty()) continue;
            if (std::optional<QImage> img = co_await recce_pdf::download(url)) pictures.insert(s.id, *img);
        }
    }
    const Plan plan(settings, contacts, date, weather, stops, sunTimes, hu, localeName, inputs,
                    std::move(fonts), std::move(pictures), name);
    co_return plan.render();
}
