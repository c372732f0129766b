// The edit rules of the text fields: what may be typed into an IPv4 address
// or a device type field, and the matching of typed text against suggestions.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace smoke_manager {

// A field's text with its selection (start == end is a caret).
struct TextEditValue {
  QString text;
  qsizetype selectionStart = 0;
  qsizetype selectionEnd = 0;

  static TextEditValue withCaretAtEnd(const QString& text) { return {text, text.size(), text.size()}; }
  bool operator==(const TextEditValue&) const = default;
};

// Turns the proposed new value of an edit into the value the field takes.
using TextInputRule = std::function<TextEditValue(const TextEditValue& oldValue, const TextEditValue& newValue)>;

// Applies the rules in order, each to the result of the one before.
TextEditValue applyInputRules(const std::vector<TextInputRule>& rules, const TextEditValue& oldValue,
                              TextEditValue newValue);

// Only digits and dots, at most 15 characters, and the automatic dots of
// formatIpAddressEdit.
std::vector<TextInputRule> ipAddressFormatters();

// Fills in the dots while an IPv4 address is typed: a part that would grow
// beyond three digits or above 255 starts the next part, a fourth dot is
// dropped and the last part stops growing.
TextEditValue formatIpAddressEdit(const TextEditValue& oldValue, const TextEditValue& newValue);

// Upper-case letters for the three-letter device type codes.
TextEditValue formatDeviceTypeEdit(const TextEditValue& oldValue, const TextEditValue& newValue);

// "192.168.000.010" -> "192.168.0.10". Only for text that passed
// isValidIpAddress.
QString cleanIpAddress(const QString& address);

// True when the code points of typed occur in candidate in the same order,
// ignoring case; an empty typed text matches everything.
bool fuzzyMatch(const QString& typed, const QString& candidate);

}  // namespace smoke_manager
