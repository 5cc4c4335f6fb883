#pragma once

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// A backend row written as JSON text in a test; a text that does not parse fails the test.
inline QJsonObject row(const char *json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}
