/*
 * Builds and checks web map links as plain text on top of configured base addresses. Address text
 * passes through one percent-encoding step before it enters a search or route link, and a
 * coordinate pair is treated as one more search text. Stored links go another way: one test tells
 * whether a link may be offered, and one rewrite turns the old point form into the current one.
 * Nothing here keeps state between calls.
 */
#include "services/geo/map_links.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

#include "core/config.h"

QString GMaps::component(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QString GMaps::searchUrl(const QString &text) {
    return GoogleConfig::mapsBase() + QStringLiteral("/maps/search/?api=1&query=") +
           component(text.trimmed());
}

std::optional<QString> GMaps::dirUrl(const QStringList &texts) {
    QStringList kept;
    for (const QString &t : texts) {
        const QString trimmed = t.trimmed();
        // Blank entries go before the count below, so "A", " ", "B" still makes a route. Encoding
        // turns a "/" inside an address into %2F, which keeps it from splitting into two stops.
        if (!trimmed.isEmpty()) kept.append(component(trimmed));
    }
    if (kept.size() < 2) return std::nullopt;
    return GoogleConfig::mapsBase() + QStringLiteral("/maps/dir/") + kept.join(QLatin1Char('/'));
}

QString GMaps::pointUrl(double lat, double lng) {
    // The comma is encoded along with the numbers: 47.5 and 19.04 end as
    // query=47.500000%2C19.040000.
    return searchUrl(QString::number(lat, 'f', 6) + QLatin1Char(',') + QString::number(lng, 'f', 6));
}

QString GMaps::openable(const QString &link) {
    // Anchored at both ends, so an old link with further parameters does not match and is returned
    // unchanged.
    static const QRegularExpression oldPoint(
        QStringLiteral("^/\\?q=(-?\\d{1,3}(?:\\.\\d+)?),(-?\\d{1,3}(?:\\.\\d+)?)$"));
    const QString base = GoogleConfig::mapsBase();
    if (!link.startsWith(base)) return link;
    const QRegularExpressionMatch m = oldPoint.match(link.mid(base.size()));
    if (!m.hasMatch()) return link;
    return pointUrl(m.captured(1).toDouble(), m.captured(2).toDouble());
}

bool GMaps::isMapLink(const QString &link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QUrl base(GoogleConfig::mapsBase());
    // Comparing parsed hosts, not text prefixes, rejects a longer host name that merely begins
    // with the configured one.
    return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() &&
           !url.host().isEmpty() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0;
}

QCoro::Task<> GMaps::open(QString link) {
    // The links are already percent-encoded: read them as they are, not encoded once more.
    QDesktopServices::openUrl(QUrl::fromEncoded(link.toUtf8()));
    co_return;
}

std::optional<QString> What3words::words(const QString &text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return QString();
    const QString base = AppConfig::what3wordsShortBase() + QLatin1Char('/');
    if (t.startsWith(base, Qt::CaseInsensitive)) t = t.mid(base.size());
    if (t.startsWith(QLatin1String("///"))) t = t.mid(3);
    static const QRegularExpression three(QStringLiteral("^\\p{L}+\\.\\p{L}+\\.\\p{L}+$"));
    if (!three.match(t).hasMatch()) return std::nullopt;
    return t;
}

QString What3words::shortLink(const QString &words) {
    return AppConfig::what3wordsShortBase() + QLatin1Char('/') + words;
}
