// Test classes for the automation layer: ComTest.Echo (threading model Both) and ComTest.Apartment, and a stand-in for
// the page engine's file access (Lunetta.FileAccess).
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Automation.h"
#include "platform/PrivateFiles.h"

namespace {

using platform::Variant;

// A process-wide meeting point: each call waits until `peers` calls have arrived (or ten seconds pass).
std::mutex g_meetLock;
std::condition_variable g_meetSignal;
int g_arrived = 0;

class TEcho {
public:
    std::string Echo(const std::string& text) { return text; }
    std::string Concat(const std::string& a, const std::string& b, const std::string& c)
    {
        return a + "|" + b + "|" + c;
    }
    void Swap(std::string& a, std::string& b) { std::swap(a, b); }
    std::int32_t Add(std::int16_t a, std::int32_t b) { return a + b; }
    bool Negate(bool flag) { return !flag; }

    std::string Describe(const Variant& value) { return platform::DescribeVariant(value); }

    // Writes its by-reference error argument (as the account library's members do) and returns normally.
    std::string Report(const std::string& text, Variant& error)
    {
        error = Variant(error.AsText() + " - " + text);
        return "reported";
    }

    std::string Fail(std::int32_t code, const std::string& message, std::string& partial)
    {
        partial = "written before the failure";
        if (code != 0) throw platform::EComError(code, message);
        throw std::runtime_error(message);
    }

    std::string Complete(const std::string& text)
    {
        platform::GetObjectContext()->SetComplete();
        return text;
    }

    void Abort() { platform::GetObjectContext()->SetAbort(); }

    std::int32_t Counter() { return ++m_counter; }

    std::string Meet(std::int32_t peers)
    {
        std::unique_lock lock(g_meetLock);
        if (peers <= 0) {  // resets the meeting point
            g_arrived = 0;
            return "reset";
        }
        ++g_arrived;
        g_meetSignal.notify_all();
        const bool met = g_meetSignal.wait_for(lock, std::chrono::seconds(25), [&] { return g_arrived >= peers; });
        return met ? "met" : "timeout";
    }

    // Leaves a file behind: shows that the member ran.
    std::string Mark(const std::string& path)
    {
        std::ofstream(path) << "ran";
        return "marked";
    }

    std::string Sleep(std::int32_t milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return "slept";
    }

private:
    std::int32_t m_counter = 0;
};

class TApartment {
public:
    // The most calls seen inside this object at once.
    std::int32_t Overlap()
    {
        const int now = ++m_active;
        int seen = m_most.load();
        while (now > seen && !m_most.compare_exchange_weak(seen, now)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --m_active;
        return m_most.load();
    }

private:
    std::atomic<int> m_active{0};
    std::atomic<int> m_most{0};
};

const platform::TClassDef& EchoClass()
{
    static const auto cls =
        platform::TAutoClass<TEcho>("ComTest.Echo", "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E01}",
                                    "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E02}", platform::TThreadingModel::Both,
                                    "Echo test object")
            .Member(201, "Echo", {"Text"}, &TEcho::Echo)
            .Member(202, "Concat", {"A", "B", "C"}, &TEcho::Concat)
            .Member(203, "Swap", {"A", "B"}, &TEcho::Swap)
            .Member(204, "Add", {"A", "B"}, &TEcho::Add)
            .Member(205, "Negate", {"Flag"}, &TEcho::Negate)
            .Member(206, "Describe", {"Value"}, &TEcho::Describe)
            .Member(207, "Report", {"Text", "pvError"}, &TEcho::Report)
            .Member(208, "Fail", {"Code", "Message", "Partial"}, &TEcho::Fail)
            .Member(209, "Complete", {"Text"}, &TEcho::Complete)
            .Member(210, "Abort", {}, &TEcho::Abort)
            .Member(211, "Counter", {}, &TEcho::Counter)
            .Member(212, "Meet", {"Peers"}, &TEcho::Meet)
            .Member(213, "Sleep", {"Milliseconds"}, &TEcho::Sleep)
            .Member(214, "Pass", {"Value"}, [](TEcho&, const Variant& v) { return v; },
                    {platform::TResultEncoding::Utf8Bytes})
            .AddMember(
                platform::Gated({215, "Sum", {{"A", platform::TParamType::I4}, {"B", platform::TParamType::I4}}},
                                platform::Public("a test class")),
                [](TEcho&, platform::TArgs& args) { return Variant(std::to_string(args[0].AsI4() + args[1].AsI4())); })
            .Member(216, "Mark", {"Path"}, &TEcho::Mark)
            .Member(217, "Page", {"Text"}, &TEcho::Echo,
                    {platform::TResultEncoding::Text, "Text", platform::TAnswerKind::StaffPage})
            .Member(218, "Fragment", {"Text"}, &TEcho::Echo,
                    {platform::TResultEncoding::Text, "Text", platform::TAnswerKind::Html})
            .Member(219, "Json", {"Text"}, &TEcho::Echo,
                    {platform::TResultEncoding::Text, "Text", platform::TAnswerKind::Json});
    return cls;
}

// A class that changes the installation, as the site and account administration do.
const platform::TClassDef& AdminClass()
{
    static const auto cls = platform::TAutoClass<TEcho>("ComTest.Admin", "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E21}",
                                                        "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E22}",
                                                        platform::TThreadingModel::Both, "Administration test object")
                                .Administration()
                                .Member(201, "Mark", {"Path"}, &TEcho::Mark);
    return cls;
}

const platform::TClassDef& ApartmentClass()
{
    static const auto cls =
        platform::TAutoClass<TApartment>("ComTest.Apartment", "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E11}",
                                         "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E12}", platform::TThreadingModel::Apartment)
            .Member(201, "Overlap", {}, &TApartment::Overlap);
    return cls;
}

// The page engine's file access as the host finds it (by its ProgID), standing in for the page engine on a data root
// without databases: the one session it knows may read the files of the site Site1, as the disk spells its path.
class TFileAccess {};

const platform::TClassDef& FileAccessClass()
{
    static const auto cls =
        platform::TAutoClass<TFileAccess>(platform::kFileAccessProgId, "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E31}",
                                          "{5F0C2B1E-8D4A-4C3B-9E21-7A6B5C4D3E32}", platform::TThreadingModel::Both,
                                          "File access test object")
            .HostOnly()
            .Member(1, "MayReadFile", {"Path", "SessionID"},
                    [](TFileAccess&, const std::string& path, const std::string& session) {
                        if (session != "comtest-session-of-site1") return std::int32_t{401};
                        return std::int32_t{path.rfind("Addrbooks/Site1/", 0) == 0 ? 200 : 403};
                    });
    return cls;
}

}  // namespace

TESSALY_AUTOMATION_EXPORTS(EchoClass, ApartmentClass, AdminClass, FileAccessClass)
