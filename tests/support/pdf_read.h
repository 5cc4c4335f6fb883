#pragma once

// Reading a written PDF back: its text (pdftotext), its fonts (pdffonts), its page count and its
// pages as pictures (QPdfDocument).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace pdf_tools {

inline QString runTool(const QString &tool, const QByteArray &pdf, QStringList args) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("doc.pdf"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    QProcess p;
    args << file;
    if (tool == QLatin1String("pdftotext")) args << QStringLiteral("-");
    p.start(tool, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of every page in reading order, pages parted by a form feed.
inline QString text(const QByteArray &pdf) {
    return runTool(QStringLiteral("pdftotext"), pdf, {QStringLiteral("-enc"), QStringLiteral("UTF-8")});
}
inline QString fonts(const QByteArray &pdf) { return runTool(QStringLiteral("pdffonts"), pdf, {}); }

inline int pageCount(const QByteArray &pdf) {
    QByteArray copy = pdf;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    return doc.status() == QPdfDocument::Status::Ready ? doc.pageCount() : -1;
}

// Page `page` rasterised at 72 dots per inch times `scale`: at 1 one pixel is one point.
inline QImage page(const QByteArray &pdf, int page = 0, int scale = 1) {
    QByteArray copy = pdf;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    const QSizeF pt = doc.pagePointSize(page);
    const QImage drawn = doc.render(page, (pt * scale).toSize());
    // Rendered pages are transparent where nothing is drawn: lay them on white paper.
    QImage paper(drawn.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, drawn);
    return paper;
}

}  // namespace pdf_tools
