#include "services/mail/mail_folder_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "platform/mail/mime.h"
#include "services/mail/mail_export.h"
#include "services/mail/mail_text.h"

namespace mail_folder_export {

namespace {

// Whether `path` stands inside `root` once both are made absolute and clean.
bool inside(const QString &root, const QString &path) {
    const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return p.startsWith(r + QLatin1Char('/')) && p.size() > r.size() + 1;
}

void fail(const QString &what, const QString &path, const QString &why = {}) {
    throw std::runtime_error((what + QStringLiteral(": ") + path + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')))
                                 .toStdString());
}

QString subjectOf(const MailMessage &m) {
    if (const std::optional<QString> s = m.decodedSubject(); s && !s->isEmpty()) return *s;
    return m.envelope.subject.value_or(QString());
}

}  // namespace

QString mappaNev(const QString &picked, const QString &displayName) {
    // fajlnev keeps dots, but a name of dots alone (".", "..") becomes "level".
    const QString base = mail_text::fajlnev(displayName);
    QString name = base;
    for (int n = 2; QFileInfo::exists(QDir(picked).filePath(name)); ++n) name = base + QStringLiteral(" (%1)").arg(n);
    return name;
}

QString emlNev(int n, const MailMessage &message) {
    return mail_text::fajlnev(QStringLiteral("%1_").arg(n, 4, 10, QLatin1Char('0')) + subjectOf(message)) + QStringLiteral(".eml");
}

QByteArray elvalaszto(const MailMessage &message, const QDateTime &moment) {
    QList<mail::MailAddress> from = message.envelope.from;
    if (from.isEmpty()) from = mail::parseAddressList(message.header(QStringLiteral("from")).toUtf8());
    QString address = from.isEmpty() ? QString() : from.first().address.trimmed();
    // A blank or a line break would split the separator line.
    address.removeIf([](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
    if (address.isEmpty()) address = QStringLiteral("unknown");
    return "From " + address.toUtf8() + ' ' + moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
}

QByteArray mboxrd(const QByteArray &source) {
    QByteArray out;
    out.reserve(source.size() + source.size() / 64);
    qsizetype at = 0;
    while (at < source.size()) {
        qsizetype end = source.indexOf('\n', at);
        end = end < 0 ? source.size() : end + 1;
        qsizetype k = at;
        while (k < end && source[k] == '>') ++k;
        if (end - k >= 5 && QByteArrayView(source).sliced(k, 5) == "From ") out += '>';
        out.append(source.constData() + at, end - at);
        at = end;
    }
    return out;
}

Eredmeny ir(const QString &picked, const QString &displayName, const QList<MailMessage> &messages, const QDateTime &moment) {
    Eredmeny result;
    const QString name = mappaNev(picked, displayName);
    const QString dir = QDir(picked).filePath(name);
    if (!inside(picked, dir)) fail(QStringLiteral("not inside the chosen folder"), dir);
    if (!QDir().mkpath(dir)) fail(QStringLiteral("cannot create"), dir);
    result.dir = dir;
    const QString mboxPath = QDir(dir).filePath(name + QStringLiteral(".mbox"));
    if (!inside(picked, mboxPath)) fail(QStringLiteral("not inside the chosen folder"), mboxPath);
    QFile mbox(mboxPath);
    if (!mbox.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write"), mboxPath, mbox.errorString());
    for (const MailMessage &m : messages) {
        ++result.count;
        QByteArray source;
        try {
            source = mail_export::emlBytes(m);
        } catch (const std::exception &) {
            continue;  // a message without its source is left out; its number stays used
        }
        const QString emlPath = QDir(dir).filePath(emlNev(result.count, m));
        if (!inside(dir, emlPath)) fail(QStringLiteral("not inside the chosen folder"), emlPath);
        // The directory is this export's own: each file is new in it and is written straight,
        // without a temporary copy and a disk sync per file (seconds for a few hundred
        // messages). A file that exists is not overwritten; a failed write is removed.
        QFile eml(emlPath);
        if (!eml.open(QIODevice::WriteOnly | QIODevice::NewOnly)) fail(QStringLiteral("cannot write"), emlPath, eml.errorString());
        if (eml.write(source) != source.size() || !eml.flush()) {
            const QString why = eml.errorString();
            eml.remove();
            fail(QStringLiteral("cannot write"), emlPath, why);
        }
        eml.close();
        ++result.written;
        const QByteArray separator = elvalaszto(m, moment) + '\n', escaped = mboxrd(source);
        if (mbox.write(separator) != separator.size() || mbox.write(escaped) != escaped.size() || mbox.write("\n\n", 2) != 2)
            fail(QStringLiteral("cannot write"), mboxPath, mbox.errorString());
    }
    if (!mbox.flush()) fail(QStringLiteral("cannot write"), mboxPath, mbox.errorString());
    mbox.close();
    return result;
}

}  // namespace mail_folder_export
