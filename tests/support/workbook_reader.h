#pragma once

// Reading back a written workbook in tests: the independent SheetJS reader under Node for the
// sheets and cell values, and the package's entries (drawings, media) straight from the ZIP.
//
//     const QJsonObject book = testing_support::readWorkbook(bytes);  // {"sheets": [...]}
//     const QMap<QString, QByteArray> parts = testing_support::workbookParts(bytes);

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

namespace testing_support {

// What SheetJS reads: {"sheets": [{"name", "cells": {"A1": {"t", "v", "f"}}, "merges"}]}.
// Fails the test (and returns an empty object) when the reader is missing or refuses the file.
QJsonObject readWorkbook(const QByteArray &bytes);

// Every entry of the package by name; fails the test when it is not a ZIP archive.
QMap<QString, QByteArray> workbookParts(const QByteArray &bytes);

}  // namespace testing_support
