#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <exception>
#include <QString>
#include <QStringList>

// One JSON object of a tool's answer, written compact with its keys in the order they are added
// (the model reads the fields in that order), or a list of such objects.
//
//     ToolAnswer().add("recce_id", 12).add("added", 3).text();  // {"recce_id":12,"added":3}
class ToolAnswer {
public:
    ToolAnswer &add(const QString &key, const QJsonValue &value);
    // A value already written as JSON (a nested answer or list).
    ToolAnswer &addRaw(const QString &key, const QString &json);
    QString text() const;

    // "[a,b,…]" of answers already written.
    static QString list(const QStringList &items);
    // One value as compact JSON.
    static QString json(const QJsonValue &value);

private:
    QStringList fields_;
};

// The writes of a tool that writes row by row and goes on past a failed one: how many went
// through and which did not, so that the answer tells the model both.
struct WriteTally {
    int written = 0;
    QJsonArray failed;
    QString firstError;

    void fail(qint64 id, const std::exception &e);
    // "written", "failed" and "error" when a write failed; nothing otherwise.
    void addTo(ToolAnswer &answer) const;
    // Bumps recceChanged when anything was written.
    void notify() const;
};
