/*
 * Builds workbook sheets from a list of pool locations and writes them, with their pictures, to an
 * .xlsx file. previewBasis scans the locations for what the sheets share, previewPlan chooses the
 * sheets from that and the template, and sheetOf builds a planned one; the preview and the export
 * both go through these, so they show the same content. A basis holds indexes into the list it was
 * made from, so the two must be passed on together. Cells carry pictures as addresses until
 * exportContent downloads them, and the file is then written on a worker thread.
 */
#include "services/pool/pool_export_service.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDate>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/config.h"
#include "models/project.h"
#include "platform/files/whole_file.h"
#include "platform/office/xlsx_writer.h"
#include "services/session/project_context.h"

namespace {

const QString kWhite = QStringLiteral("FFFFFFFF");
const QString kGrey = QStringLiteral("FFD9D9D9");

XlsxCell text(const QString &value) {
    return XlsxCell{.value = value};
}

XlsxCell number(qint64 value) {
    return XlsxCell{.value = value};
}

XlsxCell header(const QString &label, const QString &fill, const QString &fontColor = {}) {
    return XlsxCell{.value = label, .bold = true, .fill = fill, .fontColor = fontColor};
}

// The row has one cell that holds nothing, so code walking the cells must test the optional before
// reading it, as the picture loop in exportContent does.
XlsxRow emptyRow() {
    return XlsxRow{std::nullopt};
}

QString orEmpty(const std::optional<QString> &v) {
    return v.value_or(QString());
}

// The text form of an availability value; empty for a missing or null one.
QString entryText(const QJsonObject &entry, const char *key) {
    const QJsonValue v = entry.value(QLatin1String(key));
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double: {
            const double d = v.toDouble();
            // Whole numbers go through qint64 because QString::number on a double keeps six
            // significant digits: 1234567 would come out as 1.23457e+06.
            return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
        }
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            return {};
    }
}

// None when the value is missing or does not read as a date, so callers can skip that end of the
// range.
std::optional<QDate> entryDate(const QJsonObject &entry, const char *key) {
    const auto parsed = parseIsoDateTime(entryText(entry, key));
    if (!parsed || !parsed->date().isValid()) return std::nullopt;
    return parsed->date();
}

// An entry without a status counts as "ok", so both the availability list and the calendar show it
// as available.
QString entryStatus(const QJsonObject &entry) {
    const QString s = entryText(entry, "status");
    return s.isEmpty() ? QStringLiteral("ok") : s;
}

// Month first and without leading zeros: the fifth of March gives "3.5".
QString monthDay(const QDate &d) {
    return QStringLiteral("%1.%2").arg(d.month()).arg(d.day());
}

QString today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// One column as it will be drawn: the key chooses the value in listValue, availValue or
// mapSheetAt, the label goes into the header row and the width into colWidths.
struct Shown {
    QString key;
    QString label;
    double width;
};

// The shown columns of a kind: the order's keys that are selected. Unknown keys are shown on the
// list sheets (the key in capitals, width 14) and skipped elsewhere.
QList<Shown> shownColumns(const PoolExportTemplate &tmpl, const QString &kind, bool keepUnknown) {
    QList<Shown> out;
    // The selection decides whether a column is shown and the order decides where, so a key that
    // is selected but absent from the order does not appear.
    const QStringList &selected = tmpl.oszlopok(kind);
    for (const QString &key : tmpl.sorrend(kind)) {
        if (!selected.contains(key)) continue;
        if (const auto c = PoolExportTemplate::column(kind, key))
            out.append({key, c->label, c->width});
        else if (keepUnknown)
            out.append({key, key.toUpper(), 14});
    }
    return out;
}

XlsxRow headerRow(const QList<Shown> &columns, const QString &fill, bool whiteText) {
    XlsxRow row;
    for (const Shown &c : columns) row.append(header(c.label, fill, whiteText ? kWhite : QString()));
    return row;
}

QList<double> widthsOf(const QList<Shown> &columns) {
    QList<double> widths;
    for (const Shown &c : columns) widths.append(c.width);
    return widths;
}

// The value of one column for one location on the two list sheets. `breakdown` changes two
// columns: the location name turns bold and the contact also carries the owner's name.
XlsxCell listValue(const Location &loc, const QString &key, bool breakdown) {
    if (key == QLatin1String("photo")) {
        XlsxCell c = text(QString());
        // Just the address is stored here, the small picture's if there is one; exportContent
        // downloads it and places the image over this cell.
        c.photoUrl = loc.kep_url_sm ? *loc.kep_url_sm : orEmpty(loc.kep_url);
        return c;
    }
    if (key == QLatin1String("set")) return text(orEmpty(loc.set_nev));
    if (key == QLatin1String("sets"))
        return text(!loc.set_nevek.isEmpty() ? loc.set_nevek.join(QStringLiteral(" / "))
                                             : orEmpty(loc.set_nev));
    if (key == QLatin1String("location")) {
        XlsxCell c = text(loc.displayNev());
        c.bold = breakdown;
        return c;
    }
    if (key == QLatin1String("prep")) return number(loc.prep_days);
    if (key == QLatin1String("shoot")) return number(loc.shoot_days);
    // Hold days are kept as a list, so their number is its length, while prep, shoot and wrap are
    // stored as counts.
    if (key == QLatin1String("hold")) return number(loc.hold_napok.size());
    if (key == QLatin1String("wrap")) return number(loc.wrap_days);
    if (key == QLatin1String("dates")) return text(PoolExportService::datumSor(loc));
    if (key == QLatin1String("address"))
        return text(loc.pontos_cim ? *loc.pontos_cim : orEmpty(loc.hely));
    if (key == QLatin1String("contact")) {
        if (!breakdown) return text(orEmpty(loc.tulajdonos_kontakt));
        QStringList parts;
        // Blank parts are left out before joining, so a location with just a name or just a
        // contact gets no stray separator.
        for (const auto &p : {loc.tulajdonos_nev, loc.tulajdonos_kontakt})
            if (p && !p->isEmpty()) parts.append(*p);
        return text(parts.join(QStringLiteral(" · ")));
    }
    if (key == QLatin1String("owner")) return text(orEmpty(loc.tulajdonos_nev));
    if (key == QLatin1String("avail")) {
        QStringList parts;
        // The two ends are shown as stored, without being parsed; an entry with no end reads as
        // its start followed by the arrow.
        for (const QJsonObject &e : loc.availability)
            parts.append(entryText(e, "from") + QStringLiteral("→") + entryText(e, "to"));
        return text(parts.join(QStringLiteral(", ")));
    }
    if (key == QLatin1String("status"))
        return text(loc.custom_label ? *loc.custom_label : orEmpty(loc.status));
    return text(QString());  // "scenes" and keys outside the catalogue
}

XlsxCell availValue(const Location &loc, const QJsonObject &entry, const QString &key) {
    if (key == QLatin1String("location")) return text(loc.displayNev());
    if (key == QLatin1String("set")) return text(orEmpty(loc.set_nev));
    if (key == QLatin1String("from")) return text(entryText(entry, "from"));
    if (key == QLatin1String("to")) return text(entryText(entry, "to"));
    if (key == QLatin1String("status")) {
        // Statuses other than "no" and "maybe" read as AVAILABLE, including the "ok" that
        // entryStatus puts in for a missing one.
        const QString s = entryStatus(entry);
        if (s == QLatin1String("no")) return text(QStringLiteral("NOT AVAILABLE"));
        if (s == QLatin1String("maybe")) return text(QStringLiteral("TENTATIVE"));
        return text(QStringLiteral("AVAILABLE"));
    }
    if (key == QLatin1String("note")) return text(entryText(entry, "note"));
    return text(QString());
}

XlsxCell makeMark(const char *v, const char *fill, const char *font) {
    // The mark is decoded as UTF-8 because the tick and the cross lie outside Latin-1; the colours
    // are plain ASCII hex.
    return XlsxCell{.value = QString::fromUtf8(v),
                    .fill = QString::fromLatin1(fill),
                    .fontColor = QString::fromLatin1(font),
                    .center = true};
}

// The returned reference is to a cell that lives until the program ends. An empty status, which
// the calendar passes for a day outside every range, gives the blank cell.
const XlsxCell &dayMark(const QString &status) {
    // Built once: the calendar repeats these cells many thousand times, and copies share them.
    static const XlsxCell ok = makeMark("✓", "FFC6EFCE", "FF1F7A44");
    static const XlsxCell no = makeMark("✕", "FFFFC7CE", "FF9C0006");
    static const XlsxCell maybe = makeMark("?", "FFE7E6E6", "FF7F7F7F");
    static const XlsxCell none = text(QString());
    if (status == QLatin1String("ok")) return ok;
    if (status == QLatin1String("no")) return no;
    if (status == QLatin1String("maybe")) return maybe;
    return none;
}

// Both coordinates are needed: a location with one of them is left out of the map frame, the map
// table and the located count alike.
bool located(const Location &loc) {
    return loc.lat.has_value() && loc.lng.has_value();
}

// The shortest decimal text that reads back as the same number; whole numbers keep ".0".
QString decimal(double v) {
    char buf[64];
    // to_chars ignores the locale, so the separator is a point wherever the program runs, as the
    // map address needs. 47.5 gives "47.5" and 19 gives "19" here, then "19.0" below.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    QString out = QString::fromLatin1(buf, int(res.ptr - buf));
    if (!out.contains(QLatin1Char('.'))) out += QStringLiteral(".0");
    return out;
}

// One GET of a picture: the whole body on status 200, none on anything else (another status, a
// network error, the time-out, a body over the cap, an address that is not http or https).
QCoro::Task<std::optional<QByteArray>> fetchBytes(QNetworkAccessManager *network, QString address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(PoolExportService::kPictureTimeoutMs);
    QNetworkReply *reply = network->get(request);
    // The reply is released on every way out of the coroutine. deleteLater is used because the
    // coroutine may be resumed from inside one of the reply's own signals, where deleting it at
    // once would pull it from under its caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    QPointer<QNetworkReply> guard(reply);
    bool refused = false;
    // A declared total over the cap ends the download before the body has come in; the received
    // count covers servers that declare no length, for which total is -1. `refused` may be
    // captured by reference because it lives in the coroutine's frame, which outlasts the reply's
    // use here.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &refused](qint64 received, qint64 total) {
                         if (received > PoolExportService::kMaxPictureBytes ||
                             total > PoolExportService::kMaxPictureBytes) {
                             refused = true;
                             reply->abort();
                         }
                     });
    // The transfer time-out above starts anew whenever bytes arrive, so a slow trickle could go on
    // for long. This timer bounds the download as a whole.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [guard] {
        if (guard) guard->abort();
    });
    deadline.start(PoolExportService::kPictureTimeoutMs);
    // A reply that has already finished will not signal again, so it is not waited for. The wait
    // is one second longer than the deadline, which gives the timer the chance to abort the reply
    // first.
    if (!reply->isFinished()) co_await qCoro(reply).waitForFinished(
        std::chrono::milliseconds(PoolExportService::kPictureTimeoutMs + 1000));
    deadline.stop();
    if (refused || !reply->isFinished() || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    // Other success codes, such as 204 with no content, also pass the error test above, so the
    // status is compared as well. A missing status converts to 0 and is turned down.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    QByteArray body = reply->readAll();
    // The cap is tested again on the bytes really read, so it holds even if no progress report
    // went past it. A body of exactly the cap is accepted.
    if (body.size() > PoolExportService::kMaxPictureBytes) co_return std::nullopt;
    // The reply's buffer is read in chunks of its own size, often several times the picture's:
    // thousands of pictures are kept until the workbook is written, so each keeps only its bytes.
    body.squeeze();
    co_return body;
}

// What writing the workbook into its file came to: nothing on success.
struct Built {
    // The worker hands its failure back as text, and exportContent throws it again in its own
    // thread.
    QString error;
    bool fileError = false;  // the file could not be written (else the workbook could not be made)
};

}  // namespace

// --- sheets ----------------------------------------------------------------------------------

bool PoolExportService::sotetFejlec(const QString &hex) {
    // The colour is eight hex digits with alpha first, so red, green and blue start at 2, 4 and 6.
    // Malformed text counts as not dark, and the header then keeps the default font colour.
    if (hex.size() != 8) return false;
    bool okR = false, okG = false, okB = false;
    const int r = hex.mid(2, 2).toInt(&okR, 16);
    const int g = hex.mid(4, 2).toInt(&okG, 16);
    const int b = hex.mid(6, 2).toInt(&okB, 16);
    if (!okR || !okG || !okB) return false;
    // Weighted brightness from 0 to 255, with green counting most. D9D9D9 gives 217 and keeps dark
    // text; 1F7A44 gives about 89 and gets white text.
    return 0.299 * r + 0.587 * g + 0.114 * b < 140;
}

QString PoolExportService::datumSor(const Location &loc) {
    // Without a shoot start there is nothing to count from, so the text is empty even if prep or
    // wrap days are set.
    if (!loc.shoot_start) return {};
    const QDate start = *loc.shoot_start;
    // With no shoot and no hold days the span is the start day itself, never a day before it.
    const int span = std::max(0, loc.shoot_days + int(loc.hold_napok.size()) - 1);
    // The start day is itself one of the days, hence the one taken off: 3 shoot days and 2 hold
    // days from 10 May give a span of 4 and the text "5.10.–5.14.". Prep and wrap days do not move
    // either end; they are added as notes.
    const QDate end = start.addDays(span);
    QString line = monthDay(start) + QStringLiteral(".–") + monthDay(end) + QStringLiteral(".");
    if (loc.prep_days >= 1) line += QStringLiteral(" (+%1 prep)").arg(loc.prep_days);
    if (loc.wrap_days >= 1) line += QStringLiteral(" (+%1 wrap)").arg(loc.wrap_days);
    return line;
}

XlsxSheet PoolExportService::listSheet(const QList<Location> &locations, bool breakdown,
                                       const PoolExportTemplate &tmpl,
                                       const QString &projectTitle, int maxRows) {
    const QString kind = breakdown ? QStringLiteral("breakdown") : QStringLiteral("lista");
    // With unknown keys kept, a template key outside the catalogue still gets its column here,
    // with blank cells under it.
    const QList<Shown> columns = shownColumns(tmpl, kind, true);
    XlsxSheet sheet;
    sheet.name = breakdown ? QStringLiteral("BREAKDOWN") : QStringLiteral("LOCATION LIST");
    if (tmpl.cimSor) {
        XlsxCell title = text(projectTitle.toUpper() + QStringLiteral(" — ") +
                              (breakdown ? QStringLiteral("LOCATION BREAKDOWN")
                                         : QStringLiteral("LOCATION LIST")) +
                              QStringLiteral(" — ") + today());
        title.bold = true;
        title.size = 13;
        sheet.rows.append(XlsxRow{title});
        sheet.rows.append(emptyRow());
        // Row heights are keyed by row number counted from 1, so this is the title row.
        sheet.rowHeights.insert(1, 30);
    }
    sheet.rows.append(headerRow(columns, tmpl.fejlecHex, sotetFejlec(tmpl.fejlecHex)));
    bool hasPhoto = false;
    for (const Shown &c : columns) hasPhoto = hasPhoto || c.key == QLatin1String("photo");
    for (const Location &loc : locations) {
        // The limit counts the title, blank and header rows too: with a title, a limit of 10
        // leaves room for 7 locations. A negative limit means no limit.
        if (maxRows >= 0 && sheet.rows.size() >= maxRows) break;
        XlsxRow row;
        row.reserve(columns.size());
        for (const Shown &c : columns) row.append(listValue(loc, c.key, breakdown));
        sheet.rows.append(row);
        // After the append the row count equals the new row's number counted from 1, which is the
        // key rowHeights expects. The extra height makes room for the picture.
        if (hasPhoto) sheet.rowHeights.insert(int(sheet.rows.size()), 44);
    }
    // The cell named is the first one that scrolls: row 4 when the title and blank rows stand
    // above the header, otherwise row 2. It must move with the rows added above.
    sheet.freeze = tmpl.cimSor ? QStringLiteral("A4") : QStringLiteral("A2");
    sheet.colWidths = widthsOf(columns);
    return sheet;
}

// Filters the whole plan instead of testing the template itself, so the rules for when the list
// and the calendar appear stay in previewPlan. The result is empty when neither is planned.
QList<XlsxSheet> PoolExportService::availSheets(const QList<Location> &locations,
                                                const PoolExportTemplate &tmpl) {
    const PoolPreviewBasis basis = previewBasis(locations);
    QList<XlsxSheet> out;
    for (const PoolPreviewRef &ref : previewPlan(basis, tmpl))
        if (ref.kind == QLatin1String("avail"))
            out.append(previewSheet(locations, basis, tmpl, ref, -1));
    return out;
}

// One row for each availability entry, grouped by location in list order. `basis` must come from
// the same list, because its `taking` holds positions in it.
XlsxSheet PoolExportService::availList(const QList<Location> &locations,
                                       const PoolPreviewBasis &basis,
                                       const PoolExportTemplate &tmpl, int maxRows) {
    const QList<Shown> columns = shownColumns(tmpl, QStringLiteral("avail"), false);
    XlsxSheet avail;
    avail.name = QStringLiteral("AVAILABILITY");
    avail.rows.append(headerRow(columns, kGrey, false));
    avail.colWidths = widthsOf(columns);
    for (const qsizetype i : basis.taking) {
        const Location &loc = locations.at(i);
        for (const QJsonObject &entry : loc.availability) {
            // The limit is tested for each entry, since a single location can have many; returning
            // here leaves both loops at once.
            if (maxRows >= 0 && avail.rows.size() >= maxRows) return avail;
            XlsxRow row;
            for (const Shown &c : columns) row.append(availValue(loc, entry, c.key));
            avail.rows.append(row);
        }
    }
    return avail;
}

XlsxSheet PoolExportService::calendar(const QList<Location> &locations,
                                      const PoolPreviewBasis &basis, int maxRows) {
    XlsxSheet cal;
    cal.name = QStringLiteral("CALENDAR");
    // With no readable start or no readable end there are no days to draw, and the sheet comes
    // back with its name alone. previewPlan does not plan a calendar in that case.
    if (!basis.first || !basis.last) return cal;
    const QDate first = *basis.first;
    // Both end days count, hence the added one. The result is held to 1..120 columns: a span of
    // 200 days shows its first 120, and a last day before the first still gives one column.
    const int days = int(std::clamp<qint64>(first.daysTo(*basis.last) + 1, 1, 120));
    cal.freeze = QStringLiteral("B2");
    XlsxRow head{header(QStringLiteral("LOCATION"), kGrey)};
    // Widths go in column by column, the names first and then one for each day, so they must be
    // added in step with the header cells.
    cal.colWidths.append(32);
    QList<QDate> dates;
    for (int i = 0; i < days; ++i) {
        const QDate d = first.addDays(i);
        dates.append(d);
        XlsxCell c = header(monthDay(d), kGrey);
        c.center = true;
        head.append(c);
        cal.colWidths.append(6.5);
    }
    cal.rows.append(head);
    for (const qsizetype i : basis.taking) {
        if (maxRows >= 0 && cal.rows.size() >= maxRows) break;
        const Location &loc = locations.at(i);
        // The readable ranges of the location, in stored order.
        struct Range {
            QDate lo, hi;
            QString status;
        };
        QList<Range> ranges;
        for (const QJsonObject &entry : loc.availability) {
            const auto from = entryDate(entry, "from");
            const auto to = entryDate(entry, "to");
            // An entry lacking a readable date at either end cannot be drawn as a range, though
            // the AVAILABILITY sheet still lists it.
            if (!from || !to) continue;
            // Ends stored the wrong way round are swapped, so the test below can rely on lo being
            // no later than hi.
            ranges.append({std::min(*from, *to), std::max(*from, *to), entryStatus(entry)});
        }
        XlsxRow row{text(loc.displayNev())};
        row.reserve(days + 1);
        for (const QDate &d : dates) {
            QString status;
            // Both ends belong to the range, and where ranges overlap the one stored later wins:
            // "ok" for days 1 to 10 followed by "no" for days 5 and 6 shows crosses on 5 and 6 and
            // ticks around them.
            for (const Range &r : ranges)
                if (r.lo <= d && d <= r.hi) status = r.status;
            row.append(dayMark(status));
        }
        cal.rows.append(row);
    }
    return cal;
}

PoolPreviewBasis PoolExportService::previewBasis(const QList<Location> &locations) {
    PoolPreviewBasis basis;
    for (qsizetype i = 0; i < locations.size(); ++i) {
        const Location &loc = locations.at(i);
        // Counted before locations without availability are skipped, because the map does not
        // depend on availability.
        if (located(loc)) ++basis.located;
        if (loc.availability.isEmpty()) continue;
        // Positions are kept instead of copies, so the list must keep its order for as long as the
        // basis is used.
        basis.taking.append(i);
        basis.availEntries += loc.availability.size();
        // The earliest start and the latest end are sought separately and may come from different
        // locations. An entry with one readable date still counts for that side.
        for (const QJsonObject &entry : loc.availability) {
            if (const auto from = entryDate(entry, "from");
                from && (!basis.first || *from < *basis.first))
                basis.first = from;
            if (const auto to = entryDate(entry, "to"); to && (!basis.last || *to > *basis.last))
                basis.last = to;
        }
    }
    // Each size is framed on its own, so the smaller picture may get a lower zoom to hold the same
    // locations. Both stay empty when no location has coordinates, and previewPlan then leaves out
    // the map.
    basis.mapUrl = previewUrl(locations, 1280, 800);
    basis.mapPreviewUrl = previewUrl(locations, 640, 400);
    return basis;
}

// Sheets follow the order in lapSorrend, and a kind must be both listed there and switched on. The
// names given here are what sheetOf and the logo test in exportContent compare against, so a name
// has to be changed in all of them together.
QList<PoolPreviewRef> PoolExportService::previewPlan(const PoolPreviewBasis &basis,
                                                     const PoolExportTemplate &tmpl) {
    QList<PoolPreviewRef> plan;
    for (const QString &kind : tmpl.lapSorrend) {
        if (kind == QLatin1String("lista") && tmpl.lista) {
            plan.append({kind, QStringLiteral("LOCATION LIST")});
        } else if (kind == QLatin1String("breakdown") && tmpl.breakdown) {
            plan.append({kind, QStringLiteral("BREAKDOWN")});
        } else if (kind == QLatin1String("avail") && tmpl.avail && !basis.taking.isEmpty()) {
            // This kind can give two sheets, decided independently: the list needs at least one
            // known column, the calendar needs its own switch and a readable first and last day.
            if (!shownColumns(tmpl, kind, false).isEmpty())
                plan.append({kind, QStringLiteral("AVAILABILITY")});
            if (tmpl.availNaptar && basis.first && basis.last)
                plan.append({kind, QStringLiteral("CALENDAR")});
        } else if (kind == QLatin1String("terkep") && tmpl.terkep && basis.mapUrl) {
            plan.append({kind, QStringLiteral("MAP")});
        }
    }
    return plan;
}

XlsxSheet PoolExportService::previewSheet(const QList<Location> &locations,
                                          const PoolPreviewBasis &basis,
                                          const PoolExportTemplate &tmpl,
                                          const PoolPreviewRef &ref, int maxRows,
                                          qsizetype *totalRows) {
    return sheetOf(locations, basis, tmpl, ref, projektCim(), maxRows, totalRows);
}

// Builds one planned sheet by its name. The total comes from the basis and the list size and not
// from the built rows, so a preview cut off at maxRows can still tell how long the full sheet is.
// An unknown name gives an empty sheet and a total of 0.
XlsxSheet PoolExportService::sheetOf(const QList<Location> &locations,
                                     const PoolPreviewBasis &basis, const PoolExportTemplate &tmpl,
                                     const PoolPreviewRef &ref, const QString &projectTitle,
                                     int maxRows, qsizetype *totalRows) {
    // Title, blank row and header, or the header alone; this must match what listSheet puts above
    // the locations.
    const qsizetype titleRows = tmpl.cimSor ? 3 : 1;
    qsizetype total = 0;
    XlsxSheet sheet;
    if (ref.name == QLatin1String("LOCATION LIST") || ref.name == QLatin1String("BREAKDOWN")) {
        sheet = listSheet(locations, ref.name == QLatin1String("BREAKDOWN"), tmpl, projectTitle,
                          maxRows);
        total = titleRows + locations.size();
    } else if (ref.name == QLatin1String("AVAILABILITY")) {
        sheet = availList(locations, basis, tmpl, maxRows);
        total = 1 + basis.availEntries;
    } else if (ref.name == QLatin1String("CALENDAR")) {
        sheet = calendar(locations, basis, maxRows);
        total = 1 + basis.taking.size();
    } else if (ref.name == QLatin1String("MAP") && basis.mapUrl) {
        sheet = mapSheetAt(locations, tmpl, projectTitle, *basis.mapUrl, maxRows);
        // The 30 rows above the locations are the title, a blank, the picture row, 26 blanks and
        // the header, as mapSheetAt lays them out.
        total = 30 + basis.located;
    }
    if (totalRows) *totalRows = total;
    return sheet;
}

QStringList PoolExportService::terkepKulcsok(const PoolExportTemplate &tmpl) {
    QStringList keys;
    for (const Shown &c : shownColumns(tmpl, QStringLiteral("terkep"), false)) keys.append(c.key);
    return keys;
}

// Works without a basis by making the map address itself; none when no location has coordinates.
std::optional<XlsxSheet> PoolExportService::mapSheet(const QList<Location> &locations,
                                                     const PoolExportTemplate &tmpl,
                                                     const QString &projectTitle) {
    const auto url = previewUrl(locations, 1280, 800);
    if (!url) return std::nullopt;
    return mapSheetAt(locations, tmpl, projectTitle, *url, -1);
}

XlsxSheet PoolExportService::mapSheetAt(const QList<Location> &locations,
                                        const PoolExportTemplate &tmpl,
                                        const QString &projectTitle, const QString &url,
                                        int maxRows) {
    XlsxSheet sheet;
    sheet.name = QStringLiteral("MAP");
    XlsxCell title = text(projectTitle.toUpper() + QStringLiteral(" — OVERVIEW MAP"));
    title.bold = true;
    title.size = 13;
    sheet.rows.append(XlsxRow{title});
    sheet.rows.append(emptyRow());
    XlsxCell picture = text(QString());
    picture.photoUrl = url;
    picture.photoW = 860;
    picture.photoH = 540;
    sheet.rows.append(XlsxRow{picture});
    // The picture spreads over the rows below its cell, so these blanks keep the table clear of
    // it. They put the header on row 30, which the total in sheetOf counts on.
    for (int i = 0; i < 26; ++i) sheet.rows.append(emptyRow());
    sheet.rowHeights.insert(1, 24);

    const QList<Shown> columns = shownColumns(tmpl, QStringLiteral("terkep"), false);
    sheet.rows.append(headerRow(columns, tmpl.fejlecHex, sotetFejlec(tmpl.fejlecHex)));
    qint64 no = 0;
    for (const Location &loc : locations) {
        // The rows above the table count towards the limit, so a limit of 30 or less lists no
        // locations.
        if (maxRows >= 0 && sheet.rows.size() >= maxRows) break;
        // Skipped before the number goes up, so the numbering has no gaps.
        if (!located(loc)) continue;
        ++no;
        XlsxRow row;
        for (const Shown &c : columns) {
            if (c.key == QLatin1String("no")) {
                XlsxCell n = number(no);
                n.center = true;
                row.append(n);
            } else if (c.key == QLatin1String("location")) {
                XlsxCell n = text(loc.displayNev());
                n.bold = true;
                row.append(n);
            } else if (c.key == QLatin1String("address")) {
                row.append(text(loc.cimKijelzo()));
            } else if (c.key == QLatin1String("contact")) {
                row.append(text(orEmpty(loc.tulajdonos_kontakt)));
            } else {
                // Every remaining known key ends up here, so a column added to the map's catalogue
                // needs a branch of its own or it will show the status.
                row.append(text(orEmpty(loc.status)));
            }
        }
        sheet.rows.append(row);
    }
    sheet.colWidths = widthsOf(columns);
    return sheet;
}

QList<XlsxSheet> PoolExportService::previewSheets(const QList<Location> &locations,
                                                  const PoolExportTemplate &tmpl) {
    return previewSheets(locations, tmpl, projektCim());
}

QList<XlsxSheet> PoolExportService::previewSheets(const QList<Location> &locations,
                                                  const PoolExportTemplate &tmpl,
                                                  const QString &projectTitle) {
    const PoolPreviewBasis basis = previewBasis(locations);
    QList<XlsxSheet> sheets;
    for (const PoolPreviewRef &ref : previewPlan(basis, tmpl))
        sheets.append(sheetOf(locations, basis, tmpl, ref, projectTitle, -1, nullptr));
    return sheets;
}

// --- the map ---------------------------------------------------------------------------------

std::optional<PoolMapFrame> PoolExportService::frameOf(const QList<Location> &locations,
                                                       int width, int height) {
    bool any = false;
    double minLat = 0, maxLat = 0, minLng = 0, maxLng = 0;
    for (const Location &loc : locations) {
        if (!located(loc)) continue;
        // The first located location sets all four bounds. Starting from the zeros above would
        // stretch the box to latitude and longitude 0.
        if (!any) {
            minLat = maxLat = *loc.lat;
            minLng = maxLng = *loc.lng;
            any = true;
        }
        minLat = std::min(minLat, *loc.lat);
        maxLat = std::max(maxLat, *loc.lat);
        minLng = std::min(minLng, *loc.lng);
        maxLng = std::max(maxLng, *loc.lng);
    }
    if (!any) return std::nullopt;
    // Web Mercator height of a latitude: 0 at the equator and about π at 85.05°, the edge of the
    // square world map. That is why the heights below are divided by π.
    const auto mercator = [](double latDeg) {
        const double phi = latDeg * M_PI / 180.0;
        return std::log(std::tan(phi) + 1.0 / std::cos(phi));
    };
    const double yMin = mercator(minLat), yMax = mercator(maxLat);
    // Kept when no zoom tried in the loop fits, as with locations spread across the world.
    double zoom = 3;
    for (double z = 16; z > 3; z -= 0.25) {
        // The static image service counts zoom in 512-pixel tiles: its picture at zoom z shows
        // a world 512 × 2^z pixels wide.
        const double world = 512.0 * std::pow(2.0, z);
        // Two places on one latitude, 1° apart, lie about 1225 pixels apart at zoom 9.75 and about
        // 1030 at 9.5. For a width of 1280 the limit is 1100.8, so 9.5 is taken.
        const double w = std::abs((maxLng + 180) / 360 * world - (minLng + 180) / 360 * world);
        const double h = std::abs((1 - yMin / M_PI) / 2 * world - (1 - yMax / M_PI) / 2 * world);
        // The box may fill at most 86 percent of each side, which leaves a margin round the outer
        // locations. Zoom falls from 16, so the first fit is the closest view; a single location
        // has a box of no size and gets 16.
        if (w < 0.86 * width && h < 0.86 * height) {
            zoom = z;
            break;
        }
    }
    return PoolMapFrame{(minLat + maxLat) / 2, (minLng + maxLng) / 2, zoom};
}

std::optional<QString> PoolExportService::previewUrl(const QList<Location> &locations, int width,
                                                     int height) {
    const auto frame = frameOf(locations, width, height);
    if (!frame) return std::nullopt;
    // The service takes longitude before latitude. The token is added after the arg calls have
    // run, because percent-encoding can put sequences such as %2 into it that arg would take for
    // place markers.
    return MapboxConfig::apiBase() +
           QStringLiteral("/styles/v1/mapbox/satellite-streets-v12/static/%1,%2,%3,0/%4x%5@2x")
               .arg(decimal(frame->lng), decimal(frame->lat), QString::number(frame->zoom, 'f', 2))
               .arg(width)
               .arg(height) +
           QStringLiteral("?access_token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(MapboxConfig::accessToken())) +
           QStringLiteral("&attribution=false&logo=false");
}

// --- export ----------------------------------------------------------------------------------

std::optional<PoolExportPicture> PoolExportService::asPicture(const QByteArray &bytes) {
    // The type is told from the leading bytes, not from an address or a name. PNG and JPEG data
    // pass through unchanged, without being decoded.
    if (bytes.size() > 4 && bytes.startsWith("\x89PNG")) return PoolExportPicture{bytes, "png"};
    if (bytes.size() > 3 && bytes.startsWith("\xFF\xD8\xFF")) return PoolExportPicture{bytes, "jpeg"};
    // Other formats that Qt can read are converted to PNG, so callers get just "png" or "jpeg";
    // data it cannot read gives none.
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return PoolExportPicture{png, "png"};
}

// Empty when no project is open; fajlnev then uses "projekt" for the file name.
QString PoolExportService::projektCim() {
    const auto &project = currentProject().value();
    return project ? project->nev : QString();
}

QString PoolExportService::fajlnev(const QString &projectTitle) {
    static const QRegularExpression others(QStringLiteral("[^A-Z0-9]+"));
    QString stem = (projectTitle.isEmpty() ? QStringLiteral("projekt") : projectTitle).toUpper();
    // Each run of characters outside A-Z and 0-9 becomes one underscore, accented letters
    // included: "Kék Ház 2" gives "K_K_H_Z_2". The same project on the same day gives the same
    // name.
    stem.replace(others, QStringLiteral("_"));
    return stem + QStringLiteral("_LOCATIONS_") + today() + QStringLiteral(".xlsx");
}

// The parameters are taken by value because the coroutine is suspended during the write, when the
// caller's own objects may already be gone.
QCoro::Task<QString> PoolExportService::save(QByteArray bytes, QString projectTitle) {
    const QString path = QDir(AppPaths::exportsDir()).filePath(fajlnev(projectTitle));
    QCoro::Task<> writing = whole_file::saveInBackground(path, bytes);
    co_await std::move(writing);
    co_return path;
}

QCoro::Task<std::optional<QString>> PoolExportService::exportContent(QList<Location> locations,
                                                                     PoolExportTemplate tmpl) {
    // Read once, before the first wait, so the sheet titles and the file name agree even if
    // another project is opened during the downloads.
    const QString projectTitle = projektCim();
    QList<XlsxSheet> sheets = previewSheets(locations, tmpl, projectTitle);
    // Nothing planned means nothing to write: the caller gets no path and no file is made.
    if (sheets.isEmpty()) co_return std::nullopt;

    std::optional<PoolExportPicture> logo;
    if (tmpl.logoB64 && !tmpl.logoB64->isEmpty()) {
        // Text that is not valid base64, or that decodes to something other than a picture, leaves
        // the workbook without a logo and does not stop the export.
        const auto decoded = QByteArray::fromBase64Encoding(
            tmpl.logoB64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The logo is placed as its bytes are, whatever type the template names.
        if (decoded) logo = asPicture(decoded.decoded);
    }

    // Used when the service was given no network manager. It has to outlive the last download, so
    // it is dropped after the loop over the sheets.
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager *network = network_;
    if (!network) {
        own = std::make_unique<QNetworkAccessManager>();
        network = own.get();
    }
    // Keyed by address, so a picture shown on both list sheets is downloaded once. Failed
    // downloads are not kept, so such an address is tried again at its next cell.
    QHash<QString, QByteArray> cache;
    for (XlsxSheet &sheet : sheets) {
        QList<XlsxImg> images;
        for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
            for (qsizetype c = 0; c < sheet.rows[r].size(); ++c) {
                const std::optional<XlsxCell> &cell = sheet.rows[r][c];
                if (!cell || cell->photoUrl.isEmpty()) continue;
                const QString url = cell->photoUrl;
                const double w = cell->photoW, h = cell->photoH;
                std::optional<QByteArray> bytes;
                if (auto hit = cache.constFind(url); hit != cache.constEnd()) {
                    bytes = *hit;
                } else {
                    bytes = co_await fetchBytes(network, url);
                    if (bytes) cache.insert(url, *bytes);
                }
                // A picture that cannot be fetched or read leaves its cell without an image; the
                // export goes on.
                if (!bytes) continue;
                const auto picture = asPicture(*bytes);
                if (!picture) continue;
                // Image positions count rows and columns from 0, unlike rowHeights, which counts
                // rows from 1.
                images.append(XlsxImg{int(r), int(c), picture->bytes, picture->ext, w, h});
            }
        }
        // The logo sits in the title row over the last column, so without a title row it is left
        // out. The map has a title of its own but gets no logo.
        if (logo && tmpl.cimSor &&
            (sheet.name == QLatin1String("LOCATION LIST") || sheet.name == QLatin1String("BREAKDOWN"))) {
            const int col = sheet.colWidths.isEmpty() ? 0 : int(sheet.colWidths.size()) - 1;
            images.append(XlsxImg{0, col, logo->bytes, logo->ext, 96, 34});
        }
        if (!images.isEmpty()) sheet.images = images;
    }
    own.reset();
    // Pictures passed through unchanged share their bytes with the images and stay alive there;
    // for converted ones this frees the original download before the workbook is built.
    cache.clear();

    // The sheets move to the worker and are framed there in place, never copied; the archive
    // goes straight into the file as it is made, so it is never held in memory as well.
    const QString path = QDir(AppPaths::exportsDir()).filePath(fajlnev(projectTitle));
    QFuture<Built> building =
        QtConcurrent::run([sheets = std::move(sheets), path]() mutable -> Built {
            // Failures are caught on the worker and returned as a Built. The write error has its
            // handler first so that it keeps its own kind and is not reported as a workbook that
            // could not be made.
            try {
                for (XlsxSheet &s : sheets) XlsxWriter::box(s);
                whole_file::saveWith(path, [&sheets](QIODevice &file) {
                    return XlsxWriter::buildTo(file, sheets);
                });
                return {};
            } catch (const whole_file::WriteError &e) {
                return Built{QString::fromUtf8(e.what()), true};
            } catch (const std::exception &e) {
                return Built{QString::fromUtf8(e.what()), false};
            }
        });
    const Built built = co_await building;
    // Tested before the text, so a failed write is thrown as a WriteError even if its message is
    // empty. Callers can thus tell a file problem from a workbook problem.
    if (built.fileError) throw whole_file::WriteError(built.error.toStdString());
    if (!built.error.isEmpty()) throw std::runtime_error(built.error.toStdString());
    co_return path;
}
