#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

// Runs every app test with one QCoreApplication, so event loops, timers and futures work.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The user's cache (the icon cache the core writes) is a folder of the test's own.
  QTemporaryDir cacheHome;
  qputenv("XDG_CACHE_HOME", cacheHome.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
