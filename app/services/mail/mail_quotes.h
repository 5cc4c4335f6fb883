#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

// One quoted earlier message of a plain-text body: the attribution that introduced it (the line
// naming its writer, joined into one line) and its text with one quote level removed, without
// the messages it quotes in turn.
struct IdezettUzenet {
    std::optional<QString> attribution;
    QString text;
    bool operator==(const IdezettUzenet &) const = default;
};

// A plain-text body split: the writer's own text, the signature after the last "--" line of it
// (none without such a line, empty when the line is the last), and the quoted history,
// outermost (most recent) first, at most 25 messages.
struct LevelTorzs {
    QString body;
    std::optional<QString> signature;
    QList<IdezettUzenet> quotes;
};

// Splits a plain-text mail body by ">" prefixes and Hungarian, English, German and French
// attribution lines. A pure function of the text.
LevelTorzs bontsdSzet(const QString &text);

namespace mail_quotes {
inline constexpr int kMaxQuotes = 25;
// The attribution pattern, case-insensitive, made once.
const QRegularExpression &attribRe();
// The lines are views into the text being split: stripping a quote level moves a view's start
// and copies nothing.
using Lines = QList<QStringView>;
// The line where the quoted history starts, or none.
std::optional<qsizetype> elsoIdezet(const Lines &lines);
// The start pulled back over a wrapped attribution: at most 2 lines up, stopping at an empty or
// ">" line and before a line that ends a sentence.
qsizetype vissza(const Lines &lines, qsizetype i);
// One quote level removed: "> " or ">" at the start of each line.
Lines hant(const Lines &lines);
}  // namespace mail_quotes
