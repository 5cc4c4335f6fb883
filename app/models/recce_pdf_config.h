#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The layout settings of the recce plan PDF: which columns and sections appear, the font, two
// colours, text sizes, line widths, column weights, the vertical spacing of bands and rows, the
// header texts and a logo. A plain mutable object: the settings store fills it, the settings
// screen edits it, the plan reads it. Sizes and widths are PDF points (1/72 inch); colours are
// "#RRGGBB". The field names are also the keys of the stored JSON form (ReccePdfConfigStore).
class RecceePdfConfig {
public:
    // Every field but the two names at its default.
    RecceePdfConfig(QString companyName, QString projectName);

    QString companyName;  // may hold several lines
    QString projectName;
    QString preparedBy;             // left out of the plan when blank
    std::optional<QByteArray> logo;  // the picked file's bytes (PNG, JPEG, GIF or WebP)
    bool showTime = true;
    bool showStatus = false;
    bool showTravel = true;
    bool showScene = true;
    bool showAddress = true;
    bool includeImages = true;
    bool includeSunWeather = true;
    bool includeContacts = true;
    QString accentHex = QStringLiteral("#1F1F1F");
    QString headerBgHex = QStringLiteral("#D9D9D9");
    QString fontFamily = QStringLiteral("noto");  // "noto", "roboto", "lato", "opensans", "merriweather"
    double titleSize = 22;
    double bodySize = 9.5;
    double photoHeight = 120;
    double cellPadV = 6;
    double titleBlockPadV = 6;
    double weatherPadV = 4;
    double dayHeaderPadV = 4;
    double freeRowPadV = 4;
    double contactsPadV = 6;
    double borderWidth = 0.5;        // entry tables; 0 or less draws no lines
    double headerBorderWidth = 0.5;  // header tables; 0 or less draws no lines
    bool notesRow = false;
    // Relative column widths: a visible column gets its share of the visible columns' sum.
    double colTime = 1.4;
    double colName = 1.9;
    double colScene = 3;
    double colAddress = 2.4;
    double colPhoto = 2.6;

    bool operator==(const RecceePdfConfig &) const = default;
};
