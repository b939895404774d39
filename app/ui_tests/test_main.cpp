#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// Runs every interface test with one QApplication (offscreen unless QT_QPA_PLATFORM says
// otherwise).
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // The user's cache (the icon cache) is a folder of the test's own, never the real one.
  QTemporaryDir cacheHome;
  qputenv("XDG_CACHE_HOME", cacheHome.path().toLocal8Bit());
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
