#pragma once
// The registry of builders behind the members of IDIRUzez. Each member of the interface is a thin frame
// (CallFrame.h); its work is one builder, registered here by member name. A member without a builder fails
// with E_NOTIMPL and the description "not implemented".
//
// Adding the work of a member is adding one builder, e.g. in the builder's own unit:
//
//     namespace {
//     const pageengine::TBuilderRegistration kGetYear("GetYear", [](pageengine::TCall& call) {
//         return GetYearFinal(call.DM(), call.Arg("Year"), ...);
//     });
//     }
//
// The frame has built the call's data module (DM() for members marked site, DMGlob() for members marked
// master) before the builder runs and frees it after, also when the builder throws; it applies DoYourThing
// and the encoding of the member table to the text the builder returns. A member that combines other members
// (DialogSetGet) calls them with pageengine::RunMember (CallFrame.h), each in its own frame.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pageengine/MemberTable.h"

namespace core {
class TDM;
class TDMGlob;
}  // namespace core

namespace pageengine {

// A window-like helper a call owns (the line-protocol client form of the mail members): FreeDatamod releases
// it before the data module.
class TCallForm {
public:
    virtual ~TCallForm() = default;
};

// One member call as a builder sees it.
class TCall {
public:
    TCall(const TMemberInfo& member, std::vector<std::string> args);
    ~TCall();
    TCall(const TCall&) = delete;
    TCall& operator=(const TCall&) = delete;

    const TMemberInfo& Member() const { return m_member; }
    // The arguments in parameter order, one per parameter of the member.
    const std::vector<std::string>& Args() const { return m_args; }
    // The argument of that parameter (name without regard to case); throws std::invalid_argument when the
    // member has no such parameter.
    const std::string& Arg(std::string_view paramName) const;

    // The call's site data module: only for members marked site; throws std::logic_error otherwise.
    core::TDM& DM() const;
    // The call's master data module: only for members marked master; throws std::logic_error otherwise.
    core::TDMGlob& DMGlob() const;
    // Hands the call a form that FreeDatamod releases first.
    void SetForm(std::unique_ptr<TCallForm> form);

private:
    friend class TCallFrame;
    const TMemberInfo& m_member;
    std::vector<std::string> m_args;
    core::TDM* m_dm = nullptr;
    core::TDMGlob* m_dmGlob = nullptr;
    std::unique_ptr<TCallForm> m_form;
};

using TBuilder = std::function<std::string(TCall&)>;

struct TBuilderOptions {
    // The parameter that names the site of a member marked site (GetUserPassword names it Profile).
    std::string siteParam = "DataFromPath";
    // The language the data module of a member marked site is built with, when the member fixes one; else its
    // Language parameter.
    std::string language;
    // The answer of a member marked site when its site names no site (in place of the failure).
    std::optional<std::string> noSiteAnswer;
    // The answer of a member that never fails: any error of its call is logged and this text answered.
    std::optional<std::string> failureAnswer;
    // For a member without a data module: the records its arguments name, checked for the caller (core/RecordOwners.h)
    // on the site's data module the frame looks the session up on, before the member runs.
    std::function<void(core::TDM&, const TCall&)> recordCheck;
};

// Registers (or replaces) the builder of a member of the table. Throws std::invalid_argument for a name that
// is not a member. Safe to call from static initialisers.
void RegisterBuilder(std::string_view member, TBuilder builder, TBuilderOptions options = {});
// Removes a member's builder again (the member then fails with E_NOTIMPL).
void UnregisterBuilder(std::string_view member);

struct TBuilderEntry {
    TBuilder builder;
    TBuilderOptions options;
};
// A copy of the member's entry; empty builder when none is registered.
TBuilderEntry FindBuilder(const TMemberInfo& member);

// Registers a builder when a unit is loaded.
struct TBuilderRegistration {
    TBuilderRegistration(std::string_view member, TBuilder builder, TBuilderOptions options = {})
    {
        RegisterBuilder(member, std::move(builder), std::move(options));
    }
};

}  // namespace pageengine
