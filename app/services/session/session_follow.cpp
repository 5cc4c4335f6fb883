/*
 * Connects an owner to the sign-in state of a client through two callbacks, one for the user and
 * one for starting work.
 */
#include "services/session/session_follow.h"

#include <QObject>

#include "platform/backend/backend_client.h"

void followSessions(QObject *owner, backend::BackendClient *previous,
                    backend::BackendClient *client, std::function<void(const QString &)> setUser,
                    std::function<void()> run) {
    // Drops every connection from that auth object to `owner`, including those made elsewhere.
    if (previous) QObject::disconnect(&previous->auth(), nullptr, owner, nullptr);
    if (!client) return;
    // Must come before the handler below, which moves setUser away.
    if (client->auth().isSignedIn()) setUser(client->auth().currentUser().id);
    client->auth().onAuthStateChange(
        owner, [setUser = std::move(setUser), run = std::move(run)](
                   backend::AuthEvent event, const backend::Session &session) {
            // The user is set first, so run() already works for the new one.
            setUser(session.isValid() ? session.user.id : QString());
            if (session.isValid() && (event == backend::AuthEvent::InitialSession ||
                                      event == backend::AuthEvent::SignedIn ||
                                      event == backend::AuthEvent::TokenRefreshed))
                run();
        });
}
