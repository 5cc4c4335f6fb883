/*
 * Builds each folder path from two roots that the build passes in as macros, which must expand to
 * string literals for QStringLiteral.
 */
#include "support/build_paths.h"

namespace testing_support {

QString sourceDir() {
    return QStringLiteral(KESTROVA_SOURCE_DIR);
}
QString binaryDir() {
    return QStringLiteral(KESTROVA_BINARY_DIR);
}
QString fixturesDir() {
    return sourceDir() + QStringLiteral("/tests/fixtures");
}
QString testPngDir() {
    return binaryDir() + QStringLiteral("/test-png");
}
QString localbaseSqlDir() {
    return sourceDir() + QStringLiteral("/localbase/sql");
}

}  // namespace testing_support
