#pragma once

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "l10n/locale_callback.h"

namespace backend {
class BackendClient;
struct Session;
enum class AuthEvent;
}  // namespace backend

class LoginScreen;
class TeamGate;

// The home page of the window: the login screen while nobody is signed in, the team gate (and
// through it the whole application) while a session exists. It follows the client's
// authentication events, so signing in, signing out and the backend ending the session switch
// the window at once. A new session of the same user (a token refresh) keeps the team gate and
// everything below it; a sign-out drops it, so the next sign-in reads teams and projects anew.
//
// The gate is a localisation scope: it sets `locale` on itself, and the pages below pick their
// Hungarian or English texts by it. `onLocale` is the root application's language switch.
class AuthGate : public QWidget {
    Q_OBJECT
public:
    AuthGate(backend::BackendClient &client, const QLocale &locale, LocaleCallback onLocale,
             QWidget *parent = nullptr);
    ~AuthGate() override;

    // The page shown now: one of the two is set.
    LoginScreen *loginScreen() const;
    TeamGate *teamGate() const;

private:
    void onAuthState(backend::AuthEvent event, const backend::Session &session);
    void build();

    QPointer<backend::BackendClient> client_;
    LocaleCallback onLocale_;
    QString userId_;  // the signed-in user; empty while nobody is
    QPointer<QWidget> page_;
    QMetaObject::Connection sub_;
};
