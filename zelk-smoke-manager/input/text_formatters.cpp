/*
 * Corrects the text of an edited field through a chain of small rules, and prepares or compares
 * typed text. applyInputRules() hands the result of one rule to the next; for an IP address the
 * chain drops foreign characters, then limits the length, then sets the dots. The rules treat text
 * and selection together and keep no state between edits.
 */
#include "input/text_formatters.hpp"

#include <QStringList>

#include <algorithm>

namespace smoke_manager {

namespace {

constexpr qsizetype max_ip_address_length = 15;
constexpr int max_ip_part = 255;
constexpr int ip_part_digits = 3;
constexpr int ip_dots = 3;

TextEditValue keepIpAddressCharacters(const TextEditValue& /*oldValue*/, const TextEditValue& newValue) {
  TextEditValue result;
  for (qsizetype i = 0; i < newValue.text.size(); ++i) {
    const QChar c = newValue.text[i];
    const bool keep = (c >= u'0' && c <= u'9') || c == u'.';
    if (keep) {
      result.text.append(c);
    } else {
      // A dropped character before the selection moves it left.
      if (i < newValue.selectionStart) --result.selectionStart;
      if (i < newValue.selectionEnd) --result.selectionEnd;
    }
  }
  // Until here the result's selection only counted down from 0 for dropped characters; adding the
  // proposed position gives the final one: "1a2" with the caret at 3 becomes "12" with the caret
  // at 2.
  result.selectionStart += newValue.selectionStart;
  result.selectionEnd += newValue.selectionEnd;
  return result;
}

TextEditValue limitIpAddressLength(const TextEditValue& oldValue, const TextEditValue& newValue) {
  if (newValue.text.size() <= max_ip_address_length) return newValue;
  // Typing into a full field changes nothing; a longer paste is cut.
  if (oldValue.text.size() == max_ip_address_length && oldValue.selectionStart == oldValue.selectionEnd) {
    return oldValue;
  }
  const QString cut = newValue.text.left(max_ip_address_length);
  return {cut, std::min(newValue.selectionStart, cut.size()), std::min(newValue.selectionEnd, cut.size())};
}

QList<uint> codePoints(const QString& text) { return text.toLower().toUcs4(); }

}  // namespace

TextEditValue applyInputRules(const std::vector<TextInputRule>& rules, const TextEditValue& oldValue,
                              TextEditValue newValue) {
  for (const auto& rule : rules) newValue = rule(oldValue, newValue);
  return newValue;
}

std::vector<TextInputRule> ipAddressFormatters() {
  // The filter runs first so that the length limit counts only characters that stay.
  return {keepIpAddressCharacters, limitIpAddressLength, formatIpAddressEdit};
}

TextEditValue formatIpAddressEdit(const TextEditValue& /*oldValue*/, const TextEditValue& newValue) {
  if (newValue.selectionStart == 0) return newValue;
  QString result;
  QString part;
  int dots = 0;
  for (const QChar c : newValue.text) {
    if (c == u'.') {
      if (dots == ip_dots) continue;
      result.append(c);
      part.clear();
      ++dots;
      continue;
    }
    part.append(c);
    if (part.size() < ip_part_digits || (part.size() == ip_part_digits && part.toInt() <= max_ip_part)) {
      result.append(c);
    } else if (dots < ip_dots) {
      // The digit that does not fit opens the next part: "256" becomes "25.6" and "1921" becomes
      // "192.1".
      result.append(u'.').append(c);
      part = c;
      ++dots;
    }
    // Otherwise the digit stays in the last part, so the rest of it is dropped too.
  }
  // Unchanged text keeps its selection; only rewritten text puts the caret at the end.
  if (result == newValue.text) return newValue;
  return TextEditValue::withCaretAtEnd(result);
}

TextEditValue formatDeviceTypeEdit(const TextEditValue& /*oldValue*/, const TextEditValue& newValue) {
  return {newValue.text.toUpper(), newValue.selectionStart, newValue.selectionEnd};
}

QString cleanIpAddress(const QString& address) {
  QStringList parts = address.split(u'.');
  for (auto& part : parts) part = QString::number(part.toInt());
  return parts.join(u'.');
}

bool fuzzyMatch(const QString& typed, const QString& candidate) {
  const auto wanted = codePoints(typed);
  const auto searched = codePoints(candidate);
  auto from = searched.begin();
  for (const uint c : wanted) {
    from = std::find(from, searched.end(), c);
    if (from == searched.end()) return false;
    // Stepping past the hit uses each candidate character once, so "aa" does not match "a".
    ++from;
  }
  return true;
}

}  // namespace smoke_manager
