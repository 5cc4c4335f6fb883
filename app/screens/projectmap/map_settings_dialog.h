#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QComboBox;

// "Térkép-beállítások": the tile style of the map PDF ("" = as on screen, or one of the five
// styles), stored as "map_pdf_style" on "Mentés".
class MapSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit MapSettingsDialog(QWidget *parent = nullptr);

    // The stored "map_pdf_style": "" when missing or not one of the five styles.
    static QString storedPdfStyle();
    // The style the map PDF uses: the stored one, or the screen's when that is "".
    static QString pdfStyle(const QString &screenStyle);

    QString chosen() const;

    // Opens the dialog over `context` and waits for it; stores the choice on "Mentés".
    static QCoro::Task<> run(QWidget *context);

private:
    QComboBox *style_ = nullptr;
};
