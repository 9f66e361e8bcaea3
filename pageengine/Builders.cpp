/*
 * Keeps the builders of IDIRUzez members in a single map keyed by dispid, behind a reader-writer
 * lock: registering and removing take it exclusively, while lookups share it and return a copy.
 * Names are resolved through FindMember, and an unknown name throws std::invalid_argument. TCall
 * holds one call's arguments, sized to the member's parameter count, and the data modules and form
 * that its friend TCallFrame sets.
 */
#include "pageengine/Builders.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace pageengine {

namespace {

struct TRegistry {
    std::shared_mutex lock;
    std::map<int, TBuilderEntry> byDispid;
};

// Function-local so that registrations from static initialisers of other units find it built.
TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

const TMemberInfo& MemberOrThrow(std::string_view member)
{
    const TMemberInfo* info = FindMember(member);
    if (info == nullptr) {
        throw std::invalid_argument("no member of IDIRUzez is named " + std::string(member));
    }
    return *info;
}

}  // namespace

TCall::TCall(const TMemberInfo& member, std::vector<std::string> args) : m_member(member), m_args(std::move(args))
{
    // Missing arguments become empty strings and extra ones are dropped, so Arg can index by
    // parameter position; e.g. three parameters and one argument give {arg, "", ""}.
    m_args.resize(m_member.params.size());
}

TCall::~TCall() = default;

const std::string& TCall::Arg(std::string_view paramName) const
{
    const int index = m_member.ParamIndex(paramName);
    // A negative index means the member has no parameter of that name.
    if (index < 0) {
        throw std::invalid_argument(m_member.name + " has no parameter " + std::string(paramName));
    }
    return m_args[static_cast<size_t>(index)];
}

core::TDM& TCall::DM() const
{
    // m_dm is set only by TCallFrame; it stays null for members not marked site.
    if (m_dm == nullptr) {
        throw std::logic_error(m_member.name + " has no site data module");
    }
    return *m_dm;
}

core::TDMGlob& TCall::DMGlob() const
{
    if (m_dmGlob == nullptr) {
        throw std::logic_error(m_member.name + " has no master data module");
    }
    return *m_dmGlob;
}

void TCall::SetForm(std::unique_ptr<TCallForm> form) { m_form = std::move(form); }

void RegisterBuilder(std::string_view member, TBuilder builder, TBuilderOptions options)
{
    const TMemberInfo& info = MemberOrThrow(member);
    if (!builder) {
        throw std::invalid_argument("empty builder for " + info.name);
    }
    // Checked at registration, so the site parameter of a site member is known to exist before any
    // call runs.
    if (info.dataModule == TDataModule::Site && info.ParamIndex(options.siteParam) < 0) {
        throw std::invalid_argument(info.name + " has no parameter " + options.siteParam);
    }
    auto& registry = Registry();
    std::unique_lock guard(registry.lock);
    // operator[] overwrites an existing entry, so a second registration of a member replaces the
    // first.
    registry.byDispid[info.dispid] = TBuilderEntry{std::move(builder), std::move(options)};
}

void UnregisterBuilder(std::string_view member)
{
    const TMemberInfo& info = MemberOrThrow(member);
    auto& registry = Registry();
    std::unique_lock guard(registry.lock);
    registry.byDispid.erase(info.dispid);
}

TBuilderEntry FindBuilder(const TMemberInfo& member)
{
    auto& registry = Registry();
    std::shared_lock guard(registry.lock);
    auto it = registry.byDispid.find(member.dispid);
    // The copy is taken under the shared lock, so the caller runs the builder without holding it,
    // and a later UnregisterBuilder leaves that copy untouched.
    return it == registry.byDispid.end() ? TBuilderEntry{} : it->second;
}

}  // namespace pageengine
