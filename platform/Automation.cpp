/*
 * Implements an in-process object model: a class definition holds member metadata with one handler
 * per member, and objects are created from a ProgID or CLSID through registry keys and a
 * dynamically loaded library's factory. A call starts on the caller's side in TComObject::Invoke,
 * which binds positional and named arguments into one Variant per parameter and copies the
 * thread's caller identity into a TCallInfo. On the library's side, TAutoObjectImpl::Invoke checks
 * the arguments, installs the context and identity in thread-locals, runs the handler, converts
 * its result to the declared type and restores the thread-locals. Loaded libraries and stop
 * handlers are process-wide lists that are never freed, and StopLoadedLibraries drives stages 0
 * and 1 through both lists.
 */
#include "platform/Automation.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Registry.h"

namespace platform {

namespace {

// The object context of the handler now running on this thread; Invoke saves the outer value and
// restores it, so nested calls each see their own.
thread_local TObjectContext* t_context = nullptr;
// The caller's session: set by the caller's scope, and on the library's side for the time of a call.
thread_local std::string t_callerSession;
// Travels with the session: set and restored in the same places, by the scope and by Invoke.
thread_local std::string t_callerAddress;
thread_local bool t_callerAdministers = false;

// Lengths are compared first, so strncasecmp never reads past either view, and the views need no
// terminating null; "Name" and "NAME" match.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsClsid(std::string_view text)
{
    // An 'X' stands for one hex digit of either case and every other character must match exactly;
    // callers upper-case the result afterwards so registry keys and comparisons agree.
    static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'X' ? !IsHex(text[i]) : text[i] != kShape[i]) return false;
    }
    return true;
}

// Letters, digits, "_", "-" and "." (not first), at most 39 characters: the names that can be registry keys.
bool IsProgId(std::string_view text)
{
    // ".Foo" and any 40-character name are rejected; "My.Class-1" is accepted.
    if (text.empty() || text.size() > 39 || text.front() == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Checked before dlsym, so a name read from the registry can only be a C identifier: word
// characters, not starting with a digit.
bool IsSymbolName(std::string_view text)
{
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// Only a-z change; every other byte, including non-ASCII, is kept as it is.
std::string UpperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// "{ab12...}" gives "HKCR\\CLSID\\{AB12...}", the one spelling used for both writing and reading
// class keys.
std::string ClsidKey(const std::string& clsid) { return "HKCR\\CLSID\\" + UpperAscii(clsid); }

// The description pointer is optional; callers that don't want the text pass nullptr.
void SetDescription(std::string* description, std::string text)
{
    if (description) *description = std::move(text);
}

// The libraries loaded, in the order they were loaded; they stay loaded for the life of the process: objects and
// their code may be in use anywhere.
struct TLoaded {
    // Recursive: a library's initialisation may itself create objects of another library.
    std::recursive_mutex lock;
    // Keyed by the path text exactly as passed to LoadLibraryOnce, with no resolution done here.
    std::map<std::string, void*> byPath;
    // The order in which StopLoadedLibraries calls each library's stop entry.
    std::vector<void*> inOrder;
};

TLoaded& Loaded()
{
    static auto* loaded = new TLoaded();  // lives to the very end: the exit handlers may still stop libraries
    return *loaded;
}

// The lock is held across dlopen, so two threads asking for one path record it only once. RTLD_NOW
// makes an unresolved symbol fail the load here rather than in the middle of a call, and
// RTLD_LOCAL means the library is reached only through dlsym on its handle. A failed load records
// nothing, so a later call tries again.
void* LoadLibraryOnce(const std::string& path, std::string& error)
{
    TLoaded& loaded = Loaded();
    std::lock_guard guard(loaded.lock);
    if (auto it = loaded.byPath.find(path); it != loaded.byPath.end()) return it->second;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read at once: the text belongs to the last dl call that failed.
        const char* text = dlerror();
        error = text ? text : "cannot load " + path;
        return nullptr;
    }
    loaded.byPath.emplace(path, handle);
    loaded.inOrder.push_back(handle);
    return handle;
}

struct TStopHandlers {
    std::mutex lock;
    // Pairs of stage and handler, kept in the order they were added.
    std::vector<std::pair<int, std::function<void()>>> handlers;
};

TStopHandlers& StopHandlers()
{
    // Never freed, like Loaded(), so handlers can still be added and run while the process exits.
    static auto* handlers = new TStopHandlers();
    return *handlers;
}

// The absolute, resolved path of an existing file; "" when there is none.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    // realpath fails when the file doesn't exist or can't be resolved, which gives the "" the
    // callers test for.
    if (!realpath(path.c_str(), buffer)) return {};
    return buffer;
}

// Tries the conversion for the declared type and throws its result away: only the throw matters.
// For Text only a null value is put through the conversion, so any other value passes here.
void CheckArgument(const TMemberInfo& member, std::size_t index, const Variant& value)
{
    const TParamInfo& param = member.params[index];
    try {
        switch (param.type) {
        case TParamType::Variant: break;
        case TParamType::Text:
            if (value.IsNull()) (void)value.AsText();  // throws the mismatch
            break;
        case TParamType::Bool: (void)value.AsBool(); break;
        case TParamType::I2: (void)value.AsI2(); break;
        case TParamType::I4: (void)value.AsI4(); break;
        }
    } catch (const EComError& e) {
        // Keeps the conversion's error code and adds where it happened, e.g. "<text> (parameter
        // Count of Add)".
        throw EComError(e.ErrorCode(), e.Description() + " (parameter " + param.name + " of " + member.name + ")");
    }
}

// Makes the handler's return value match the member's declared result: None drops it, Variant
// strips a reference through Value(), and the typed cases convert it. A conversion that throws
// becomes the call's failure in Invoke.
Variant NormaliseResult(const TMemberInfo& member, Variant result)
{
    switch (member.result) {
    case TResultType::None: return Variant();
    case TResultType::Variant: return result.Value();
    case TResultType::Text: return Variant(result.AsText());
    case TResultType::Bool: return Variant(result.AsBool());
    case TResultType::I2: return Variant(result.AsI2());
    case TResultType::I4: return Variant(result.AsI4());
    }
    // Reached only for a result type that none of the cases above names.
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Metadata

const char* ThreadingModelName(TThreadingModel model)
{
    // Every model other than Apartment is reported as "Both"; RegisterClasses writes this text as
    // the ThreadingModel value.
    return model == TThreadingModel::Apartment ? "Apartment" : "Both";
}

// Linear and case-insensitive, returning the first match or -1. AddHandler relies on the
// first-match rule to find repeated parameter names.
int TMemberInfo::ParamIndex(std::string_view paramName) const
{
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (SameName(params[i].name, paramName)) return static_cast<int>(i);
    }
    return -1;
}

TMemberInfo MemberInfoOf(const TMemberRow& row)
{
    TMemberInfo info;
    info.dispid = row.dispid;
    info.name = row.name;
    info.params.reserve(row.params.size());
    for (const TParamRow& param : row.params)
        info.params.emplace_back(std::string(param.name), param.type, param.byRef);
    info.result = row.result;
    // A member with no result keeps no result name, whatever the row says.
    info.resultName = row.result == TResultType::None ? std::string() : std::string(row.resultName);
    info.encoding = row.encoding;
    info.answer = row.answer;
    info.gate = row.gate;
    return info;
}

// Returns a pointer into members, valid only as long as that vector isn't changed.
const TMemberInfo* TClassInfo::FindMember(std::string_view name) const
{
    for (const auto& m : members) {
        if (SameName(m.name, name)) return &m;
    }
    return nullptr;
}

const TMemberInfo* TClassInfo::FindMember(DispId dispid) const
{
    for (const auto& m : members) {
        if (m.dispid == dispid) return &m;
    }
    return nullptr;
}

// Non-null only while a handler runs inside Invoke on this thread.
TObjectContext* GetObjectContext() { return t_context; }

const std::string& CallerSession() { return t_callerSession; }

const std::string& CallerAddress() { return t_callerAddress; }

bool CallerAdministers() { return t_callerAdministers; }

// Moves the thread's current identity aside and installs the new one; because each destructor puts
// back what its constructor found, scopes nest.
TCallerSessionScope::TCallerSessionScope(std::string session, std::string address, bool administers)
    : m_outer(std::move(t_callerSession)), m_outerAddress(std::move(t_callerAddress)),
      m_outerAdministers(t_callerAdministers)
{
    t_callerSession = std::move(session);
    t_callerAddress = std::move(address);
    t_callerAdministers = administers;
}

TCallerSessionScope::~TCallerSessionScope()
{
    t_callerSession = std::move(m_outer);
    t_callerAddress = std::move(m_outerAddress);
    t_callerAdministers = m_outerAdministers;
}

// ---------------------------------------------------------------------------------------------------------
// The library's side: one object of a class.

class TAutoObjectImpl final : public IAutoObject {
public:
    // The instance is built as soon as the object is; if m_construct throws, NewInstance throws
    // too. The class definition is held by reference and must outlive the object.
    explicit TAutoObjectImpl(const TClassDef& cls) : m_class(cls), m_instance(cls.m_construct()) {}

    const TClassInfo& ClassInfo() const noexcept override { return m_class.m_info; }

    HRESULT Invoke(DispId dispid, Variant* args, std::size_t count, Variant& result, TCallInfo& info) noexcept override
    {
        // The outputs are cleared first, so every early return leaves an empty result and no stale
        // text.
        result = Variant();
        info.context = TContextState::None;
        info.description.clear();
        const auto& members = m_class.m_info.members;
        // The index found here also selects the handler: AddHandler pushes members and handlers
        // together, so the two vectors stay parallel.
        std::size_t index = 0;
        while (index < members.size() && members[index].dispid != dispid) ++index;
        if (index == members.size()) {
            info.description = "Member not found: dispid " + std::to_string(dispid);
            return DISP_E_MEMBERNOTFOUND;
        }
        const TMemberInfo& member = members[index];
        // An exact count is required; the caller's side has already filled every slot.
        if (count != member.params.size()) {
            info.description = "Invalid number of parameters for " + member.name;
            return DISP_E_BADPARAMCOUNT;
        }

        // Apartment classes take one call at a time per object. The lock is recursive so that a
        // handler calling back into the same object on the same thread doesn't deadlock. Other
        // models take no lock.
        std::unique_lock<std::recursive_mutex> apartment(m_apartment, std::defer_lock);
        if (m_class.m_info.threading == TThreadingModel::Apartment) apartment.lock();

        // Local to this call; its state after the handler decides whether the instance survives.
        TObjectContext context;
        TObjectContext* const outer = t_context;
        t_context = &context;
        // Kept aside as a copy: the caller's side may be this same thread-local variable.
        const std::string outerSession = t_callerSession;
        const std::string outerAddress = t_callerAddress;
        const bool outerAdministers = t_callerAdministers;
        // The handler sees the caller's identity carried in info instead of whatever this thread
        // held before.
        t_callerSession = info.session;
        t_callerAddress = info.address;
        t_callerAdministers = info.administers;
        HRESULT hr = S_OK;
        try {
            for (std::size_t i = 0; i < count; ++i) CheckArgument(member, i, args[i]);
            // A shared copy keeps the instance alive even if a concurrent call on a non-apartment
            // object resets m_instance meanwhile.
            const std::shared_ptr<void> instance = Instance();
            TArgs callArgs(args, count);
            result = NormaliseResult(member, m_class.m_handlers[index](instance.get(), callArgs));
        } catch (const EComError& e) {
            // A thrown code that is not a failure, such as S_FALSE, becomes E_UNEXPECTED, so a
            // thrown error is never reported as success.
            hr = Failed(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED;
            info.description = e.Description();
        } catch (const std::exception& e) {
            hr = E_UNEXPECTED;
            info.description = e.what();
        } catch (...) {
            hr = E_UNEXPECTED;
            info.description = "Unknown exception in " + member.name;
        }
        // Restored after the catch blocks, so normal returns and exceptions both put back the
        // outer values.
        t_context = outer;
        t_callerSession = outerSession;
        t_callerAddress = outerAddress;
        t_callerAdministers = outerAdministers;
        info.context = context.State();
        // Any state other than None drops the instance; Instance() builds a new one on the next
        // call.
        if (info.context != TContextState::None) {
            // The work is done: the instance goes, the next call gets a fresh one.
            std::lock_guard guard(m_instanceLock);
            m_instance.reset();
        }
        // A failed call hands back no partial result.
        if (Failed(hr)) result = Variant();
        return hr;
    }

    // The object owns itself; THolder calls this once, when the last TComObject sharing it goes.
    void Release() noexcept override { delete this; }

private:
    std::shared_ptr<void> Instance()
    {
        std::lock_guard guard(m_instanceLock);
        // Rebuilds lazily after a reset; the lock ensures that concurrent calls share one new
        // instance.
        if (!m_instance) m_instance = m_class.m_construct();
        return m_instance;
    }

    const TClassDef& m_class;
    std::recursive_mutex m_apartment;
    std::mutex m_instanceLock;
    std::shared_ptr<void> m_instance;
};

std::vector<std::string> TArgs::Texts() const
{
    std::vector<std::string> texts;
    texts.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) texts.push_back(Text(i));
    return texts;
}

// Members must be added later through AddHandler or AddRow, which keep each member and its handler
// in step.
TClassDef::TClassDef(TClassInfo info, TConstruct construct) : m_info(std::move(info)), m_construct(std::move(construct))
{
    if (!IsProgId(m_info.progId)) throw std::invalid_argument("invalid ProgID: " + m_info.progId);
    if (!IsClsid(m_info.clsid)) throw std::invalid_argument("invalid CLSID: " + m_info.clsid);
    if (!m_info.members.empty())
        throw std::invalid_argument("members of " + m_info.progId + " are added with Member or AddMember");
}

TClassInfo TClassDef::MakeInfo(std::string progId, std::string clsid, std::string interfaceId,
                               TThreadingModel threading, std::string description)
{
    TClassInfo info;
    info.progId = std::move(progId);
    // The CLSID and interface id are upper-cased; the ProgID keeps its case.
    info.clsid = UpperAscii(std::move(clsid));
    info.interfaceId = UpperAscii(std::move(interfaceId));
    info.description = std::move(description);
    info.threading = threading;
    return info;
}

void TClassDef::AddHandler(TMemberInfo info, THandler handler)
{
    for (const auto& m : m_info.members) {
        if (m.dispid == info.dispid || SameName(m.name, info.name))
            throw std::invalid_argument("member " + info.name + " of " + m_info.progId + " is declared twice");
    }
    // ParamIndex returns the first match, so a repeated name finds an earlier index: for params
    // (a, b, A), i=2 gets 0 and the definition is rejected.
    for (std::size_t i = 0; i < info.params.size(); ++i) {
        if (info.ParamIndex(info.params[i].name) != static_cast<int>(i))
            throw std::invalid_argument("member " + info.name + " has two parameters " + info.params[i].name);
    }
    // Pushed together so that members[i] and m_handlers[i] always belong to each other.
    m_info.members.push_back(std::move(info));
    m_handlers.push_back(std::move(handler));
}

// Every row has to declare its gate: a public member needs a reason, and a right-based gate needs
// a module. Otherwise the definition throws.
void TClassDef::AddRow(const TMemberRow& row, THandler handler, bool implemented)
{
    // Fails closed: a member whose row says nothing of who may call it is not entered, and the class with it.
    if (row.gate.kind == TGateKind::Undeclared)
        throw std::invalid_argument("member " + std::string(row.name) + " declares no gate: who may call it");
    if (row.gate.kind == TGateKind::Public && row.gate.reason.empty())
        throw std::invalid_argument("member " + std::string(row.name) + " is public without a reason");
    if ((row.gate.kind == TGateKind::Right || row.gate.kind == TGateKind::TableRight) && row.gate.module.empty())
        throw std::invalid_argument("member " + std::string(row.name) + " needs a right of no module");
    TMemberInfo info = MemberInfoOf(row);
    // A member without a handler is still listed and callable; its stub throws E_NOTIMPL, and
    // implemented is false for it.
    info.implemented = implemented && handler;
    if (!handler) {
        handler = [name = info.name](void*, TArgs&) -> Variant {
            throw EComError(E_NOTIMPL, name + " is not implemented");
        };
    }
    AddHandler(std::move(info), std::move(handler));
}

// The caller owns the raw pointer until it calls Release.
IAutoObject* TClassDef::NewInstance() const { return new TAutoObjectImpl(*this); }

TComObject TClassDef::CreateObject() const { return TComObject::Attach(NewInstance()); }

// ---------------------------------------------------------------------------------------------------------
// The caller's side.

struct TComObject::THolder {
    // Holds one object; copies of a TComObject share the holder through shared_ptr, so Release
    // runs exactly once.
    explicit THolder(IAutoObject* o) : object(o) {}
    ~THolder() { object->Release(); }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;

    IAutoObject* object;
    // Atomic because calls through copies of one TComObject may run on several threads.
    std::atomic<TContextState> lastContext{TContextState::None};
};

// A null object gives an empty TComObject, on which ClassInfo throws E_POINTER.
TComObject TComObject::Attach(IAutoObject* object)
{
    TComObject result;
    if (object) result.m_object = std::make_shared<THolder>(object);
    return result;
}

const TClassInfo& TComObject::ClassInfo() const
{
    if (!m_object) throw EComError(E_POINTER, "The object is not assigned");
    return m_object->object->ClassInfo();
}

DispId TComObject::GetIDOfName(std::string_view member) const
{
    const TClassInfo& info = ClassInfo();
    if (const TMemberInfo* m = info.FindMember(member)) return m->dispid;
    // The error carries the class's ProgID and interface id so the caller can tell which object
    // refused the name.
    throw EComError(DISP_E_UNKNOWNNAME, "Unknown name: " + std::string(member), info.progId, info.interfaceId);
}

Variant TComObject::Invoke(std::string_view member, const std::vector<TArg>& args) const
{
    return Invoke(GetIDOfName(member), args);
}

// Unnamed arguments fill slots in order; named ones go to their parameter by case-insensitive
// name. A slot filled twice fails: for params (a, b), the arguments (1, a=2) put 1 in a and then
// reject a=2.
Variant TComObject::Invoke(DispId dispid, const std::vector<TArg>& args) const
{
    const TClassInfo& info = ClassInfo();
    auto fail = [&](HRESULT hr, const std::string& text) -> EComError {
        return EComError(hr, text, info.progId, info.interfaceId);
    };
    const TMemberInfo* member = info.FindMember(dispid);
    if (!member) throw fail(DISP_E_MEMBERNOTFOUND, "Member not found: dispid " + std::to_string(dispid));

    const std::size_t count = member->params.size();
    // Both vectors are sized once and never resized, so the references Variant::Ref makes into
    // copies stay valid for the call.
    std::vector<Variant> bound(count);
    std::vector<Variant> copies(count);  // the variables of by-reference parameters given plain values
    std::vector<bool> filled(count, false);
    std::size_t nextPositional = 0;
    for (const TArg& arg : args) {
        std::size_t slot = 0;
        if (arg.name.empty()) {
            if (nextPositional >= count) throw fail(DISP_E_BADPARAMCOUNT, "Too many arguments for " + member->name);
            slot = nextPositional++;
        } else {
            const int index = member->ParamIndex(arg.name);
            if (index < 0) throw fail(DISP_E_UNKNOWNNAME, "Unknown parameter " + arg.name + " of " + member->name);
            slot = static_cast<std::size_t>(index);
        }
        if (filled[slot])
            throw fail(DISP_E_PARAMNOTFOUND,
                       "Parameter " + member->params[slot].name + " of " + member->name + " is given twice");
        filled[slot] = true;
        // A by-value parameter gets a dereferenced value. A by-reference one given a reference
        // passes it through, so the callee's writes reach the caller's variable. A plain value is
        // given a temporary variable instead, whose changes are dropped.
        if (!member->params[slot].byRef) {
            bound[slot] = arg.value.Value();
        } else if (arg.value.IsRef()) {
            bound[slot] = arg.value;
        } else {
            copies[slot] = arg.value.Value();
            bound[slot] = Variant::Ref(copies[slot]);
        }
    }
    // There are no optional parameters: each slot must be filled.
    for (std::size_t i = 0; i < count; ++i) {
        if (!filled[i])
            throw fail(DISP_E_BADPARAMCOUNT, "Invalid number of parameters for " + member->name + ": " +
                                                 member->params[i].name + " is missing");
    }

    Variant result;
    TCallInfo callInfo;
    // The thread's caller identity is copied across; the library's side installs it for the
    // handler.
    callInfo.session = t_callerSession;
    callInfo.address = t_callerAddress;
    callInfo.administers = t_callerAdministers;
    // m_object is non-null here, since ClassInfo above would have thrown otherwise.
    const HRESULT hr = m_object->object->Invoke(dispid, bound.data(), count, result, callInfo);
    // Recorded even when the call failed, since the context state may have been set before the
    // failure.
    m_object->lastContext = callInfo.context;
    if (Failed(hr)) throw fail(hr, callInfo.description);
    return result;
}

TContextState TComObject::LastContextState() const
{
    return m_object ? m_object->lastContext.load() : TContextState::None;
}

// A text starting with "{" is taken as a CLSID; anything else is a ProgID looked up as the default
// value of HKCR\<ProgID>\CLSID. The InprocServer32 key then gives the library path and an optional
// Factory export name, with kFactorySymbol as the default.
HRESULT TryCreateObject(std::string_view classId, TComObject& object, std::string* description) noexcept
{
    // Cleared first, so any failure leaves the out parameter empty.
    object = TComObject();
    try {
        std::string clsid;
        if (!classId.empty() && classId.front() == '{') {
            if (!IsClsid(classId)) {
                SetDescription(description, "Invalid class string: " + std::string(classId));
                return CO_E_CLASSSTRING;
            }
            clsid = UpperAscii(std::string(classId));
        } else {
            if (!IsProgId(classId)) {
                SetDescription(description, "Invalid class string: " + std::string(classId));
                return CO_E_CLASSSTRING;
            }
            // The value found must itself have the CLSID shape, or the ProgID counts as an invalid
            // class string.
            clsid = RegReadString("HKCR\\" + std::string(classId) + "\\CLSID", "");
            if (!IsClsid(clsid)) {
                SetDescription(description, "Invalid class string: " + std::string(classId));
                return CO_E_CLASSSTRING;
            }
            clsid = UpperAscii(clsid);
        }

        const std::string serverKey = ClsidKey(clsid) + "\\InprocServer32";
        const std::string library = RegReadString(serverKey, "");
        if (library.empty()) {
            SetDescription(description, "Class not registered: " + clsid);
            return REGDB_E_CLASSNOTREG;
        }
        std::string factoryName = RegReadString(serverKey, "Factory");
        if (factoryName.empty()) factoryName = kFactorySymbol;
        if (!IsSymbolName(factoryName)) {
            SetDescription(description, "Invalid factory name registered for " + clsid);
            return CO_E_SERVER_EXEC_FAILURE;
        }

        std::string error;
        void* handle = LoadLibraryOnce(library, error);
        if (!handle) {
            SetDescription(description, "Cannot load " + library + ": " + error);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        auto factory = reinterpret_cast<TDllCreateInstance>(dlsym(handle, factoryName.c_str()));
        if (!factory) {
            SetDescription(description, library + " has no factory " + factoryName);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        IAutoObject* created = nullptr;
        std::string factoryError;
        const HRESULT hr = factory(clsid.c_str(), &created, &factoryError);
        // A factory that reports success but gives no object counts as a failure, and an object
        // returned alongside a failure is released.
        if (Failed(hr) || !created) {
            if (created) created->Release();
            SetDescription(description, factoryError.empty() ? "The factory of " + library + " failed" : factoryError);
            // The factory's own failure code is kept; only a null object with a success code
            // becomes CO_E_SERVER_EXEC_FAILURE.
            return Failed(hr) ? hr : CO_E_SERVER_EXEC_FAILURE;
        }
        object = TComObject::Attach(created);
        return S_OK;
    } catch (const std::exception& e) {
        SetDescription(description, std::string("Class lookup failed: ") + e.what());
        return REGDB_E_CLASSNOTREG;
    } catch (...) {
        SetDescription(description, "Class lookup failed");
        return REGDB_E_CLASSNOTREG;
    }
}

// Appended to the list; handlers of one stage run in the order they were added.
void AddStopHandler(int stage, std::function<void()> handler)
{
    TStopHandlers& all = StopHandlers();
    std::lock_guard guard(all.lock);
    all.handlers.emplace_back(stage, std::move(handler));
}

// Matching handlers are copied under the lock and run without it, so a handler can add another
// without deadlock; one added during the run waits for a later call.
void RunStopHandlers(int stage) noexcept
{
    std::vector<std::function<void()>> mine;
    {
        TStopHandlers& all = StopHandlers();
        std::lock_guard guard(all.lock);
        for (const auto& [handlerStage, handler] : all.handlers)
            if (handlerStage == stage) mine.push_back(handler);
    }
    for (const std::function<void()>& handler : mine) {
        try {
            handler();
        } catch (...) {
            // A stopping process goes on stopping.
        }
    }
}

// For stage 0 and then stage 1, each library's stop export is called in load order, then that
// stage's handlers run. Libraries without the export are skipped. The list is a snapshot taken
// under the lock.
void StopLoadedLibraries() noexcept
{
    std::vector<void*> libraries;
    {
        TLoaded& loaded = Loaded();
        std::lock_guard guard(loaded.lock);
        libraries = loaded.inOrder;
    }
    // On a thread of its own with every signal blocked, as are the threads started from it: no system call of this
    // work can be interrupted, so none leaves an EINTR behind for code that reads errno after a call that worked.
    sigset_t all, previous;
    sigfillset(&all);
    // Set before the thread starts so that it inherits the full mask; the calling thread gets its
    // own mask back right after.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread worker([libraries] {
        for (int stage : {0, 1}) {
            for (void* library : libraries)
                if (auto stop = reinterpret_cast<TDllStopWork>(dlsym(library, kStopSymbol))) stop(stage);
            RunStopHandlers(stage);
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    worker.join();
}

// The throwing form of TryCreateObject, carrying the class id in the error.
TComObject CreateObject(std::string_view classId)
{
    TComObject object;
    std::string description;
    const HRESULT hr = TryCreateObject(classId, object, &description);
    if (Failed(hr)) throw EComError(hr, description, std::string(classId));
    return object;
}

HRESULT RegisterServer(const std::string& libraryPath, bool unregister, std::string* description) noexcept
{
    try {
        // The resolved path is used both as the LoadLibraryOnce key and for loading.
        const std::string path = RealPath(libraryPath);
        if (path.empty()) {
            SetDescription(description, "No such library: " + libraryPath);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        std::string error;
        void* handle = LoadLibraryOnce(path, error);
        if (!handle) {
            SetDescription(description, "Cannot load " + path + ": " + error);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        const char* symbol = unregister ? "DllUnregisterServer" : "DllRegisterServer";
        auto entry = reinterpret_cast<TDllRegisterServer>(dlsym(handle, symbol));
        if (!entry) {
            SetDescription(description, path + " has no " + symbol);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        const HRESULT hr = entry();
        if (Failed(hr)) SetDescription(description, std::string(symbol) + " of " + path + " failed");
        return hr;
    } catch (const std::exception& e) {
        SetDescription(description, e.what());
        return E_UNEXPECTED;
    }
}

// ---------------------------------------------------------------------------------------------------------
// What a library's exports run.

namespace automation_detail {

// dladdr on an address inside the library finds the library's own file. RegisterClasses writes the
// keys TryCreateObject reads: the ProgID's CLSID, and the CLSID's description, ProgID,
// InprocServer32 path, ThreadingModel and Factory.
HRESULT RegisterClasses(const TClassList* classes, std::size_t count, const void* addressInLibrary,
                        bool unregister) noexcept
{
    try {
        Dl_info dl{};
        if (!dladdr(addressInLibrary, &dl) || !dl.dli_fname)
            throw std::runtime_error("cannot find the library's own path");
        const std::string path = RealPath(dl.dli_fname);
        if (path.empty()) throw std::runtime_error(std::string("cannot resolve the library's path ") + dl.dli_fname);
        for (std::size_t i = 0; i < count; ++i) {
            const TClassInfo& info = classes[i]().Info();
            const std::string clsidKey = ClsidKey(info.clsid);
            if (unregister) {
                // Only the keys that name this library go: another build of the class may own them now.
                if (RealPath(RegReadString(clsidKey + "\\InprocServer32", "")) == path) {
                    RegDeleteKey(clsidKey);
                    // The ProgID key goes only if it still names this CLSID.
                    if (SameName(RegReadString("HKCR\\" + info.progId + "\\CLSID", ""), info.clsid))
                        RegDeleteKey("HKCR\\" + info.progId);
                }
                continue;
            }
            RegWriteString("HKCR\\" + info.progId + "\\CLSID", "", UpperAscii(info.clsid));
            RegWriteString(clsidKey, "", info.description.empty() ? info.progId + " Object" : info.description);
            RegWriteString(clsidKey + "\\ProgID", "", info.progId);
            RegWriteString(clsidKey + "\\InprocServer32", "", path);
            RegWriteString(clsidKey + "\\InprocServer32", "ThreadingModel", ThreadingModelName(info.threading));
            RegWriteString(clsidKey + "\\InprocServer32", "Factory", kFactorySymbol);
        }
        return S_OK;
    } catch (const std::exception& e) {
        // The text goes to stderr, since the export returns only a code.
        std::fprintf(stderr, "%s failed: %s\n", unregister ? "DllUnregisterServer" : "DllRegisterServer", e.what());
        return SELFREG_E_CLASS;
    }
}

// The first class whose CLSID matches without regard to case is created; a null clsid matches
// none.
HRESULT CreateClassInstance(const TClassList* classes, std::size_t count, const char* clsid, IAutoObject** object,
                            std::string* description) noexcept
{
    // The out pointer is cleared before any lookup, so it stays null on every failure.
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const TClassDef& cls = classes[i]();
            if (clsid && SameName(cls.Info().clsid, clsid)) {
                *object = cls.NewInstance();
                return S_OK;
            }
        }
        SetDescription(description, std::string("Class not available: ") + (clsid ? clsid : ""));
        return CLASS_E_CLASSNOTAVAILABLE;
    } catch (const EComError& e) {  // a class whose creation checks something answers with that check's code
        SetDescription(description, e.Description());
        return Failed(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED;
    } catch (const std::exception& e) {
        SetDescription(description, e.what());
        return E_UNEXPECTED;
    }
}

}  // namespace automation_detail

}  // namespace platform
