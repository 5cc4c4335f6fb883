#include "platform/richtext/delta_reader.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/richtext/delta_document.h"

namespace {

std::atomic<quint64> nextSerial{1};

QJsonObject attrsOf(const QJsonObject &op) { return op.value(QLatin1String("attributes")).toObject(); }
QString textOf(const QJsonObject &op) { return op.value(QLatin1String("insert")).toString(); }

QJsonObject insertOp(const QString &text, const QJsonObject &attrs) {
    QJsonObject op{{QStringLiteral("insert"), text}};
    if (!attrs.isEmpty()) op.insert(QStringLiteral("attributes"), attrs);
    return op;
}

// Walks the operations of the lines as one delta: a line's first operation joins the one before
// it (the line break of the line above, or a run of lines already joined) when their attributes
// are equal, as DeltaDocument::normalized joins them. `own(op, json)` takes an operation as its
// line has it, `joined(op)` one made of several.
template <typename Own, typename Joined>
void walk(const DeltaReader::Lines &lines, Own own, Joined joined) {
    const DeltaReader::Line *from = nullptr;  // the line of the waiting operation, its last
    std::optional<QJsonObject> merged;        // the attributes of a joined run, while one grows
    QString mergedText;
    const auto flush = [&] {
        if (merged) {
            joined(insertOp(mergedText, *merged));
            merged.reset();
            mergedText.clear();
        } else if (from) {
            own(from->ops.constLast(), from->json.constLast());
        }
        from = nullptr;
    };
    for (const std::shared_ptr<const DeltaReader::Line> &line : lines) {
        const qsizetype count = line->ops.size();
        qsizetype i = 0;
        if (count > 0 && (from || merged) && line->firstAttrs == (merged ? *merged : from->lastAttrs)) {
            if (!merged) {
                merged = from->lastAttrs;
                mergedText = textOf(from->ops.constLast());
                from = nullptr;
            }
            mergedText += textOf(line->ops.constFirst());
            i = 1;
            if (count == 1) continue;  // the whole line joined: the run grows on
        }
        flush();
        for (; i + 1 < count; ++i) own(line->ops.at(i), line->json.at(i));
        from = line.get();  // its last operation waits: the next line may join it
    }
    flush();
}

}  // namespace

QJsonArray DeltaReader::Line::array() const {
    QJsonArray out;
    for (const QJsonObject &op : ops) out.append(op);
    return out;
}

DeltaReader::Lines DeltaReader::read(const QTextDocument &doc) {
    const quint64 now = ++reads_;
    Lines out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat format = b.blockFormat();
        const QTextList *list = b.textList();
        // Everything DeltaDocument reads of the line is the same as when `s` was made of it.
        const auto same = [&](const Seen &s) {
            if (s.format != format || s.list.has_value() != (list != nullptr)) return false;
            if (list && *s.list != list->format()) return false;
            qsizetype run = 0;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (!f.isValid()) continue;
                if (run >= s.runs.size() || s.runs.at(run).first != f.length() || s.runs.at(run).second != f.charFormat())
                    return false;
                ++run;
            }
            return run == s.runs.size();
        };
        QList<Seen> &sameText = seen_[b.text()];
        std::shared_ptr<const Line> line;
        for (Seen &s : sameText) {
            if (!same(s)) continue;
            s.read = now;
            line = s.line;
            break;
        }
        if (!line) {
            Seen s;
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (const QTextFragment f = it.fragment(); f.isValid()) s.runs.append({f.length(), f.charFormat()});
            s.format = format;
            if (list) s.list = list->format();
            auto made = std::make_shared<Line>();
            for (const QJsonValue &op : DeltaDocument::lineOps(b)) {
                made->ops.append(op.toObject());
                made->json.append(QJsonDocument(made->ops.constLast()).toJson(QJsonDocument::Compact));
            }
            made->firstAttrs = attrsOf(made->ops.constFirst());
            made->lastAttrs = attrsOf(made->ops.constLast());
            made->serial = nextSerial++;
            s.line = made;
            s.read = now;
            line = std::move(made);
            sameText.append(std::move(s));
            ++kept_;
        }
        out.append(std::move(line));
    }
    // What no read had lately goes once it outnumbers the document's own lines.
    if (kept_ > 2 * out.size() + 64) {
        for (auto it = seen_.begin(); it != seen_.end();) {
            it->removeIf([&](const Seen &s) { return s.read != now; });
            it = it->isEmpty() ? seen_.erase(it) : std::next(it);
        }
        kept_ = 0;
        for (const QList<Seen> &l : std::as_const(seen_)) kept_ += l.size();
    }
    return out;
}

QJsonArray DeltaReader::delta(const Lines &lines) {
    QJsonArray out;
    walk(lines, [&](const QJsonObject &op, const QByteArray &) { out.append(op); },
         [&](const QJsonObject &op) { out.append(op); });
    return out;
}

QByteArray DeltaReader::jsonDigest(const Lines &lines) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool first = true;
    const auto add = [&](QByteArrayView op) {
        hash.addData(first ? QByteArrayView("[") : QByteArrayView(","));
        hash.addData(op);
        first = false;
    };
    walk(lines, [&](const QJsonObject &, const QByteArray &json) { add(json); },
         [&](const QJsonObject &op) { add(QJsonDocument(op).toJson(QJsonDocument::Compact)); });
    hash.addData(first ? QByteArrayView("[]") : QByteArrayView("]"));
    return hash.result();
}
