#include <gtest/gtest.h>

#include <QCoreApplication>

// Runs every app test with one QCoreApplication, so event loops, timers and futures work.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
