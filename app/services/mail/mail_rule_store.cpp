/*
 * Keeps the inbox rules as one JSON text in the settings. saveAll() joins the rules' own JSON
 * texts into an array and replaces the stored value; load() parses it back object by object.
 */
#include "services/mail/mail_rule_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <stdexcept>

#include "core/app_paths.h"

namespace {
const QString kKey = QStringLiteral("email_rules");
}

QList<MailRule> MailRuleStore::load() {
    QList<MailRule> out;
    try {
        const QString text = AppPaths::settings()->value(kKey).toString();
        if (text.trimmed().isEmpty()) return out;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isArray()) return out;
        for (const QJsonValue &v : doc.array())
            if (v.isObject()) out << MailRule::fromJson(v.toObject());
    } catch (...) {
        // A throw halfway also drops the rules already read.
        out.clear();
    }
    return out;
}

void MailRuleStore::saveAll(const QList<MailRule> &rules) {
    QByteArray text = "[";
    for (const MailRule &r : rules) {
        // Longer than "[" means a rule precedes; no rules give "[]".
        if (text.size() > 1) text += ',';
        text += r.toJsonText();
    }
    text += ']';
    auto settings = AppPaths::settings();
    settings->setValue(kKey, QString::fromUtf8(text));
    // Flushed first, so that status() covers this write.
    settings->sync();
    if (settings->status() != QSettings::NoError) throw std::runtime_error("the inbox rules could not be stored");
}
