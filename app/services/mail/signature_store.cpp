/*
 * Keeps a mail signature as a setting under a key made of the user's and the project's ids, and
 * builds a default text from the user's profile row. Reading and saving form the key anew at each
 * call, so a change of user or project leads to another signature at once. The default needs one
 * backend query and is only returned, not stored; keeping it takes a separate save.
 */
#include "services/mail/signature_store.h"

#include <QSettings>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"

QString SignatureStore::userId() const {
    if (!client_) return {};
    return client_->auth().currentUser().id;
}

QString SignatureStore::key() const {
    const QString uid = userId();
    const std::optional<QString> pid = currentProjectId();
    return QStringLiteral("email_signature_") + (uid.isEmpty() ? QStringLiteral("x") : uid) + QLatin1Char('_') +
           (pid && !pid->isEmpty() ? *pid : QStringLiteral("x"));
}

std::optional<QString> SignatureStore::load() const {
    try {
        const auto store = AppPaths::settings();
        const QVariant v = store->value(key());
        // A setting that was never written gives none, while a signature saved as empty text comes
        // back as that text, so a cleared signature can be told from a missing one.
        if (!v.isValid() || v.isNull()) return std::nullopt;
        return v.toString();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void SignatureStore::save(const QString &text) const {
    try {
        AppPaths::saveSetting(key(), text);
    } catch (const std::exception &) {
    }
}

QCoro::Task<QString> SignatureStore::defaultFromProfile(QString address) const {
    // In the profile's column order: a value of another kind ends the reading (a null, the
    // column left blank, only counts as empty).
    QString fields[4];
    try {
        const QString uid = userId();
        if (client_ && !uid.isEmpty()) {
            const std::optional<QJsonObject> row = co_await client_->from(QStringLiteral("profiles"))
                                                       .select(QStringLiteral("teljes_nev, titulus, telefon, cegnev"))
                                                       .eq(QStringLiteral("id"), uid)
                                                       .limit(1)
                                                       .maybeSingle();
            if (row) {
                const char *names[4] = {"teljes_nev", "titulus", "telefon", "cegnev"};
                for (int i = 0; i < 4; ++i) {
                    const QJsonValue v = row->value(QLatin1String(names[i]));
                    // Only a null moves on to the next column. A column missing from the row is
                    // undefined, not null, so it ends the reading at the next test.
                    if (v.isNull()) continue;
                    if (!v.isString()) break;
                    fields[i] = v.toString().trimmed();
                }
            }
        }
    } catch (const std::exception &) {
        // After a failure the text is still built, from the address and the current project's
        // company.
        for (QString &f : fields) f.clear();
    }
    const std::optional<Project> project = currentProject().value();
    const QString projectCompany = project && project->cegnev ? project->cegnev->trimmed() : QString();
    const QString company = projectCompany.isEmpty() ? fields[3] : projectCompany;
    QStringList lines;
    if (!fields[0].isEmpty()) lines << fields[0];
    if (!fields[1].isEmpty()) lines << fields[1];
    // This line is added in every case. With a null title, the phone "123" and the address "a@b",
    // the text is the name, "123 · a@b" and the company, with no blank line for the title.
    lines << (fields[2].isEmpty() ? address : fields[2] + QStringLiteral(" · ") + address);
    if (!company.isEmpty()) lines << company;
    co_return lines.join(QLatin1Char('\n'));
}
