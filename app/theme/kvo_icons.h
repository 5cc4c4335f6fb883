#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The program's icons: glyphs of the compiled-in icon font (Material Design Icons, shipped as
// ":/assets/fonts/MaterialDesignIcons.ttf"), drawn in one colour.
enum class KvoGlyph : char16_t {
    photoLibrary = 0xF2F9,   // image-multiple
    image = 0xF2E9,          // image
    arrowLeft = 0xF04D,      // arrow-left
    map = 0xF34D,            // map
    noteCalendar = 0xF0F5,   // calendar-text
    layers = 0xF328,         // layers
    envelope = 0xF1F0,       // email-outline
    wallet = 0xF584,         // wallet
    clock = 0xF150,          // clock
    folder = 0xF256,         // folder-outline
    checklist = 0xF139,      // checkbox-multiple-marked-outline
    person = 0xF013,         // account-outline
    film = 0xF381,           // movie
    chevronDown = 0xF140,    // chevron-down
    chevronUpDown = 0xF54F,  // unfold-more
    sun = 0xF5A8,            // white-balance-sunny
    moon = 0xF594,           // weather-night
    gear = 0xF493,           // settings
    logout = 0xF343,         // logout
    robot = 0xF032,          // android
    menu = 0xF35C,           // menu
    chevronUp = 0xF143,      // chevron-up
    verified = 0xF565,       // verified (shield with a check mark)
    document = 0xF219,       // file-document
    receipt = 0xF449,        // receipt
    payments = 0xF116,       // cash-multiple
    checkCircle = 0xF5E0,    // check-circle
    check = 0xF12C,          // check
    minus = 0xF374,          // minus
    radioBlank = 0xF43D,     // radiobox-blank
    menuDown = 0xF35D,       // menu-down
    truck = 0xF53E,          // truck-delivery
    powerSocket = 0xF427,    // power-socket
    sofa = 0xF4B9,           // sofa
    restaurant = 0xF4A6,     // silverware-variant
    paperclip = 0xF3E2,      // paperclip
    flag = 0xF23B,           // flag
    star = 0xF4CE,           // star
    parking = 0xF3E3,        // parking
    hanger = 0xF2C8,         // hanger
    pinPlus = 0xF651,        // map-marker-plus
    plus = 0xF415,           // plus
    bin = 0xF1C0,            // delete
    search = 0xF349,         // magnify
    calendar = 0xF0ED,       // calendar
    close = 0xF156,          // close
    label = 0xF316,          // label-outline
    place = 0xF34E,          // map-marker
    phone = 0xF3F2,          // phone
    notes = 0xF39E,          // note-text
    pencil = 0xF3EB,         // pencil
    badge = 0xF5D2,          // account-card-details
    folderOpen = 0xF24B,     // folder-open
    share = 0xF497,          // share-variant
    upload = 0xF552,         // upload
    fullscreen = 0xF293,     // fullscreen
    link = 0xF339,           // link-variant
    download = 0xF1DA,       // download
    monitor = 0xF379,        // monitor
    contentSave = 0xF193,    // content-save
    cloudDownload = 0xF162,  // cloud-download
    copy = 0xF18F,           // content-copy
    eye = 0xF208,
    history = 0xF2DA,    // history
    lock = 0xF33E,       // lock
    send = 0xF48A,       // send
    archive = 0xF03C,    // archive            // eye
    refresh = 0xF450,       // refresh
    viewGrid = 0xF570,      // view-grid
    viewList = 0xF572,      // view-list
    fileDocument = 0xF21A,  // file-document-box
    filePdf = 0xF225,       // file-pdf
    table = 0xF4EB,         // table
    zipBox = 0xF5C4,        // zip-box
    fileOutline = 0xF224,   // file-outline
    undo = 0xF54C,                  // undo
    redo = 0xF44E,                  // redo
    formatBold = 0xF264,            // format-bold
    formatItalic = 0xF277,          // format-italic
    formatUnderline = 0xF287,       // format-underline
    formatStrike = 0xF280,          // format-strikethrough
    codeTags = 0xF174,              // code-tags
    formatSubscript = 0xF282,       // format-subscript
    formatSuperscript = 0xF283,     // format-superscript
    formatColorText = 0xF284,       // format-text
    formatColorFill = 0xF266,       // format-color-fill
    formatClear = 0xF265,           // format-clear
    formatListNumbers = 0xF27B,     // format-list-numbers
    formatListBulleted = 0xF279,    // format-list-bulleted
    codeBraces = 0xF169,            // code-braces
    formatQuote = 0xF27E,           // format-quote
    formatIndentIncrease = 0xF276,  // format-indent-increase
    formatIndentDecrease = 0xF275,  // format-indent-decrease
};

namespace KvoIcons {

// The font's family name (the font is registered on first use); empty when it cannot be loaded.
QString family();

// The glyph in `color`, `px` logical pixels square, sharp on the primary screen.
QPixmap pixmap(KvoGlyph glyph, const QColor &color, int px);
QIcon icon(KvoGlyph glyph, const QColor &color, int px = 22);

}  // namespace KvoIcons
