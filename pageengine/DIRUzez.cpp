#include "pageengine/DIRUzez.h"

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/MemberTable.h"

namespace pageengine {

namespace {

platform::TAnswerKind AnswerKind(TAnswer answer)
{
    switch (answer) {
    case TAnswer::StaffPage:
        return platform::TAnswerKind::StaffPage;
    case TAnswer::Html:
        return platform::TAnswerKind::Html;
    case TAnswer::Json:
        return platform::TAnswerKind::Json;
    case TAnswer::Xml:
        return platform::TAnswerKind::Xml;
    case TAnswer::Text:
        break;
    }
    return platform::TAnswerKind::Text;
}

platform::TAutoClass<TDIRUzez> MakeClass()
{
    platform::TAutoClass<TDIRUzez> cls(kProgId, kClsid, kInterfaceId, platform::TThreadingModel::Both,
                                       kClassDescription);
    for (const TMemberInfo& member : MemberTable()) {
        std::vector<platform::TParamInfo> params;
        for (const std::string& param : member.params)
            params.push_back(platform::TParamInfo{param, platform::TParamType::Text, false});
        const auto result = member.resultKind == TResultKind::Variant ? platform::TResultType::Variant
                                                                      : platform::TResultType::Text;
        const auto encoding = member.encoding == TEncoding::U ? platform::TResultEncoding::Utf8Bytes
                                                              : platform::TResultEncoding::Text;
        cls.AddMember(
            member.dispid, member.name, std::move(params), result,
            [&member](TDIRUzez&, platform::TArgs& args) {
                std::vector<std::string> texts;
                texts.reserve(args.Count());
                for (std::size_t i = 0; i < args.Count(); ++i)
                    texts.push_back(args.Text(i));
                return platform::Variant(RunMember(member, std::move(texts)));
            },
            [&] {
                platform::TMemberOptions options(encoding, member.resultName, AnswerKind(member.answer));
                options.implemented = FindBuilder(member).builder != nullptr;
                return options;
            }());
    }
    return cls;
}

}  // namespace

const platform::TClassDef& DIRUzezClass()
{
    static const platform::TAutoClass<TDIRUzez> cls = MakeClass();
    return cls;
}

}  // namespace pageengine
