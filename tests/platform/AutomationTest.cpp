// The automation layer: registration, creation by ProgID and CLSID, binding of arguments, by-reference
// parameters, failures, the object context and threading, against the test library libcomtest.so.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Automation.h"
#include "platform/Registry.h"

namespace fs = std::filesystem;
using platform::EComError;
using platform::HRESULT;
using platform::Named;
using platform::TArg;
using platform::TComObject;
using platform::Variant;

namespace {

// The Echo class's class and interface ids in the test library; CallCode checks every failure's
// interface id against kEchoIid.
const char* const kEchoClsid = "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E01}";
const char* const kEchoIid = "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E02}";

// Suite-wide state: SetUpTestSuite runs once for all AutomationTest tests. It makes a temporary
// folder named after the process id, points TESSALY_REGISTRY at a file in it and registers the
// test library there; TearDownTestSuite deletes the folder. Tests therefore share one registry, so
// a test that unregisters the library has to register it again before it ends.
class AutomationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = fs::temp_directory_path() / ("automation-test-" + std::to_string(::getpid()));
        fs::create_directories(s_root);
        ::setenv("TESSALY_REGISTRY", (s_root / "registry.ini").c_str(), 1);
        std::string description;
        // On failure the description says why registration failed and is printed with the
        // assertion.
        ASSERT_EQ(platform::RegisterServer(COMTEST_LIBRARY, false, &description), platform::S_OK) << description;
    }
    static void TearDownTestSuite() { fs::remove_all(s_root); }

    // The failure code of a call, S_OK when it succeeds.
    static HRESULT CallCode(const TComObject& o, std::string_view member, const std::vector<TArg>& args)
    {
        // Gives the failure code, or S_OK when the call succeeds. It also checks that even
        // failures raised while binding arguments carry the class's ProgID and interface id.
        try {
            o.Invoke(member, args);
            return platform::S_OK;
        } catch (const EComError& e) {
            EXPECT_EQ(e.Source(), "ComTest.Echo");
            EXPECT_EQ(e.InterfaceId(), kEchoIid);
            return e.ErrorCode();
        }
    }

    static fs::path s_root;
};
fs::path AutomationTest::s_root;

// Conversions follow the automation rules: true prints as "True" and converts to -1, text is
// trimmed before parsing, and any nonzero number such as "2" counts as true.
TEST(Variant, ConvertsByTheAutomationRules)
{
    EXPECT_EQ(Variant().AsText(), "");
    EXPECT_EQ(Variant(true).AsText(), "True");
    EXPECT_EQ(Variant(std::int16_t(-7)).AsText(), "-7");
    EXPECT_TRUE(Variant(" TRUE ").AsBool());
    EXPECT_FALSE(Variant("false").AsBool());
    EXPECT_TRUE(Variant("2").AsBool());
    EXPECT_EQ(Variant(true).AsI2(), -1);
    EXPECT_EQ(Variant(" 42 ").AsI4(), 42);
    // -32768 is the lowest I2 and converts; "32768", one above the highest, overflows in the cases
    // below.
    EXPECT_EQ(Variant("-32768").AsI2(), -32768);
    EXPECT_EQ(Variant().AsI4(), 0);

    // Each case must throw its code. Null fails even as text, while Empty gives "" and 0 above.
    // Text that is not a whole number, including "", is a type mismatch, and numbers beyond the
    // target's range overflow.
    struct TCase {
        Variant value;
        int to;  // 0 text, 1 bool, 2 I2, 3 I4
        HRESULT code;
    } cases[] = {
        {Variant::Null(), 0, platform::DISP_E_TYPEMISMATCH},
        {Variant::Null(), 2, platform::DISP_E_TYPEMISMATCH},
        {Variant("abc"), 1, platform::DISP_E_TYPEMISMATCH},
        {Variant("12x"), 3, platform::DISP_E_TYPEMISMATCH},
        {Variant(""), 2, platform::DISP_E_TYPEMISMATCH},
        {Variant("32768"), 2, platform::DISP_E_OVERFLOW},
        {Variant(std::int32_t(70000)), 2, platform::DISP_E_OVERFLOW},
        {Variant("99999999999999999999"), 3, platform::DISP_E_OVERFLOW},
    };
    for (const auto& c : cases) {
        try {
            switch (c.to) {
            case 0: (void)c.value.AsText(); break;
            case 1: (void)c.value.AsBool(); break;
            case 2: (void)c.value.AsI2(); break;
            default: (void)c.value.AsI4(); break;
            }
            // Reached only when the conversion did not throw.
            ADD_FAILURE() << platform::DescribeVariant(c.value) << " converted to kind " << c.to;
        } catch (const EComError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << platform::DescribeVariant(c.value) << " to kind " << c.to;
        }
    }
}

TEST_F(AutomationTest, RegistrationWritesTheClassKeys)
{
    // The ProgID key's default value holds the CLSID. The CLSID's InprocServer32 key holds the
    // library's canonical path, its threading model and the name of its factory symbol.
    EXPECT_EQ(platform::RegReadString("HKCR\\ComTest.Echo\\CLSID", ""), kEchoClsid);
    const std::string server = std::string("HKCR\\CLSID\\") + kEchoClsid + "\\InprocServer32";
    EXPECT_EQ(platform::RegReadString(server, ""), fs::canonical(COMTEST_LIBRARY).string());
    EXPECT_EQ(platform::RegReadString(server, "ThreadingModel"), "Both");
    EXPECT_EQ(platform::RegReadString(server, "Factory"), "DllCreateInstance");
    // The same library also registers a second class, ComTest.Apartment, with its own threading
    // model.
    const std::string apartmentClsid = platform::RegReadString("HKCR\\ComTest.Apartment\\CLSID", "");
    EXPECT_EQ(platform::RegReadString("HKCR\\CLSID\\" + apartmentClsid + "\\InprocServer32", "ThreadingModel"),
              "Apartment");
}

TEST_F(AutomationTest, CreatesByProgIdOrClsidAndCallsByNameOrDispid)
{
    // Each form of id, ProgID or braced CLSID, in either letter case, must create the same class.
    for (std::string id : {std::string("ComTest.Echo"), std::string("comtest.echo"), std::string(kEchoClsid),
                           std::string("{5f0c2b1e-8d4a-4c3b-9e21-7a6b5c4d3e01}")}) {
        TComObject o = platform::CreateObject(id);
        EXPECT_EQ(o.ClassInfo().progId, "ComTest.Echo") << id;
        // Member names are matched regardless of case, and non-ASCII text goes through unchanged.
        EXPECT_EQ(o.Invoke("eCHo", {"héllo"}), Variant("héllo")) << id;
    }
    TComObject o = platform::CreateObject("ComTest.Echo");
    // GetIDOfName ignores case too, and calling by that dispid reaches the same member as calling
    // by name.
    EXPECT_EQ(o.GetIDOfName("CONCAT"), 202);
    EXPECT_EQ(o.Invoke(202, {"a", "b", "c"}).AsText(), "a|b|c");
    // Named arguments go to their parameter without regard to case, after the positional ones.
    EXPECT_EQ(o.Invoke("Concat", {"a", Named("c", "z"), Named("B", "y")}).AsText(), "a|y|z");
    // Arguments are converted to the parameter types: text "2" plus 40 gives the I4 42 and "True"
    // negates to false, while Sum answers with the text "42".
    EXPECT_EQ(o.Invoke("Add", {"2", std::int32_t(40)}), Variant(std::int32_t(42)));
    EXPECT_EQ(o.Invoke("Negate", {"True"}), Variant(false));
    EXPECT_EQ(o.Invoke("Sum", {"20", "22"}), Variant("42"));
    // Describe tells Null from Empty as its arguments, Pass returns Null unchanged, and Abort
    // returns Empty.
    EXPECT_EQ(o.Invoke("Describe", {Variant::Null()}).AsText(), "Null");
    EXPECT_EQ(o.Invoke("Describe", {Variant()}).AsText(), "Empty");
    EXPECT_TRUE(o.Invoke("Pass", {Variant::Null()}).IsNull());
    EXPECT_TRUE(o.Invoke("Abort").IsEmpty());
}

TEST_F(AutomationTest, MetadataComesFromTheSignatures)
{
    // The class information is built from the members' C++ signatures, so types and by-reference
    // flags come from the declarations.
    const platform::TClassInfo& info = platform::CreateObject("ComTest.Echo").ClassInfo();
    EXPECT_EQ(info.clsid, kEchoClsid);
    EXPECT_EQ(info.threading, platform::TThreadingModel::Both);
    ASSERT_GE(info.members.size(), 15u);
    EXPECT_EQ(info.members[0].name, "Echo");  // interface order is declaration order

    // FindMember looks up by name regardless of case, or by dispid.
    const platform::TMemberInfo* swap = info.FindMember("swap");
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->dispid, 203);
    EXPECT_EQ(swap->result, platform::TResultType::None);
    ASSERT_EQ(swap->params.size(), 2u);
    // A by-reference first parameter with no result: Swap writes into its arguments instead of
    // returning a value.
    EXPECT_TRUE(swap->params[0].byRef);
    EXPECT_EQ(swap->params[1].type, platform::TParamType::Text);

    const platform::TMemberInfo* add = info.FindMember(204);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->params[0].type, platform::TParamType::I2);
    EXPECT_FALSE(add->params[0].byRef);
    EXPECT_EQ(add->result, platform::TResultType::I4);
    EXPECT_EQ(info.FindMember("Report")->params[1].type, platform::TParamType::Variant);
    // The result encoding is kept per member: Pass answers in UTF-8 bytes, Echo as text.
    EXPECT_EQ(info.FindMember("Pass")->encoding, platform::TResultEncoding::Utf8Bytes);
    EXPECT_EQ(info.FindMember("Echo")->encoding, platform::TResultEncoding::Text);
}

TEST_F(AutomationTest, CallErrorsCarryTheirCodes)
{
    TComObject o = platform::CreateObject("ComTest.Echo");
    // Too few or too many arguments give BADPARAMCOUNT and an unknown argument name gives
    // UNKNOWNNAME. A named argument for a parameter already filled by position gives
    // PARAMNOTFOUND, and values that do not convert give TYPEMISMATCH or OVERFLOW.
    const struct {
        const char* member;
        std::vector<TArg> args;
        HRESULT code;
    } cases[] = {
        {"NoSuchMember", {}, platform::DISP_E_UNKNOWNNAME},
        {"Echo", {}, platform::DISP_E_BADPARAMCOUNT},
        {"Echo", {"a", "b"}, platform::DISP_E_BADPARAMCOUNT},
        {"Concat", {"a", "b"}, platform::DISP_E_BADPARAMCOUNT},
        {"Concat", {"a", "b", Named("D", "x")}, platform::DISP_E_UNKNOWNNAME},
        {"Concat", {"a", "b", Named("a", "x")}, platform::DISP_E_PARAMNOTFOUND},
        {"Add", {"one", "2"}, platform::DISP_E_TYPEMISMATCH},
        {"Add", {"40000", "2"}, platform::DISP_E_OVERFLOW},
        {"Negate", {"maybe"}, platform::DISP_E_TYPEMISMATCH},
        {"Echo", {Variant::Null()}, platform::DISP_E_TYPEMISMATCH},
    };
    // The codes are compared in their hex form so that a mismatch prints a readable code.
    for (const auto& c : cases)
        EXPECT_EQ(platform::HResultHex(CallCode(o, c.member, c.args)), platform::HResultHex(c.code)) << c.member;

    try {
        // An unknown dispid fails with MEMBERNOTFOUND, unlike an unknown name, which gives
        // UNKNOWNNAME above.
        o.Invoke(999);
        ADD_FAILURE() << "dispid 999 was called";
    } catch (const EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::DISP_E_MEMBERNOTFOUND);
    }
    try {
        // There is no ADD_FAILURE here; the block only checks that the message names the parameter
        // and the member when the call throws.
        o.Invoke("Add", {"x", "2"});
    } catch (const EComError& e) {
        EXPECT_NE(e.Description().find("parameter A of Add"), std::string::npos) << e.Description();
    }
}

TEST_F(AutomationTest, ByReferenceParametersWriteTheCallersVariables)
{
    TComObject o = platform::CreateObject("ComTest.Echo");
    Variant a("left");
    Variant b(std::int32_t(7));  // converted to text on the way in, written back as text
    // After the call a holds b's old value as text and b holds "left": both caller variables are
    // written back.
    EXPECT_TRUE(o.Invoke("Swap", {Variant::Ref(a), Variant::Ref(b)}).IsEmpty());
    EXPECT_EQ(a, Variant("7"));
    EXPECT_EQ(b, Variant("left"));

    Variant error("first");
    // A by-reference argument may also be named; "PVERROR" finds its parameter regardless of case,
    // and the member appends to the caller's value.
    EXPECT_EQ(o.Invoke("Report", {"second", Named("PVERROR", Variant::Ref(error))}).AsText(), "reported");
    EXPECT_EQ(error.AsText(), "first - second");

    // A plain value for a by-reference parameter is a copy: the call works, the caller's value stays.
    Variant plain("mine");
    EXPECT_EQ(o.Invoke("Report", {"x", plain}).AsText(), "reported");
    EXPECT_EQ(plain.AsText(), "mine");
}

TEST_F(AutomationTest, ExceptionsBecomeFailuresWithTheirMessage)
{
    // Fail throws with the given code and message. A negative code is kept, and anything else
    // becomes E_UNEXPECTED. The message and the class's identity survive in every case.
    TComObject o = platform::CreateObject("ComTest.Echo");
    const struct {
        std::int32_t code;
        HRESULT expected;
    } cases[] = {
        {static_cast<std::int32_t>(0x80040E09u), platform::MakeHResult(0x80040E09u)},  // its own negative code
        {0, platform::E_UNEXPECTED},                                                   // a plain std::exception
        {5, platform::E_UNEXPECTED},                                                   // not a failure code
    };
    for (const auto& c : cases) {
        Variant partial;
        try {
            o.Invoke("Fail", {c.code, "it went wrong", Variant::Ref(partial)});
            ADD_FAILURE() << "no failure for code " << c.code;
        } catch (const EComError& e) {
            EXPECT_EQ(platform::HResultHex(e.ErrorCode()), platform::HResultHex(c.expected));
            EXPECT_EQ(e.Description(), "it went wrong");
            EXPECT_EQ(e.Source(), "ComTest.Echo");
            EXPECT_EQ(e.InterfaceId(), kEchoIid);
        }
        // A by-reference write made before the throw stays visible to the caller; the failure does
        // not undo it.
        EXPECT_EQ(partial.AsText(), "written before the failure");
    }
}

TEST_F(AutomationTest, AFailedCallLeavesTheResultEmpty)
{
    // Through the library's own factory, as the layer calls it.
    void* handle = dlopen(COMTEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto factory = reinterpret_cast<platform::TDllCreateInstance>(dlsym(handle, platform::kFactorySymbol));
    ASSERT_NE(factory, nullptr);
    platform::IAutoObject* object = nullptr;
    ASSERT_EQ(factory(kEchoClsid, &object, nullptr), platform::S_OK);
    // The same three arguments as the Fail calls above: a code of 0, the message and a
    // by-reference slot bound to partial.
    Variant args[3] = {Variant(std::int32_t(0)), Variant("boom"), Variant()};
    Variant partial;
    args[2] = Variant::Ref(partial);
    // Starts with a value so that the check below shows a failed call clears the result rather
    // than leaving the old one.
    Variant result("stale");
    platform::TCallInfo info;
    EXPECT_EQ(object->Invoke(208, args, 3, result, info), platform::E_UNEXPECTED);
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_EQ(info.description, "boom");
    platform::IAutoObject* none = nullptr;
    // A class id the library does not serve gives CLASSNOTAVAILABLE and leaves the out pointer
    // null.
    EXPECT_EQ(factory("{00000000-0000-0000-0000-000000000000}", &none, nullptr), platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    // Drops the one reference the factory handed out.
    object->Release();
}

TEST_F(AutomationTest, CreationFailuresAreResultsTheCallerCanTest)
{
    // Three broken registrations: a library path with no file behind it, the real library under a
    // CLSID it does not serve, and a ProgID whose CLSID has no key.
    const std::string missingLibClsid = "{5F0C2B1E-0000-0000-0000-0000000000A1}";
    platform::RegWriteString("HKCR\\Test.MissingLib\\CLSID", "", missingLibClsid);
    platform::RegWriteString("HKCR\\CLSID\\" + missingLibClsid + "\\InprocServer32", "",
                             (s_root / "libnothere.so").string());
    const std::string wrongLibClsid = "{5F0C2B1E-0000-0000-0000-0000000000A2}";
    platform::RegWriteString("HKCR\\Test.WrongLib\\CLSID", "", wrongLibClsid);
    platform::RegWriteString("HKCR\\CLSID\\" + wrongLibClsid + "\\InprocServer32", "",
                             fs::canonical(COMTEST_LIBRARY).string());
    platform::RegWriteString("HKCR\\Test.NoClsid\\CLSID", "", "{5F0C2B1E-0000-0000-0000-0000000000A3}");

    // Malformed ids and an unregistered ProgID give CLASSSTRING. A well-formed but unregistered
    // CLSID, or a ProgID pointing to one, gives CLASSNOTREG. A missing file gives
    // SERVER_EXEC_FAILURE, and a library lacking the class gives CLASSNOTAVAILABLE.
    const struct {
        std::string id;
        HRESULT code;
    } cases[] = {
        {"No.Such.Class", platform::CO_E_CLASSSTRING},
        {"", platform::CO_E_CLASSSTRING},
        {"Bad]Name", platform::CO_E_CLASSSTRING},
        {"..\\HKLM", platform::CO_E_CLASSSTRING},
        {"{5F0C2B1E-8D4A}", platform::CO_E_CLASSSTRING},
        {"{00000000-0000-0000-0000-000000000000}", platform::REGDB_E_CLASSNOTREG},
        {"Test.NoClsid", platform::REGDB_E_CLASSNOTREG},
        {"Test.MissingLib", platform::CO_E_SERVER_EXEC_FAILURE},
        {"Test.WrongLib", platform::CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& c : cases) {
        TComObject o;
        std::string description;
        EXPECT_EQ(platform::HResultHex(platform::TryCreateObject(c.id, o, &description)), platform::HResultHex(c.code))
            << c.id;
        // Every failure leaves the object unassigned and fills in a description.
        EXPECT_FALSE(o.Assigned()) << c.id;
        EXPECT_FALSE(description.empty()) << c.id;
    }
    try {
        // CreateObject throws the same code that TryCreateObject returns.
        platform::CreateObject("No.Such.Class");
        ADD_FAILURE() << "created a class that does not exist";
    } catch (const EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::CO_E_CLASSSTRING);
    }
}

TEST_F(AutomationTest, UnregisterRemovesTheClassesOfThatLibraryOnly)
{
    // A class of another library, to show that unregistering removes only keys that point at the
    // test library.
    const std::string otherClsid = "{5F0C2B1E-0000-0000-0000-0000000000B1}";
    platform::RegWriteString("HKCR\\Other.Class\\CLSID", "", otherClsid);
    platform::RegWriteString("HKCR\\CLSID\\" + otherClsid + "\\InprocServer32", "", "/elsewhere/libother.so");

    // true unregisters. Afterwards the ProgID and the CLSID fail exactly like names that were
    // never registered.
    ASSERT_EQ(platform::RegisterServer(COMTEST_LIBRARY, true), platform::S_OK);
    TComObject o;
    EXPECT_EQ(platform::TryCreateObject("ComTest.Echo", o), platform::CO_E_CLASSSTRING);
    EXPECT_EQ(platform::TryCreateObject(kEchoClsid, o), platform::REGDB_E_CLASSNOTREG);
    EXPECT_EQ(platform::RegReadString("HKCR\\CLSID\\" + otherClsid + "\\InprocServer32", ""), "/elsewhere/libother.so");

    // Registers again so that later tests in the shared registry still find the classes.
    ASSERT_EQ(platform::RegisterServer(COMTEST_LIBRARY, false), platform::S_OK);
    EXPECT_EQ(platform::TryCreateObject("ComTest.Echo", o), platform::S_OK);

    std::string description;
    // Registering a library file that does not exist fails with SERVER_EXEC_FAILURE, and the
    // description names the file.
    EXPECT_EQ(platform::RegisterServer((s_root / "absent.so").string(), false, &description),
              platform::CO_E_SERVER_EXEC_FAILURE);
    EXPECT_NE(description.find("absent.so"), std::string::npos);
}

TEST_F(AutomationTest, SetCompleteEndsTheWorkOfTheInstance)
{
    TComObject o = platform::CreateObject("ComTest.Echo");
    // Counter counts calls on one instance, and LastContextState reports what the most recent call
    // signalled. Complete ends the instance's work, so the next Counter starts again at 1.
    EXPECT_EQ(o.Invoke("Counter").AsI4(), 1);
    EXPECT_EQ(o.Invoke("Counter").AsI4(), 2);
    EXPECT_EQ(o.LastContextState(), platform::TContextState::None);
    EXPECT_EQ(o.Invoke("Complete", {"done"}).AsText(), "done");
    EXPECT_EQ(o.LastContextState(), platform::TContextState::Complete);
    EXPECT_EQ(o.Invoke("Counter").AsI4(), 1);  // a fresh instance after the work ended
    o.Invoke("Abort");
    EXPECT_EQ(o.LastContextState(), platform::TContextState::Abort);
    EXPECT_EQ(platform::GetObjectContext(), nullptr);  // no context outside a call
}

TEST_F(AutomationTest, BothObjectsServeCallsAtTheSameTime)
{
    constexpr int kCalls = 4;
    platform::CreateObject("ComTest.Echo").Invoke("Meet", {std::int32_t(0)});
    std::vector<std::string> results(kCalls);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        // Each thread creates its own object and writes only its own slot, so results needs no
        // lock.
        threads.emplace_back([&results, i] {
            // Each call waits inside its member until all have arrived: serialised calls would never meet.
            results[i] = platform::CreateObject("ComTest.Echo").Invoke("Meet", {std::int32_t(kCalls)}).AsText();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "met");
}

TEST_F(AutomationTest, ApartmentObjectsTakeOneCallAtATime)
{
    TComObject o = platform::CreateObject("ComTest.Apartment");
    std::vector<std::thread> threads;
    // Four threads share one Apartment object; the final answer of 1 from Overlap is the evidence
    // that the calls never ran inside the member together.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&o] { o.Invoke("Overlap"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(o.Invoke("Overlap").AsI4(), 1);
}

// A class of this program, called without the registry, with a typed by-reference parameter.
struct TLocal {
    // A typed by-reference parameter: the layer converts the caller's Variant to int16 on the way
    // in and writes the result back.
    void Bump(std::int16_t& n) { ++n; }
};

TEST(AutomationLocal, TypedByReferenceParametersAreWrittenBack)
{
    // The class is built in the program and created directly from the class object, without going
    // through the registry.
    static const auto cls =
        platform::TAutoClass<TLocal>("Test.Local", "{5F0C2B1E-0000-0000-0000-0000000000C1}",
                                     "{5F0C2B1E-0000-0000-0000-0000000000C2}", platform::TThreadingModel::Both)
            .Member(1, "Bump", {"N"}, &TLocal::Bump);
    TComObject o = cls.CreateObject();
    Variant n("41");
    o.Invoke("Bump", {Variant::Ref(n)});
    // The text "41" is converted, incremented and written back as an I2, not as text.
    EXPECT_EQ(n, Variant(std::int16_t(42)));
    Variant bad("x");
    EXPECT_THROW(o.Invoke("Bump", {Variant::Ref(bad)}), EComError);
    EXPECT_EQ(bad.AsText(), "x");  // a mismatch stops the call before anything is written

    // Two members with the same dispid make the builder throw invalid_argument.
    EXPECT_THROW(platform::TAutoClass<TLocal>("Test.Dup", "{5F0C2B1E-0000-0000-0000-0000000000C3}", "",
                                              platform::TThreadingModel::Both)
                     .Member(1, "Bump", {"N"}, &TLocal::Bump)
                     .Member(1, "Again", {"N"}, &TLocal::Bump),
                 std::invalid_argument);
    // A parameter-name list shorter than the method's parameters also makes the builder throw.
    EXPECT_THROW(platform::TAutoClass<TLocal>("Test.Dup", "{5F0C2B1E-0000-0000-0000-0000000000C3}", "",
                                              platform::TThreadingModel::Both)
                     .Member(1, "Bump", {}, &TLocal::Bump),
                 std::invalid_argument);
}

// A class declared as a table of rows, the way the three libraries declare theirs.
struct TTabled {
    // Counts Greet calls per instance, so the second greeting on the same object says 2.
    int calls = 0;
};

// A public gate with a reason; the table test below shows that every row needs a gate and that a
// public one needs a reason.
constexpr platform::TGate kOpen = platform::Public("a test class");
// Rows in several forms: a short form taking the defaults, typed by-reference parameters with no
// result, and the full form with result name, encoding and answer kind. Two more rows lack working
// code: Unwritten has none, and Later has code that declines.
constexpr platform::TMemberRow kTabledMembers[] = {
    platform::Gated({1, "Greet", {"Name"}}, kOpen),
    platform::Gated({2,
                     "Bump",
                     {{"N", platform::TParamType::I2, true}, {"Items", platform::TParamType::Variant}},
                     platform::TResultType::None,
                     "Result"},
                    platform::AnySession()),
    platform::Gated({3,
                     "Page",
                     {},
                     platform::TResultType::Variant,
                     "TheText",
                     platform::TResultEncoding::Utf8Bytes,
                     platform::TAnswerKind::StaffPage,
                     7},
                    platform::Needs(platform::TGateAction::View, "Addrbook")),
    platform::Gated({4, "Unwritten", {"A", "B"}}, kOpen),
    platform::Gated({5, "Later", {}}, kOpen),
};

// Maps a row to its code by name. An empty return leaves the member without code, so calling it
// fails as not implemented. Later returns code together with false, so its description reports no
// code while the call still runs it.
platform::TMemberCode<TTabled> TabledCode(const platform::TMemberRow& row)
{
    if (row.name == "Greet")
        return [](TTabled& self, platform::TArgs& args) {
            return Variant("Hello " + args.Texts().at(0) + " " + std::to_string(++self.calls));
        };
    if (row.name == "Bump")
        return [](TTabled&, platform::TArgs& args) {
            // Assigning to args[0] writes through to the caller's by-reference variable.
            args[0] = Variant(static_cast<std::int16_t>(args[0].AsI2() + 1));
            return Variant();
        };
    if (row.name == "Page") return [](TTabled&, platform::TArgs&) { return Variant("<html>"); };
    if (row.name == "Later")  // code that decides at call time; the description says it has none yet
        return {[](TTabled&, platform::TArgs&) -> Variant { throw EComError(platform::E_NOTIMPL, "not yet"); }, false};
    return {};
}

TEST(AutomationRows, EachRowBecomesItsMemberInTableOrder)
{
    static const auto cls =
        platform::TAutoClass<TTabled>("Test.Tabled", "{5F0C2B1E-0000-0000-0000-0000000000D1}",
                                      "{5F0C2B1E-0000-0000-0000-0000000000D2}", platform::TThreadingModel::Both)
            .AddMembers(kTabledMembers, TabledCode);
    const platform::TClassInfo& info = cls.Info();
    // One member per row, in table order, each equal to the row's own description; only the first
    // three rows count as implemented, Later included among those that do not.
    ASSERT_EQ(info.members.size(), std::size(kTabledMembers));
    for (std::size_t i = 0; i < info.members.size(); ++i) {
        platform::TMemberInfo expected = platform::MemberInfoOf(kTabledMembers[i]);
        expected.implemented = i < 3;
        EXPECT_EQ(info.members[i], expected) << expected.name;
    }
    const platform::TMemberInfo& bump = info.members[1];
    EXPECT_EQ(bump.params[0], platform::TParamInfo("N", platform::TParamType::I2, true));
    EXPECT_EQ(bump.params[1], platform::TParamInfo("Items", platform::TParamType::Variant, false));
    EXPECT_EQ(bump.resultName, "");  // a member without a result has no result parameter
    const platform::TMemberInfo& page = info.members[2];
    EXPECT_EQ(page.result, platform::TResultType::Variant);
    EXPECT_EQ(page.resultName, "TheText");
    EXPECT_EQ(page.encoding, platform::TResultEncoding::Utf8Bytes);
    EXPECT_EQ(page.answer, platform::TAnswerKind::StaffPage);
    EXPECT_EQ(info.members[0].resultName, "Text");  // the rows' defaults
    EXPECT_EQ(info.members[0].answer, platform::TAnswerKind::Text);
    EXPECT_EQ(page.gate, platform::Needs(platform::TGateAction::View, "Addrbook"));

    TComObject o = cls.CreateObject();
    EXPECT_EQ(o.Invoke("greet", {"Ann"}).AsText(), "Hello Ann 1");
    // Calling by dispid with a named argument whose case differs still binds it, and the counter
    // continues on the same object.
    EXPECT_EQ(o.Invoke(1, {Named("name", "Bob")}).AsText(), "Hello Bob 2");
    Variant n(std::int16_t(41));
    // The Variant parameter accepts any value, and a member without a result returns Empty.
    EXPECT_TRUE(o.Invoke("Bump", {Variant::Ref(n), "x"}).IsEmpty());
    EXPECT_EQ(n, Variant(std::int16_t(42)));
    const struct {
        const char* member;
        std::vector<TArg> args;
        const char* description;
    } unwritten[] = {
        {"Unwritten", {"a", "b"}, "Unwritten is not implemented"},  // a row without code
        {"Later", {}, "not yet"},                                   // code of its own that declines
    };
    for (const auto& c : unwritten) {
        try {
            o.Invoke(c.member, c.args);
            ADD_FAILURE() << c.member;
        } catch (const EComError& e) {
            EXPECT_EQ(e.ErrorCode(), platform::E_NOTIMPL) << c.member;
            EXPECT_EQ(e.Description(), c.description);
        }
    }
}

TEST(AutomationRows, ATableMayNotDeclareAMemberTwiceNorOneWithoutItsGate)
{
    const struct {
        const char* what;
        platform::TMemberRow second;
    } cases[] = {
        {"same dispid", platform::Gated({1, "Other", {}}, kOpen)},
        {"same name in other case", platform::Gated({2, "GREET", {}}, kOpen)},
        {"a parameter twice", platform::Gated({2, "Other", {"A", "a"}}, kOpen)},
        {"no gate", {2, "Other", {}}},
        {"public without a reason", platform::Gated({2, "Other", {}}, platform::Public(""))},
        {"a right of no module", platform::Gated({2, "Other", {}}, platform::Needs(platform::TGateAction::View, ""))},
    };
    // Each case pairs a valid Greet row with one bad second row, and AddMembers must reject the
    // table with invalid_argument.
    for (const auto& c : cases) {
        const platform::TMemberRow rows[] = {platform::Gated({1, "Greet", {"Name"}}, kOpen), c.second};
        EXPECT_THROW(platform::TAutoClass<TTabled>("Test.Twice", "{5F0C2B1E-0000-0000-0000-0000000000D3}", "",
                                                   platform::TThreadingModel::Both)
                         .AddMembers(rows, TabledCode),
                     std::invalid_argument)
            << c.what;
    }
}

}  // namespace
