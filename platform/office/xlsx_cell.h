#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

// The content of a workbook cell: nothing, a text, an integer or a floating number. A number is
// written as a number, a text as inline text.
using XlsxValue = std::variant<std::monostate, QString, qint64, double>;

// One cell of a workbook sheet, as the exports build it. A fill, font colour, number format or
// border that is an empty text counts as absent.
struct XlsxCell {
    XlsxValue value{};
    // Formula without the leading "="; its cached result is `value` when that is a number.
    std::optional<QString> formula{};
    bool bold = false;
    // Solid fill colour, eight hex digits ARGB such as "FFD9D9D9".
    QString fill{};
    // Font colour, eight hex digits ARGB.
    QString fontColor{};
    // Number format code such as "#,##0".
    QString numFmt{};
    // Centred horizontally and vertically, with wrapping.
    bool center = false;
    // Font size of this cell; none means the workbook's base size.
    std::optional<double> size{};
    // Four letters for the left, right, top and bottom edge: "m" medium, "t" thin, "." none.
    QString border{};
    // A picture the pool export downloads and places over this cell; the writer ignores these.
    QString photoUrl{};
    double photoW = 78;
    double photoH = 52;

    // A copy of this cell with every field kept and the border code replaced.
    XlsxCell _copy(const QString &newBorder) const;

    bool hasValue() const { return !std::holds_alternative<std::monostate>(value); }
};

// A sheet row: entry j is column j (A = 0); an entry may be absent.
using XlsxRow = QList<std::optional<XlsxCell>>;
