/*
 * Turns a rich-text delta into the HTML of a mail body in three steps. The operations are cut into
 * lines of attributed runs, each line becomes a fragment of its own, and the fragments are joined.
 * A fragment is made without knowledge of its neighbours, so it carries flags from which the
 * joining step decides where lists open and close and which blank lines go. The one-shot
 * conversion and the cache share these steps; the cache keeps the fragments between calls, so its
 * lines must convert independently of each other. Malformed attributes throw during the cutting.
 */
#include "services/mail/mail_html.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace {

// A colour, background or font the message may carry: letters, digits, "#", ",", ".", blanks,
// "-", "'", parentheses and "%" only, so no value can close the style or open another rule.
bool plainValue(const QString &v) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9#,. \\-'()%]+$"));
    return re.match(v).hasMatch();
}

// The pattern is anchored at the start and needs a scheme, so relative links fail too. Leading
// blanks would also make it fail, which is why the caller trims first.
bool linkAllowed(const QString &link) {
    static const QRegularExpression re(QStringLiteral("^(https?|mailto|tel):"), QRegularExpression::CaseInsensitiveOption);
    return re.match(link).hasMatch();
}

// Only a JSON true counts: a missing key, 1 or the text "true" leaves the format off.
bool isTrue(const QJsonObject &a, const char *key) { return a.value(QLatin1String(key)) == QJsonValue(true); }

void closeLine(QList<Sor> &lines, Sor &current, const QJsonObject &attributes) {
    current.attributes = attributes;
    lines.append(std::move(current));
    // A moved-from line has no guaranteed content, so the next one starts from a fresh object.
    current = Sor{};
}

QString segments(const Sor &sor) {
    QString out;
    for (const Szelet &s : sor.szeletek) out += szeletHtml(s);
    return out;
}

bool hasList(const Sor &sor) { return sor.attributes.value(QLatin1String("list")).isString(); }
// Any other text in "list" makes an unordered item.
bool ordered(const Sor &sor) { return sor.attributes.value(QLatin1String("list")).toString() == QLatin1String("ordered"); }

}  // namespace

int Sor::behuzas() const {
    const QJsonValue v = attributes.value(QLatin1String("indent"));
    // Truncation goes towards zero: 1.9 gives 1 and -0.5 gives 0.
    return v.isDouble() ? static_cast<int>(std::trunc(v.toDouble())) : 0;
}

bool Sor::ures() const {
    for (const Szelet &s : szeletek)
        if (!s.text.trimmed().isEmpty()) return false;
    return true;
}

QString htmlEsc(const QString &text) {
    QString s = text;
    // The ampersand has to go first; otherwise the "&" of a just written "&lt;" would be escaped
    // again into "&amp;lt;".
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

// Single quotes stay as they are, so the result belongs between double quotes.
QString attrEsc(const QString &text) {
    QString s = htmlEsc(text);
    s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return s;
}

QString plainToHtml(const QString &text) {
    // Escaping comes before the breaks are put in, or their own angle brackets would be escaped.
    QString s = htmlEsc(text);
    s.replace(QLatin1Char('\n'), QStringLiteral("<br>\n"));
    return s;
}

QString cssMeret(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) return {};
    QString text = value.isDouble() ? QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest)
                                    : value.toVariant().toString();
    text = text.trimmed();
    if (text == QLatin1String("small")) return QStringLiteral("0.85em");
    if (text == QLatin1String("large")) return QStringLiteral("1.5em");
    if (text == QLatin1String("huge")) return QStringLiteral("2.2em");
    // The program's own editor writes sizes as "<n>px".
    if (text.endsWith(QLatin1String("px"))) text.chop(2);
    bool ok = false;
    const double n = text.toDouble(&ok);
    // Text such as "inf" or "nan" can parse as a number, hence the finite check besides `ok`.
    if (!ok || !std::isfinite(n)) return {};
    // Whole numbers are written through an integer so that no exponent or fraction appears: 14.0
    // gives "14px", while 12.5 falls through to "12.5px". The bound keeps the cast within the
    // range of qint64.
    if (n == std::trunc(n) && std::abs(n) < 1e15) return QString::number(static_cast<qint64>(n)) + QStringLiteral("px");
    return QString::number(n, 'g', QLocale::FloatingPointShortest) + QStringLiteral("px");
}

QList<Sor> deltaSorokMind(const QJsonArray &ops) {
    QList<Sor> lines;
    Sor current;
    for (const QJsonValue &opValue : ops) {
        if (!opValue.isObject()) continue;
        const QJsonObject op = opValue.toObject();
        const QJsonValue attrs = op.value(QLatin1String("attributes"));
        // An explicit null is refused here as well, unlike for "list" below; only a missing key
        // means no attributes.
        if (!attrs.isUndefined() && !attrs.isObject())
            throw MailHtmlError("a delta operation's \"attributes\" is not an object");
        const QJsonObject attributes = attrs.toObject();
        const QJsonValue list = attributes.value(QLatin1String("list"));
        if (!list.isUndefined() && !list.isNull() && !list.isString())
            throw MailHtmlError("a delta line's \"list\" is neither text nor null");
        const QJsonValue insert = op.value(QLatin1String("insert"));
        // Embedded items have a non-text insert and are skipped, but only after their attributes
        // have passed the checks above.
        if (!insert.isString()) continue;
        // A text with k line breaks gives k + 1 pieces, and each piece but the last ends a line.
        // "a\nb" closes a line with "a" and leaves "b" open for the next operation to continue;
        // "a\n" leaves only an empty piece, which adds no run.
        const QStringList pieces = insert.toString().split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].isEmpty()) current.szeletek.append({pieces[i], attributes});
            if (i + 1 < pieces.size()) closeLine(lines, current, attributes);
        }
    }
    // Text after the last line break still forms a line, without line attributes as no break
    // supplied them.
    if (!current.szeletek.isEmpty()) closeLine(lines, current, {});
    return lines;
}

// A blank line with attributes, such as an empty list item, stops the trimming and stays.
QList<Sor> deltaSorok(const QJsonArray &ops) {
    QList<Sor> lines = deltaSorokMind(ops);
    while (!lines.isEmpty() && lines.last().ures() && lines.last().attributes.isEmpty()) lines.removeLast();
    return lines;
}

QString blokkStilus(const Sor &sor, bool listaElem) {
    QStringList parts;
    const QJsonValue align = sor.attributes.value(QLatin1String("align"));
    if (align.isString() && align.toString() != QLatin1String("left"))
        parts << QStringLiteral("text-align:") + align.toString();
    // List items are left out because sorHtml adds their margin itself.
    if (!listaElem && sor.behuzas() > 0) parts << QStringLiteral("margin-left:%1em").arg(2 * sor.behuzas());
    if (parts.isEmpty()) return {};
    return QStringLiteral(" style=\"") + attrEsc(parts.join(QLatin1Char(';'))) + QLatin1Char('"');
}

QString blokkHtml(const Sor &sor) {
    const QString content = segments(sor);
    const QString style = blokkStilus(sor);
    const QJsonValue header = sor.attributes.value(QLatin1String("header"));
    // The first match wins: heading, then quote, then code. A fractional level is cut, so 2.7
    // gives h2, while 0 or 7 falls through to the later cases.
    if (header.isDouble() && header.toDouble() >= 1 && header.toDouble() <= 6) {
        const QString n = QString::number(static_cast<int>(header.toDouble()));
        return QStringLiteral("<h") + n + style + QLatin1Char('>') + content + QStringLiteral("</h") + n + QLatin1Char('>');
    }
    if (isTrue(sor.attributes, "blockquote"))
        return QStringLiteral("<blockquote") + style + QLatin1Char('>') + content + QStringLiteral("</blockquote>");
    const QJsonValue code = sor.attributes.value(QLatin1String("code-block"));
    if (code == QJsonValue(true) || code.isString())
        return QStringLiteral("<pre") + style + QLatin1Char('>') + content + QStringLiteral("</pre>");
    // A blank line becomes a bare break, losing any spaces in it, unless it has a style that needs
    // an element to sit on.
    if (!sor.ures() || !style.isEmpty()) return QStringLiteral("<p") + style + QLatin1Char('>') + content + QStringLiteral("</p>");
    return QStringLiteral("<br>");
}

// Wraps from the inside out: the style span is innermost and the link outermost, so bold linked
// text gives a strong element inside the anchor.
QString szeletHtml(const Szelet &szelet) {
    const QJsonObject &a = szelet.attributes;
    QString s = htmlEsc(szelet.text);
    QStringList parts;
    if (const QString size = cssMeret(a.value(QLatin1String("size"))); !size.isEmpty()) parts << QStringLiteral("font-size:") + size;
    const auto plain = [&](const char *key, const char *css) {
        const QJsonValue v = a.value(QLatin1String(key));
        if (v.isString() && plainValue(v.toString())) parts << QLatin1String(css) + v.toString();
    };
    plain("font", "font-family:");
    plain("color", "color:");
    plain("background", "background-color:");
    if (!parts.isEmpty())
        s = QStringLiteral("<span style=\"") + attrEsc(parts.join(QLatin1Char(';'))) + QStringLiteral("\">") + s + QStringLiteral("</span>");
    if (isTrue(a, "bold")) s = QStringLiteral("<strong>") + s + QStringLiteral("</strong>");
    if (isTrue(a, "italic")) s = QStringLiteral("<em>") + s + QStringLiteral("</em>");
    if (isTrue(a, "underline")) s = QStringLiteral("<u>") + s + QStringLiteral("</u>");
    if (isTrue(a, "strike")) s = QStringLiteral("<s>") + s + QStringLiteral("</s>");
    const QJsonValue link = a.value(QLatin1String("link"));
    if (link.isString() && !link.toString().trimmed().isEmpty() && linkAllowed(link.toString().trimmed()))
        s = QStringLiteral("<a href=\"") + attrEsc(link.toString().trimmed()) + QStringLiteral("\">") + s + QStringLiteral("</a>");
    return s;
}

SorHtml sorHtml(const Sor &sor) {
    SorHtml out;
    out.lista = hasList(sor);
    out.rendezett = ordered(sor);
    out.elhagyhato = sor.ures() && sor.attributes.isEmpty();
    if (!out.lista) {
        out.html = blokkHtml(sor);
        return out;
    }
    QString style = blokkStilus(sor, true);
    if (sor.behuzas() >= 1) {
        const QString margin = QStringLiteral("margin-left:%1em").arg(2 * sor.behuzas());
        // Index 8 is just past the opening quote of ` style="`, so the margin goes before the
        // alignment: "margin-left:2em;text-align:center" for a centred item with indent 1.
        style = style.isEmpty() ? QStringLiteral(" style=\"") + margin + QLatin1Char('"')
                                : style.insert(8, margin + QLatin1Char(';'));
    }
    out.html = QStringLiteral("<li") + style + QLatin1Char('>') + segments(sor) + QStringLiteral("</li>");
    return out;
}

QString sorokHtml(const QList<const SorHtml *> &sorok) {
    qsizetype n = sorok.size();
    while (n > 0 && sorok[n - 1]->elhagyhato) --n;
    qsizetype size = 0;
    // The 10 extra characters cover a list's opening and closing tags (9 together) even if each
    // line were a list of its own, so the reserved size suffices.
    for (qsizetype i = 0; i < n; ++i) size += sorok[i]->html.size() + 10;
    QString out;
    out.reserve(size);
    qsizetype i = 0;
    while (i < n) {
        if (!sorok[i]->lista) {
            out += sorok[i++]->html;
            continue;
        }
        // A change of kind ends the list: two bullets followed by a numbered item give an ul and
        // then an ol. The inner loop takes at least the current item, so the outer one moves on.
        const bool ol = sorok[i]->rendezett;
        out += ol ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
        while (i < n && sorok[i]->lista && sorok[i]->rendezett == ol) out += sorok[i++]->html;
        out += ol ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
    }
    return out;
}

QString quillDeltaToHtml(const QJsonArray &ops) {
    QList<SorHtml> lines;
    for (const Sor &sor : deltaSorok(ops)) lines.append(sorHtml(sor));
    // Pointers are taken only once `lines` is complete, since appending can move its elements.
    QList<const SorHtml *> all;
    all.reserve(lines.size());
    for (const SorHtml &line : lines) all.append(&line);
    return sorokHtml(all);
}

QString DeltaHtmlCache::html(const DeltaReader::Lines &lines) {
    // Entries used in this call are stamped with this number, and the clean-up at the end removes
    // those with another one. For a body of 100 lines it starts above 264 entries.
    const quint64 now = ++conversions_;
    QList<const SorHtml *> all;
    all.reserve(lines.size());
    for (const std::shared_ptr<const DeltaReader::Line> &line : lines) {
        // The serial alone identifies a line: once converted, its content is not read again, so
        // changed content must come with a new serial. If the conversion throws, the entry stays
        // without a result and is tried again next time.
        Kept &kept = seen_[line->serial];
        if (!kept.sorok) {
            auto made = std::make_shared<QList<SorHtml>>();
            // Trailing blanks are kept here because the end of one reader line need not be the end
            // of the body; sorokHtml drops them once all lines are together.
            for (const Sor &sor : deltaSorokMind(line->array())) made->append(sorHtml(sor));
            kept.sorok = std::move(made);
        }
        kept.conversion = now;
        // These pointers go into lists held by shared pointers, so they stay valid when later
        // insertions make the hash move its entries.
        for (const SorHtml &sor : *kept.sorok) all.append(&sor);
    }
    QString out = sorokHtml(all);
    // What no conversion had lately goes once it outnumbers the body's own lines.
    if (seen_.size() > 2 * lines.size() + 64) seen_.removeIf([&](QHash<quint64, Kept>::iterator it) { return it.value().conversion != now; });
    return out;
}
