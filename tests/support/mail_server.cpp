#include "support/mail_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "services/frame/trusted_roots.h"
#include "support/build_paths.h"

namespace testing_support {

namespace {

// `count` ports free now, all different: each probe stays open until the last is chosen, since a
// port probed and let go can be handed out again at once.
QList<int> freePorts(int count) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (!probes.back()->listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("no free port for the mail stand-in");
        ports << probes.back()->serverPort();
    }
    return ports;
}

}  // namespace

MailServer &MailServer::shared() {
    static std::unique_ptr<MailServer> server(new MailServer);
    return *server;
}

MailServer::MailServer() {
    // A free port is only free when it is probed: another process (a test run beside this one,
    // an outgoing connection) can take it before the stand-in listens on it. A start refused
    // for that is stopped and tried again on new ports, in a new folder.
    for (int attempt = 1;; ++attempt) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kv-mail-XXXXXX"));
        dir.setAutoRemove(false);
        folder_ = dir.path();
        const QList<int> ports = freePorts(4);
        imaps_ = ports.at(0);
        submission_ = ports.at(1);
        submissions_ = ports.at(2);
        sink_ = ports.at(3);
        try {
            script({QStringLiteral("start"), folder_, QString::number(imaps_),
                    QString::number(submission_), QString::number(submissions_),
                    QString::number(sink_)});
            break;
        } catch (const std::runtime_error &error) {
            const bool taken = QString::fromUtf8(error.what())
                                   .contains(QLatin1String("address already in use"),
                                             Qt::CaseInsensitive);
            if (attempt >= 5 || !taken) throw;
            std::fprintf(stderr, "the mail stand-in's ports were taken; trying new ones\n");
            try {
                script({QStringLiteral("stop"), folder_});
            } catch (const std::runtime_error &) {
            }
            QDir(folder_).removeRecursively();
        }
    }
    QFile ca(folder_ + QStringLiteral("/ca.pem"));
    if (!ca.open(QIODevice::ReadOnly) || addTrustedRoots(ca.readAll()) < 1)
        throw std::runtime_error("the mail stand-in's CA could not be trusted");
}

MailServer::~MailServer() {
    // Runs at the binary's exit, after the application object is gone: a plain shell call. The
    // folder is one QTemporaryDir made ("kv-mail-" and letters), so it needs no quoting beyond this.
    const QByteArray command = "bash '" + (sourceDir() + QStringLiteral("/localbase/outside/mail_stand_in.sh")).toUtf8() +
                               "' stop '" + folder_.toUtf8() + "' >/dev/null 2>&1";
    if (std::system(command.constData()) != 0) std::fprintf(stderr, "the mail stand-in did not stop\n");
    QDir(folder_).removeRecursively();
}

void MailServer::script(const QStringList &args) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"),
            QStringList{sourceDir() + QStringLiteral("/localbase/outside/mail_stand_in.sh")} + args);
    // No time limit of our own: on a busy machine the script's start or seeding can take long,
    // and ctest's own timeout ends a run that really hangs.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The arguments can be hundreds of seed files: name the step and its first few.
        const QStringList head = args.mid(0, 3);
        throw std::runtime_error("mail stand-in: " + head.join(QLatin1Char(' ')).toStdString() +
                                 (args.size() > 3 ? " …" : "") + ": " + p.readAll().toStdString());
    }
}

QString MailServer::portMap() const {
    return QStringLiteral("993=%1,465=%2,587=%3").arg(imaps_).arg(submissions_).arg(submission_);
}

QList<QByteArray> MailServer::delivered(const QString &recipient) const {
    QList<QByteArray> out;
    const QByteArray line = "Delivered-To: " + recipient.toLower().toUtf8() + "\r\n";
    QDir dir(sinkMaildir() + QStringLiteral("/new"));
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray raw = f.readAll();
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        if (raw.left(headEnd < 0 ? raw.size() : headEnd + 2).toLower().contains(line.toLower())) out << raw;
    }
    return out;
}

void MailServer::addUser(const QString &address, const QString &password) {
    script({QStringLiteral("user"), folder_, address, password});
}

void MailServer::useTokenInfo(const QString &tokenInfoUrl) {
    script({QStringLiteral("oauth"), folder_, tokenInfoUrl});
}

void MailServer::refuseKeywords(const QString &address) {
    script({QStringLiteral("no-keywords"), folder_, address});
}

void MailServer::seed(const QString &address, const QList<QByteArray> &messages) {
    QTemporaryDir tmp;
    QStringList args{QStringLiteral("seed"), folder_, address};
    int n = 0;
    for (const QByteArray &m : messages) {
        const QString path = tmp.path() + QStringLiteral("/m%1.eml").arg(++n, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write a seed message");
        f.write(m);
        f.close();
        args << path;
    }
    script(args);
}

}  // namespace testing_support
