#include "screens/settings_screen.hpp"

#include <QHBoxLayout>

#include "widgets/settings.hpp"

namespace smoke_manager {

SettingsScreen::SettingsScreen(const AppContext& context, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settingsScreen"));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(leftInset, 12, 0, 12);
  settings_ = new Settings({.settings = context.settings,
                            .addDff = context.addDff,
                            .beta = context.beta,
                            .uploadCfg = context.uploadCfg,
                            .state = context.state});
  line->addWidget(settings_, 0, Qt::AlignLeft);
  line->addStretch();
}

}  // namespace smoke_manager
