#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

// Links to the Google Maps web site (the host is the configured maps base address): a search for
// one address, a driving route through several, one map position, and opening a link in the
// browser.
class GMaps {
public:
    GMaps() = delete;

    // "<base>/maps/search/?api=1&query=<text>", the text trimmed and percent-encoded.
    static QString searchUrl(const QString &text);
    // "<base>/maps/dir/<a>/<b>/...", the non-blank addresses trimmed and percent-encoded; none
    // when fewer than two remain.
    static std::optional<QString> dirUrl(const QStringList &texts);
    // The search link of one map position, "<lat>,<lng>" with six decimals each: the map opens
    // at the point.
    static QString pointUrl(double lat, double lng);
    // A stored link of the older point form "<base>/?q=<lat>,<lng>" (which opens the site's home
    // page, not the map) as pointUrl of its position; any other link as it is.
    static QString openable(const QString &link);
    // Whether a stored map link may become a link or QR code: an https address on the
    // configured maps site's host (no user part), nothing else.
    static bool isMapLink(const QString &link);
    // Hands the link to the platform's browser; whether that worked is not looked at.
    static QCoro::Task<> open(QString link);

    // A URI component: the UTF-8 bytes, every byte but A-Z, a-z, 0-9 and - _ . ! ~ * ' ( )
    // written as "%" and two upper-case hexadecimal digits.
    static QString component(const QString &text);
};

// what3words addresses: three words of letters joined by dots, and their short links on the
// configured short-link site.
class What3words {
public:
    What3words() = delete;

    // The three words of a typed or pasted address: trimmed, a short link's base (and a leading
    // "///") stripped. The empty text for an empty input; none when the rest is not three words
    // of letters joined by dots.
    static std::optional<QString> words(const QString &text);
    // "<short-link base>/<words>".
    static QString shortLink(const QString &words);
};
