// kestrova-localbase: the local stand-in for the hosted backend.
//
//   kestrova-localbase --config FILE --pghost SOCKET_DIR [--dbname NAME] [--port N]
//                      [--port-file FILE] [--sql DIR]
//
// Applies the migrations to the database, then serves on 127.0.0.1 until it is terminated. The
// configuration file (secrets, keys, row cap) is generated on the first start. The chosen port is
// printed on standard output and, with --port-file, written to that file.
//
//   kestrova-localbase ini-set FILE KEY VALUE   writes one value into an INI file (the scripts use
//                                                it for the program's configuration file)
//   kestrova-localbase ini-get FILE KEY         prints one value of an INI file
//
//   kestrova-localbase --config FILE --pghost SOCKET_DIR [--dbname NAME] put-object BUCKET KEY PATH
//                      stores the file PATH as the object KEY of BUCKET (as the service role,
//                      replacing an object of that key) in a database the server has migrated;
//                      the demo seed stores its photos this way
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <csignal>
#include <cstdio>

#include "localbase/backend_context.h"
#include "localbase/localbase_server.h"
#include "localbase/pg_connection.h"
#include "localbase/storage_api.h"

namespace {

// The type of a stored file, from its extension.
QString mimeTypeOf(const QString &path) {
    const QString ext = path.section(QLatin1Char('.'), -1).toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("png")) return QStringLiteral("image/png");
    if (ext == QLatin1String("pdf")) return QStringLiteral("application/pdf");
    if (ext == QLatin1String("csv")) return QStringLiteral("text/csv");
    if (ext == QLatin1String("txt")) return QStringLiteral("text/plain");
    if (ext == QLatin1String("kml")) return QStringLiteral("application/vnd.google-earth.kml+xml");
    if (ext == QLatin1String("kvodoc")) return QStringLiteral("application/json");
    return QStringLiteral("application/octet-stream");
}

int putObject(const QString &configPath, const QString &conninfo, const QStringList &args) {
    QFile file(args.value(3));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.value(3)));
        return 1;
    }
    localbase::BackendContext ctx;
    ctx.config = localbase::ServerConfig::loadOrCreate(configPath);
    ctx.db.open(conninfo);
    localbase::StorageApi storage(ctx);
    const localbase::Caller service{QStringLiteral("service_role"), {}, {}};
    storage.putObject(service, args.value(1), args.value(2), file.readAll(), mimeTypeOf(args.value(3)),
                      QStringLiteral("max-age=3600"), true);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The static map stand-in draws its pins' labels, and drawing text needs a GUI application
    // with its fonts: the server runs one on the offscreen platform, which needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 5 && args[1] == QStringLiteral("ini-set")) {
        QSettings s(args[2], QSettings::IniFormat);
        s.setValue(args[3], args[4]);
        s.sync();
        return s.status() == QSettings::NoError ? 0 : 1;
    }
    if (args.size() == 4 && args[1] == QStringLiteral("ini-get")) {
        QSettings s(args[2], QSettings::IniFormat);
        if (!s.contains(args[3])) return 1;
        std::printf("%s\n", qPrintable(s.value(args[3]).toString()));
        return 0;
    }
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-localbase"));
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption(
        {QStringLiteral("config"), QStringLiteral("Configuration file."), QStringLiteral("file")});
    p.addOption({QStringLiteral("pghost"), QStringLiteral("PostgreSQL socket folder."),
                 QStringLiteral("dir")});
    p.addOption({QStringLiteral("pgport"), QStringLiteral("PostgreSQL port (socket name)."),
                 QStringLiteral("n"), QStringLiteral("5432")});
    p.addOption({QStringLiteral("dbname"), QStringLiteral("Database name."), QStringLiteral("name"),
                 QStringLiteral("kestrova")});
    p.addOption({QStringLiteral("port"), QStringLiteral("HTTP port (0 = any)."),
                 QStringLiteral("n"), QStringLiteral("0")});
    p.addOption({QStringLiteral("port-file"), QStringLiteral("Where to write the port."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("sql"), QStringLiteral("Migration folder."), QStringLiteral("dir"),
                 QStringLiteral(KESTROVA_LOCALBASE_SQL_DIR)});
    p.process(app);
    if (!p.isSet(QStringLiteral("config")) || !p.isSet(QStringLiteral("pghost"))) {
        std::fprintf(stderr, "--config and --pghost are required\n");
        return 2;
    }
    try {
        const QString conninfo =
            localbase::pgConnInfo({{QStringLiteral("host"), p.value(QStringLiteral("pghost"))},
                                   {QStringLiteral("port"), p.value(QStringLiteral("pgport"))},
                                   {QStringLiteral("user"), QStringLiteral("postgres")},
                                   {QStringLiteral("dbname"), p.value(QStringLiteral("dbname"))}});
        const QStringList positional = p.positionalArguments();
        if (positional.value(0) == QStringLiteral("put-object")) {
            if (positional.size() != 4) {
                std::fprintf(stderr, "put-object BUCKET KEY PATH\n");
                return 2;
            }
            return putObject(p.value(QStringLiteral("config")), conninfo, positional);
        }
        auto config = localbase::ServerConfig::loadOrCreate(p.value(QStringLiteral("config")));
        localbase::LocalbaseServer server(config, conninfo, p.value(QStringLiteral("sql")));
        const quint16 port =
            server.startListening(quint16(p.value(QStringLiteral("port")).toUInt()));
        if (port == 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n",
                         qPrintable(p.value(QStringLiteral("port"))));
            return 1;
        }
        if (p.isSet(QStringLiteral("port-file"))) {
            QSaveFile f(p.value(QStringLiteral("port-file")));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(QByteArray::number(port) + '\n');
                f.commit();
            }
        }
        std::printf("localbase listening on http://127.0.0.1:%u\n", unsigned(port));
        std::fflush(stdout);
        std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
        std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
        return app.exec();
    } catch (const localbase::PgError &e) {
        std::fprintf(stderr, "database error %s: %s\n", qPrintable(e.sqlState),
                     qPrintable(e.message));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
    }
    return 1;
}
