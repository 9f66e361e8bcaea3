// comhost's typed arguments: a boolean or integer reaches a Variant parameter as that type, from the command line
// ("Name:bool=True") and from a form field named "Name:bool"; by-reference values come back with their names.
#include <map>

#include "host/Host.h"
#include "tests/accountadmin/Fixture.h"

namespace {

using platform::Variant;

class TypedArgumentsTest : public testutil::TStoreTest {};

// An untyped "True" reaches the member as text and is refused. The ":BOOL" and ":bool" suffixes
// make it a boolean, so the type name matches regardless of case.
TEST_F(TypedArgumentsTest, ShowGroupsAsABooleanFromTheCommandLineAndAForm)
{
    const auto* member = m_object.ClassInfo().FindMember("GetAllUsers");
    host::TCallArguments text(*member);
    text.BindCommandLine({"WinNT://HOST", "HOST", "KVW3SVC1", "psShowGroups=True"});
    m_object.Invoke(member->dispid, text.Args());
    // The first by-reference value is pvError, returned with its name.
    EXPECT_EQ(
        text.ByRefValues().at(0),
        std::make_pair(std::string("pvError"), std::string("-1 ,Invalid Show Group Option, should be true or false")));

    host::TCallArguments typed(*member);
    typed.BindCommandLine({"WinNT://HOST", "HOST", "KVW3SVC1", "psShowGroups:BOOL=True"});
    // With a real boolean, the output lists jsmith's groups, KVW3SVC3 among them, and pvError is
    // empty.
    EXPECT_NE(m_object.Invoke(member->dispid, typed.Args()).AsText().find("KVW3SVC3;"), std::string::npos);
    EXPECT_EQ(typed.ByRefValues().at(0).second, "");

    const std::map<std::string, std::string> form = {{"psUserProvider", "WinNT://HOST"},
                                                     {"psComputerName", "HOST"},
                                                     {"psCurrentGroup", "G"},
                                                     {"psShowGroups:bool", "true"}};
    host::TCallArguments fields(*member);
    // The form lookup is asked by field name, type suffix included, and returns false for a field
    // the form lacks.
    fields.BindByName([&form](const std::string& name, std::string& value) {
        const auto it = form.find(name);
        if (it == form.end()) return false;
        value = it->second;
        return true;
    });
    EXPECT_NE(m_object.Invoke(member->dispid, fields.Args()).AsText().find("KVW3SVC3;"), std::string::npos);
}

TEST(TypedValueTest, KindsAndRefusals)
{
    EXPECT_EQ(host::TCallArguments::TypedValue("bool", "False"), Variant(false));
    // Surrounding spaces are trimmed before the value is read as an i2.
    EXPECT_EQ(host::TCallArguments::TypedValue("i2", " 12 "), Variant(std::int16_t{12}));
    EXPECT_EQ(host::TCallArguments::TypedValue("i4", "-70000"), Variant(std::int32_t{-70000}));
    // 70000 does not fit in i2, "maybe" is not a boolean, and "date" is not a known kind, so all
    // three throw.
    EXPECT_THROW(host::TCallArguments::TypedValue("i2", "70000"), platform::EComError);
    EXPECT_THROW(host::TCallArguments::TypedValue("bool", "maybe"), platform::EComError);
    EXPECT_THROW(host::TCallArguments::TypedValue("date", "1"), platform::EComError);
}

}  // namespace
