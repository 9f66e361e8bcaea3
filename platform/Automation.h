#pragma once
// The automation layer: our stand-in for COM in-process servers, their registration and late-bound calls.
//
// A library (a shared object loaded with dlopen) declares its classes with TAutoClass and exports them with
// TESSALY_AUTOMATION_EXPORTS. A caller creates an object by ProgID or CLSID (CreateObject, TryCreateObject) and
// calls its members by name or dispid (TComObject::Invoke).
//
// Declaring a class (in one .cpp of the library):
//
//   namespace {
//   class TEcho {                                  // any default-constructible class; one instance per object
//   public:
//       std::string Echo(const std::string& text) { return text; }
//       void Swap(std::string& a, std::string& b) { std::swap(a, b); }    // non-const references are by-reference
//   };
//   }
//
//   const platform::TClassDef& EchoClass()
//   {
//       static const auto cls =
//           platform::TAutoClass<TEcho>("ComTest.Echo",                              // ProgID
//                                       "{9B3E3C1A-0D0E-4F57-9E59-2C4A5C7D1E01}",    // CLSID
//                                       "{9B3E3C1A-0D0E-4F57-9E59-2C4A5C7D1E02}",    // interface id
//                                       platform::TThreadingModel::Both, "Echo Object")
//               .Member(201, "Echo", {"Text"}, &TEcho::Echo)
//               .Member(202, "Swap", {"A", "B"}, &TEcho::Swap)
//               .Member(203, "Twice", {"Text"}, [](TEcho&, const std::string& t) { return t + t; },
//                       {platform::TResultEncoding::Utf8Bytes})
//               .AddMember({204, "Sum", {{"A", platform::TParamType::I4}, {"B", platform::TParamType::I4}}},
//                          [](TEcho&, platform::TArgs& a) { return platform::Variant(std::to_string(
//                              a[0].AsI4() + a[1].AsI4())); });
//       return cls;
//   }
//
//   TESSALY_AUTOMATION_EXPORTS(EchoClass)            // several classes: TESSALY_AUTOMATION_EXPORTS(A, B)
//
// Members are called in interface order of declaration; the parameter and result kinds come from the C++
// signature: std::string (Text), bool, std::int16_t (I2), std::int32_t (I4), platform::Variant (any value), each
// by value or const reference for an input, by non-const reference for a by-reference parameter; the result is
// one of those types or void. A member declared by a row (platform/MemberRows.h: dispid, name, typed parameters,
// result, encoding, answer kind) uses AddMember(row, code), whose code receives the arguments as TArgs.
//
// A library's whole interface is a table of rows, entered with AddMembers: the page engine, site administration
// and account administration each declare their members so (pageengine/MemberTable.cpp,
// siteadmin/WebGlobTable.h, accountadmin/AuthCRMMembers.h):
//
//   cls.AddMembers(kEchoMembers, [](const platform::TMemberRow& row) -> platform::TMemberCode<TEcho> {
//       if (row.name == "Unwritten")
//           return {};                             // no code: calls fail with E_NOTIMPL
//       return [](TEcho&, platform::TArgs& args) { return platform::Variant(args.Text(0)); };
//   });
//
// Failures: anything a member throws becomes a failing call. An EComError with a negative code keeps its code;
// every other exception gives E_UNEXPECTED. The description is the exception's message, the source the ProgID,
// the interface id the class's; the result stays Empty. By-reference arguments keep what the member wrote.
//
// Object context: inside a call, GetObjectContext() gives the call's context. SetComplete or SetAbort ends the
// object's work: when the call returns the instance is released, and the next call on the same object gets a
// fresh instance (just-in-time activation). The caller sees the vote in TComObject::LastContextState().
//
// Threading: objects of model Both take calls concurrently (on one object and on many); Apartment objects
// serialise the calls to one object (calls to different objects still run at the same time).
//
// Registry layout (the registry stand-in, platform/Registry.h), written by DllRegisterServer:
//   HKCR\<ProgID>\CLSID                       @ = {CLSID}
//   HKCR\CLSID\{CLSID}                        @ = description
//   HKCR\CLSID\{CLSID}\ProgID                 @ = <ProgID>
//   HKCR\CLSID\{CLSID}\InprocServer32         @ = absolute path of the library, ThreadingModel = Both|Apartment,
//                                             Factory = the factory symbol (DllCreateInstance)
//
// Library ABI (what TESSALY_AUTOMATION_EXPORTS defines; host and libraries are built from this tree with the
// same compiler, so C++ types cross the boundary, exceptions never do):
//   extern "C" HRESULT DllRegisterServer() noexcept;
//   extern "C" HRESULT DllUnregisterServer() noexcept;
//   extern "C" HRESULT DllCreateInstance(const char* clsid, platform::IAutoObject** object,
//                                        std::string* description) noexcept;
//   extern "C" void DllStopWork(int stage) noexcept;
// A library links tessaly_platform privately; tessaly_automation_library(target) in CMake adds the link options
// that keep its copy of the platform code to itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ComError.h"
#include "platform/MemberRows.h"
#include "platform/Variant.h"

namespace platform {

enum class TThreadingModel { Apartment, Both };
// The vote of a call's object context.
enum class TContextState { None, Complete, Abort };

const char* ThreadingModelName(TThreadingModel model);  // "Apartment", "Both"

struct TParamInfo {
    TParamInfo() = default;
    TParamInfo(std::string paramName, TParamType paramType = TParamType::Text, bool isByRef = false)
        : name(std::move(paramName)), type(paramType), byRef(isByRef)
    {}

    std::string name;
    TParamType type = TParamType::Text;
    bool byRef = false;

    bool operator==(const TParamInfo&) const = default;
};

struct TMemberInfo {
    DispId dispid = 0;
    std::string name;
    std::vector<TParamInfo> params;  // in order
    TResultType result = TResultType::Text;
    std::string resultName;  // the name of the result parameter ("" when none)
    TResultEncoding encoding = TResultEncoding::Text;
    TAnswerKind answer = TAnswerKind::Text;
    // False when the library has no code behind the member: a call fails with E_NOTIMPL.
    bool implemented = true;
    // Who may call it, as its row declares (a member added by signature, not by row, declares none).
    TGate gate{};

    // Index of the parameter of that name, compared without regard to case; -1 when there is none.
    int ParamIndex(std::string_view paramName) const;

    bool operator==(const TMemberInfo&) const = default;
};

// The description of the member a row declares (platform/MemberRows.h), as AddMembers enters it; implemented is
// left true.
TMemberInfo MemberInfoOf(const TMemberRow& row);

struct TClassInfo {
    std::string progId;       // "Lunetta.DIRUzez"
    std::string clsid;        // "{6318AD03-...}", braces and upper-case hex
    std::string interfaceId;  // the IID of the class's dispatch interface
    std::string description;  // help string of the class
    TThreadingModel threading = TThreadingModel::Both;
    // A class that changes the installation (sites, accounts, the server administrator): a host answers its
    // members over HTTP only to holders of the administration token.
    bool administration = false;
    // A class a host calls for its own work (the page engine's file access): no host answers its members over HTTP.
    bool hostOnly = false;
    std::vector<TMemberInfo> members;  // interface order

    // By name without regard to case, or by dispid; nullptr when there is none.
    const TMemberInfo* FindMember(std::string_view name) const;
    const TMemberInfo* FindMember(DispId dispid) const;
};

// The outcome of one call beside its result code.
struct TCallInfo {
    std::string description;  // of a failure
    TContextState context = TContextState::None;
    std::string session;       // the caller's session, handed to the library (CallerSession)
    std::string address;       // the caller's network address (CallerAddress)
    bool administers = false;  // the caller holds the administration token (CallerAdministers)
};

// The binary interface of an object, between the caller's process and the library that made it.
// args holds exactly one value per parameter, in parameter order; by-reference parameters are references.
class IAutoObject {
public:
    virtual const TClassInfo& ClassInfo() const noexcept = 0;
    virtual HRESULT Invoke(DispId dispid, Variant* args, std::size_t count, Variant& result,
                           TCallInfo& info) noexcept = 0;
    virtual void Release() noexcept = 0;

protected:
    ~IAutoObject() = default;
};

// ---------------------------------------------------------------------------------------------------------
// The object context of a call.

class TObjectContext {
public:
    void SetComplete() { m_state = TContextState::Complete; }
    void SetAbort() { m_state = TContextState::Abort; }
    TContextState State() const { return m_state; }

private:
    TContextState m_state = TContextState::None;
};

// The context of the member call running on this thread; nullptr outside a call.
TObjectContext* GetObjectContext();

// The session the caller of the member call running on this thread named outside the member's own parameters
// (the host's X-Session-ID header, `comhost call --session`); "" when none.
const std::string& CallerSession();
// The network address that call came from as the host saw it (the peer of its connection, not a value the caller
// sent); "" for a call that came over no network (in-process, `comhost call`).
const std::string& CallerAddress();
// True when that call came with the administration token (HostAdminToken over `comhost serve`) or from a command of
// the machine itself (`comhost call`), which reach the administration classes too.
bool CallerAdministers();

// On the caller's side: the calls this thread makes while the scope lives hand this session, address and standing
// to the library.
class TCallerSessionScope {
public:
    explicit TCallerSessionScope(std::string session, std::string address = {}, bool administers = false);
    ~TCallerSessionScope();
    TCallerSessionScope(const TCallerSessionScope&) = delete;
    TCallerSessionScope& operator=(const TCallerSessionScope&) = delete;

private:
    std::string m_outer;
    std::string m_outerAddress;
    bool m_outerAdministers;
};

// ---------------------------------------------------------------------------------------------------------
// The caller's side.

// One argument: positional, or bound to a parameter by name (without regard to case).
struct TArg {
    std::string name;
    Variant value;

    template <typename V>
    requires std::is_constructible_v<Variant, V&&> TArg(V&& v) : value(std::forward<V>(v)) {}
    TArg(std::string paramName, Variant v) : name(std::move(paramName)), value(std::move(v)) {}
};

inline TArg Named(std::string paramName, Variant value) { return TArg(std::move(paramName), std::move(value)); }

// A reference to an object (shared, like an interface pointer); empty when default-constructed.
class TComObject {
public:
    TComObject() = default;

    bool Assigned() const { return static_cast<bool>(m_object); }
    const TClassInfo& ClassInfo() const;

    // The dispid of a member, by name without regard to case; EComError DISP_E_UNKNOWNNAME when there is none.
    DispId GetIDOfName(std::string_view member) const;

    // Calls a member. Positional arguments fill the parameters in order; named ones go to their parameter.
    // Errors (EComError): DISP_E_UNKNOWNNAME for an unknown member or parameter name, DISP_E_MEMBERNOTFOUND for
    // an unknown dispid, DISP_E_BADPARAMCOUNT when the arguments do not fill the parameters exactly,
    // DISP_E_PARAMNOTFOUND for a parameter given twice, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW for an argument
    // that does not convert, and the member's own failure. A by-reference parameter given a Variant::Ref writes
    // into the caller's variable; given a plain value it works on a copy.
    Variant Invoke(std::string_view member, const std::vector<TArg>& args = {}) const;
    Variant Invoke(DispId dispid, const std::vector<TArg>& args = {}) const;

    // The object context's vote at the end of the last call on this object.
    TContextState LastContextState() const;

    // For the layer itself: wraps an object made by a factory (takes over its reference).
    static TComObject Attach(IAutoObject* object);

private:
    struct THolder;
    std::shared_ptr<THolder> m_object;
};

// Creates an object by ProgID ("Lunetta.DIRUzez") or CLSID ("{...}"). Loads the library once per process.
// Results: S_OK; CO_E_CLASSSTRING (no such ProgID, or a malformed name); REGDB_E_CLASSNOTREG (the CLSID is not
// registered); CO_E_SERVER_EXEC_FAILURE (the library does not load or has no factory); the factory's own failure
// (CLASS_E_CLASSNOTAVAILABLE when the library does not have the class). description gets the details.
HRESULT TryCreateObject(std::string_view classId, TComObject& object, std::string* description = nullptr) noexcept;
// The same, throwing EComError on failure.
TComObject CreateObject(std::string_view classId);

// The end of a process that loaded libraries. A library's code registers what must happen before the process ends
// (AddStopHandler: the database layer detaches its pooled attachments at stage 0 and shuts its engine down at stage
// 1); TESSALY_AUTOMATION_EXPORTS exports DllStopWork(stage), which runs the library's handlers of that stage. The
// host calls StopLoadedLibraries when it stops: stage 0 of every loaded library and of its own code, then stage 1,
// on a thread where no signal can interrupt the work. Handlers must not throw (what they throw is dropped).
void AddStopHandler(int stage, std::function<void()> handler);
void RunStopHandlers(int stage) noexcept;
void StopLoadedLibraries() noexcept;

// Runs a library's DllRegisterServer (or DllUnregisterServer): loads it by path, as `regsvr32` does.
HRESULT RegisterServer(const std::string& libraryPath, bool unregister, std::string* description = nullptr) noexcept;

// ---------------------------------------------------------------------------------------------------------
// The library's side.

// The arguments of a call as a raw handler sees them (already checked against the parameter types).
class TArgs {
public:
    TArgs(Variant* args, std::size_t count) : m_args(args), m_count(count) {}
    std::size_t Count() const { return m_count; }
    // The argument's value, read and written through a reference.
    Variant& operator[](std::size_t index) const { return m_args[index].Target(); }
    std::string Text(std::size_t index) const { return (*this)[index].AsText(); }
    // Every argument as text, in order: for members whose parameters are all texts.
    std::vector<std::string> Texts() const;

private:
    Variant* m_args;
    std::size_t m_count;
};

// A class of a library: its identity, its members and how to make an instance. Made through TAutoClass<T>.
class TClassDef {
public:
    using THandler = std::function<Variant(void* instance, TArgs& args)>;
    using TConstruct = std::function<std::shared_ptr<void>()>;

    const TClassInfo& Info() const { return m_info; }
    // A new object of this class (for the factory, and for tests that call a class without the registry).
    TComObject CreateObject() const;
    IAutoObject* NewInstance() const;  // the factory's form: a new object with one reference

protected:
    TClassDef(TClassInfo info, TConstruct construct);
    static TClassInfo MakeInfo(std::string progId, std::string clsid, std::string interfaceId,
                               TThreadingModel threading, std::string description);
    void AddHandler(TMemberInfo info, THandler handler);
    // The member of a row; an empty handler, or implemented false, marks a member without code (TMemberCode).
    void AddRow(const TMemberRow& row, THandler handler, bool implemented);
    void SetAdministration() { m_info.administration = true; }
    void SetHostOnly() { m_info.hostOnly = true; }

private:
    friend class TAutoObjectImpl;
    TClassInfo m_info;
    TConstruct m_construct;
    std::vector<THandler> m_handlers;  // parallel to m_info.members
};

// How a member's result is described: its encoding, the name of its result parameter and what it is.
struct TMemberOptions {
    TMemberOptions(TResultEncoding resultEncoding = TResultEncoding::Text, std::string resultParamName = "Text",
                   TAnswerKind answerKind = TAnswerKind::Text)
        : encoding(resultEncoding), resultName(std::move(resultParamName)), answer(answerKind)
    {}

    TResultEncoding encoding;
    std::string resultName;
    TAnswerKind answer;
    bool implemented = true;  // false: the handler only fails with E_NOTIMPL (TMemberInfo::implemented)
};

// The code behind a row of a class T: what a call runs (it gets the arguments already checked against the
// parameter types; its result is converted to the result type), and whether the library has code for the member.
// Default-constructed: no code; a call fails with E_NOTIMPL "<member> is not implemented". A run that decides for
// itself at call time (the page engine's builder registry) can still say implemented = false for the class
// description (TMemberInfo::implemented).
template <typename T>
struct TMemberCode {
    TMemberCode() = default;
    template <typename F>
    requires std::is_invocable_r_v<Variant, F&, T&, TArgs&> TMemberCode(F fn, bool isImplemented = true)
        : run(std::move(fn)), implemented(isImplemented)
    {}

    std::function<Variant(T& self, TArgs& args)> run;
    bool implemented = true;
};

namespace automation_detail {

template <typename A>
struct TArgKind;
template <>
struct TArgKind<std::string> {
    static constexpr TParamType type = TParamType::Text;
    static std::string Get(Variant& v) { return v.AsText(); }
};
template <>
struct TArgKind<bool> {
    static constexpr TParamType type = TParamType::Bool;
    static bool Get(Variant& v) { return v.AsBool(); }
};
template <>
struct TArgKind<std::int16_t> {
    static constexpr TParamType type = TParamType::I2;
    static std::int16_t Get(Variant& v) { return v.AsI2(); }
};
template <>
struct TArgKind<std::int32_t> {
    static constexpr TParamType type = TParamType::I4;
    static std::int32_t Get(Variant& v) { return v.AsI4(); }
};
template <>
struct TArgKind<Variant> {
    static constexpr TParamType type = TParamType::Variant;
    static Variant Get(Variant& v) { return v.Value(); }
};

// Holds one argument for the call. Inputs are converted values; a by-reference Variant is the caller's
// variable itself; a by-reference typed value is a converted copy written back when the holder goes.
template <typename P>
class TArgHolder {
    using TBare = std::remove_cvref_t<P>;
    static constexpr bool kByRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

public:
    explicit TArgHolder(Variant& slot) : m_slot(&slot.Target()), m_value(TArgKind<TBare>::Get(*m_slot)) {}
    TArgHolder(const TArgHolder&) = delete;
    TArgHolder& operator=(const TArgHolder&) = delete;
    ~TArgHolder()
    {
        if constexpr (kByRef && !std::is_same_v<TBare, Variant>) {
            try {
                *m_slot = Variant(m_value);
            } catch (...) {  // only an allocation failure can land here; the old value stays
            }
        }
    }
    P Get()
    {
        if constexpr (kByRef && std::is_same_v<TBare, Variant>)
            return *m_slot;
        else
            return static_cast<P>(m_value);
    }

private:
    Variant* m_slot;
    TBare m_value;
};

template <typename R>
Variant ToVariant(R&& r)
{
    using TBare = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<TBare, Variant>)
        return r.Value();
    else
        return Variant(std::forward<R>(r));
}

template <typename R>
constexpr TResultType ResultTypeOf()
{
    using TBare = std::remove_cvref_t<R>;
    if constexpr (std::is_void_v<TBare>)
        return TResultType::None;
    else if constexpr (std::is_same_v<TBare, std::string>)
        return TResultType::Text;
    else if constexpr (std::is_same_v<TBare, bool>)
        return TResultType::Bool;
    else if constexpr (std::is_same_v<TBare, std::int16_t>)
        return TResultType::I2;
    else if constexpr (std::is_same_v<TBare, std::int32_t>)
        return TResultType::I4;
    else if constexpr (std::is_same_v<TBare, Variant>)
        return TResultType::Variant;
    else
        static_assert(sizeof(R) == 0,
                      "a member returns void, std::string, bool, std::int16_t, std::int32_t or Variant");
}

// Signature of a handler: a member function of T, or a callable taking (T&, args...).
template <typename F>
struct TSignature : TSignature<decltype(&F::operator())> {};
template <typename C, typename R, typename S, typename... A>
struct TSignature<R (C::*)(S, A...) const> {
    using TResult = R;
    using TParams = std::tuple<A...>;
};
template <typename C, typename R, typename S, typename... A>
struct TSignature<R (C::*)(S, A...)> {
    using TResult = R;
    using TParams = std::tuple<A...>;
};
template <typename R, typename S, typename... A>
struct TSignature<R (*)(S, A...)> {
    using TResult = R;
    using TParams = std::tuple<A...>;
};

template <typename T, typename R, typename... A>
struct TMemberFnSignature {
    using TResult = R;
    using TParams = std::tuple<A...>;
};
template <typename T, typename R, typename... A>
TMemberFnSignature<T, R, A...> MemberFnSignature(R (T::*)(A...));
template <typename T, typename R, typename... A>
TMemberFnSignature<T, R, A...> MemberFnSignature(R (T::*)(A...) const);

template <typename T, typename F>
auto SignatureOf()
{
    if constexpr (std::is_member_function_pointer_v<F>)
        return decltype(MemberFnSignature(std::declval<F>())){};
    else
        return TSignature<std::decay_t<F>>{};
}

template <typename P>
TParamInfo ParamInfoOf(std::string name)
{
    using TBare = std::remove_cvref_t<P>;
    static_assert(!std::is_rvalue_reference_v<P>, "parameters are values, const references or references");
    TParamInfo info;
    info.name = std::move(name);
    info.type = TArgKind<TBare>::type;
    info.byRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
    return info;
}

template <typename T, typename F, typename R, typename... A, std::size_t... I>
Variant CallWith(F& fn, T& self, [[maybe_unused]] TArgs& args, std::index_sequence<I...>)
{
    // The layer has checked every argument against its parameter type before this runs.
    std::tuple<TArgHolder<A>...> holders(args[I]...);
    if constexpr (std::is_void_v<R>) {
        std::invoke(fn, self, std::get<I>(holders).Get()...);
        return Variant();
    } else {
        return ToVariant(std::invoke(fn, self, std::get<I>(holders).Get()...));
    }
}

}  // namespace automation_detail

template <typename T>
class TAutoClass : public TClassDef {
public:
    // construct makes one instance; by default T's default constructor.
    TAutoClass(std::string progId, std::string clsid, std::string interfaceId, TThreadingModel threading,
               std::string description = {}, std::function<std::shared_ptr<T>()> construct = {})
        : TClassDef(
              MakeInfo(std::move(progId), std::move(clsid), std::move(interfaceId), threading, std::move(description)),
              construct ? TConstruct([construct] { return std::shared_ptr<void>(construct()); })
                        : TConstruct([] { return std::shared_ptr<void>(std::make_shared<T>()); }))
    {}

    // Marks the class as one that changes the installation (TClassInfo::administration).
    TAutoClass& Administration()
    {
        SetAdministration();
        return *this;
    }

    // Marks the class as one for the host's own calls (TClassInfo::hostOnly).
    TAutoClass& HostOnly()
    {
        SetHostOnly();
        return *this;
    }

    // A member whose parameters and result come from fn's signature (see the top of this header).
    template <typename F>
    TAutoClass& Member(DispId dispid, std::string name, std::vector<std::string> paramNames, F fn,
                       TMemberOptions options = {})
    {
        using TSig = decltype(automation_detail::SignatureOf<T, F>());
        using TResult = typename TSig::TResult;
        return MemberImpl<F, TResult>(dispid, std::move(name), std::move(paramNames), std::move(fn), std::move(options),
                                      static_cast<typename TSig::TParams*>(nullptr));
    }

    // A member declared by a row (platform/MemberRows.h) and the code behind it.
    TAutoClass& AddMember(const TMemberRow& row, TMemberCode<T> code)
    {
        THandler handler;
        if (code.run) {
            handler = [run = std::move(code.run)](void* instance, TArgs& args) {
                return run(*static_cast<T*>(instance), args);
            };
        }
        AddRow(row, std::move(handler), code.implemented);
        return *this;
    }

    // The members of a table, in row order: codeOf(row) gives the code behind each. This is how a library declares
    // its members (platform/MemberRows.h shows a table).
    TAutoClass& AddMembers(std::span<const TMemberRow> rows,
                           const std::function<TMemberCode<T>(const TMemberRow& row)>& codeOf)
    {
        for (const TMemberRow& row : rows) AddMember(row, codeOf(row));
        return *this;
    }

private:
    template <typename F, typename R, typename... A>
    TAutoClass& MemberImpl(DispId dispid, std::string name, std::vector<std::string> paramNames, F fn,
                           TMemberOptions options, std::tuple<A...>*)
    {
        if (paramNames.size() != sizeof...(A))
            throw std::invalid_argument("member " + name + ": parameter names do not match its signature");
        TMemberInfo info;
        info.dispid = dispid;
        info.name = std::move(name);
        std::size_t i = 0;
        ((info.params.push_back(automation_detail::ParamInfoOf<A>(std::move(paramNames[i]))), ++i), ...);
        info.result = automation_detail::ResultTypeOf<R>();
        info.resultName = info.result == TResultType::None ? std::string() : std::move(options.resultName);
        info.encoding = options.encoding;
        info.answer = options.answer;
        info.implemented = options.implemented;
        AddHandler(std::move(info), [fn = std::move(fn)](void* instance, TArgs& args) mutable {
            return automation_detail::CallWith<T, F, R, A...>(fn, *static_cast<T*>(instance), args,
                                                              std::index_sequence_for<A...>{});
        });
        return *this;
    }
};

namespace automation_detail {
using TClassList = const TClassDef& (*)();
HRESULT RegisterClasses(const TClassList* classes, std::size_t count, const void* addressInLibrary,
                        bool unregister) noexcept;
HRESULT CreateClassInstance(const TClassList* classes, std::size_t count, const char* clsid, IAutoObject** object,
                            std::string* description) noexcept;
}  // namespace automation_detail

using TDllRegisterServer = HRESULT (*)() noexcept;
using TDllStopWork = void (*)(int stage) noexcept;
inline constexpr const char* kStopSymbol = "DllStopWork";
using TDllCreateInstance = HRESULT (*)(const char* clsid, IAutoObject** object, std::string* description) noexcept;
inline constexpr const char* kFactorySymbol = "DllCreateInstance";

}  // namespace platform

// Exports a library's classes: each argument is a function returning the class's TClassDef.
#define TESSALY_AUTOMATION_EXPORTS(...)                                                                                \
    namespace {                                                                                                        \
    const ::platform::automation_detail::TClassList tessalyAutomationClasses[] = {__VA_ARGS__};                        \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) ::platform::HRESULT DllRegisterServer() noexcept                 \
    {                                                                                                                  \
        return ::platform::automation_detail::RegisterClasses(                                                         \
            tessalyAutomationClasses, std::size(tessalyAutomationClasses),                                             \
            reinterpret_cast<const void*>(&DllRegisterServer), false);                                                 \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) ::platform::HRESULT DllUnregisterServer() noexcept               \
    {                                                                                                                  \
        return ::platform::automation_detail::RegisterClasses(                                                         \
            tessalyAutomationClasses, std::size(tessalyAutomationClasses),                                             \
            reinterpret_cast<const void*>(&DllUnregisterServer), true);                                                \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) ::platform::HRESULT DllCreateInstance(                           \
        const char* clsid, ::platform::IAutoObject** object, std::string* description) noexcept                        \
    {                                                                                                                  \
        return ::platform::automation_detail::CreateClassInstance(                                                     \
            tessalyAutomationClasses, std::size(tessalyAutomationClasses), clsid, object, description);                \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) void DllStopWork(int stage) noexcept                             \
    {                                                                                                                  \
        ::platform::RunStopHandlers(stage);                                                                            \
    }
