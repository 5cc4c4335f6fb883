#pragma once

#include <QString>
#include <QStringList>

// What the sanitiser gives: the safe HTML and the remote references it found (images, style
// sheets, CSS backgrounds and imports, frames, media: everything a renderer would fetch over the
// network), dropped or kept.
struct SanitizedHtml {
    QString html;
    QStringList remote;
};

// Turns the HTML part of a mail message into HTML that is safe to show. One pass over the text
// (at most kMaxBytes of it as UTF-8) reads it as a browser's tokenizer does: tags with their
// double-, single- or unquoted attributes, character references (HTML 4's names, from libxml2's
// table), comments and declarations, the raw text of style, script, title, textarea and frames,
// and the ends a start tag implies (a block ends a paragraph, a cell the cell before it).
// Nothing is loaded. What is written out comes only from an allowlist of text, block and inline
// formatting, tables, lists, links and images, with every value quoted and escaped, so no
// reading of broken markup can let anything else through. Scripts, frames, objects, forms and
// their controls, SVG, MathML, meta, base, link and template elements go with their content;
// every event attribute, srcset, poster, background and formaction goes; style sheets and style
// attributes lose their imports, expressions and every url() but "cid:". Elements outside the
// allowlist are unwrapped (their content stays).
class MailHtmlSanitizer {
public:
    MailHtmlSanitizer() = delete;
    static constexpr int kMaxBytes = 8 * 1024 * 1024;

    static SanitizedHtml sanitize(const QString &html);
    // A reference a renderer would fetch over the network: http(s) or ftp in any case, or
    // "//host", after leading and trailing blanks.
    static bool isRemote(QStringView reference);
};
