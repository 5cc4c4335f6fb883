/*
 * Holds the shared preferences as observables and moves them between memory, the settings store
 * and a JSON snapshot. The same macro lists generate the accessors and the rows of prefs(), so
 * loading, saving and snapshots walk one table. The keys in extras() have no observable in that
 * table and pass directly between store and snapshot. They enter a snapshot only after
 * loadUiPrefs() or applyUiPrefsFromMap() has recorded the current store as opened. Loading only
 * sets observables; writing goes through saveUiPref() or the commit made while a snapshot is
 * applied.
 */
#include "core/ui_prefs.h"

#include "core/email_notify_pref.h"

#include <QPixmapCache>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "core/app_paths.h"

QString themeModeToText(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::Light:
            return QStringLiteral("light");
        case ThemeMode::Dark:
            return QStringLiteral("dark");
        case ThemeMode::System:
            break;
    }
    return QStringLiteral("system");
}

// The match is exact, so "Dark", an empty text or an unknown word all give System.
ThemeMode themeModeFromText(const QString &text) {
    if (text == QLatin1String("light")) return ThemeMode::Light;
    if (text == QLatin1String("dark")) return ThemeMode::Dark;
    return ThemeMode::System;
}

// Each row of the lists becomes an accessor around a function-local static that starts at the
// row's default. type(def) converts the default to the observable's own type, and prefs() repeats
// that conversion for its fallback, so both start from the same value.
#define KESTROVA_DEFINE_UI_PREF(type, name, key, def) \
    Observable<type> &name() {                        \
        static Observable<type> value{type(def)};     \
        return value;                                 \
    }
KESTROVA_UI_PREFS_HEAD(KESTROVA_DEFINE_UI_PREF)
KESTROVA_UI_PREFS_TAIL(KESTROVA_DEFINE_UI_PREF)
#undef KESTROVA_DEFINE_UI_PREF

Observable<bool> &emailNotifySystem() {
    static Observable<bool> value{true};
    return value;
}

Observable<ThemeMode> &themeModePref() {
    static Observable<ThemeMode> value{ThemeMode::System};
    return value;
}

namespace {

using Target = std::variant<Observable<double> *, Observable<int> *, Observable<bool> *,
                            Observable<QString> *, Observable<ThemeMode> *>;

// One row of the table. The pointer type held in target selects, through std::visit, how the value
// is read, saved and checked. The pointers refer to static observables and are not owned.
struct Pref {
    QString key;
    Target target;
    QVariant fallback;  // the default, for a key missing from the store
};

const std::vector<Pref> &prefs() {
#define KESTROVA_UI_PREF_ROW(type, name, key, def) \
    {QStringLiteral(key), &name(), QVariant::fromValue(type(def))},
    // theme_mode is added by hand between the lists because it is stored as text, not as its enum
    // value. It needs no fallback: loadPref() turns missing text into System without looking at
    // one. The row order is also the order of uiPrefKeys().
    static const std::vector<Pref> table{
        KESTROVA_UI_PREFS_HEAD(KESTROVA_UI_PREF_ROW){QStringLiteral("theme_mode"), &themeModePref(),
                                                     QVariant()},
        KESTROVA_UI_PREFS_TAIL(KESTROVA_UI_PREF_ROW)};
#undef KESTROVA_UI_PREF_ROW
    return table;
}

enum class ExtraKind { Text, Bool, Real };

// A key that is stored and put in snapshots without an observable; its kind decides which stored
// and JSON types are accepted.
struct Extra {
    QString key;
    ExtraKind kind;
};

const std::vector<Extra> &extras() {
    static const std::vector<Extra> table{
        {QStringLiteral("todo_view"), ExtraKind::Text},
        {QStringLiteral("todo_hide_done"), ExtraKind::Bool},
        {QStringLiteral("route_visit_min"), ExtraKind::Real},
        {QStringLiteral("map_style"), ExtraKind::Text},
        {QStringLiteral("start_tab_key"), ExtraKind::Text},
        {QStringLiteral("pool_view"), ExtraKind::Text},
        {QStringLiteral("pool_sort"), ExtraKind::Text},
    };
    return table;
}

// The preference store that loadUiPrefs opened, by file. The store is reopened per call (QSettings
// objects on one file share their data), and a moved KESTROVA_HOME counts as a store not yet
// opened.
QString &openedStore() {
    static QString fileName;
    return fileName;
}

// Guards the extra keys in uiPrefsToMap(): until a store is recorded as opened, a snapshot holds
// only the observables.
bool storeIsOpen() {
    return !openedStore().isEmpty() && openedStore() == AppPaths::settings()->fileName();
}

void markStoreOpen() {
    openedStore() = AppPaths::settings()->fileName();
}

// Converting NaN or an out-of-range double to int is undefined in C++, hence the checks before the
// cast. Results: 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647 and NaN gives 0.
int truncatedToInt(double number) {
    if (std::isnan(number)) return 0;
    const double t = std::trunc(number);
    if (t <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (t >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// Bool is left out although QVariant can convert it, so a stored true is not read as the number 1.
bool isNumberType(const QVariant &v) {
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            return true;
        default:
            return false;
    }
}

bool isIntegerType(const QVariant &v) {
    return isNumberType(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
}

// Readers of stored values. Text-based stores (the INI file) give every scalar back as text, so a
// text that spells a value of the wanted type counts as that type.
std::optional<QString> storedText(const QVariant &v) {
    if (v.typeId() == QMetaType::QString) return v.toString();
    // An unquoted value with commas comes back from the INI reader as a list.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(','));
    return std::nullopt;
}

// Text is parsed with a decimal point whatever the user's locale, and blanks around it are
// ignored: " 1.5 " gives 1.5.
std::optional<double> storedReal(const QVariant &v) {
    if (isNumberType(v)) return v.toDouble();
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    // "nan" and "inf" parse too, but no preference can hold them (nor can a JSON snapshot).
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Going through double loses nothing that matters, since the result is limited to the int range
// anyway. A real number is cut, so the text "3.7" gives 3.
std::optional<int> storedInt(const QVariant &v) {
    if (isIntegerType(v)) return truncatedToInt(static_cast<double>(v.toLongLong()));
    if (const auto d = storedReal(v)) return truncatedToInt(*d);
    return std::nullopt;
}

// Only a real bool or the exact texts "true" and "false" count; 1, "1" and "True" give nothing,
// and the caller falls back.
std::optional<bool> storedBool(const QVariant &v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    const QString s = v.toString();
    if (s == QLatin1String("true")) return true;
    if (s == QLatin1String("false")) return false;
    return std::nullopt;
}

// Merges several lambdas into one callable, so std::visit can pick the one whose parameter matches
// the pointer held in the variant.
template <typename... Fns>
struct Overloaded : Fns... {
    using Fns::operator()...;
};
// Lets the lambda types be deduced from the braces, as they have no names to write out.
template <typename... Fns>
Overloaded(Fns...) -> Overloaded<Fns...>;

// Loads one preference from the store; a missing key or one of another type gives the default.
void loadPref(const QSettings &store, const Pref &pref) {
    // A missing key gives an invalid variant that every reader refuses, so it takes the same
    // value_or() path as a value of the wrong type. Listeners run only if the result differs from
    // the present value.
    const QVariant v = store.value(pref.key);
    const QVariant &def = pref.fallback;
    std::visit(Overloaded{
                   [&](Observable<double> *o) { o->set(storedReal(v).value_or(def.toDouble())); },
                   [&](Observable<int> *o) { o->set(storedInt(v).value_or(def.toInt())); },
                   [&](Observable<bool> *o) { o->set(storedBool(v).value_or(def.toBool())); },
                   [&](Observable<QString> *o) { o->set(storedText(v).value_or(def.toString())); },
                   [&](Observable<ThemeMode> *o) {
                       o->set(themeModeFromText(storedText(v).value_or(QString())));
                   },
               },
               pref.target);
}

// The ThemeMode lambda wins over the generic one because an exact non-template match is preferred.
// Its text form is what both saveUiPref() and the JSON snapshot can carry.
QVariant currentValue(const Pref &pref) {
    return std::visit(
        Overloaded{
            [](Observable<ThemeMode> *o) { return QVariant(themeModeToText(o->value())); },
            [](auto *o) { return QVariant::fromValue(o->value()); },
        },
        pref.target);
}

// Takes a snapshot entry of the right kind; leaves the value unchanged otherwise.
void applyEntry(const Pref &pref, const QJsonValue &v) {
    std::visit(
        Overloaded{
            [&](Observable<double> *o) {
                if (v.isDouble()) o->set(v.toDouble());
            },
            [&](Observable<int> *o) {
                if (v.isDouble()) o->set(truncatedToInt(v.toDouble()));
            },
            [&](Observable<bool> *o) {
                if (v.isBool()) o->set(v.toBool());
            },
            [&](Observable<QString> *o) {
                if (v.isString()) o->set(v.toString());
            },
            [&](Observable<ThemeMode> *o) {
                // The three words are checked here because themeModeFromText() maps unknown text
                // to System; without the check, an entry such as "blue" would overwrite the
                // current mode.
                const QString s = v.toString();
                if (v.isString() && (s == QLatin1String("light") || s == QLatin1String("dark") ||
                                     s == QLatin1String("system")))
                    o->set(themeModeFromText(s));
            },
        },
        pref.target);
}

// Unlike loadPref(), there is no default: a missing key and a value of the wrong type both give
// nothing, and the snapshot then leaves the key out.
std::optional<QJsonValue> storedExtra(const QSettings &store, const Extra &extra) {
    if (!store.contains(extra.key)) return std::nullopt;
    const QVariant v = store.value(extra.key);
    switch (extra.kind) {
        case ExtraKind::Text:
            if (const auto s = storedText(v)) return QJsonValue(*s);
            break;
        case ExtraKind::Bool:
            if (const auto b = storedBool(v)) return QJsonValue(*b);
            break;
        case ExtraKind::Real:
            if (const auto d = storedReal(v)) return QJsonValue(*d);
            break;
    }
    return std::nullopt;
}

// An absent snapshot entry arrives as an undefined value, which matches none of the kinds and is
// refused.
bool extraAccepts(ExtraKind kind, const QJsonValue &v) {
    switch (kind) {
        case ExtraKind::Text:
            return v.isString();
        case ExtraKind::Bool:
            return v.isBool();
        case ExtraKind::Real:
            return v.isDouble();
    }
    return false;
}

}  // namespace

const QStringList &uiPrefKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const Pref &p : prefs()) list << p.key;
        return list;
    }();
    return keys;
}

const QStringList &uiSnapshotExtraKeys() {
    static const QStringList keys = [] {
        QStringList list;
        for (const Extra &e : extras()) list << e.key;
        return list;
    }();
    return keys;
}

void loadUiPrefs() {
    const auto store = AppPaths::settings();
    // Recorded before the loop, so a listener that takes a snapshot while values load already gets
    // the extra keys. Such a listener can still see old values for the rows further down.
    markStoreOpen();
    for (const Pref &pref : prefs()) loadPref(*store, pref);
    // Has to follow the loop, as it reads the cache preference that was just loaded.
    applyImageCacheSize();
}

// Stores the value without touching the observable. Integers of every width are saved as 64-bit
// ones, while an invalid variant, a list or another type is dropped and nothing is written. Each
// accepted call commits to disk.
void saveUiPref(const QString &key, const QVariant &value) {
    QVariant typed;
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            typed = value.toDouble();
            break;
        case QMetaType::Bool:
            typed = value.toBool();
            break;
        case QMetaType::QString:
            typed = value.toString();
            break;
        default:
            if (!isIntegerType(value)) return;
            typed = value.toLongLong();
            break;
    }
    AppPaths::saveSetting(key, typed);
}

QJsonObject uiPrefsToMap() {
    QJsonObject snapshot;
    for (const Pref &pref : prefs())
        snapshot.insert(pref.key, QJsonValue::fromVariant(currentValue(pref)));
    if (storeIsOpen()) {
        const auto store = AppPaths::settings();
        for (const Extra &extra : extras())
            if (const auto v = storedExtra(*store, extra)) snapshot.insert(extra.key, *v);
    }
    return snapshot;
}

// Entries that are absent or of the wrong kind leave the current value alone, so a partial
// snapshot changes only what it names. The observables are set first because the last step saves
// their values, not the snapshot's.
void applyUiPrefsFromMap(const QJsonObject &snapshot) {
    for (const Pref &pref : prefs()) {
        const auto entry = snapshot.constFind(pref.key);
        if (entry != snapshot.constEnd()) applyEntry(pref, *entry);
    }
    applyImageCacheSize();
    // Without this, uiPrefsToMap() would leave out the extra keys stored below when loadUiPrefs()
    // had not run for this store.
    if (!storeIsOpen()) markStoreOpen();
    {
        // The inner block closes this store after its commit, before saveUiPref() opens its own
        // for each key.
        const auto store = AppPaths::settings();
        for (const Extra &extra : extras()) {
            const QJsonValue v = snapshot.value(extra.key);
            if (!extraAccepts(extra.kind, v)) continue;
            // toVariant() can turn a whole number such as 30 into an integer, so a Real is written
            // as a double explicitly.
            store->setValue(extra.key,
                            extra.kind == ExtraKind::Real ? QVariant(v.toDouble()) : v.toVariant());
        }
        AppPaths::commitSettings(*store);
    }
    // Save every shared preference with its own type (JSON numbers are all reals), so the store
    // holds what the observables show; the extra keys were stored above.
    for (const Pref &pref : prefs()) saveUiPref(pref.key, currentValue(pref));
}

void applyImageCacheSize() {
    // QPixmapCache counts kilobytes in an int.
    const qint64 kb = qint64(imageCacheMb().value()) * 1024;
    // The product is computed in 64 bits because 4000000 MB is 4096000000 KB, beyond an int; it is
    // limited to 2147483647. A negative size becomes 0.
    QPixmapCache::setCacheLimit(int(std::clamp<qint64>(kb, 0, std::numeric_limits<int>::max())));
}

// Pieces that are not six hex digits are skipped, so "#1E88E5, red, 43A047" gives two colours. The
// result is never empty, because a default colour stands in when no piece is usable.
QList<QColor> emailQuoteColorList() {
    QList<QColor> colors;
    const QStringList pieces = emailQuoteColors().value().split(QLatin1Char(','));
    for (const QString &raw : pieces) {
        QString piece = raw.trimmed();
        piece.remove(QLatin1Char('#'));
        if (piece.size() != 6) continue;
        // The digits are checked one by one because toUInt() with base 16 also accepts a prefix:
        // "0x12AB" has six characters and would pass.
        const bool allHex = std::all_of(piece.cbegin(), piece.cend(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
        if (!allHex) continue;
        // The six digits fill the lower 24 bits and 0xFF sets full opacity: "1E88E5" becomes
        // 0xFF1E88E5.
        colors << QColor::fromRgba(0xFF000000u | piece.toUInt(nullptr, 16));
    }
    if (colors.isEmpty()) colors << QColor::fromRgba(0xFF1E88E5u);
    return colors;
}
