#include "pageengine/DIRUzez.h"

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/MemberTable.h"

namespace pageengine {

namespace {

// Every member runs the call frame, which finds its builder at call time; the class description says which members
// have one.
platform::TMemberCode<TDIRUzez> CodeOf(const platform::TMemberRow& row)
{
    const TMemberInfo& member = *FindMemberByDispid(row.dispid);
    return {[&member](TDIRUzez&, platform::TArgs& args) { return platform::Variant(RunMember(member, args.Texts())); },
            FindBuilder(member).builder != nullptr};
}

}  // namespace

const platform::TClassDef& DIRUzezClass()
{
    static const auto cls = platform::TAutoClass<TDIRUzez>(kProgId, kClsid, kInterfaceId,
                                                           platform::TThreadingModel::Both, kClassDescription)
                                .AddMembers(MemberRows(), CodeOf);
    return cls;
}

}  // namespace pageengine
