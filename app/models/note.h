#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One project note of the table `notes`. The pane keeps the whole text in `body` (its first line
// shows as the title); `title` is a title of its own, which older notes may have.
struct Note {
    qint64 id = 0;
    QString title;
    QString body;
    bool pinned = false;
    bool megosztott = false;
    // The last change of the text, in local time.
    QDateTime updatedAt;
    std::optional<QString> ownerId;
    // Whether the signed-in user wrote the note.
    bool sajat = false;

    // Reads a row: null or missing texts read as "", other kinds as their text form; the flags
    // are true only for the boolean true; `updated_at` (ISO 8601, with "Z" or an offset) in local
    // time, now when missing or unreadable. `me` is the signed-in user's id.
    static Note fromMap(const QJsonObject &row, const std::optional<QString> &me);

    // The title trimmed, else the first line of the trimmed body.
    QString displayTitle() const;
    // The lines after the title line (all of them when the note has a title of its own), joined
    // by single blanks.
    QString snippet() const;
};
