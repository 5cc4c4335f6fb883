#pragma once

#include <QString>

// Purchase-order numbering of a project.
struct PoConfig {
    QString prefix = QStringLiteral("PO");
    int start = 1;
    int digits = 3;
    bool approval = false;

    bool operator==(const PoConfig &) const = default;
};

// The project's purchase-order settings in the preference store, under "po_<name>_<project>"
// ("np" without a project).
class PoSettings {
public:
    static PoConfig load();
    // Stores the trimmed prefix, the first number, the digits and the approval switch.
    static bool save(const PoConfig &config);
    // "po_<name>_<pid|np>".
    static QString _k(const QString &name);
    static QString _pid();
    // prefix + "-" + start padded with "0" to the digits: "PO-001".
    static QString example(const PoConfig &config);
};
