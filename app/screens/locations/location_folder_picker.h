#pragma once

#include <QComboBox>
#include <QJsonArray>
#include <QString>
#include <functional>
#include <optional>

// The folder choice of a location: "Mappa nélkül" (no folder), the folders handed over by the
// opener in their order, and "Új mappa" last (value "__new__"). A folder id that is not listed
// shows nothing chosen and the hint "Mappa nélkül". Choosing calls back; the picker keeps no
// state of its own: show() it the folder id again after a change.
class LocationFolderPicker : public QComboBox {
    Q_OBJECT
public:
    static inline const QString kNew = QStringLiteral("__new__");

    LocationFolderPicker(bool hu, QWidget *parent = nullptr);

    void showState(const QJsonArray &folders, const std::optional<QString> &folderId);
    // The value of an entry: none for "no folder", a folder id, or kNew.
    std::optional<QString> valueAt(int index) const;
    // The index of an entry by value (-1 when not listed).
    int indexOfValue(const std::optional<QString> &value) const;

signals:
    // An entry was chosen by the user.
    void picked(const std::optional<QString> &value);
};
