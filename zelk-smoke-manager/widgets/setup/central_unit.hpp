// The central unit half of the connect screen: the status lamp with the
// connection state and, once connected, the card of what the bus worker has
// read about the central unit. Each part watches only the values it shows.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "widgets/setup/connect_actions.hpp"
#include "zelk/central_unit_types.hpp"

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace smoke_manager {

class CentralUnitValueCell;
class StandardText;
class StandardTextButton;
class StyledText;
class ZelkState;

// The picture of a central unit type and the width it is shown at.
struct CentralUnitPicture {
  QString path;
  int width = 0;
  friend bool operator==(const CentralUnitPicture&, const CentralUnitPicture&) = default;
};
CentralUnitPicture centralUnitPicture(const std::optional<ZelkDeviceType>& type, bool net);
// "ZK:VORQAN" for nq8; "UNKNOWN DEVICE" without a type.
QString centralUnitModelName(const std::optional<ZelkDeviceType>& type);
QString centralUnitFieldLabel(CentralUnitField field);

// The rows of the smoke-control configuration summary: label and value
// (none reads "UNKNOWN").
struct ConfigSummaryRow {
  QString label;
  std::optional<QString> value;
  bool hasValue = true;  // "Type" without a configuration has no value cell
  friend bool operator==(const ConfigSummaryRow&, const ConfigSummaryRow&) = default;
};
std::vector<ConfigSummaryRow> configSummaryRows(const std::optional<Nq8Config>& config);

// "SMOKE CONTROL CONFIG": redrawn only when the configuration differs; the
// rows keep their cells, so a changed value flashes.
class ConfigSummary final : public QWidget {
  Q_OBJECT

 public:
  explicit ConfigSummary(ZelkState* state, QWidget* parent = nullptr);
  int rebuildCount() const { return rebuilds_; }
  // The value shown in the row of that label; none when there is no such row.
  std::optional<QString> shownValue(const QString& label) const;

 private:
  void show(const std::optional<Nq8Config>& config);

  QGridLayout* grid_;
  std::vector<StandardText*> labels_;
  std::vector<CentralUnitValueCell*> cells_;
  std::optional<Nq8Config> shown_;
  int rebuilds_ = 0;
};

class CentralUnitCard final : public QWidget {
  Q_OBJECT

 public:
  CentralUnitCard(ZelkState* state, ConnectActions actions, bool net, QWidget* parent = nullptr);

  QLabel* picture() const { return picture_; }
  StyledText* modelName() const { return model_name_; }
  // Present only on net connections with a known bus address.
  StandardTextButton* dffButton() const { return dff_button_; }
  StandardTextButton* refreshButton() const { return refresh_button_; }
  // The table headings shown now, top to bottom.
  QStringList tableTitles() const;

 private:
  void buildStatus(bool hasInfo, bool net, bool nq8);
  QWidget* buildTable(const QString& title, const std::vector<CentralUnitField>& fields);

  ZelkState* state_;
  ConnectActions actions_;
  QLabel* picture_;
  StyledText* model_name_;
  StyledText* version_;
  QVBoxLayout* left_;
  QVBoxLayout* status_;
  QWidget* status_part_ = nullptr;
  StandardTextButton* dff_button_ = nullptr;
  StandardTextButton* refresh_button_ = nullptr;
};

class CentralUnit final : public QWidget {
  Q_OBJECT

 public:
  // Width of the column that holds the address messages under the card.
  static constexpr int messageWidth = 542;

  CentralUnit(ZelkState* state, ConnectActions actions, bool wide, QWidget* parent = nullptr);

  QString headerText() const;
  QColor lampColor() const;
  CentralUnitCard* card() const { return card_; }
  // The line under the card, empty when none.
  QString addressMessage() const;
  bool showsReadingMessage() const;

 private:
  void updateBody();
  void rebuildCard(bool net);

  ZelkState* state_;
  ConnectActions actions_;
  QWidget* lamp_;
  StyledText* header_ = nullptr;
  QVBoxLayout* header_row_holder_;
  StandardText* reading_;
  QWidget* card_holder_;
  QVBoxLayout* card_column_;
  QPointer<CentralUnitCard> card_;
  StandardText* address_message_;
};

}  // namespace smoke_manager
