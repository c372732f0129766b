// Every UI test runs with the application's style, fonts and palette, as the
// program does.
#include <QApplication>

#include <gtest/gtest.h>

#include "styles/app_style.hpp"

namespace {

class UiEnvironment final : public testing::Environment {
 public:
  void SetUp() override { smoke_manager::applyAppStyle(*qApp); }
};

const auto* const ui_environment = testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
