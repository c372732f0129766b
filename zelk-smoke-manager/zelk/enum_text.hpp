// Text forms of the app's enumerations: "Type.value" ("ParameterField.watchdog"),
// the bare value name, and the value of a name.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace smoke_manager {

// Specialised for every enumeration with text forms: the type's name and the
// value names in declaration order.
template <typename E>
struct EnumText;

template <typename E>
concept TextEnum = requires {
  EnumText<E>::type;
  EnumText<E>::names;
};

template <TextEnum E>
QString enumName(E value) {
  const std::string_view name = EnumText<E>::names[static_cast<std::size_t>(value)];
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

template <TextEnum E>
QString toString(E value) {
  constexpr std::string_view type = EnumText<E>::type;
  return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) + u'.' + enumName(value);
}

template <TextEnum E>
std::optional<E> enumFromName(const QString& name) {
  const auto& names = EnumText<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (name == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size()))) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Declares the text forms of Type; the names must follow the declaration.
#define ZELK_SM_ENUM_TEXT(Type, ...)                                        \
  template <>                                                              \
  struct EnumText<Type> {                                                  \
    static constexpr std::string_view type = #Type;                        \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

}  // namespace smoke_manager
