/*
 * Compares the formula values a workbook has cached with the values Calc computes for the same
 * cells. The input and a small check workbook go into a temporary folder, one headless soffice run
 * converts both, and the saved copies are read back. The check workbook is judged first, because
 * the comparison proves nothing unless Calc really recalculated. Formula cells are then paired by
 * sheet name and cell reference, and mismatches are returned to the caller rather than failed
 * here. ADD_FAILURE does not stop a test, so after a failed run the function still returns, with
 * `ran` false.
 */
#include "support/office_recalc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>

#include <gtest/gtest.h>

#include "support/workbook_reader.h"
#include "support/zip_builder.h"

namespace testing_support {

namespace {

// Calc's setting for Office Open XML files on load: 0 recalculates always (the default asks, which
// headless means never).
constexpr char kProfileSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
)";

// A one-sheet workbook whose A2 holds "A1*2" with the wrong cached value 5 (A1 is 2): after a
// real recalculation it reads 4.
QByteArray checkWorkbook() {
    // Goes in front of every part, as an XML declaration must be the very start of its document.
    // The newline sits in an ordinary literal because a raw one would keep the backslash and the
    // n.
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n";
    // The parts lead to one another by name: _rels/.rels points to xl/workbook.xml, whose sheet
    // carries rId1, which the workbook's own relationships resolve to worksheets/sheet1.xml.
    // Renaming a part or an id means changing both ends.
    return makeZip({
        {"[Content_Types].xml",
         head + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                R"(<Default Extension="xml" ContentType="application/xml"/>)"
                R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
                R"(</Types>)"},
        {"_rels/.rels",
         head + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
                R"(</Relationships>)"},
        {"xl/workbook.xml",
         head + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                R"(<sheets><sheet name="check" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         head + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
                R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml",
         head + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                R"(<row r="1"><c r="A1"><v>2</v></c></row><row r="2"><c r="A2"><f>A1*2</f><v>5</v></c></row>)"
                R"(</sheetData></worksheet>)"},
    });
}

// Records the test failure itself, so a caller only has to return on false. Comparing the written
// count with the size also catches a short write.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return false;
    }
    return true;
}

// A missing file and an empty one both give an empty array; the caller treats either as a failed
// conversion.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The name must match exactly, including case. No match gives an empty object, so lookups chained
// onto the result end in an undefined value and need no checks in between.
QJsonObject sheetNamed(const QJsonObject &book, const QString &name) {
    for (const QJsonValue &s : book.value(QStringLiteral("sheets")).toArray())
        if (s.toObject().value(QStringLiteral("name")).toString() == name) return s.toObject();
    return {};
}

// The formula cells written without a cached value (no <v>), by sheet name, read from the
// package's parts: the workbook's sheet list, its relationships and each worksheet.
QMap<QString, QSet<QString>> uncachedFormulas(const QByteArray &bytes) {
    // An absent part yields empty bytes, on which the XML reader stops with an error at once, so
    // the loops below end without a special case.
    const QMap<QString, QByteArray> parts = workbookParts(bytes);
    QMap<QString, QString> targets;  // relationship id -> part name
    QXmlStreamReader rels(parts.value(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!rels.atEnd()) {
        rels.readNext();
        if (!rels.isStartElement() || rels.name() != QLatin1String("Relationship")) continue;
        const QString target = rels.attributes().value(QStringLiteral("Target")).toString();
        // Brings both forms of target to the key used in `parts`: "worksheets/sheet1.xml" is
        // relative to xl/ and becomes "xl/worksheets/sheet1.xml", while
        // "/xl/worksheets/sheet1.xml" only loses its slash.
        targets.insert(rels.attributes().value(QStringLiteral("Id")).toString(),
                       target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target);
    }
    QMap<QString, QSet<QString>> out;
    QXmlStreamReader book(parts.value(QStringLiteral("xl/workbook.xml")));
    while (!book.atEnd()) {
        book.readNext();
        if (!book.isStartElement() || book.name() != QLatin1String("sheet")) continue;
        const QString name = book.attributes().value(QStringLiteral("name")).toString();
        QString id;
        // name() leaves out the namespace prefix, so r:id is found whatever prefix the writer
        // chose, and sheetId is not mistaken for it.
        for (const QXmlStreamAttribute &a : book.attributes())
            if (a.name() == QLatin1String("id")) id = a.value().toString();
        QXmlStreamReader sheet(parts.value(targets.value(id)));
        QString cell;
        bool formula = false, value = false;
        while (!sheet.atEnd()) {
            sheet.readNext();
            if (sheet.isStartElement()) {
                if (sheet.name() == QLatin1String("c")) {
                    cell = sheet.attributes().value(QStringLiteral("r")).toString();
                    // Both flags start afresh for each cell, and the verdict waits for the closing
                    // tag, when all children have been seen. A2 with only <f>A1*2</f> is listed;
                    // with <v>5</v> beside it, it is not.
                    formula = value = false;
                } else if (sheet.name() == QLatin1String("f")) {
                    formula = true;
                } else if (sheet.name() == QLatin1String("v")) {
                    value = true;
                }
            } else if (sheet.isEndElement() && sheet.name() == QLatin1String("c") && formula && !value) {
                out[name].insert(cell);
            }
        }
    }
    return out;
}

// Values of different types never match: the number 4 differs from the text "4", and a cell absent
// from the saved copy differs from any value that was cached.
bool sameValue(const QJsonValue &cached, const QJsonValue &recalculated) {
    if (cached.isDouble() && recalculated.isDouble()) {
        const double a = cached.toDouble(), b = recalculated.toDouble();
        // Up to a magnitude of 1000 the absolute 1e-6 decides, above it the relative part: at
        // 5,000,000 a gap of 0.005 passes. Without the absolute floor, 0 against 1e-12 would count
        // as a difference.
        return std::abs(a - b) <= std::max(1e-6, 1e-9 * std::max(std::abs(a), std::abs(b)));
    }
    return cached == recalculated;
}

}  // namespace

OfficeRecalculation recalculateWithOffice(const QByteArray &bytes) {
    OfficeRecalculation out;
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        ADD_FAILURE() << "LibreOffice (soffice) is missing; run scripts/setup, which installs "
                         "libreoffice-calc-nogui";
        return out;
    }
    // Declared before the process object and so destroyed after it; the folder is deleted on
    // return, hence everything needed is read into memory first.
    QTemporaryDir dir;
    const QDir root(dir.path());
    if (!root.mkpath(QStringLiteral("profile/user")) || !root.mkpath(QStringLiteral("in")) ||
        !root.mkpath(QStringLiteral("out"))) {
        ADD_FAILURE() << "cannot make the folders for LibreOffice under " << dir.path().toStdString();
        return out;
    }
    // The settings must be in place before soffice starts, since it reads the profile at startup.
    // The input names matter too: the converted files are looked up under the same names in out/.
    if (!writeFile(root.filePath(QStringLiteral("profile/user/registrymodifications.xcu")), kProfileSettings) ||
        !writeFile(root.filePath(QStringLiteral("in/check.xlsx")), checkWorkbook()) ||
        !writeFile(root.filePath(QStringLiteral("in/book.xlsx")), bytes))
        return out;

    QProcess proc;
    proc.setWorkingDirectory(dir.path());
    // A profile of its own keeps the user's settings out and stops an already running office from
    // taking over the job. Both workbooks go through the same run, so what the check shows about
    // recalculation holds for the real one.
    proc.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                         QStringLiteral("--nolockcheck"),
                         QStringLiteral("-env:UserInstallation=") +
                             QUrl::fromLocalFile(root.filePath(QStringLiteral("profile"))).toString(),
                         QStringLiteral("--convert-to"), QStringLiteral("xlsx:Calc MS Excel 2007 XML"),
                         QStringLiteral("--outdir"), root.filePath(QStringLiteral("out")),
                         root.filePath(QStringLiteral("in/check.xlsx")), root.filePath(QStringLiteral("in/book.xlsx"))});
    // Waits up to five minutes (the value is in milliseconds). After the kill it waits again, so
    // that the process is gone before its folder is removed.
    if (!proc.waitForFinished(300000)) {
        proc.kill();
        proc.waitForFinished(10000);
        ADD_FAILURE() << "LibreOffice did not finish converting the workbook";
        return out;
    }
    const QByteArray saved = readFile(root.filePath(QStringLiteral("out/book.xlsx")));
    const QByteArray check = readFile(root.filePath(QStringLiteral("out/check.xlsx")));
    // An exit code of 0 does not prove that the files were written, so both outputs must also have
    // content.
    if (proc.exitCode() != 0 || saved.isEmpty() || check.isEmpty()) {
        ADD_FAILURE() << "LibreOffice could not open and save the workbook (exit " << proc.exitCode()
                      << "): " << proc.readAllStandardOutput().toStdString()
                      << proc.readAllStandardError().toStdString();
        return out;
    }
    const QJsonValue checked = sheetNamed(readWorkbook(check), QStringLiteral("check"))
                                   .value(QStringLiteral("cells")).toObject()
                                   .value(QStringLiteral("A2")).toObject().value(QStringLiteral("v"));
    // 4 shows a recalculation and 5 the kept cached value; a missing sheet or cell gives an
    // undefined value, which fails here as well.
    if (checked != QJsonValue(4)) {
        ADD_FAILURE() << "LibreOffice kept a cached value instead of recalculating (A1*2 of 2 reads "
                      << QJsonDocument(QJsonArray{checked}).toJson(QJsonDocument::Compact).toStdString()
                      << "): its recalculation-on-load setting did not apply";
        return out;
    }

    // Read from the input, not the saved copy, because Calc stores values of its own when it
    // saves.
    const QMap<QString, QSet<QString>> uncached = uncachedFormulas(bytes);
    const QJsonObject cachedBook = readWorkbook(bytes);
    out.book = readWorkbook(saved);
    // Ends with `ran` false when either workbook reads as empty, so an empty `differences` means
    // agreement only together with `ran`.
    if (cachedBook.isEmpty() || out.book.isEmpty()) return out;
    out.ran = true;
    for (const QJsonValue &sv : cachedBook.value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject sheet = sv.toObject();
        const QString name = sheet.value(QStringLiteral("name")).toString();
        // Found by name, not position. If the sheet is absent from the saved copy, its formulas
        // are compared with undefined values and show up as differences.
        const QJsonObject recalculated = sheetNamed(out.book, name).value(QStringLiteral("cells")).toObject();
        const QJsonObject cells = sheet.value(QStringLiteral("cells")).toObject();
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QJsonObject cell = it.value().toObject();
            const QString formula = cell.value(QStringLiteral("f")).toString();
            if (formula.isEmpty()) continue;
            if (uncached.value(name).contains(it.key())) {
                // Listed as, for example, "check!A2" and left out of `formulas`, which therefore
                // counts only the cells really compared.
                out.uncached << name + "!" + it.key();
                continue;
            }
            ++out.formulas;
            const QJsonValue cached = cell.value(QStringLiteral("v"));
            const QJsonValue now = recalculated.value(it.key()).toObject().value(QStringLiteral("v"));
            if (!sameValue(cached, now))
                out.differences.append(QJsonObject{{"sheet", name}, {"cell", it.key()}, {"formula", formula},
                                                   {"cached", cached}, {"recalculated", now}});
        }
    }
    // A reader that shows cached values (a viewer, a mail preview, an import) shows nothing for
    // these cells: a written formula without its value is a fault of the writer.
    if (!out.uncached.isEmpty())
        ADD_FAILURE() << "formula cells written without a cached value: " << out.uncached.join(' ').toStdString();
    return out;
}

// Also empty for each cell when the run ended before the saved workbook was read, since `book` is
// then empty.
QJsonObject officeCell(const OfficeRecalculation &recalc, const QString &sheet, const QString &ref) {
    return sheetNamed(recalc.book, sheet).value(QStringLiteral("cells")).toObject().value(ref).toObject();
}

}  // namespace testing_support
