/*
 * Checks how EmailStore splits mail accounts between a JSON file in a temporary folder and a keyed
 * secret store, and how the two stay in step. A test runs the store's coroutines to their end with
 * runTask, then reads the file and the secret keys directly to see what was left behind. The
 * fixture's user string is shared state: the store asks for it through a callback, so assigning to
 * it switches the user of an existing store. Some tests plant older or damaged data before
 * loading, and one starts several operations without waiting between them to check their order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QCoroTimer>
#include <chrono>

#include "platform/backend/secure_store.h"
#include "services/mail/email_store.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// The default password is the text that a later check looks for in the file, so the two must
// change together.
EmailAccount account(const QString &email, const QString &password = QStringLiteral("pw")) {
    EmailAccount a;
    a.name = QStringLiteral("N");
    a.email = email;
    a.userName = email;
    a.password = password;
    a.imapHost = QStringLiteral("imap.x.hu");
    a.smtpHost = QStringLiteral("smtp.x.hu");
    return a;
}

QStringList addresses(const QList<EmailAccount> &list) {
    QStringList out;
    for (const EmailAccount &a : list) out << a.email;
    return out;
}

// A secure store that answers each call on a later turn of the event loop, as a credential
// service does: operations started together really overlap.
class LateSecrets : public backend::SecureStore {
public:
    using SecureStore::SecureStore;
    // The key is taken by value, so it lives in the coroutine's own frame and still exists when
    // the work resumes after the sleep.
    QCoro::Task<std::optional<QByteArray>> read(QString key) override {
        // Even a sleep of zero milliseconds suspends, so control returns to the caller before the
        // base class does its work.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return co_await SecureStore::read(key);
    }
    QCoro::Task<> write(QString key, QByteArray data) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await SecureStore::write(key, data);
    }
    QCoro::Task<> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await SecureStore::remove(key);
    }
};

class EmailStoreTest : public ::testing::Test {
protected:
    // Declared ahead of the secret store because that member's initializer uses the folder's path,
    // and members are initialized in declaration order.
    QTemporaryDir dir;
    QString user = QStringLiteral("u1");
    backend::SecureStore secrets{QStringLiteral("kv-test"), dir.path() + QStringLiteral("/secrets"), false};
    QStringList logLines;

    // A null argument selects the fixture's own secret store. The returned object holds lambdas
    // that refer to this fixture, and a store passed in must live as long as the result does. The
    // last constructor argument is the same text that the legacy file test scrambles with.
    std::unique_ptr<EmailStore> makeStore(backend::SecureStore *store = nullptr) {
        auto s = std::make_unique<EmailStore>(store ? store : &secrets, dir.path(), [this] { return user; },
                                              QStringLiteral("k3y-of-13-chr"));
        s->setLogSink([this](const QString &line) { logLines << line; });
        return s;
    }
    // Gives an empty array when the file cannot be opened, which looks the same as an empty file.
    QByteArray fileText(const QString &u) {
        QFile f(dir.path() + QStringLiteral("/mail_accounts_") + u + QStringLiteral(".json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(EmailStoreTest, AccountKeySlug) {
    // The capital X is lowered, and the dot, plus, minus and at sign each become one underscore.
    EXPECT_EQ(EmailStore::accKey(QStringLiteral("a.b+c-d@X.hu")), QStringLiteral("a_b_c_d_x_hu"));
}

TEST_F(EmailStoreTest, SavesReplacesAndRemovesWithoutRegardToCase) {
    auto store = makeStore();
    runTask(store->save(account(QStringLiteral("Anna@X.hu"), QStringLiteral("one"))));
    runTask(store->save(account(QStringLiteral("bela@x.hu"))));
    // Differs from the first save only in case, so it replaces that entry where it stands: the
    // list stays at two, with the new spelling and password first and bela second.
    runTask(store->save(account(QStringLiteral("anna@x.HU"), QStringLiteral("two"))));
    QList<EmailAccount> all = runTask(store->loadAll());
    EXPECT_EQ(addresses(all), (QStringList{QStringLiteral("anna@x.HU"), QStringLiteral("bela@x.hu")}));
    EXPECT_EQ(all[0].password, QStringLiteral("two"));
    // Saving an account also makes it the active one, so load gives the address saved last, not
    // the one added last.
    EXPECT_EQ(runTask(store->load())->email, QStringLiteral("anna@x.HU"));

    // The file holds the list but no secret.
    const QByteArray file = fileText(user);
    // Finding the address proves that the file was really read; without this, the two negative
    // checks below would also pass on a missing file.
    EXPECT_TRUE(file.contains("bela@x.hu"));
    // The quotes make this a search for a whole JSON string, so the letters inside some longer
    // word do not count.
    EXPECT_FALSE(file.contains("\"two\"")) << file.constData();
    EXPECT_FALSE(file.contains("\"pw\"")) << file.constData();
    // Only the read bits of group and others are masked out and compared; an empty set means that
    // neither is granted.
    EXPECT_EQ(QFile(dir.path() + QStringLiteral("/mail_accounts_u1.json")).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    // Removing one of two makes the other active; removing the last gives none.
    const auto next = runTask(store->remove(QStringLiteral("ANNA@x.hu")));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->email, QStringLiteral("bela@x.hu"));
    // The active address is kept twice, under a secret key and in the file's "active" field, and a
    // removal has to move both to the remaining account.
    EXPECT_EQ(runTask(secrets.read(QStringLiteral("email_active_u1"))), QByteArray("bela@x.hu"));
    EXPECT_EQ(QJsonDocument::fromJson(fileText(user)).object().value(QStringLiteral("active")).toString(),
              QStringLiteral("bela@x.hu"));
    EXPECT_FALSE(runTask(store->remove(QStringLiteral("bela@x.hu"))));
    // With no account left the active key is gone altogether, rather than holding an empty
    // address.
    EXPECT_FALSE(runTask(secrets.read(QStringLiteral("email_active_u1"))));
    EXPECT_TRUE(runTask(store->loadAll()).isEmpty());
}

TEST_F(EmailStoreTest, EachUserSeesOnlyTheirOwnAccounts) {
    auto store = makeStore();
    runTask(store->save(account(QStringLiteral("a@x.hu"))));
    // The same store object now works for another user, because it asks the callback again.
    user = QStringLiteral("u2");
    EXPECT_TRUE(runTask(store->loadAll()).isEmpty());
    runTask(store->save(account(QStringLiteral("b@x.hu"))));
    user = QStringLiteral("u1");
    EXPECT_EQ(addresses(runTask(store->loadAll())), QStringList{QStringLiteral("a@x.hu")});
}

TEST_F(EmailStoreTest, LegacyKeyWinsAtThePerAccountPosition) {
    auto store = makeStore();
    runTask(store->save(account(QStringLiteral("a@x.hu"), QStringLiteral("old"))));
    runTask(store->save(account(QStringLiteral("b@x.hu"))));
    // Plants a whole account under the older key that holds one per user. Its address matches the
    // first saved one apart from case, so the load must give two entries, not three, with "legacy"
    // in place of "old" at index 0.
    runTask(secrets.write(QStringLiteral("email_account_u1"), account(QStringLiteral("A@x.hu"), QStringLiteral("legacy")).toJsonText()));
    const QList<EmailAccount> all = runTask(store->loadAll());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].email, QStringLiteral("A@x.hu"));
    EXPECT_EQ(all[0].password, QStringLiteral("legacy"));
}

TEST_F(EmailStoreTest, SignedOutAccountsMoveToTheFirstUserUnlessTheirFileListsThem) {
    auto store = makeStore();
    user = QStringLiteral("anon");
    runTask(store->save(account(QStringLiteral("moved@x.hu"), QStringLiteral("m"))));
    runTask(store->save(account(QStringLiteral("kept@x.hu"), QStringLiteral("k"))));
    // u1's own file already lists "kept".
    user = QStringLiteral("u1");
    {
        QFile f(dir.path() + QStringLiteral("/mail_accounts_u1.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The entry lists the address without a password, and the inner block closes the file so
        // that the text is on disk before the store reads it.
        f.write(R"({"accounts":[{"email":"kept@x.hu","imapHost":"imap.x.hu","smtpHost":"smtp.x.hu"}]})");
    }
    // The load itself does the move. The secret of "moved" ends up under u1 and leaves anon, while
    // "kept", already listed by u1, stays under anon and gets no u1 key.
    const QList<EmailAccount> all = runTask(store->loadAll());
    EXPECT_TRUE(addresses(all).contains(QStringLiteral("moved@x.hu")));
    EXPECT_TRUE(runTask(secrets.read(QStringLiteral("email_acc_u1_moved_x_hu"))).has_value());
    EXPECT_FALSE(runTask(secrets.read(QStringLiteral("email_acc_anon_moved_x_hu"))).has_value());
    EXPECT_TRUE(runTask(secrets.read(QStringLiteral("email_acc_anon_kept_x_hu"))).has_value());
    EXPECT_FALSE(runTask(secrets.read(QStringLiteral("email_acc_u1_kept_x_hu"))).has_value());
}

TEST_F(EmailStoreTest, ARefusingStoreStillSavesToTheFileWithoutTheSecret) {
    // /dev/null is not a folder, so nothing can be created beneath it and writing a secret fails.
    backend::SecureStore refusing(QStringLiteral("kv-test"), QStringLiteral("/dev/null/refuses"), false);
    auto store = makeStore(&refusing);
    runTask(store->save(account(QStringLiteral("a@x.hu"), QStringLiteral("secret-pw"))));
    const QList<EmailAccount> all = runTask(store->loadAll());
    EXPECT_EQ(addresses(all), QStringList{QStringLiteral("a@x.hu")});
    EXPECT_FALSE(fileText(user).contains("secret-pw"));
    // Exactly one line reports the failed write and names the address; the load that followed
    // added no second one.
    EXPECT_TRUE(logLines.filter(QStringLiteral("Kulcskarika-írás nem sikerült (a@x.hu)")).size() == 1)
        << logLines.join(QLatin1Char('\n')).toStdString();
    for (const QString &line : logLines) EXPECT_FALSE(line.contains(QStringLiteral("secret-pw")));
}

// Operations started while others wait for the credential store run in the order they were
// called: a removal is not undone by a save that read the list before it, and of two saves of
// the same address the later one's password stays.
TEST_F(EmailStoreTest, OverlappingOperationsRunInCallOrder) {
    LateSecrets late(QStringLiteral("kv-test"), dir.path() + QStringLiteral("/late"), false);
    auto store = makeStore(&late);
    runTask(store->save(account(QStringLiteral("a@x.hu"))));

    // A QCoro task begins running when it is called, so these four are under way together before
    // the first is waited for. In call order the list goes from a to a and b, then b, then b with
    // its second password, then b and c.
    auto saveB = store->save(account(QStringLiteral("b@x.hu"), QStringLiteral("first")));
    auto removeA = store->remove(QStringLiteral("a@x.hu"));
    auto saveB2 = store->save(account(QStringLiteral("b@x.hu"), QStringLiteral("second")));
    auto saveC = store->save(account(QStringLiteral("c@x.hu")));
    runTask(std::move(saveB));
    runTask(std::move(removeA));
    runTask(std::move(saveB2));
    runTask(std::move(saveC));

    // A new store object has to read what was written, so the result cannot come from state kept
    // in the first one.
    auto fresh = makeStore(&late);
    const QList<EmailAccount> all = runTask(fresh->loadAll());
    EXPECT_EQ(addresses(all), (QStringList{QStringLiteral("b@x.hu"), QStringLiteral("c@x.hu")}));
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all[0].password, QStringLiteral("second"));
    EXPECT_EQ(runTask(fresh->load())->email, QStringLiteral("c@x.hu"));

    // An operation called just as one ends (from its own finishing signal, before the waiting ones
    // have woken) still runs after those that were called before it.
    auto saveD = store->save(account(QStringLiteral("d@x.hu")));
    auto saveE = store->save(account(QStringLiteral("e@x.hu")));
    // Empty until the signal handler fills it; the handler's check keeps the later finishing
    // signals from starting another save.
    std::optional<QCoro::Task<>> saveF;
    // Destroyed before saveF, being declared after it, which cuts the connection while the
    // captured variable still exists.
    QObject context;
    QObject::connect(store.get(), &EmailStore::operationFinished, &context, [&] {
        if (!saveF) saveF.emplace(store->save(account(QStringLiteral("f@x.hu"))));
    });
    runTask(std::move(saveD));
    runTask(std::move(saveE));
    ASSERT_TRUE(saveF);
    runTask(std::move(*saveF));
    // The last save to run sets the active address. Had f slipped in ahead of the waiting e, this
    // would be e.
    EXPECT_EQ(runTask(makeStore(&late)->load())->email, QStringLiteral("f@x.hu"));
}

TEST_F(EmailStoreTest, AnUnreadableEntryIsLeftInPlace) {
    auto store = makeStore();
    runTask(store->save(account(QStringLiteral("a@x.hu"))));
    // Valid JSON, but with text as the port. The bytes are compared again below, so a rewrite in
    // any other form would show.
    runTask(secrets.write(QStringLiteral("email_acc_u1_a_x_hu"), QByteArray(R"({"email":"a@x.hu","imapPort":"x"})")));
    runTask(store->save(account(QStringLiteral("b@x.hu"))));
    // Without the file, the account comes from the list keys alone, and the merge would write it
    // under its own key.
    ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/mail_accounts_u1.json")));
    EXPECT_EQ(addresses(runTask(store->loadAll())), (QStringList{QStringLiteral("a@x.hu"), QStringLiteral("b@x.hu")}));
    EXPECT_EQ(runTask(secrets.read(QStringLiteral("email_acc_u1_a_x_hu"))), QByteArray(R"({"email":"a@x.hu","imapPort":"x"})"));
    EXPECT_FALSE(logLines.filter(QStringLiteral("email_acc_u1_a_x_hu")).isEmpty());
}

TEST_F(EmailStoreTest, ALegacyScrambledFileMigratesOnce) {
    const QByteArray key = "k3y-of-13-chr";
    QJsonObject legacy{{QStringLiteral("accounts"), QJsonArray{account(QStringLiteral("old@x.hu"), QStringLiteral("legacy-pw")).toJson()}},
                       {QStringLiteral("active"), QStringLiteral("old@x.hu")}};
    {
        QFile f(dir.path() + QStringLiteral("/mail_accounts.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The older format keeps the passwords inside the scrambled file itself, so migrating has
        // to carry them over as well as the addresses.
        f.write(EmailStore::scramble(QJsonDocument(legacy).toJson(QJsonDocument::Compact), key));
    }
    auto store = makeStore();
    const QList<EmailAccount> all = runTask(store->loadAll());
    ASSERT_EQ(addresses(all), QStringList{QStringLiteral("old@x.hu")});
    EXPECT_EQ(all[0].password, QStringLiteral("legacy-pw"));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/mail_accounts.json")));
    EXPECT_FALSE(fileText(user).contains("legacy-pw"));
    // A second load still finds one account: the migration neither repeats nor duplicates the
    // entry.
    EXPECT_EQ(runTask(store->loadAll()).size(), 1);
}

}  // namespace
