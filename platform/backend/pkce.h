#pragma once

#include <QString>

// Proof Key for Code Exchange (RFC 7636), the browser sign-in's protection against a stolen
// authorisation code: the client keeps a random verifier and sends only its hash (the challenge)
// with the authorisation request; the code is exchanged for a session only together with the
// verifier.
namespace backend::pkce {

// A fresh verifier: 64 characters of `A-Za-z0-9-._~` from the system's secure random source.
QString generateVerifier();

// The S256 challenge: unpadded base64url of the SHA-256 of the verifier's ASCII bytes.
QString challengeS256(const QString &verifier);

}  // namespace backend::pkce
