#pragma once

// Reading back a written workbook in tests: the independent SheetJS reader under Node for the
// sheets and cell values, and the package's entries (drawings, media) straight from the ZIP.
//
//     const QJsonObject book = testing_support::readWorkbook(bytes);  // {"sheets": [...]}
//     const auto recalc = testing_support::recalculate(bytes);       // cached vs recalculated
//     const QMap<QString, QByteArray> parts = testing_support::workbookParts(bytes);

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <ctime>

namespace testing_support {

// What SheetJS reads: {"sheets": [{"name", "cells": {"A1": {"t", "v", "f"}}, "merges"}]}.
// Fails the test (and returns an empty object) when the reader is missing or refuses the file.
QJsonObject readWorkbook(const QByteArray &bytes);

// The workbook recalculated by the independent HyperFormula engine from the formulas and values
// the reader found: how many formula cells with a cached value it checked, and each one whose
// recalculated value differs from the cached one ({"sheet", "cell", "formula", "cached",
// "recalculated"}). References over a sheet range ('First:Last'!F5) are expanded to the sheets
// of the range, as HyperFormula has no such references. Fails the test when the engine is missing.
struct Recalculation {
    int formulas = 0;
    QJsonArray differences;
};
Recalculation recalculate(const QByteArray &bytes);

// One entry of a ZIP package, as stored.
struct PackageEntry {
    QString name;
    QByteArray data;
    int compression = 0;  // libzip's ZIP_CM_* method
    std::time_t mtime = 0;
};

// Every entry of the package in archive order; fails the test when it is not a ZIP archive or
// an entry cannot be read whole.
QList<PackageEntry> packageEntries(const QByteArray &bytes);

// Every entry of the package by name; fails the test when it is not a ZIP archive.
QMap<QString, QByteArray> workbookParts(const QByteArray &bytes);

}  // namespace testing_support
