// libbrevik.so: the xBase engine as an automation class, under the two class ids its callers create it by (the
// engine test of the page engine and the old address-book conversion). Its first method runs one command text and
// answers True; a failing command fails the call with the engine's message.
#include <string>

#include "platform/Automation.h"
#include "platform/xbase/XBase.h"

namespace {

class TBrevik {
public:
    platform::Variant DoCmd(const std::string& command)
    {
        try {
            m_engine.Execute(command);
        } catch (const std::exception& error) {
            throw platform::EComError(platform::E_FAIL, error.what());
        }
        return platform::Variant(true);
    }

private:
    xbase::TEngine m_engine;
};

template <const char* ProgId, const char* Clsid, const char* Iid>
const platform::TClassDef& BrevikClass()
{
    static const auto cls =
        platform::TAutoClass<TBrevik>(ProgId, Clsid, Iid, platform::TThreadingModel::Apartment, "xBase engine")
            .Member(1, "DoCmd", {"Command"}, &TBrevik::DoCmd);
    return cls;
}

constexpr char kProgId100[] = "Brevik.Brevik100";
constexpr char kClsid100[] = "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA3}";
constexpr char kIid100[] = "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA4}";
constexpr char kProgIdConvert[] = "Brevik.Ibrevik100";
constexpr char kClsidConvert[] = "{4AF6DFA3-91D2-4934-B4F9-9179C455FE72}";
constexpr char kIidConvert[] = "{4AF6DFA3-91D2-4934-B4F9-9179C455FE73}";

const platform::TClassDef& Brevik100() { return BrevikClass<kProgId100, kClsid100, kIid100>(); }
const platform::TClassDef& BrevikConvert() { return BrevikClass<kProgIdConvert, kClsidConvert, kIidConvert>(); }

}  // namespace

TESSALY_AUTOMATION_EXPORTS(Brevik100, BrevikConvert)
