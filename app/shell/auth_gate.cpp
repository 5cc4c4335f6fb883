/*
 * Keeps one page on show, the login screen or the team gate, chosen by userId_ alone. The
 * constructor and onAuthState() set userId_ first and then call build(), which compares it with
 * the page on show and replaces the page only when the two disagree. The events arrive through
 * sub_, which the destructor disconnects.
 */
#include "shell/auth_gate.h"

#include "services/ai/ai_chat_store.h"
#include "services/frame/run_reported.h"

#include <QVBoxLayout>

#include "platform/backend/backend_client.h"
#include "screens/session/login_screen.h"
#include "shell/team_gate.h"

AuthGate::AuthGate(backend::BackendClient &client, const QLocale &locale, LocaleCallback onLocale,
                   QWidget *parent)
    : QWidget(parent), client_(&client), onLocale_(std::move(onLocale)) {
    setObjectName(QStringLiteral("authGate"));
    setLocale(locale);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const backend::Session &session = client.auth().currentSession();
    if (session.isValid()) userId_ = session.user.id;
    build();
    sub_ = client.auth().onAuthStateChange(
        this,
        [this](backend::AuthEvent event, const backend::Session &s) { onAuthState(event, s); });
}

AuthGate::~AuthGate() {
    disconnect(sub_);
}

LoginScreen *AuthGate::loginScreen() const {
    return qobject_cast<LoginScreen *>(page_.data());
}

TeamGate *AuthGate::teamGate() const {
    return qobject_cast<TeamGate *>(page_.data());
}

void AuthGate::onAuthState(backend::AuthEvent event, const backend::Session &session) {
    if (event == backend::AuthEvent::SignedOut || event == backend::AuthEvent::UserDeleted) {
        // The kept assistant conversations hold attached texts: they go with the session.
        if (!userId_.isEmpty() && userId_ != QLatin1String("?"))
            runReported(AiChatStore::forgetCache(userId_), QStringLiteral("assistant cache"));
        userId_.clear();
        build();
        return;
    }
    if (!session.isValid()) return;
    // A valid session whose user has no id still counts as signed in: an empty userId_ would bring
    // the login screen back. The sign-out branch above skips the cache for the "?" set here.
    userId_ = session.user.id.isEmpty() ? QStringLiteral("?") : session.user.id;
    build();
}

void AuthGate::build() {
    if (!client_) return;
    const bool signedIn = !userId_.isEmpty();
    if (!signedIn && loginScreen()) return;
    // The same user keeps the team gate and its state; another user gets a fresh one.
    if (signedIn && teamGate() && teamGate()->property("userId").toString() == userId_) return;
    if (page_) {
        if (auto *old = teamGate()) old->retire();
        layout()->removeWidget(page_);
        page_->hide();
        // The event can come from work the old page started, so the page is only hidden now and is
        // deleted once control is back in the event loop.
        page_->deleteLater();
    }
    if (signedIn) {
        auto *gate = new TeamGate(*client_, onLocale_, this);
        gate->setProperty("userId", userId_);
        page_ = gate;
    } else {
        page_ = new LoginScreen(*client_, onLocale_, this);
    }
    layout()->addWidget(page_);
    page_->show();
}
