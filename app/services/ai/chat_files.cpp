/*
 * Decides by a file name's ending how the file joins an assistant message, and stores chosen files
 * in project folders. prepare serves the first path: it picks a branch by ending, then embeds,
 * uploads or extracts the content, and gives back either an attachment or a refusal text that
 * begins with the file's name. suggestFolder, existingNames and saveToDocs serve the second path.
 * Exceptions raised while preparing become refusal texts, while a failed listing in existingNames
 * reaches the awaiting code.
 */
#include "services/ai/chat_files.h"

#include <QSet>
#include <QByteArrayView>

#include "platform/office/docx_reader.h"
#include "platform/office/xlsx_reader.h"
#include "services/files/storage_service.h"
#include "services/offline/offline_util.h"

namespace {

// Written in lower case without the dot because they are compared with what extensionOf returns.
// An ending added here also needs its case in mediaTypeOf, which labels whatever it does not know
// as JPEG.
const QStringList kImageEndings{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                QStringLiteral("webp"), QStringLiteral("gif")};
const QStringList kTextEndings{QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("txt"),
                               QStringLiteral("md"), QStringLiteral("json")};

QString mediaTypeOf(const QString &ending) {
    if (ending == QLatin1String("png")) return QStringLiteral("image/png");
    if (ending == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (ending == QLatin1String("gif")) return QStringLiteral("image/gif");
    return QStringLiteral("image/jpeg");
}

// Whether `part` occurs in `text` at the start of a word: at the text's start or after "_",
// "-", " " or ".".
bool atWordStart(const QString &text, const QString &part) {
    // The search goes on after a match in mid-word: in "calendar_nda" the first "nda" follows "e"
    // and is passed over, the second follows "_" and counts.
    for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) {
        if (at == 0) return true;
        const QChar before = text.at(at - 1);
        if (before == QLatin1Char('_') || before == QLatin1Char('-') || before == QLatin1Char(' ') ||
            before == QLatin1Char('.'))
            return true;
    }
    return false;
}

ChatAttachment textAttachment(const QString &name, const QString &text) {
    ChatAttachment a;
    a.kind = ChatAttKind::Text;
    a.name = name;
    a.text = text;
    return a;
}

}  // namespace

ChatFiles::ChatFiles(StorageService &storage) : storage_(storage) {}

QString ChatFiles::baseName(const QString &path) {
    // lastIndexOf gives -1 for a missing separator, so a bare name has cut at -1 and mid(0) keeps
    // it whole. A path that ends in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString ChatFiles::extensionOf(const QString &name) {
    // A file named just "pdf", with no dot, therefore counts as a PDF, and a name that ends in a
    // dot has an empty ending, which prepare refuses.
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

const QStringList &ChatFiles::dialogEndings() {
    static const QStringList endings = kImageEndings +
                                       QStringList{QStringLiteral("pdf"), QStringLiteral("xlsx"),
                                                   QStringLiteral("xlsm"), QStringLiteral("docx")} +
                                       kTextEndings;
    return endings;
}

QString ChatFiles::suggestFolder(const QString &name) {
    const QString n = name.toLower();
    auto any = [&n](std::initializer_list<const char *> parts) {
        for (const char *p : parts)
            if (n.contains(QString::fromUtf8(p))) return true;
        return false;
    };
    // The first matching group wins, so the order of these tests is part of the rule:
    // "callsheet_map.pdf" goes to the schedules because "call" is tested before "map".
    if (any({"budget", "topsheet", "team_plan", "team plan", "labour", "secu"}))
        return QStringLiteral("06_Budgets & Payments");
    // Contract words count only at a word's start: "calendar" holds "nda" but is no contract.
    for (const char *p : {"contract", "szerzod", "agreement", "ndā", "nda"})
        if (atWordStart(n, QString::fromUtf8(p))) return QStringLiteral("01_Contracts & Legal");
    if (any({"breakdown"})) return QStringLiteral("03_Location Breakdowns");
    if (any({"schedule", "utemterv", "call"})) return QStringLiteral("04_Schedules");
    if (any({"map", "terkep", "locmap"})) return QStringLiteral("05_Maps & Logistics");
    if (any({"recce"})) return QStringLiteral("07_Recce plans");
    if (any({"setlist", "set_list"})) return QStringLiteral("08_Setlists");
    if (any({"szinopszis", "synopsis", "script", "treatment"})) return QStringLiteral("09_Szinopszisok");
    return QStringLiteral("00_Prep");
}

QString ChatFiles::decodeText(const QByteArray &bytes) {
    if (QByteArrayView(bytes).isValidUtf8()) return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

QString ChatFiles::progressText(const QString &name, qint64 size) {
    // The size test mirrors the limit in prepare, so no upload is announced for a PDF that will be
    // refused.
    if (extensionOf(name) == QLatin1String("pdf") && size <= kMaxPdfBytes)
        return name + QStringLiteral(" feltöltése…");
    return {};
}

QCoro::Task<ChatFiles::Prepared> ChatFiles::prepare(QString name, QByteArray bytes) {
    const QString ending = extensionOf(name);
    // Capturing name by reference holds across suspensions because the parameter was taken by
    // value and lives in the coroutine's frame.
    auto refused = [&name](const QString &why) { return Prepared{std::nullopt, name + why}; };
    try {
        if (kImageEndings.contains(ending)) {
            if (bytes.size() > kMaxImageBytes) {
                co_return refused(QStringLiteral(": túl nagy (max ~3,8 MB / kép)"));
            }
            ChatAttachment a;
            a.kind = ChatAttKind::Image;
            a.name = name;
            a.data = bytes;
            a.mediaType = mediaTypeOf(ending);
            co_return Prepared{a, {}};
        }
        if (ending == QLatin1String("pdf")) {
            if (bytes.size() > kMaxPdfBytes) {
                co_return refused(QStringLiteral(": túl nagy (max 32 MB / PDF)"));
            }
            // The size was checked first, so an oversized PDF is never uploaded. An upload that
            // throws ends in the catch below as a refusal.
            const QUrl url = co_await storage_.uploadForAi(name, bytes);
            ChatAttachment a;
            a.kind = ChatAttKind::Pdf;
            a.name = name;
            a.url = url.toString();
            co_return Prepared{a, {}};
        }
        if (ending == QLatin1String("xlsx") || ending == QLatin1String("xlsm") ||
            ending == QLatin1String("docx")) {
            const QString text = ending == QLatin1String("docx") ? DocxReader::extractText(bytes)
                                                                 : XlsxReader::extractText(bytes);
            if (text.trimmed().isEmpty()) {
                co_return refused(QStringLiteral(": üres vagy olvashatatlan"));
            }
            co_return Prepared{textAttachment(name, text), {}};
        }
        if (kTextEndings.contains(ending)) {
            QString text = decodeText(bytes);
            // The marker is added after the cut, so a shortened text runs a little past
            // kMaxTextChars.
            if (text.size() > kMaxTextChars)
                text = text.left(kMaxTextChars) + QStringLiteral("\n… (levágva)");
            if (text.trimmed().isEmpty()) {
                co_return refused(QStringLiteral(": üres fájl"));
            }
            co_return Prepared{textAttachment(name, text), {}};
        }
        co_return refused(QStringLiteral(": nem támogatott formátum (kép, PDF, Excel, Word, CSV/TXT megy)"));
    } catch (const std::exception &e) {
        co_return refused(QStringLiteral(": nem sikerült feldolgozni (") + errorText(e) + QLatin1Char(')'));
    }
}

QCoro::Task<QStringList> ChatFiles::existingNames(QList<File> files, QString folder) {
    const QList<StorageItem> there = co_await storage_.list(folder);
    QSet<QString> names;
    for (const StorageItem &item : there) names.insert(item.name);
    QStringList out;
    // The comparison uses the cleaned form of a name, while the result holds the names as they
    // were passed in, each once and in the order of the files.
    for (const File &f : files)
        if (names.contains(StorageService::cleanSegment(f.first)) && !out.contains(f.first))
            out.append(f.first);
    co_return out;
}

QCoro::Task<ChatFiles::SaveResult> ChatFiles::saveToDocs(QList<File> files, QString folder) {
    SaveResult result;
    // Uploads run one after another. saved grows only once an upload has returned, so saved plus
    // the length of failed equals the number of files; a name given twice can stand in failed
    // twice.
    for (const File &f : files) {
        try {
            co_await storage_.uploadBytes(folder, f.first, f.second);
            ++result.saved;
        } catch (const std::exception &) {
            result.failed.append(f.first);
        }
    }
    co_return result;
}
