#include "platform/office/xlsx_cell.h"

XlsxCell XlsxCell::_copy(const QString &newBorder) const {
    XlsxCell copy = *this;
    copy.border = newBorder;
    return copy;
}
