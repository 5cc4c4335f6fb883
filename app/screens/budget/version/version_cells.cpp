/*
 * Turns the loosely typed JSON cells of a version snapshot into plain values, and those values
 * into the texts, labels and chips its pages show. Cells go through text() or d(), which give an
 * empty text or 0 where a cell has no usable value, so callers need no checks of their own. The
 * figures n(), huf() and fx() share one formatter. Note strings take a separate path through
 * pdMetaSor(), which yields chip descriptions and leaves the painting to the caller.
 */
#include "screens/budget/version/version_cells.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <cmath>

#include "services/budget/budget_fmt.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace version_cells {

namespace {

// Built on the first call and kept for the program's life, so formatting many cells does not set
// up a locale each time.
const BudgetFmt &fmt() {
    static const BudgetFmt f{QLocale(QLocale::Hungarian, QLocale::Hungary)};
    return f;
}

}  // namespace

// A value that is no array reads as an empty one, so the loop does not run. Skipped elements leave
// no hole: a position in the result may differ from the position in the snapshot.
QList<QJsonObject> rows(const QJsonObject &snapshot, const QString &table) {
    QList<QJsonObject> out;
    for (const QJsonValue &v : snapshot.value(table).toArray())
        if (v.isObject()) out.append(v.toObject());
    return out;
}

QString text(const QJsonValue &v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double:
            // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0.3", not
            // "0.30000000000000004".
            return QString::number(v.toDouble(), 'g', 15);
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        // Null and a missing value both land here, and d() then reads the empty text as 0.
        default:
            return QString();
    }
}

// The result is finite for every input, so sums and sort keys built from it cannot be spoilt by a
// NaN. Texts are trimmed first: " 12.5 " gives 12.5. "nan" and "inf" would parse, hence the second
// finite check.
double d(const QJsonValue &v) {
    if (v.isDouble()) return std::isfinite(v.toDouble()) ? v.toDouble() : 0;
    bool ok = false;
    const double x = text(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(x) ? x : 0;
}

QString n(double x) {
    return fmt().szam(x);
}

QString huf(double amount) {
    return fmt().huf(amount);
}

QString fx(double amount, double rate, const QString &currency) {
    // A damaged snapshot's rate of 0 or below would give an endless or negative figure.
    if (!(rate > 0)) return QStringLiteral("—");
    // The quotient is rounded to a whole unit before formatting: 10000 at a rate of 390 is 25.64
    // and shows as 26.
    return fmt().szam(std::round(amount / rate)) + QLatin1Char(' ') + currency;
}

QColor pageColour() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF0A4040 : 0xFFF4F0E5);
}

QLabel *label(const QString &text, QWidget *parent, qreal size, bool bold, bool muted) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setBold(bold);
    l->setFont(f);
    // The palette is touched for muted labels only; the others keep the text colour they inherit.
    if (muted) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, KvoInk::muted());
        l->setPalette(p);
    }
    return l;
}

QList<Chip> pdMetaSor(const QString &note) {
    QList<Chip> out;
    const QColor accentBg = QColor::fromRgba(Kvo::accent);
    const QColor accentText = QColor::fromRgba(0xFF1F1F1F);
    const auto muted = [](const QString &t) {
        return Chip{t, pageColour(), KvoInk::muted(), true, false};
    };
    if (note.startsWith(QLatin1String("pd:"))) {
        const QStringList parts = note.split(QLatin1Char(':'));
        // value() gives an empty string for a part that is not there, so "pd:2" has class "2" and
        // no purpose, and all five purposes come out muted.
        const QString cls = parts.value(1), purpose = parts.value(2);
        static const QStringList classes{QStringLiteral("1 · World Heritage"), QStringLiteral("2 · Bp. prot."),
                                         QStringLiteral("3 · Bp. other"), QStringLiteral("4 · City tourist"),
                                         QStringLiteral("5 · City other")};
        bool ok = false;
        const int c = cls.toInt(&ok);
        // The number must read back as the same text to count as a class: "2" gives "2 · Bp.
        // prot.", while "02" and "7" are shown as they stand.
        const QString classLabel = ok && c >= 1 && c <= 5 && QString::number(c) == cls ? classes.at(c - 1) : cls;
        out << Chip{QStringLiteral("Rate table"), accentBg, accentText, false, false};
        out << Chip{classLabel, pageColour(), KvoInk::text2(), true, false};
        static const QList<std::pair<QString, QString>> purposes{
            {QStringLiteral("F"), QStringLiteral("SHOOT")}, {QStringLiteral("T"), QStringLiteral("TECH")},
            {QStringLiteral("P"), QStringLiteral("PARK")},  {QStringLiteral("K"), QStringLiteral("CLEAR")},
            {QStringLiteral("E"), QStringLiteral("LOCK")}};
        for (const auto &[code, label] : purposes) {
            if (code != purpose) {
                out << muted(label);
            } else if (code == QLatin1String("F")) {
                out << Chip{label, QColor::fromRgba(0xFFFBD5DB), QColor::fromRgba(0xFFB00020), false, true};
            } else {
                out << Chip{label, QColor::fromRgba(0xFFF6E3A8), QColor::fromRgba(0xFF7A5A00), false, true};
            }
        }
    } else if (note.startsWith(QLatin1String("req:"))) {
        // The whole note is compared, so "req:U2" or "req:u" counts as normal. One of the two
        // speeds is highlighted and the other muted.
        const bool urgent = note == QLatin1String("req:U");
        out << Chip{QStringLiteral("Request"), accentBg, accentText, false, false};
        const QString normal = QStringLiteral("NORMAL 50k"), fast = QStringLiteral("URGENT 130k");
        out << (urgent ? muted(normal) : Chip{normal, QColor::fromRgba(0xFF2E9E5B), Qt::white, false, true});
        out << (urgent ? Chip{fast, QColor::fromRgba(0xFFD24B4B), Qt::white, false, true} : muted(fast));
    }
    return out;
}

}  // namespace version_cells
