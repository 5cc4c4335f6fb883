#pragma once

// Two workbooks the program wrote compared cell for cell: every sheet's cells (type, value and
// formula, as the independent reader sees them), then every part of the package byte for byte,
// styles included (the writer is deterministic, so equal plans give equal parts).
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/workbook_reader.h"

namespace budget_test {

inline void expectSameWorkbook(const QByteArray &first, const QByteArray &second) {
    const QJsonArray a = testing_support::readWorkbook(first).value("sheets").toArray();
    const QJsonArray b = testing_support::readWorkbook(second).value("sheets").toArray();
    ASSERT_FALSE(a.isEmpty());
    ASSERT_EQ(a.size(), b.size());
    const auto text = [](const QJsonValue &v) {
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString();
    };
    for (int i = 0; i < a.size(); ++i) {
        const QJsonObject x = a.at(i).toObject().value("cells").toObject();
        const QJsonObject y = b.at(i).toObject().value("cells").toObject();
        SCOPED_TRACE(a.at(i).toObject().value("name").toString().toStdString());
        EXPECT_EQ(a.at(i).toObject().value("name"), b.at(i).toObject().value("name"));
        QStringList differ;
        for (const QString &ref : x.keys() + y.keys())
            if (x.value(ref) != y.value(ref) && !differ.contains(ref)) differ << ref;
        EXPECT_TRUE(differ.isEmpty()) << differ.size() << " cells differ (" << differ.join(' ').toStdString()
                                      << "), first: " << text(x.value(differ.value(0))) << " vs "
                                      << text(y.value(differ.value(0)));
    }
    const QMap<QString, QByteArray> x = testing_support::workbookParts(first);
    const QMap<QString, QByteArray> y = testing_support::workbookParts(second);
    EXPECT_EQ(x.keys(), y.keys());
    for (auto it = x.begin(); it != x.end(); ++it) EXPECT_EQ(it.value(), y.value(it.key())) << it.key().toStdString();
}

}  // namespace budget_test
