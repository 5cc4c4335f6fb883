#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "platform/mapview/geo.h"
#include "screens/locmap/locmap_editor_state.h"

class LocmapEditor;
class QButtonGroup;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;

// "Címke szerkesztése": a label's title, street address, what3words address, the map link from
// an address search, the rotation (shown live on the map), the line width and the warning look.
// Nothing is written before "Mentés"; "Mégse" gives the label back the rotation it had.
class LocmapLabelDialog : public QDialog {
    Q_OBJECT
public:
    using AnnPtr = LocmapEditorState::AnnPtr;

    // What the dialog's fields hold when it is saved.
    struct Edits {
        QString title, address, w3w;
        double lineW = 3.5;
        bool warn = false;
        std::optional<LatLng> found;
        QString linkTarget = QStringLiteral("doboz");  // or "keresett"
    };
    // The label content after a save, or none with `error` set when the what3words address is
    // not three words.
    static std::optional<QJsonObject> savedContent(const QJsonObject &content, const Edits &edits,
                                                   QString *error = nullptr);

    LocmapLabelDialog(LocmapEditor *editor, AnnPtr ann);

    Edits edits() const;
    // Runs the address search of the search field.
    QCoro::Task<> search();
    void setRotation(double degrees);
    double rotation() const { return rotation_; }

    // Opens the dialog on the label and, on "Mentés", applies and stores it.
    static QCoro::Task<> editLabel(LocmapEditor *editor, AnnPtr ann);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void accepting();
    void updateSearchRow();

    LocmapEditor *editor_;
    AnnPtr ann_;
    QLineEdit *title_ = nullptr;
    QLineEdit *address_ = nullptr;
    QLineEdit *w3w_ = nullptr;
    QLineEdit *search_ = nullptr;
    QLabel *searchError_ = nullptr;
    QWidget *linkRow_ = nullptr;
    QButtonGroup *linkGroup_ = nullptr;
    QSlider *rotSlider_ = nullptr;
    QLabel *rotValue_ = nullptr;
    QSlider *lineSlider_ = nullptr;
    QLabel *lineValue_ = nullptr;
    QCheckBox *warn_ = nullptr;
    QLabel *error_ = nullptr;
    double rotation_ = 0;
    double lineW_ = 3.5;
    std::optional<LatLng> found_;
    bool searching_ = false;
};
