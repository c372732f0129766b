/*
 * Compares the exact text that to_dff_json dumps for hand-built DffObject and DffValue trees,
 * which pins member order, escaping and number format together. The last test starts from bytes
 * instead: DffWriter builds a form, parse_dff reads it, and the resulting tree goes on to
 * to_dff_json.
 */
#include "dff_convert/dff_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/dff_writer.hpp"

namespace dff_convert {
namespace {

using V = DffValue;

// Members sort by the bytes of their names: capitals come before small letters, and the 0xC3 that
// starts a UTF-8 Ä comes after both. Align and align therefore stay two members.
TEST(DffJson, OrdersMembersByNameWhateverTheFileOrder) {
    const DffObject form{"TDeviceForm",
                         "DeviceForm",
                         {{"Width", V{V::Int{500}}}, {"Caption", V{V::String{"Damper"}}}, {"Align", V{V::Ident{"alTop"}}},
                          {"align", V{V::Int{1}}}, {"\xC3\x84ndra", V{V::Int{2}}}},
                         {}};
    EXPECT_EQ(to_dff_json(form).dump(),
              R"({"Align":"alTop","Caption":"Damper","Children":[],"Name":"DeviceForm","Type":"TDeviceForm",)"
              R"("Width":500,"align":1,"Ändra":2})");
    const auto json = to_dff_json(form);
    std::vector<std::string> names;
    for (const auto& [name, _] : json.items()) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Align", "Caption", "Children", "Name", "Type", "Width", "align",
                                               "\xC3\x84ndra"}));
}

// A property wins over the member of the same name made from the object: Type becomes ltValue and
// Name becomes renamed. Children is the reverse, so the 9 is dropped for the real child list. An
// empty name gives no Name member, but an empty child list still gives [].
TEST(DffJson, NameTypeAndChildrenMembers) {
    const DffObject unnamed{"TLabel", "", {{"Type", V{V::Ident{"ltValue"}}}}, {}};
    const DffObject form{"TForm1",
                         "Form1",
                         {{"Children", V{V::Int{9}}}, {"Name", V{V::String{"renamed"}}}},
                         {unnamed, DffObject{"TEdit", "E", {}, {}}}};
    EXPECT_EQ(to_dff_json(form).dump(),
              R"({"Children":[{"Children":[],"Type":"ltValue"},{"Children":[],"Name":"E","Type":"TEdit"}],)"
              R"("Name":"renamed","Type":"TForm1"})");
}

TEST(DffJson, PropertyValueForms) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        DffValue value;
        std::string json;
    } cases[] = {
        {"nil", V{V::Nil{}}, "null"},
        {"int -1", V{V::Int{-1}}, "-1"},
        {"int 64-bit", V{V::Int{std::numeric_limits<std::int64_t>::min()}}, "-9223372036854775808"},
        {"float 2.5", V{V::Float{2.5}}, "2.5"},
        {"float 0.1", V{V::Float{0.1}}, "0.1"},
        {"float NaN", V{V::Float{std::numeric_limits<double>::quiet_NaN()}}, "null"},
        {"float inf", V{V::Float{inf}}, "null"},
        {"float -inf", V{V::Float{-inf}}, "null"},
        {"string with two \\n", V{V::String{R"(\n\n)"}}, R"("\n\n")"},
        {"string backslash backslash n", V{V::String{R"(a\\nb\)"}}, R"("a\\\nb\\")"},
        {"string with a real quote", V{V::String{"say \"hi\""}}, R"("say \"hi\"")"},
        {"ident keeps \\n", V{V::Ident{R"(a\n)"}}, R"("a\\n")"},
        {"bool", V{V::Bool{true}}, "true"},
        {"binary 00 FF", V{V::Binary{0x00, 0xFF}}, R"("\u0000ÿ")"},
        {"binary empty", V{V::Binary{}}, R"("")"},
        {"set empty", V{V::Set{}}, "[]"},
        {"set keeps order and \\n", V{V::Set{"fsItalic", R"(x\n)", "fsBold"}}, R"(["fsItalic","x\\n","fsBold"])"},
        {"list in list", V{V::List{V{V::Int{1}}, V{V::List{V{V::String{R"(a\nb)"}}}}, V{V::List{}}}},
         R"([1,["a\nb"],[]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_dff_json(c.value).dump(), c.json);
    }
    // The two characters of a binary value are U+0000 and U+00FF.
    EXPECT_EQ(to_dff_json(V{V::Binary{0x00, 0xFF}}).get<std::string>(), std::string("\0\xC3\xBF", 3));
}

TEST(DffJson, ReadFormTurnsIntoJson) {
    // Inside dff_convert, testing names the project's own namespace, not googletest's. The caption
    // is written by hand as tag 6 and length 9, and its byte 0xE4 must come out as the UTF-8
    // letter ä.
    testing::DffWriter w;
    w.header()
        .begin_object("TDeviceForm", "DeviceForm")
        .property("ClientWidth").int16(400)
        .property("ClientHeight").int16(300)
        .property("Caption").bytes({6, 9}).raw("Spj\xE4ll\\n1")
        .property("Font.Style").set({"fsBold"})
        .end()
        .begin_object("TLabel", "Label1").property("Left").int8(8).end().end()
        .end();
    const auto root = parse_dff(w.data());
    ASSERT_TRUE(root) << to_string(root.error());
    EXPECT_EQ(to_dff_json(*root).dump(),
              R"({"Caption":"Spjäll)" "\\n" R"(1","Children":[{"Children":[],"Left":8,"Name":"Label1","Type":"TLabel"}],)"
              R"("ClientHeight":300,"ClientWidth":400,"Font.Style":["fsBold"],"Name":"DeviceForm","Type":"TDeviceForm"})");
}

}  // namespace
}  // namespace dff_convert
