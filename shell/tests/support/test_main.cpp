// Test entry: the Qt application (with the app's scheme registered first)
// exists for the whole run, as in the program.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

#include "zelk_studio_lib/context.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    // Listing the tests needs no display.
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  }
  zelk_studio_lib::context::register_scheme();
  QApplication app(argc, argv);
  zelk_studio_lib::context::apply_identity();
  QApplication::setQuitOnLastWindowClosed(false);
  const int status = RUN_ALL_TESTS();
  zelk_studio_lib::context::release_profile();
  return status;
}
