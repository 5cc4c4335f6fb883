/*
 * Checks under which key a mail signature is kept and what text is built from the user's profile
 * when a default is needed. The tests sign users in to the local backend and change the selected
 * project between calls on the same store, because both the key and the company line follow the
 * selection at the time of the call.
 */
#include <gtest/gtest.h>

#include "models/project.h"
#include "services/mail/signature_store.h"
#include "services/session/project_context.h"
#include "support/signin_fixture.h"

using namespace signin_test;
using testing_support::runTask;

namespace {

Project projectWith(const QString &id, std::optional<QString> cegnev) {
    Project p;
    p.id = id;
    p.cegnev = std::move(cegnev);
    return p;
}

class SignatureStoreTest : public FreshSelectionTest {};

TEST_F(SignatureStoreTest, KeyPerUserAndProjectKeepsTwoSignatures) {
    SignatureStore nobody(nullptr);
    // An x takes the place of a missing user or project, so the key still has both parts.
    EXPECT_EQ(nobody.key(), QStringLiteral("email_signature_x_x"));
    const User u = newUser(QStringLiteral("sig-key"));
    auto client = signedIn(u);
    SignatureStore store(client.get());
    EXPECT_EQ(store.key(), QStringLiteral("email_signature_%1_x").arg(u.id));
    EXPECT_FALSE(store.load());
    currentProject().set(projectWith(QStringLiteral("p1"), std::nullopt));
    EXPECT_EQ(store.key(), QStringLiteral("email_signature_%1_p1").arg(u.id));
    store.save(QStringLiteral("Egyes"));
    currentProject().set(projectWith(QStringLiteral("p2"), std::nullopt));
    store.save(QStringLiteral("Kettes"));
    EXPECT_EQ(store.load(), QStringLiteral("Kettes"));
    currentProject().set(projectWith(QStringLiteral("p1"), std::nullopt));
    // Back on p1 the first text is found again, so saving under p2 did not overwrite it.
    EXPECT_EQ(store.load(), QStringLiteral("Egyes"));
}

TEST_F(SignatureStoreTest, DefaultFromTheProfile) {
    const User full = newUser(QStringLiteral("sig-full"));
    auto client = signedIn(full);
    // The user fills their own profile through the backend (the columns the profile gained).
    runTask(client->from(QStringLiteral("profiles"))
                .update(QJsonObject{{"teljes_nev", "Kovács Anna"}, {"titulus", "helyszínmenedzser"},
                                    {"telefon", "+36 30 123 4567"}, {"cegnev", "Saját Kft."}})
                .eq(QStringLiteral("id"), full.id)
                .execute());
    SignatureStore store(client.get());
    EXPECT_EQ(runTask(store.defaultFromProfile(QStringLiteral("anna@x.hu"))),
              QStringLiteral("Kovács Anna\nhelyszínmenedzser\n+36 30 123 4567 · anna@x.hu\nSaját Kft."));
    // The selected project's company wins over the profile's, with the blanks around it removed.
    currentProject().set(projectWith(QStringLiteral("p1"), QStringLiteral("  Filmgyár Zrt. ")));
    EXPECT_EQ(runTask(store.defaultFromProfile(QStringLiteral("anna@x.hu"))),
              QStringLiteral("Kovács Anna\nhelyszínmenedzser\n+36 30 123 4567 · anna@x.hu\nFilmgyár Zrt."));
    // Without this the next user's signature would end with the company of p1.
    currentProject().set(std::nullopt);

    // Only a phone: the phone, " · " and the address.
    const User phone = newUser(QStringLiteral("sig-phone"));
    auto phoneClient = signedIn(phone);
    runTask(phoneClient->from(QStringLiteral("profiles")).update(QJsonObject{{"telefon", "123"}}).eq(QStringLiteral("id"), phone.id).execute());
    // The missing name, title and company leave no blank lines. The temporary store lives until
    // the whole expression ends, so it outlasts the task.
    EXPECT_EQ(runTask(SignatureStore(phoneClient.get()).defaultFromProfile(QStringLiteral("b@x.hu"))), QStringLiteral("123 · b@x.hu"));

    // No row (deleted), and nobody signed in: the address alone.
    lb().sql(QStringLiteral("delete from public.profiles where id = $1"), {phone.id});
    // The phone from the call before is gone, so the row is read again rather than remembered.
    EXPECT_EQ(runTask(SignatureStore(phoneClient.get()).defaultFromProfile(QStringLiteral("b@x.hu"))), QStringLiteral("b@x.hu"));
    EXPECT_EQ(runTask(SignatureStore(nullptr).defaultFromProfile(QStringLiteral("c@x.hu"))), QStringLiteral("c@x.hu"));
}

}  // namespace
