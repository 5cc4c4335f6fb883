#pragma once

#include <QString>
#include <functional>

class QObject;

namespace backend {
class BackendClient;
}

// Makes `owner` follow the sessions of `client` for as long as both live: `setUser` is told the
// signed-in user's id now and at every change ("" when nobody is signed in), and `run` is called
// when a session is restored, starts or is renewed. A client followed before by `owner`
// (`previous`) is let go first; with `client` null nothing is followed any more.
void followSessions(QObject *owner, backend::BackendClient *previous,
                    backend::BackendClient *client, std::function<void(const QString &)> setUser,
                    std::function<void()> run);
