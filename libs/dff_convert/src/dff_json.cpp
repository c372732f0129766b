/*
 * Turns a form that the reader has built into a JSON tree. The overload for an object calls the
 * one for a value on each property and itself on each child, and the one for a value calls itself
 * on list items, so the recursion goes as deep as the form; for a parsed form max_nesting_depth
 * bounds it. Nothing is shared between calls.
 */
#include "dff_convert/dff_json.hpp"

#include <cmath>

#include "text.hpp"

namespace dff_convert {

namespace {

using Json = nlohmann::json;

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// The form writes a line break inside a text as the two characters "\n".
std::string with_line_feeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length check keeps a backslash at the very end of the text as it stands. The four
        // characters a\nb come out as three.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Carries raw bytes in a JSON string, which must be valid UTF-8: each byte becomes the code point
// of its value, so 0xFF is stored as C3 BF. No byte needs more than two, hence the reserve.
std::string latin1_code_points(const DffValue::Binary& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text::append_utf8(out, byte);
    }
    return out;
}

}  // namespace

// NaN and the infinities become null, because JSON has no number for them; null therefore stands
// for them as well as for Nil.
Json to_dff_json(const DffValue& value) {
    return std::visit(
        Overloaded{
            [](const DffValue::Nil&) { return Json(nullptr); },
            [](DffValue::Int number) { return Json(number); },
            [](DffValue::Float number) { return std::isfinite(number) ? Json(number) : Json(nullptr); },
            [](const DffValue::String& s) { return Json(with_line_feeds(s.text)); },
            [](const DffValue::Ident& s) { return Json(s.text); },
            [](DffValue::Bool flag) { return Json(flag); },
            [](const DffValue::Binary& bytes) { return Json(latin1_code_points(bytes)); },
            [](const DffValue::Set& members) {
                Json array = Json::array();
                for (const auto& member : members) {
                    array.push_back(member);
                }
                return array;
            },
            [](const DffValue::List& items) {
                Json array = Json::array();
                for (const auto& item : items) {
                    array.push_back(to_dff_json(item));
                }
                return array;
            },
        },
        value.value);
}

Json to_dff_json(const DffObject& object) {
    // The object's members sort by unsigned bytes of their names; entries are
    // made in this order so that later ones replace earlier ones.
    Json out = Json::object();
    if (!object.name.empty()) {
        out["Name"] = object.name;
    }
    out["Type"] = object.class_name;
    for (const auto& [name, value] : object.properties) {
        out[name] = to_dff_json(value);
    }
    Json children = Json::array();
    for (const auto& child : object.children) {
        children.push_back(to_dff_json(child));
    }
    // Written last and even when empty, so this key always holds the array of child objects.
    out["Children"] = std::move(children);
    return out;
}

}  // namespace dff_convert
