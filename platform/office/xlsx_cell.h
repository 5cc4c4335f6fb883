#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <string>
#include <variant>

// The content of a workbook cell: nothing, a text, an integer or a floating number. A number is
// written as a number, a text as inline text.
using XlsxValue = std::variant<std::monostate, QString, qint64, double>;

// A style text of a cell (fill, font colour, number format, border code). Large sheets repeat a
// handful of these texts in every cell, so a cell keeps only a small number into one table of the
// distinct texts, shared by every cell and thread of the program; the table never forgets a
// text, and reading one back gives the same text. An empty text is number 0. It reads like a
// QString: it converts to `const QString &` and compares with texts.
class XlsxStyleText {
public:
    XlsxStyleText() = default;
    XlsxStyleText(const QString &text) : id_(intern(text)) {}
    XlsxStyleText(const char *text) : id_(intern(QString::fromUtf8(text))) {}
    XlsxStyleText(QLatin1String text) : id_(intern(QString(text))) {}

    const QString &text() const { return textOf(id_); }
    operator const QString &() const { return text(); }

    bool isEmpty() const { return id_ == 0; }
    qsizetype size() const { return text().size(); }
    QChar at(qsizetype i) const { return text().at(i); }
    QChar operator[](qsizetype i) const { return text().at(i); }
    QByteArray toUtf8() const { return text().toUtf8(); }
    QByteArray toLatin1() const { return text().toLatin1(); }
    std::string toStdString() const { return text().toStdString(); }

    // The text's number in the table: equal numbers are equal texts.
    quint16 id() const { return id_; }

    friend bool operator==(const XlsxStyleText &a, const XlsxStyleText &b) {
        return a.id_ == b.id_;
    }
    friend bool operator==(const XlsxStyleText &a, const QString &b) { return a.text() == b; }
    friend bool operator==(const XlsxStyleText &a, QLatin1String b) { return a.text() == b; }
    friend bool operator==(const XlsxStyleText &a, const char *b) {
        return a.text() == QString::fromUtf8(b);
    }

private:
    // The number of the text, added to the table when new. Throws std::length_error once the
    // table holds 65,535 distinct texts.
    static quint16 intern(const QString &text);
    static const QString &textOf(quint16 id);

    quint16 id_ = 0;
};

// A cell's font size, or none (the workbook's base size). Reads like std::optional<double>; the
// sizes, few in any program, are kept once in a shared table like the style texts.
class XlsxFontSize {
public:
    XlsxFontSize() = default;
    XlsxFontSize(std::nullopt_t) {}
    XlsxFontSize(double size) : id_(intern(size)) {}
    XlsxFontSize(const std::optional<double> &size) : id_(size ? intern(*size) : 0) {}

    bool has_value() const { return id_ != 0; }
    explicit operator bool() const { return id_ != 0; }
    // The size; only when there is one.
    double operator*() const { return valueOf(id_); }
    // The size; throws std::bad_optional_access when there is none.
    double value() const {
        if (!id_) throw std::bad_optional_access();
        return valueOf(id_);
    }
    double value_or(double fallback) const { return id_ ? valueOf(id_) : fallback; }
    operator std::optional<double>() const {
        return id_ ? std::optional<double>(valueOf(id_)) : std::nullopt;
    }
    void reset() { id_ = 0; }

    // The size's number in the table: equal numbers are sizes of the same bits.
    quint16 id() const { return id_; }

    friend bool operator==(const XlsxFontSize &a, const XlsxFontSize &b) {
        return a.id_ == b.id_ || (a.id_ && b.id_ && *a == *b);
    }
    friend bool operator==(const XlsxFontSize &a, double b) { return a.id_ && *a == b; }
    friend bool operator==(const XlsxFontSize &a, std::nullopt_t) { return !a.id_; }
    friend bool operator==(const XlsxFontSize &a, const std::optional<double> &b) {
        return b ? a == *b : !a.id_;
    }

private:
    static quint16 intern(double size);
    static double valueOf(quint16 id);

    quint16 id_ = 0;
};

// A text a cell holds by itself (rarely set, so only a pointer wide when absent). An empty text
// takes no storage.
class XlsxText {
public:
    XlsxText() = default;
    XlsxText(const QString &text) { set(text); }
    XlsxText(QString &&text) { set(std::move(text)); }
    XlsxText(const char *text) { set(QString::fromUtf8(text)); }
    XlsxText(const XlsxText &other) { set(other.text()); }
    XlsxText(XlsxText &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    XlsxText &operator=(const XlsxText &other) {
        if (this != &other) set(other.text());
        return *this;
    }
    XlsxText &operator=(XlsxText &&other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~XlsxText() { delete p_; }

    const QString &text() const { return p_ ? *p_ : empty(); }
    operator const QString &() const { return text(); }
    bool isEmpty() const { return !p_; }
    qsizetype size() const { return text().size(); }
    QByteArray toUtf8() const { return text().toUtf8(); }
    std::string toStdString() const { return text().toStdString(); }

    friend bool operator==(const XlsxText &a, const XlsxText &b) { return a.text() == b.text(); }
    friend bool operator==(const XlsxText &a, const QString &b) { return a.text() == b; }
    friend bool operator==(const XlsxText &a, const char *b) {
        return a.text() == QString::fromUtf8(b);
    }

private:
    static const QString &empty();
    void set(QString text) {
        if (text.isEmpty()) {
            delete p_;
            p_ = nullptr;
        } else if (p_) {
            *p_ = std::move(text);
        } else {
            p_ = new QString(std::move(text));
        }
    }

    QString *p_ = nullptr;
};

// A formula without the leading "=", or none; reads like std::optional<QString> (an empty
// formula is not the same as none). Only a pointer wide, as most cells have none.
class XlsxFormula {
public:
    XlsxFormula() = default;
    XlsxFormula(std::nullopt_t) {}
    XlsxFormula(const QString &text) : p_(new QString(text)) {}
    XlsxFormula(QString &&text) : p_(new QString(std::move(text))) {}
    XlsxFormula(const char *text) : p_(new QString(QString::fromUtf8(text))) {}
    XlsxFormula(const std::optional<QString> &text) : p_(text ? new QString(*text) : nullptr) {}
    XlsxFormula(const XlsxFormula &other) : p_(other.p_ ? new QString(*other.p_) : nullptr) {}
    XlsxFormula(XlsxFormula &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    XlsxFormula &operator=(const XlsxFormula &other) {
        if (this != &other) {
            if (!other.p_) {
                reset();
            } else if (p_) {
                *p_ = *other.p_;
            } else {
                p_ = new QString(*other.p_);
            }
        }
        return *this;
    }
    XlsxFormula &operator=(XlsxFormula &&other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~XlsxFormula() { delete p_; }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return p_ != nullptr; }
    // The formula; only when there is one.
    const QString &operator*() const { return *p_; }
    QString &operator*() { return *p_; }
    const QString *operator->() const { return p_; }
    QString *operator->() { return p_; }
    // The formula; throws std::bad_optional_access when there is none.
    const QString &value() const {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    QString value_or(const QString &fallback) const { return p_ ? *p_ : fallback; }
    operator std::optional<QString>() const {
        return p_ ? std::optional<QString>(*p_) : std::nullopt;
    }
    void reset() {
        delete p_;
        p_ = nullptr;
    }

    friend bool operator==(const XlsxFormula &a, const XlsxFormula &b) {
        return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
    }
    friend bool operator==(const XlsxFormula &a, const QString &b) { return a.p_ && *a.p_ == b; }
    friend bool operator==(const XlsxFormula &a, std::nullopt_t) { return !a.p_; }

private:
    QString *p_ = nullptr;
};

// One cell of a workbook sheet, as the exports build it. A fill, font colour, number format or
// border that is an empty text counts as absent. The cell is compact (72 bytes): its style
// fields are numbers into the shared tables above, its rare texts pointers.
struct XlsxCell {
    XlsxValue value{};
    // Formula without the leading "="; its cached result is `value` when that is a number.
    XlsxFormula formula{};
    bool bold = false;
    // Solid fill colour, eight hex digits ARGB such as "FFD9D9D9".
    XlsxStyleText fill{};
    // Font colour, eight hex digits ARGB.
    XlsxStyleText fontColor{};
    // Number format code such as "#,##0".
    XlsxStyleText numFmt{};
    // Centred horizontally and vertically, with wrapping.
    bool center = false;
    // Font size of this cell; none means the workbook's base size.
    XlsxFontSize size{};
    // Four letters for the left, right, top and bottom edge: "m" medium, "t" thin, "." none.
    XlsxStyleText border{};
    // A picture the pool export downloads and places over this cell, and its displayed size in
    // pixels (kept to float precision: exact for whole and half pixels); the writer ignores these.
    XlsxText photoUrl{};
    float photoW = 78;
    float photoH = 52;

    // A copy of this cell with every field kept and the border code replaced.
    XlsxCell _copy(const QString &newBorder) const;

    bool hasValue() const { return !std::holds_alternative<std::monostate>(value); }
};

// A sheet row: entry j is column j (A = 0); an entry may be absent.
using XlsxRow = QList<std::optional<XlsxCell>>;
