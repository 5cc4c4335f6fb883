/*
 * Runs written workbooks through Node scripts, and through libzip for the raw package, so that
 * tests compare them with readers independent of the program. The recalculation first turns the
 * workbook into JSON with the SheetJS reader and hands that JSON to a second script. Data goes to
 * each script as a file in a temporary folder and comes back as JSON on standard output. Problems
 * are recorded as non-fatal test failures and an empty or partial result is returned, so callers
 * carry on after one.
 */
#include "support/workbook_reader.h"

#include <zip.h>

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "support/build_paths.h"

namespace testing_support {

namespace {

// A variable that is set but empty counts as unset, so the build folder's modules are used then.
QString nodeModulesDir() {
    const QString env = qEnvironmentVariable("KESTROVA_XLSX_NODE_MODULES");
    return env.isEmpty() ? testing_support::binaryDir() + QStringLiteral("/tools/node/node_modules")
                         : env;
}

}  // namespace

QJsonObject readWorkbook(const QByteArray &bytes) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = nodeModulesDir();
    if (node.isEmpty() || !QFile::exists(modules + "/xlsx/package.json")) {
        ADD_FAILURE() << "the independent workbook reader is missing (node and the npm package "
                         "xlsx in "
                      << modules.toStdString() << "); run scripts/setup";
        return {};
    }
    // The folder is removed when this goes out of scope, so it has to outlive the Node process
    // that reads the file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.xlsx"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << file.toStdString();
        return {};
    }
    out.write(bytes);
    // Closing flushes QFile's buffer; without it Node could read a truncated workbook.
    out.close();
    QProcess proc;
    // Starts from the full system environment because setProcessEnvironment replaces everything
    // the child would inherit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), modules);
    proc.setProcessEnvironment(env);
    proc.start(node,
               {testing_support::fixturesDir() + QStringLiteral("/xlsx/read_workbook.js"), file});
    // The wait is also false when Node never started, and it is tested first so that the exit code
    // is read only from a finished process.
    if (!proc.waitForFinished(60000) || proc.exitCode() != 0) {
        ADD_FAILURE() << "SheetJS could not read the workbook: "
                      << proc.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
}

// The early returns leave formulas at 0 and differences empty, so a test should check the count
// too: no differences alone does not show that a formula was compared.
Recalculation recalculate(const QByteArray &bytes) {
    Recalculation out;
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = nodeModulesDir();
    if (node.isEmpty() || !QFile::exists(modules + "/hyperformula/package.json")) {
        ADD_FAILURE() << "the independent formula engine is missing (node and the npm package "
                         "hyperformula in "
                      << modules.toStdString() << "); run scripts/setup";
        return out;
    }
    const QJsonObject book = readWorkbook(bytes);
    if (book.isEmpty()) return out;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.json"));
    QFile json(file);
    if (!json.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << file.toStdString();
        return out;
    }
    json.write(QJsonDocument(book).toJson(QJsonDocument::Compact));
    json.close();
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), modules);
    proc.setProcessEnvironment(env);
    proc.start(node,
               {testing_support::fixturesDir() + QStringLiteral("/xlsx/recalc_workbook.js"), file});
    if (!proc.waitForFinished(120000) || proc.exitCode() != 0) {
        ADD_FAILURE() << "HyperFormula could not recalculate the workbook: "
                      << proc.readAllStandardError().toStdString();
        return out;
    }
    const QJsonObject result = QJsonDocument::fromJson(proc.readAllStandardOutput()).object();
    out.formulas = result.value(QStringLiteral("formulas")).toInt();
    out.differences = result.value(QStringLiteral("differences")).toArray();
    return out;
}

QList<PackageEntry> packageEntries(const QByteArray &bytes) {
    QList<PackageEntry> entries;
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership of the buffer with the caller: libzip reads straight from `bytes`,
    // which must stay unchanged until zip_close.
    zip_source_t *src = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &err);
    zip_t *za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
    if (!za) {
        ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&err);
        // A successful open hands src to the archive, and zip_close releases it; only after a
        // failed open is it still ours to free.
        if (src) zip_source_free(src);
        zip_error_fini(&err);
        return entries;
    }
    zip_error_fini(&err);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        PackageEntry e;
        e.name = QString::fromUtf8(st.name);
        e.compression = st.comp_method;
        e.mtime = st.mtime;
        // st.size is the unpacked size and zip_fread unpacks, so a deflated entry of 1000 bytes
        // gives 1000 bytes here while compression still names the method.
        e.data = QByteArray(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        EXPECT_TRUE(f) << e.name.toStdString();
        if (f) {
            EXPECT_EQ(zip_fread(f, e.data.data(), st.size), zip_int64_t(st.size))
                << e.name.toStdString();
            zip_fclose(f);
        }
        entries.append(e);
    }
    zip_close(za);
    return entries;
}

QMap<QString, QByteArray> workbookParts(const QByteArray &bytes) {
    QMap<QString, QByteArray> parts;
    // A repeated name keeps the last entry's data, and the map sorts by name; use packageEntries
    // where duplicates or archive order matter.
    for (const PackageEntry &e : packageEntries(bytes)) parts.insert(e.name, e.data);
    return parts;
}

}  // namespace testing_support
