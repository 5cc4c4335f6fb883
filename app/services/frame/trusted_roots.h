#pragma once

#include <QByteArray>

// The root certificates the program trusts besides the platform's own: the PEM bundle compiled
// in as ":/assets/certs/cacert.pem" (Debian's ca-certificates, see scripts/update-bundled-assets),
// so TLS works also where the platform's store is missing or out of date.

// Adds the bundle to the trusted certificates of the default TLS configuration. Never fails: a
// missing or unreadable bundle writes a diagnostic line and the platform's trust stays as it is.
void loadTrustedRoots();

// Adds the certificates of a PEM bundle to the default TLS configuration. The whole bundle is
// taken at once when every block of it parses; otherwise the blocks are added one by one and the
// ones that do not parse are skipped. Returns how many certificates were added.
int addTrustedRoots(const QByteArray &pem);
