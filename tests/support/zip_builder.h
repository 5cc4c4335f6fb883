#pragma once

// Builds small ZIP packages in memory with libzip, for tests, benchmarks and the fuzz target
// that need workbooks and documents of a precise shape.
#include <zip.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <stdexcept>
#include <utility>

namespace testing_support {

struct ZipEntry {
    QString name;
    QByteArray data;
};

// The bytes of a ZIP package holding `entries` in order. `level` is the Deflate level
// (0 = libzip's default); `store` writes the entries uncompressed.
inline QByteArray makeZip(const QList<ZipEntry> &entries, int level = 0, bool store = false) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) throw std::runtime_error("makeZip: cannot create an archive");
    zip_source_keep(buffer);
    for (const ZipEntry &entry : entries) {
        zip_source_t *data =
            zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("makeZip: cannot add an entry");
        zip_set_file_compression(archive, zip_uint64_t(index),
                                 store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, zip_uint32_t(level));
    }
    if (zip_close(archive) != 0) throw std::runtime_error("makeZip: cannot write the archive");
    QByteArray out;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(qsizetype(st.size));
        const zip_int64_t got = zip_source_read(buffer, out.data(), st.size);
        out.resize(got < 0 ? 0 : qsizetype(got));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

// The entries of a ZIP file in their order, read back with libzip; empty when it cannot be opened.
inline QList<ZipEntry> readZip(const QString &path) {
    QList<ZipEntry> out;
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!zip) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        QByteArray bytes(qsizetype(st.size), '\0');
        zip_file_t *f = zip_fopen_index(zip, zip_uint64_t(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        out.append({QString::fromUtf8(st.name), bytes});
    }
    zip_close(zip);
    return out;
}

}  // namespace testing_support
