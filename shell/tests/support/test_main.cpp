// Test entry: the Qt application (with the app's scheme registered first)
// exists for the whole run, as in the program. Each test process keeps its
// web profile and runtime files in a folder of its own.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/sanitizer_options.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    // Listing the tests needs no display.
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  }
  std::string home = (std::filesystem::temp_directory_path() / "zelk-studio-test-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    ::setenv(var, home.c_str(), 1);
  }
  int status = 0;
  {
    zelk_studio_lib::context::register_scheme();
    QApplication app(argc, argv);
    zelk_studio_lib::context::apply_identity();
    QApplication::setQuitOnLastWindowClosed(false);
    status = RUN_ALL_TESTS();
    zelk_studio_lib::context::release_profile();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
