#pragma once

#include <QString>

// Folders of the checkout and of its build, for tests and benchmarks that start the built
// programs or read fixtures. They are compiled into one source file only (build_paths.cpp), so
// that every other unit compiles to the same object in any clone and the compiler cache can reuse
// it across folders.
namespace testing_support {

QString sourceDir();        // the checkout's root
QString binaryDir();        // the build folder
QString fixturesDir();      // tests/fixtures
QString testPngDir();       // where the picture tests save their PNGs
QString localbaseSqlDir();  // the local backend's migrations

}  // namespace testing_support
