/*
 * Merges a PEM bundle into the process-wide default TLS configuration. addTrustedRoots first
 * parses the bundle whole and falls back to cutting it at its BEGIN markers when the certificate
 * count does not match. loadTrustedRoots feeds it the compiled-in resource and turns any standard
 * exception into a warning line.
 */
#include "services/frame/trusted_roots.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>

namespace {

const QString kBegin = QStringLiteral("-----BEGIN CERTIFICATE-----");
const QString kEnd = QStringLiteral("-----END CERTIFICATE-----");

void addToDefault(const QList<QSslCertificate> &certificates) {
    // defaultConfiguration() returns a copy, so the extended copy has to be set back to take
    // effect.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace

int addTrustedRoots(const QByteArray &pem) {
    // The bundle as a whole: it succeeds when every block became a certificate.
    const QList<QSslCertificate> all = QSslCertificate::fromData(pem, QSsl::Pem);
    // Counting BEGIN markers exposes blocks the parser dropped: 140 markers but 139 certificates
    // leads to the block-by-block path.
    const int blocks = int(pem.count(kBegin.toLatin1()));
    if (!all.isEmpty() && all.size() == blocks) {
        addToDefault(all);
        return int(all.size());
    }
    // One block at a time, so a damaged block costs only itself.
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decode(pem);
    if (decode.hasError()) throw std::runtime_error("the bundle is not UTF-8 text");
    QStringList parts = text.split(kBegin);
    // The piece before the first marker is no certificate, only leading text. split() returns at
    // least one piece, so this also holds for an empty bundle.
    parts.removeFirst();
    QList<QSslCertificate> added;
    for (const QString &part : parts) {
        const qsizetype end = part.indexOf(kEnd);
        if (end < 0) continue;
        const QString block = kBegin + part.left(end) + kEnd + QLatin1Char('\n');
        const QList<QSslCertificate> one = QSslCertificate::fromData(block.toUtf8(), QSsl::Pem);
        if (one.size() == 1 && !one.first().isNull()) added << one.first();
    }
    addToDefault(added);
    qDebug().noquote() << QStringLiteral("Gyökértanúsítványok hozzáadva: %1").arg(added.size());
    return int(added.size());
}

void loadTrustedRoots() {
    try {
        QFile file(QStringLiteral(":/assets/certs/cacert.pem"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the bundle cannot be read");
        addTrustedRoots(file.readAll());
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Gyökértanúsítványok betöltése nem sikerült: %1")
                                    .arg(QString::fromUtf8(e.what()));
    }
}
