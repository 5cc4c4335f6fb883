/*
 * Keeps the settings of the pool workbook: which sheets it has, their order, each sheet's columns
 * and column order, the header fill and the logo. Stored JSON passes through fromJson, which turns
 * each key into an optional field, and the constructor then fills the gaps with defaults taken
 * from the column catalogue. toJsonBytes writes the same keys back in a fixed order, and save
 * hands those bytes to a writer shared by the whole process. load falls back to the default
 * template both when there is no file and when the file cannot be used, but only the second case
 * is reported.
 */
#include "services/pool/pool_export_template.h"

#include <stdexcept>

#include <QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>
#include <optional>

#include "core/app_paths.h"
#include "platform/files/damaged_file.h"
#include "services/files/background_file_writer.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"

namespace {

// These texts are also stored as the values of "lap_sorrend". If one changed, lapBackfill would
// drop the old text from a saved order as unknown and append the new one after the remaining
// sheets.
const QString kLista = QStringLiteral("lista");
const QString kBreakdown = QStringLiteral("breakdown");
const QString kAvail = QStringLiteral("avail");
const QString kTerkep = QStringLiteral("terkep");

// With onlySelected the keys are a default selection; without it they are the full column order of
// the catalogue.
QStringList keysOf(const QList<PoolExportColumn> &columns, bool onlySelected) {
    QStringList keys;
    for (const PoolExportColumn &c : columns)
        if (!onlySelected || c.selectedByDefault) keys.append(c.key);
    return keys;
}

// Drops repeats and keeps the first place of each key: a, b, a becomes a, b. Unknown keys stay, as
// nothing here looks at the catalogue.
QStringList once(const QStringList &keys) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &k : keys) {
        if (seen.contains(k)) continue;
        seen.insert(k);
        out.append(k);
    }
    return out;
}

// The text form of a JSON value as the file's readers have always taken it.
QString textForm(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            const double d = v.toDouble();
            // A whole number loses its decimals, so 3.0 reads as "3"; other numbers get 17
            // significant digits, enough to give back the same double.
            if (d == double(qint64(d))) return QString::number(qint64(d));
            return QString::number(d, 'g', 17);
        }
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QStringLiteral("null");
        default:
            // A JSON document holds an object or an array at its top, so the value is wrapped in
            // an array and the two brackets are cut off again: [{"a":1}] becomes {"a":1}.
            return QString::fromUtf8(
                QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    }
}

// A missing key and an explicit null count as the same thing, so either one leads to the default.
bool absent(const QJsonObject &json, const QString &key) {
    const QJsonValue v = json.value(key);
    return v.isUndefined() || v.isNull();
}

// Elements of other types are turned into text, so [1, true] gives "1" and "true". A value that is
// not an array throws, which rejects the whole template and not just this key.
QStringList textArray(const QJsonObject &json, const QString &key) {
    const QJsonValue v = json.value(key);
    if (!v.isArray())
        throw PoolExportTemplateFormatError("\"" + key.toStdString() + "\" is not an array");
    QStringList out;
    for (const QJsonValue &e : v.toArray()) out.append(textForm(e));
    return out;
}

QJsonArray arrayOf(const QStringList &keys) {
    QJsonArray a;
    for (const QString &k : keys) a.append(k);
    return a;
}

// One writer for every save of the template file: one write at a time, newest state wins.
BackgroundFileWriter &templateWriter() {
    // Created on first use and not deleted, so no static destructor ends it while the process
    // shuts down.
    static BackgroundFileWriter *writer = new BackgroundFileWriter;
    return *writer;
}

// Eight hex digits in either case: "FF00aa11" passes, while "FF00AA" and "#FF00AA11" do not.
bool isArgbHex(const QString &text) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    return re.match(text).hasMatch();
}

}  // namespace

const QStringList &PoolExportTemplate::sheetKinds() {
    // Serves both as the list of valid kinds and as the default sheet order; lapBackfill relies on
    // it for both.
    static const QStringList kinds{kLista, kBreakdown, kAvail, kTerkep};
    return kinds;
}

const QList<PoolExportColumn> &PoolExportTemplate::catalogue(const QString &kind) {
    // The order of the entries is the default column order. "photo" is the only column here and in
    // breakdown that a new template leaves unselected.
    static const QList<PoolExportColumn> lista{
        {"photo", "PHOTO", 13, false},      {"set", "SET", 22, true},
        {"location", "LOCATION", 32, true}, {"address", "ADDRESS", 40, true},
        {"contact", "CONTACT", 26, true},   {"owner", "OWNER", 22, true},
        {"status", "STATUS", 14, true},     {"dates", "DATES", 26, true},
    };
    static const QList<PoolExportColumn> breakdown{
        {"photo", "PHOTO", 13, false},
        {"sets", "SET(S)", 22, true},
        {"location", "LOCATION", 26, true},
        {"scenes", "SCENES / BREAKDOWN", 36, true},
        {"prep", "PREP", 6, true},
        {"shoot", "SHOOT", 6, true},
        {"hold", "HOLD", 6, true},
        {"wrap", "WRAP", 6, true},
        {"dates", "DATES", 22, true},
        {"address", "ADDRESS", 34, true},
        {"contact", "CONTACT", 26, true},
        {"avail", "AVAILABILITY", 24, true},
        {"status", "STATUS", 12, true},
    };
    static const QList<PoolExportColumn> avail{
        {"location", "LOCATION", 32, true}, {"set", "SET", 22, true},
        {"from", "FROM", 16, true},         {"to", "TO", 16, true},
        {"status", "STATUS", 15, true},     {"note", "NOTE", 34, true},
    };
    static const QList<PoolExportColumn> terkep{
        {"no", "NO", 6, true},           {"location", "LOCATION", 32, true},
        {"address", "ADDRESS", 44, true}, {"contact", "CONTACT", 26, true},
        {"status", "STATUS", 14, true},
    };
    // The function returns a reference, so even the empty answer for an unknown kind has to be an
    // object that outlives the call.
    static const QList<PoolExportColumn> none;
    if (kind == kLista) return lista;
    if (kind == kBreakdown) return breakdown;
    if (kind == kAvail) return avail;
    if (kind == kTerkep) return terkep;
    return none;
}

// The kind matters as well as the key, because each sheet has its own entry for a shared key:
// "location" carries 32 in lista but 26 in breakdown.
std::optional<PoolExportColumn> PoolExportTemplate::column(const QString &kind,
                                                           const QString &key) {
    for (const PoolExportColumn &c : catalogue(kind))
        if (c.key == key) return c;
    return std::nullopt;
}

// Without any fields the result has only the lista sheet switched on. Defaults replace a field
// that was not given, not one given as empty: an empty column selection stays empty.
PoolExportTemplate::PoolExportTemplate(Fields f) {
    lista = f.lista.value_or(true);
    breakdown = f.breakdown.value_or(false);
    avail = f.avail.value_or(false);
    terkep = f.terkep.value_or(false);
    listaOszlopok = once(f.listaOszlopok.value_or(keysOf(catalogue(kLista), true)));
    breakdownOszlopok = once(f.breakdownOszlopok.value_or(keysOf(catalogue(kBreakdown), true)));
    availOszlopok = once(f.availOszlopok.value_or(keysOf(catalogue(kAvail), false)));
    terkepOszlopok = once(f.terkepOszlopok.value_or(keysOf(catalogue(kTerkep), false)));
    availNaptar = f.availNaptar.value_or(true);
    cimSor = f.cimSor.value_or(true);
    fejlecHex = f.fejlecHex.value_or(QString::fromLatin1(kDefaultFill));
    // Whatever order comes in, lapSorrend ends up holding each sheet kind exactly once.
    lapSorrend = lapBackfill(f.lapSorrend.value_or(sheetKinds()));
    // Column orders are stored here as given, with no check for gaps or repeats; fromJson
    // completes them through teljesSorrend beforehand.
    listaSorrend = f.listaSorrend.value_or(keysOf(catalogue(kLista), false));
    breakdownSorrend = f.breakdownSorrend.value_or(keysOf(catalogue(kBreakdown), false));
    availSorrend = f.availSorrend.value_or(keysOf(catalogue(kAvail), false));
    terkepSorrend = f.terkepSorrend.value_or(keysOf(catalogue(kTerkep), false));
    logoB64 = f.logoB64;
    logoExt = f.logoExt.value_or(QStringLiteral("png"));
}

bool PoolExportTemplate::kindOn(const QString &kind) const {
    if (kind == kLista) return lista;
    if (kind == kBreakdown) return breakdown;
    if (kind == kAvail) return avail;
    if (kind == kTerkep) return terkep;
    return false;
}

// An unknown kind matches no line and changes nothing, in keeping with kindOn, which answers false
// for it.
void PoolExportTemplate::setKindOn(const QString &kind, bool on) {
    if (kind == kLista) lista = on;
    if (kind == kBreakdown) breakdown = on;
    if (kind == kAvail) avail = on;
    if (kind == kTerkep) terkep = on;
}

// Any kind other than the three tested gets lista's own list, unknown ones included, so a change
// made through the reference lands there. Pass a kind from sheetKinds().
QStringList &PoolExportTemplate::oszlopok(const QString &kind) {
    if (kind == kBreakdown) return breakdownOszlopok;
    if (kind == kAvail) return availOszlopok;
    if (kind == kTerkep) return terkepOszlopok;
    return listaOszlopok;
}

const QStringList &PoolExportTemplate::oszlopok(const QString &kind) const {
    // The cast lets both overloads share one choice of member; the other overload changes nothing
    // itself, and its result leaves here as const again.
    return const_cast<PoolExportTemplate *>(this)->oszlopok(kind);
}

// Falls back to lista's list for an unknown kind, as oszlopok does.
QStringList &PoolExportTemplate::sorrend(const QString &kind) {
    if (kind == kBreakdown) return breakdownSorrend;
    if (kind == kAvail) return availSorrend;
    if (kind == kTerkep) return terkepSorrend;
    return listaSorrend;
}

const QStringList &PoolExportTemplate::sorrend(const QString &kind) const {
    return const_cast<PoolExportTemplate *>(this)->sorrend(kind);
}

// Saved kinds come first in their saved order, without unknown or repeated ones, then the absent
// kinds in default order. Saved avail, x, avail gives avail, lista, breakdown, terkep.
QStringList PoolExportTemplate::lapBackfill(const QStringList &saved) {
    QStringList out;
    for (const QString &k : saved)
        if (sheetKinds().contains(k) && !out.contains(k)) out.append(k);
    for (const QString &k : sheetKinds())
        if (!out.contains(k)) out.append(k);
    return out;
}

// Does for columns what lapBackfill does for sheets, so a column added to the catalogue later
// shows up at the end of an older saved order. For terkep, saved status, no gives status, no,
// location, address, contact.
QStringList PoolExportTemplate::teljesSorrend(const QStringList &saved,
                                              const QList<PoolExportColumn> &catalogue) {
    const QStringList keys = keysOf(catalogue, false);
    QStringList out;
    for (const QString &k : saved)
        if (keys.contains(k) && !out.contains(k)) out.append(k);
    for (const QString &k : keys)
        if (!out.contains(k)) out.append(k);
    return out;
}

QString PoolExportTemplate::fajl() {
    return AppPaths::appSupportFile(QStringLiteral("pool_export_template.json"));
}

PoolExportTemplate PoolExportTemplate::fromJson(const QJsonObject &json) {
    // For settings that are on by default: a missing key, null or a value of another type, such as
    // the text "false", leaves them on.
    const auto offOnlyIfFalse = [&json](const QString &key) {
        const QJsonValue v = json.value(key);
        return !(v.isBool() && !v.toBool());
    };
    // For settings that are off by default: only a JSON true switches them on; 1 or "true" does
    // not.
    const auto onOnlyIfTrue = [&json](const QString &key) {
        const QJsonValue v = json.value(key);
        return v.isBool() && v.toBool();
    };
    // No value lets the constructor choose the default columns, while an empty array is kept as a
    // selection of nothing.
    const auto selection = [&json](const QString &key) -> std::optional<QStringList> {
        if (absent(json, key)) return std::nullopt;
        return textArray(json, key);
    };
    // A missing order becomes an empty saved list, which teljesSorrend fills up to the plain
    // catalogue order.
    const auto order = [&json](const QString &key, const QString &kind) {
        const QStringList saved = absent(json, key) ? QStringList{} : textArray(json, key);
        return teljesSorrend(saved, catalogue(kind));
    };

    Fields f;
    f.lista = offOnlyIfFalse(QStringLiteral("lista"));
    f.breakdown = onOnlyIfTrue(QStringLiteral("breakdown"));
    f.avail = onOnlyIfTrue(QStringLiteral("avail"));
    f.terkep = onOnlyIfTrue(QStringLiteral("terkep"));
    f.cimSor = offOnlyIfFalse(QStringLiteral("cim_sor"));
    f.availNaptar = offOnlyIfFalse(QStringLiteral("avail_naptar"));

    // A colour a hand edit broke would reach the workbook as an unreadable fill.
    const QString hex = absent(json, QStringLiteral("fejlec_hex"))
                            ? QString::fromLatin1(kDefaultFill)
                            : textForm(json.value(QStringLiteral("fejlec_hex")));
    // The check runs on the text form, so an unquoted 12345678 in the file is accepted too.
    f.fejlecHex = isArgbHex(hex) ? hex : QString::fromLatin1(kDefaultFill);
    const QString ext = absent(json, QStringLiteral("logo_ext"))
                            ? QStringLiteral("png")
                            : textForm(json.value(QStringLiteral("logo_ext")));
    // Only the exact text "jpeg" is kept; everything else, "jpg" included, becomes "png".
    f.logoExt = (ext == QLatin1String("jpeg")) ? ext : QStringLiteral("png");

    const QJsonValue logo = json.value(QStringLiteral("logo_b64"));
    // A logo of the wrong type rejects the whole template, whereas a text that does not decode
    // costs only the logo.
    if (!logo.isUndefined() && !logo.isNull() && !logo.isString())
        throw PoolExportTemplateFormatError("\"logo_b64\" is not a string");
    if (logo.isString() && !logo.toString().isEmpty()) {
        // Text that is not Base64 would be placed as a broken picture: no logo instead.
        const auto decoded = QByteArray::fromBase64Encoding(
            logo.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The decoding is only a test: the Base64 text itself is stored, and toJson writes it back
        // unchanged.
        if (decoded && !decoded.decoded.isEmpty()) f.logoB64 = logo.toString();
    }

    f.listaOszlopok = selection(QStringLiteral("lista_oszlopok"));
    f.breakdownOszlopok = selection(QStringLiteral("breakdown_oszlopok"));
    f.availOszlopok = selection(QStringLiteral("avail_oszlopok"));
    f.terkepOszlopok = selection(QStringLiteral("terkep_oszlopok"));
    // When left unset, the constructor takes the default sheet order; a saved list is cleaned
    // there by lapBackfill, so it needs no check here.
    if (!absent(json, QStringLiteral("lap_sorrend")))
        f.lapSorrend = textArray(json, QStringLiteral("lap_sorrend"));
    f.listaSorrend = order(QStringLiteral("lista_sorrend"), kLista);
    f.breakdownSorrend = order(QStringLiteral("breakdown_sorrend"), kBreakdown);
    f.availSorrend = order(QStringLiteral("avail_sorrend"), kAvail);
    f.terkepSorrend = order(QStringLiteral("terkep_sorrend"), kTerkep);
    return PoolExportTemplate(f);
}

// The keys have to match those fromJson reads. "logo_b64" is left out without a logo, which reads
// back as no logo.
QJsonObject PoolExportTemplate::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("lista"), lista);
    o.insert(QStringLiteral("breakdown"), breakdown);
    o.insert(QStringLiteral("avail"), avail);
    o.insert(QStringLiteral("terkep"), terkep);
    o.insert(QStringLiteral("lista_oszlopok"), arrayOf(listaOszlopok));
    o.insert(QStringLiteral("breakdown_oszlopok"), arrayOf(breakdownOszlopok));
    o.insert(QStringLiteral("cim_sor"), cimSor);
    o.insert(QStringLiteral("fejlec_hex"), fejlecHex);
    o.insert(QStringLiteral("lap_sorrend"), arrayOf(lapSorrend));
    o.insert(QStringLiteral("lista_sorrend"), arrayOf(listaSorrend));
    o.insert(QStringLiteral("breakdown_sorrend"), arrayOf(breakdownSorrend));
    o.insert(QStringLiteral("avail_oszlopok"), arrayOf(availOszlopok));
    o.insert(QStringLiteral("avail_sorrend"), arrayOf(availSorrend));
    o.insert(QStringLiteral("avail_naptar"), availNaptar);
    o.insert(QStringLiteral("terkep_oszlopok"), arrayOf(terkepOszlopok));
    o.insert(QStringLiteral("terkep_sorrend"), arrayOf(terkepSorrend));
    if (logoB64) o.insert(QStringLiteral("logo_b64"), *logoB64);
    o.insert(QStringLiteral("logo_ext"), logoExt);
    return o;
}

QByteArray PoolExportTemplate::toJsonBytes() const {
    // QJsonObject sorts its keys; the file keeps the order of its table.
    static const char *const order[] = {
        "lista",         "breakdown",         "avail",          "terkep",
        "lista_oszlopok", "breakdown_oszlopok", "cim_sor",        "fejlec_hex",
        "lap_sorrend",   "lista_sorrend",     "breakdown_sorrend", "avail_oszlopok",
        "avail_sorrend", "avail_naptar",      "terkep_oszlopok", "terkep_sorrend",
        "logo_b64",      "logo_ext"};
    const QJsonObject o = toJson();
    QByteArray out("{");
    for (const char *key : order) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined()) continue;
        // A size above 1 means that a pair already follows the opening brace, so the first pair
        // gets no comma even if keys before it were skipped.
        if (out.size() > 1) out += ',';
        const QByteArray pair =
            QJsonDocument(QJsonObject{{QLatin1String(key), v}}).toJson(QJsonDocument::Compact);
        // Each pair is serialised as an object of its own, which leaves quoting and escaping to
        // Qt, and then loses its braces: {"lista":true} has 14 characters, and the 12 from index 1
        // are "lista":true.
        out += pair.mid(1, pair.size() - 2);
    }
    out += '}';
    return out;
}

QCoro::Task<PoolExportTemplate> PoolExportTemplate::load() {
    const QString path = fajl();
    // The file is read on a pool thread, with its own copy of the path, so the caller's thread
    // does not wait on the disk.
    QFuture<std::optional<QByteArray>> reading =
        QtConcurrent::run([path]() -> std::optional<QByteArray> {
            QFile f(path);
            // No value means there is no file yet, and the defaults are used without a report. A
            // file that exists but does not open gives empty bytes instead, which leads to the
            // damaged-file steps below.
            if (!f.exists()) return std::nullopt;
            if (!f.open(QIODevice::ReadOnly)) return QByteArray();
            return f.readAll();
        });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!bytes) co_return PoolExportTemplate();
    QString why;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &err);
    // Tested before the parse error because empty input fails to parse as well, and this reason is
    // the clearer one.
    if (bytes->isEmpty()) {
        why = QStringLiteral("it is empty");
    } else if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        why = QStringLiteral("it is not a JSON object (%1)").arg(err.errorString());
    } else {
        try {
            // A usable file ends the load here. An exception thrown by fromJson only sets the
            // reason, so that all the failures share the steps below.
            co_return fromJson(doc.object());
        } catch (const std::exception &e) {
            why = QString::fromUtf8(e.what());
        }
    }
    // The next save would write the defaults over the user's columns, colours and logo: the
    // damaged file is kept aside first, and said so.
    const QString aside = kept_file::setAside(path, QStringLiteral("[export] "));
    qWarning().noquote() << QStringLiteral("[export] the export template cannot be read: %1; the "
                                           "default template is used")
                                .arg(why);
    // The report is started but not awaited, so the defaults are returned without waiting for it.
    // With no set-aside path to name, it names the original file.
    runReported(ErrorReporter::instance().jelent(
        QStringLiteral("the export template could not be read (%1); kept as %2")
            .arg(why, aside.isEmpty() ? path : aside),
        JelentOptions::at(QStringLiteral("export template load"))));
    co_return PoolExportTemplate();
}

QCoro::Task<> PoolExportTemplate::save() const {
    BackgroundFileWriter &writer = templateWriter();
    // The bytes are made while the lambda is being created, not when the writer runs it, so later
    // changes to this template do not reach this write. The ticket ties the wait below to this
    // very request.
    const quint64 ticket = writer.write(fajl(), [bytes = toJsonBytes()] { return bytes; });
    // A failed write is the caller's to report; the state stays here and the next change
    // writes it again.
    if (!co_await writer.written(ticket))
        throw std::runtime_error("the export settings could not be written to their file");
}
