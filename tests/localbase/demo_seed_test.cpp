// The demo's data: every photo address the demo's rows are given names a picture file the seed
// stores in the demo's storage.
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>
#include "support/build_paths.h"

TEST(DemoSeed, EveryPhotoOfTheRowsIsStored) {
    const QDir demo(testing_support::sourceDir() + QStringLiteral("/localbase/demo"));
    QFile seed(demo.filePath(QStringLiteral("seed.sql")));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(seed.readAll());
    // The file names quoted in the seed: the photos handed to the rows' addresses.
    QSet<QString> named;
    const QRegularExpression quoted(QStringLiteral("'([A-Za-z0-9_.-]+\\.(?:jpg|jpeg|png|webp))'"));
    for (auto it = quoted.globalMatch(text); it.hasNext();) named.insert(it.next().captured(1));
    ASSERT_GE(named.size(), 7);
    const QDir photos(demo.filePath(QStringLiteral("photos")));
    for (const QString &name : named) {
        SCOPED_TRACE(name.toStdString());
        QImageReader reader(photos.filePath(name));
        EXPECT_TRUE(reader.canRead()) << reader.errorString().toStdString();
        EXPECT_GT(reader.size().width(), 0);
    }
}
