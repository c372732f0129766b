// Test entry: the Qt application (with the app's scheme registered first)
// exists for the whole run, as in the program. Each test process has a home
// of its own, removed at the end, so that no run depends on an earlier one.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/sanitizer_options.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display (InitGoogleTest has taken the flag
  // out of argv by now).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string home = (std::filesystem::temp_directory_path() / "zelk-studio-test-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  // Home and every per-user folder: the webview's profile and local storage,
  // the logs, the sockets and temporary files of one run are its own.
  for (const char* var :
       {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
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
