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

// Turns the HTML part of a mail message into HTML that is safe to show: parsed with libxml2's
// HTML parser (no network, no entity loading, at most kMaxBytes), then written out again from an
// allowlist of text, block and inline formatting, tables, lists, links and images. Scripts,
// frames, objects, forms and their controls, SVG, MathML, meta, base, link and template elements
// go with their content; every event attribute, srcset, poster, background and formaction goes;
// style sheets and style attributes lose their imports, expressions and every url() but "cid:".
// Elements outside the allowlist are unwrapped (their content stays).
class MailHtmlSanitizer {
public:
    MailHtmlSanitizer() = delete;
    static constexpr int kMaxBytes = 8 * 1024 * 1024;

    static SanitizedHtml sanitize(const QString &html);
    // A reference a renderer would fetch over the network: http(s) or ftp in any case, or
    // "//host", after leading and trailing blanks.
    static bool isRemote(const QString &reference);
};
