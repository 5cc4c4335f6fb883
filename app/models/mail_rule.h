#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// One inbox rule: a text looked for in the sender address ("from") or in the subject (any other
// field), and what happens to a matching new message ("archive", "delete", "read", "star").
struct MailRule {
    QString mezo = QStringLiteral("from");
    QString szoveg;
    QString akcio = QStringLiteral("archive");

    // Any value's text form is taken (a number as its digits); missing keys take the defaults.
    static MailRule fromJson(const QJsonObject &map);
    // The keys "mezo", "szoveg", "akcio" in this order.
    QByteArray toJsonText() const;
    // The rule's text, trimmed and lower-cased, occurs in the sender address or the subject.
    bool matches(const QString &senderAddress, const QString &subject) const;
};
