#include "services/mail/mail_html_sanitizer.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <QRegularExpression>
#include <QSet>
#include <memory>

namespace {

QString nameOf(const xmlNode *n) { return QString::fromUtf8(reinterpret_cast<const char *>(n->name)).toLower(); }

const QSet<QString> &allowed() {
    static const QSet<QString> set{
        QStringLiteral("p"),      QStringLiteral("div"),    QStringLiteral("span"),     QStringLiteral("br"),
        QStringLiteral("hr"),     QStringLiteral("b"),      QStringLiteral("strong"),   QStringLiteral("i"),
        QStringLiteral("em"),     QStringLiteral("u"),      QStringLiteral("s"),        QStringLiteral("strike"),
        QStringLiteral("del"),    QStringLiteral("ins"),    QStringLiteral("sub"),      QStringLiteral("sup"),
        QStringLiteral("small"),  QStringLiteral("big"),    QStringLiteral("font"),     QStringLiteral("center"),
        QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("code"),    QStringLiteral("tt"),
        QStringLiteral("kbd"),    QStringLiteral("samp"),   QStringLiteral("q"),        QStringLiteral("cite"),
        QStringLiteral("abbr"),   QStringLiteral("address"), QStringLiteral("h1"),      QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),     QStringLiteral("h5"),       QStringLiteral("h6"),
        QStringLiteral("ul"),     QStringLiteral("ol"),     QStringLiteral("li"),       QStringLiteral("dl"),
        QStringLiteral("dt"),     QStringLiteral("dd"),     QStringLiteral("table"),    QStringLiteral("thead"),
        QStringLiteral("tbody"),  QStringLiteral("tfoot"),  QStringLiteral("tr"),       QStringLiteral("td"),
        QStringLiteral("th"),     QStringLiteral("caption"), QStringLiteral("colgroup"), QStringLiteral("col"),
        QStringLiteral("a"),      QStringLiteral("img"),    QStringLiteral("style"),
    };
    return set;
}

// Gone with everything inside them.
const QSet<QString> &dropped() {
    static const QSet<QString> set{
        QStringLiteral("script"), QStringLiteral("iframe"),   QStringLiteral("frame"),    QStringLiteral("frameset"),
        QStringLiteral("object"), QStringLiteral("embed"),    QStringLiteral("applet"),   QStringLiteral("form"),
        QStringLiteral("input"),  QStringLiteral("button"),   QStringLiteral("select"),   QStringLiteral("textarea"),
        QStringLiteral("option"), QStringLiteral("optgroup"), QStringLiteral("datalist"), QStringLiteral("svg"),
        QStringLiteral("math"),   QStringLiteral("meta"),     QStringLiteral("base"),     QStringLiteral("link"),
        QStringLiteral("template"), QStringLiteral("title"),  QStringLiteral("noscript"),
        QStringLiteral("audio"),  QStringLiteral("video"),    QStringLiteral("source"),   QStringLiteral("track"),
        QStringLiteral("canvas"), QStringLiteral("portal"),   QStringLiteral("xml"),
    };
    return set;
}

const QSet<QString> &plainAttributes() {
    static const QSet<QString> set{
        QStringLiteral("align"),   QStringLiteral("valign"),      QStringLiteral("width"),       QStringLiteral("height"),
        QStringLiteral("bgcolor"), QStringLiteral("color"),       QStringLiteral("face"),        QStringLiteral("size"),
        QStringLiteral("border"),  QStringLiteral("cellpadding"), QStringLiteral("cellspacing"), QStringLiteral("colspan"),
        QStringLiteral("rowspan"), QStringLiteral("dir"),         QStringLiteral("lang"),        QStringLiteral("title"),
        QStringLiteral("class"),   QStringLiteral("alt"),         QStringLiteral("start"),       QStringLiteral("type"),
        QStringLiteral("nowrap"),  QStringLiteral("name"),
    };
    return set;
}

// Attributes whose value is a reference a renderer might fetch.
const QSet<QString> &fetchingAttributes() {
    static const QSet<QString> set{QStringLiteral("src"),        QStringLiteral("srcset"),  QStringLiteral("poster"),
                                   QStringLiteral("background"), QStringLiteral("href"),    QStringLiteral("data"),
                                   QStringLiteral("dynsrc"),     QStringLiteral("lowsrc"),  QStringLiteral("formaction"),
                                   QStringLiteral("action"),     QStringLiteral("content"), QStringLiteral("codebase")};
    return set;
}

struct Writer {
    QString out;
    QStringList remote;

    void noteRemote(const QString &ref) {
        if (MailHtmlSanitizer::isRemote(ref)) remote << ref.trimmed();
    }
    // Every url(...) and @import of a style text: a "cid:" url stays, others go (noted when
    // remote); expressions and bindings go.
    QString cleanCss(const QString &css, bool sheet) {
        static const QRegularExpression url(QStringLiteral("url\\s*\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression import(QStringLiteral("@import\\s+(url\\s*\\()?\\s*['\"]?([^'\"\\);\\s]*)[^;]*;?"),
                                               QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression dangerous(QStringLiteral("expression\\s*\\(|behavior\\s*:|-moz-binding|javascript:"),
                                                  QRegularExpression::CaseInsensitiveOption);
        // Most style texts hold none of it: they stay as they are, without the patterns' cost.
        static const QRegularExpression suspicious(
            QStringLiteral("url|@import|expression|behavior|binding|javascript|\\\\"),
            QRegularExpression::CaseInsensitiveOption);
        if (!suspicious.match(css).hasMatch()) return sheet ? css : css.trimmed();
        QString text = css;
        for (auto it = import.globalMatch(text); it.hasNext();) noteRemote(it.next().captured(2));
        text.remove(import);
        QString kept;
        qsizetype last = 0;
        for (auto it = url.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString target = m.captured(2).trimmed();
            kept += text.mid(last, m.capturedStart() - last);
            if (target.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive)) {
                kept += m.captured(0);
            } else {
                noteRemote(target);
                kept += QStringLiteral("none");
            }
            last = m.capturedEnd();
        }
        kept += text.mid(last);
        if (!sheet) {
            // A declaration list: the dangerous declarations go one by one.
            QStringList declarations;
            for (const QString &d : kept.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (!dangerous.match(d).hasMatch()) declarations << d.trimmed();
            return declarations.join(QStringLiteral("; "));
        }
        return dangerous.match(kept).hasMatch() ? QString() : kept;
    }

    static QString attributeValue(const xmlAttr *a) {
        std::unique_ptr<xmlChar, void (*)(void *)> v(xmlNodeListGetString(a->doc, a->children, 1), xmlFree);
        return v ? QString::fromUtf8(reinterpret_cast<const char *>(v.get())) : QString();
    }

    void attribute(const QString &name, const QString &value) {
        out += QLatin1Char(' ') + name + QStringLiteral("=\"") + value.toHtmlEscaped() + QLatin1Char('"');
    }

    void element(const xmlNode *n, int depth) {
        const QString name = nameOf(n);
        if (dropped().contains(name)) {
            // Note what they and everything in them would have fetched, then drop them whole.
            noteDropped(n, depth);
            return;
        }
        // Very deep nesting is flattened rather than followed further.
        const bool keep = allowed().contains(name) && depth < 200;
        if (name == QLatin1String("style")) {
            QString css;
            for (const xmlNode *c = n->children; c; c = c->next)
                if (c->content) css += QString::fromUtf8(reinterpret_cast<const char *>(c->content));
            const QString clean = cleanCss(css, true);
            // The text of a style sheet is not HTML: "<" may not appear in it.
            if (!clean.trimmed().isEmpty() && !clean.contains(QLatin1Char('<')))
                out += QStringLiteral("<style>") + clean + QStringLiteral("</style>");
            return;
        }
        if (keep) {
            out += QLatin1Char('<') + name;
            for (const xmlAttr *a = n->properties; a; a = a->next) {
                const QString an = QString::fromUtf8(reinterpret_cast<const char *>(a->name)).toLower();
                const QString value = attributeValue(a);
                if (an.startsWith(QLatin1String("on"))) continue;
                if (an == QLatin1String("style")) {
                    const QString clean = cleanCss(value, false);
                    if (!clean.isEmpty()) attribute(an, clean);
                    continue;
                }
                if (an == QLatin1String("src") && name == QLatin1String("img")) {
                    // The renderer sees the reference without its blanks, and "//host" as https.
                    QString ref = value.trimmed();
                    noteRemote(ref);
                    if (ref.startsWith(QLatin1String("//"))) ref.prepend(QStringLiteral("https:"));
                    attribute(an, ref);
                    continue;
                }
                if (an == QLatin1String("href") && name == QLatin1String("a")) {
                    attribute(an, value.trimmed());
                    continue;
                }
                if (fetchingAttributes().contains(an)) {
                    for (const QString &part : value.split(QLatin1Char(',')))
                        noteRemote(part.trimmed().section(QLatin1Char(' '), 0, 0));
                    continue;
                }
                if (plainAttributes().contains(an)) attribute(an, value);
            }
            static const QSet<QString> empty{QStringLiteral("br"), QStringLiteral("hr"), QStringLiteral("img"),
                                             QStringLiteral("col")};
            if (empty.contains(name)) {
                out += QStringLiteral(">");
                return;
            }
            out += QLatin1Char('>');
        }
        children(n, depth + 1);
        if (keep) out += QStringLiteral("</") + name + QLatin1Char('>');
    }

    void noteDropped(const xmlNode *n, int depth) {
        if (depth > 200) return;
        for (const xmlAttr *a = n->properties; a; a = a->next)
            if (fetchingAttributes().contains(QString::fromUtf8(reinterpret_cast<const char *>(a->name)).toLower()))
                for (const QString &part : attributeValue(a).split(QLatin1Char(',')))
                    noteRemote(part.trimmed().section(QLatin1Char(' '), 0, 0));
        for (const xmlNode *c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) noteDropped(c, depth + 1);
    }

    // The frame's own attributes are not written; what they would fetch is noted.
    void frameAttributes(const xmlNode *n) {
        for (const xmlAttr *a = n->properties; a; a = a->next) {
            const QString an = QString::fromUtf8(reinterpret_cast<const char *>(a->name)).toLower();
            if (an == QLatin1String("style")) cleanCss(attributeValue(a), false);
            else if (fetchingAttributes().contains(an)) noteRemote(attributeValue(a));
        }
    }

    void children(const xmlNode *parent, int depth) {
        for (const xmlNode *c = parent->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                if (c->content) out += QString::fromUtf8(reinterpret_cast<const char *>(c->content)).toHtmlEscaped();
            } else if (c->type == XML_ELEMENT_NODE) {
                element(c, depth);
            }
        }
    }
};

}  // namespace

bool MailHtmlSanitizer::isRemote(const QString &reference) {
    const QString r = reference.trimmed().toLower();
    return r.startsWith(QLatin1String("http:")) || r.startsWith(QLatin1String("https:")) ||
           r.startsWith(QLatin1String("ftp:")) || r.startsWith(QLatin1String("//"));
}

SanitizedHtml MailHtmlSanitizer::sanitize(const QString &html) {
    QByteArray bytes = html.toUtf8();
    if (bytes.size() > kMaxBytes) bytes.truncate(kMaxBytes);
    SanitizedHtml result;
    if (bytes.trimmed().isEmpty()) return result;
    const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8", options), xmlFreeDoc);
    if (!doc) return result;
    Writer w;
    for (const xmlNode *n = doc->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            const QString name = nameOf(n);
            // The document's frame: its content is what is shown.
            if (name == QLatin1String("html") || name == QLatin1String("body")) {
                w.frameAttributes(n);
                for (const xmlNode *c = n->children; c; c = c->next) {
                    if (c->type == XML_ELEMENT_NODE && nameOf(c) == QLatin1String("body")) {
                        w.frameAttributes(c);
                        w.children(c, 1);
                    }
                    else if (c->type == XML_ELEMENT_NODE) w.element(c, 1);
                    else if (c->type == XML_TEXT_NODE && c->content)
                        w.out += QString::fromUtf8(reinterpret_cast<const char *>(c->content)).toHtmlEscaped();
                }
            } else {
                w.element(n, 1);
            }
        } else if (n->type == XML_TEXT_NODE && n->content) {
            w.out += QString::fromUtf8(reinterpret_cast<const char *>(n->content)).toHtmlEscaped();
        }
    }
    result.html = w.out;
    result.remote = w.remote;
    return result;
}
