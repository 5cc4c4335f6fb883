#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>

#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "models/email_account.h"
#include "platform/backend/secure_store.h"
#include "services/mail/email_store.h"
#include "support/mail_server.h"

// What the mail screen tests start from: a fresh address on the stand-in mail server, an account
// store in a folder of its own, the Hungarian interface and the list preferences at their values.
class MailScreenFixture : public ::testing::Test {
protected:
    testing_support::MailServer &server = testing_support::MailServer::shared();
    QString user = QStringLiteral("e%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    QTemporaryDir dir;
    backend::SecureStore secrets{QStringLiteral("kv-test"), dir.path(), false};
    EmailStore store{&secrets, dir.path(), [] { return QStringLiteral("u1"); }};

    void SetUp() override {
        kestrova::appLang().set(QStringLiteral("hu"));
        emailThreading().set(true);
        emailNewestTop().set(true);
        emailSortKey().set(QStringLiteral("date"));
        emailUnreadFirst().set(false);
        emailSigAuto().set(false);
    }
    EmailAccount account(const QString &address = {}, const QString &password = QStringLiteral("pw")) const {
        EmailAccount a;
        a.email = a.userName = address.isEmpty() ? user : address;
        a.password = password;
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        return a;
    }
};
