/*
 * Fills a combo box with an empty choice, the given folders and a final entry for a new one, and
 * reports what the user picks as an optional string. Each entry carries its value as item data, so
 * valueAt and indexOfValue translate between positions and values. showState rebuilds the entries
 * from scratch each time, and the constructor's connection turns a chosen index into picked.
 */
#include "screens/locations/location_folder_picker.h"

#include <QJsonObject>
#include <QSignalBlocker>

#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/wheel_guard.h"

LocationFolderPicker::LocationFolderPicker(bool hu, QWidget *parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("folderPicker"));
    setPlaceholderText(hu ? QStringLiteral("Mappa nélkül") : QStringLiteral("No folder"));
    setFont(KvoFonts::font(KvoFonts::body(), 13.5));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setProperty("hu", hu);
    // The picker stands in the detail dialog's scrolling column: a wheel over it scrolls the
    // dialog, and the folder changes only when the user picks one.
    takeWheelOnlyWhenFocused(this);
    // activated fires on user choices, also when the current entry is picked again, but not on
    // setCurrentIndex.
    connect(this, &QComboBox::activated, this, [this](int index) { emit picked(valueAt(index)); });
}

void LocationFolderPicker::showState(const QJsonArray &folders,
                                     const std::optional<QString> &folderId) {
    // Clearing and refilling moves the current index; listeners to the box's signals must not take
    // that for a change.
    const QSignalBlocker block(this);
    const bool hu = property("hu").toBool();
    clear();
    addItem(hu ? QStringLiteral("Mappa nélkül") : QStringLiteral("No folder"), QVariant());
    for (const QJsonValue &v : folders) {
        const QJsonObject row = v.toObject();
        // Going through QVariant accepts a numeric id as well: 7 becomes "7". A missing or null id
        // becomes empty and its row is skipped.
        const QString id = row.value(QStringLiteral("id")).toVariant().toString();
        if (id.isEmpty()) continue;
        addItem(row.value(QStringLiteral("nev")).toString(), id);
    }
    addItem(KvoIcons::icon(KvoGlyph::plus, KvoInk::text2(), 16),
            hu ? QStringLiteral("Új mappa") : QStringLiteral("New folder"), kNew);
    setCurrentIndex(folderId ? indexOfValue(folderId) : -1);
    // A listed folder or nothing: "no folder" itself shows as the hint.
    if (folderId && currentIndex() <= 0) setCurrentIndex(-1);
}

std::optional<QString> LocationFolderPicker::valueAt(int index) const {
    const QVariant data = itemData(index);
    // An index outside the list, such as -1, also has no data and so reads as "no folder".
    if (!data.isValid() || data.isNull()) return std::nullopt;
    return data.toString();
}

int LocationFolderPicker::indexOfValue(const std::optional<QString> &value) const {
    for (int i = 0; i < count(); ++i) {
        if (valueAt(i) == value) return i;
    }
    return -1;
}
