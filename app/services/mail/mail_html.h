#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QHash>
#include <QString>
#include <memory>
#include <stdexcept>

#include "platform/richtext/delta_reader.h"

// A rich-text delta that cannot be turned into mail HTML ("attributes" not an object, a "list"
// value that is neither text nor null).
class MailHtmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run of text without line breaks with the attributes of the operation it came from.
struct Szelet {
    QString text;
    QJsonObject attributes;
};

// A line: its runs and the attributes of the line break that ends it.
struct Sor {
    QList<Szelet> szeletek;
    QJsonObject attributes;
    // The integer part of "indent" when it is a number, else 0.
    int behuzas() const;
    // Every run blank after trimming (also without runs).
    bool ures() const;
};

// The HTML fragment of a message body made from the composer's delta (a list of insert
// operations with attributes): paragraphs, headings, quotes, code lines, ul/ol lists (indent as
// margin), spans for size, font and colours, strong, em, u, s and links. Embedded items are
// dropped. Colours, backgrounds and fonts outside a plain value pattern are dropped, and a link
// whose scheme is not http, https, mailto or tel keeps only its text. Throws MailHtmlError.
QString quillDeltaToHtml(const QJsonArray &ops);
// The lines of a delta, trailing blank lines without attributes dropped (the first half of
// quillDeltaToHtml).
QList<Sor> deltaSorok(const QJsonArray &ops);
// The same with the trailing blank lines kept.
QList<Sor> deltaSorokMind(const QJsonArray &ops);

// A line of the body as HTML (a list item without its list), with what putting the lines
// together needs to know of it.
struct SorHtml {
    QString html;
    bool lista = false;       // a list item
    bool rendezett = false;   // of an ordered list
    bool elhagyhato = false;  // blank and without attributes: dropped at the end of the body
};
SorHtml sorHtml(const Sor &sor);
// The body of the lines: each list's neighbouring items of one kind in an ul or ol, the blank
// lines at the end dropped.
QString sorokHtml(const QList<const SorHtml *> &sorok);

// quillDeltaToHtml of a document read line by line (DeltaReader), for a body converted again and
// again while it is written: each line is converted once and its HTML reused while the reader
// hands back the same line. Throws MailHtmlError as quillDeltaToHtml does.
class DeltaHtmlCache {
public:
    QString html(const DeltaReader::Lines &lines);

private:
    struct Kept {
        std::shared_ptr<const QList<SorHtml>> sorok;
        quint64 conversion = 0;  // the last conversion that had it
    };
    // By the line's number; what no conversion had for a while is dropped once there are many
    // more kept than the body has lines.
    QHash<quint64, Kept> seen_;
    quint64 conversions_ = 0;
};
// The style attribute of a line (" style=\"text-align:center;margin-left:2em\"" or ""); for a list
// item (`listaElem`) the alignment only.
QString blokkStilus(const Sor &sor, bool listaElem = false);
QString blokkHtml(const Sor &sor);
QString szeletHtml(const Szelet &szelet);
// "small" 0.85em, "large" 1.5em, "huge" 2.2em, a number (or "<n>px") as px; else empty.
QString cssMeret(const QJsonValue &value);
// The text escaped, each "\n" as "<br>\n".
QString plainToHtml(const QString &text);
// "&", "<" and ">" escaped, quotes kept.
QString htmlEsc(const QString &text);
// htmlEsc and the double quote as "&quot;", for attribute values.
QString attrEsc(const QString &text);
