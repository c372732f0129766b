// Test entry: the Qt application exists for the whole run, as in the
// program, so sockets, timers and coroutines run on its event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    // Listing the tests needs no application.
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  }
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
