#pragma once

#include <QDateTime>
#include <QHash>
#include <functional>

#include "localbase/outside/outside_service.h"

namespace localbase {

// Stand-in of Google's OAuth 2.0 service for the mail sign-in, under "/outside/googleauth":
//
//   GET  /o/oauth2/v2/auth   the consent page: the demo Google user consents at once and the
//                            browser is sent to the loopback `redirect_uri` with `code` and
//                            `state` (a scripted answer {"error": "..."} for this path sends it
//                            with `error` instead: the user refused)
//   POST /token              grant_type "authorization_code" (the code, once, within 5 minutes,
//                            with the verifier whose S256 matches the challenge, the same client
//                            and redirect) and "refresh_token"; Google's error shapes
//   GET  /v1/userinfo        the OpenID userinfo of a Bearer access token
//   GET  /tokeninfo          ?access_token=: what the mail stand-in's oauth2 passdb asks to
//                            accept an XOAUTH2 login
//   POST /revoke             ?token=: a refresh token and its access tokens stop working
//   GET  /signinoptions/two-step-verification, /apppasswords   the account-settings pages
class GoogleOAuthService : public OutsideService {
public:
    // `demoUser` gives the address of whom the consent page signs in.
    explicit GoogleOAuthService(std::function<QString()> demoUser) : demoUser_(std::move(demoUser)) {}
    HttpReply handle(const HttpRequest &req, const QString &path) override;
    HttpReply scripted(const HttpRequest &req, const QString &path, HttpReply reply) override;

private:
    HttpReply authorize(const HttpRequest &req, const QString &error);
    HttpReply token(const HttpRequest &req);
    HttpReply userinfo(const HttpRequest &req);
    HttpReply tokeninfo(const HttpRequest &req);
    HttpReply revoke(const HttpRequest &req);
    QString issueAccessToken(const QString &email, const QString &refreshToken);

    struct Grant {
        QString challenge, redirectUri, clientId, email;
        QDateTime expires;
    };
    struct Access {
        QString email, refreshToken;
        QDateTime expires;
    };
    std::function<QString()> demoUser_;
    QHash<QString, Grant> codes_;
    QHash<QString, QString> refreshTokens_;  // token -> address
    QHash<QString, Access> accessTokens_;
};

}  // namespace localbase
