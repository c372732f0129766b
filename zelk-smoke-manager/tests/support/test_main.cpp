// Test entry: the Qt application exists for the whole run, as in the
// program. Each test process keeps its settings, registry stand-in, logs and
// runtime files in a folder of its own, removed at the end.
#if defined(ZELK_SM_TEST_APP_GUARDED)
// The program's own application with its guard, for tests of main's start.
#include "window/guarded_application.hpp"
using TestApplication = smoke_manager::GuardedApplication;
#define ZELK_SM_TEST_APP_GUI
#elif defined(ZELK_SM_TEST_APP_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display (InitGoogleTest has taken the flag
  // out of argv by now).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string home = (std::filesystem::temp_directory_path() / "zelk-smoke-manager-test-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR", "TMPDIR"}) {
    ::setenv(var, home.c_str(), 1);
  }
#if defined(ZELK_SM_TEST_APP_GUI)
  // CTest's ENVIRONMENT does not reach discovered tests whole (the list is
  // split), so screens default to the offscreen platform here.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
  // The DFF folder lives under ProgramData; no test may touch the real one.
  const std::string program_data = home + "/ProgramData";
  ::setenv("ProgramData", program_data.c_str(), 1);
  int status = 0;
  {
    TestApplication app(argc, argv);
    TestApplication::setApplicationName("zelk_smoke_manager_tests");
#if defined(ZELK_SM_TEST_APP_GUI)
    QApplication::setQuitOnLastWindowClosed(false);
#endif
    status = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
