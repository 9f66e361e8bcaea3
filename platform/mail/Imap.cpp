/*
 * Drives an IMAP session through libetpan. TImapClient forwards to a private TImpl that owns the
 * mailimap handle, the logged-in flag and the name of the read-write mailbox. Connect opens the
 * stream, reads the greeting, reads capabilities, logs in and reads capabilities again. The
 * command methods get the handle from Session, which throws until that sequence has succeeded.
 * Replies pass through Check, which turns failure codes into EMailError and closes the session
 * when the stream has broken, so later calls fail with a Stream error. Small owning holders and
 * try/catch blocks free libetpan sets, fetch types, search keys and flag lists whether a command
 * succeeds or throws.
 */
#include "platform/mail/Imap.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/Strings.h"
#include "platform/mail/Stream.h"

namespace mail {
namespace {

// Values that go into a command line as an IMAP string.
constexpr size_t kMaxArgument = 1000;

// The two extra success codes are what connecting returns, depending on the server's greeting.
bool Ok(int rc)
{
    return rc == MAILIMAP_NO_ERROR || rc == MAILIMAP_NO_ERROR_AUTHENTICATED ||
           rc == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

// Owns a libetpan message set and frees it in the destructor. The list form rejects an empty list
// and message number 0 with an Input error, and it frees the half-built set first because a
// destructor does not run when a constructor throws.
struct TSet {
    mailimap_set* set;
    explicit TSet(const std::vector<std::uint32_t>& ids) : set(mailimap_set_new_empty())
    {
        if (ids.empty()) {
            mailimap_set_free(set);
            throw EMailError(TMailErrorKind::Input, "no message numbers");
        }
        for (std::uint32_t id : ids) {
            if (id == 0) {
                mailimap_set_free(set);
                throw EMailError(TMailErrorKind::Input, "message number 0");
            }
            mailimap_set_add_single(set, id);
        }
    }
    // This range form does no checks; FetchEnvelopes checks the range before building it.
    TSet(std::uint32_t first, std::uint32_t last) : set(mailimap_set_new_interval(first, last)) {}
    ~TSet() { mailimap_set_free(set); }
    // Copying is deleted so each set is freed exactly once.
    TSet(const TSet&) = delete;
    TSet& operator=(const TSet&) = delete;
};

// Attributes added here belong to the type and are freed with it in the destructor.
struct TFetchType {
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    void Add(mailimap_fetch_att* att) { mailimap_fetch_type_new_fetch_att_list_add(type, att); }
    ~TFetchType() { mailimap_fetch_type_free(type); }
};

// System flags get their backslash names and keywords keep the server's spelling. Extension flags
// get a backslash in front, and missing data or other flag types give an empty string.
std::string FlagName(const mailimap_flag* flag)
{
    switch (flag->fl_type) {
    case MAILIMAP_FLAG_ANSWERED: return "\\Answered";
    case MAILIMAP_FLAG_FLAGGED: return "\\Flagged";
    case MAILIMAP_FLAG_DELETED: return "\\Deleted";
    case MAILIMAP_FLAG_SEEN: return "\\Seen";
    case MAILIMAP_FLAG_DRAFT: return "\\Draft";
    case MAILIMAP_FLAG_KEYWORD: return flag->fl_data.fl_keyword ? flag->fl_data.fl_keyword : "";
    case MAILIMAP_FLAG_EXTENSION:
        return flag->fl_data.fl_extension ? "\\" + std::string(flag->fl_data.fl_extension) : "";
    default: return "";
    }
}

// The five system flags are matched without regard to case and built by libetpan's own
// constructors. Any other name becomes a keyword only if it passes CheckProtocolText with a limit
// of 100 and contains none of IMAP's special characters, backslash included, so '\Recent' is
// rejected.
mailimap_flag* NewFlag(const std::string& name)
{
    if (platform::SameText(name, "\\Seen")) return mailimap_flag_new_seen();
    if (platform::SameText(name, "\\Flagged")) return mailimap_flag_new_flagged();
    if (platform::SameText(name, "\\Answered")) return mailimap_flag_new_answered();
    if (platform::SameText(name, "\\Deleted")) return mailimap_flag_new_deleted();
    if (platform::SameText(name, "\\Draft")) return mailimap_flag_new_draft();
    CheckProtocolText("flag", name, 100);
    if (name.empty() || name.find_first_of(" ()[]{}%*\"\\") != std::string::npos)
        throw EMailError(TMailErrorKind::Input, "not a flag name");
    // The keyword gets its own strdup copy, which the flag then holds.
    return mailimap_flag_new_flag_keyword(strdup(name.c_str()));
}

// Each entry that has both a mailbox and a host becomes a name plus 'mailbox@host', each run
// through DecodeHeaderText. A null list gives an empty vector.
std::vector<TMailAddress> Addresses(clist* list)
{
    std::vector<TMailAddress> out;
    for (clistiter* it = list ? clist_begin(list) : nullptr; it; it = clist_next(it)) {
        auto* a = static_cast<mailimap_address*>(clist_content(it));
        if (!a || !a->ad_mailbox_name || !a->ad_host_name) continue;  // group markers
        TMailAddress address;
        if (a->ad_personal_name) address.name = platform::Trim(DecodeHeaderText(a->ad_personal_name));
        address.address = DecodeHeaderText(std::string(a->ad_mailbox_name) + "@" + a->ad_host_name);
        out.push_back(std::move(address));
    }
    return out;
}

// INTERNALDATE ("14-Dec-2026 07:00:00 +0100") as local time.
std::optional<platform::TDateTime> InternalDate(const mailimap_date_time* d)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The month check keeps the kMonths index in range; a null date or a bad month gives no value.
    if (!d || d->dt_month < 1 || d->dt_month > 12) return std::nullopt;
    // The zone's sign and size are written apart, so a zone of -130 is written '-0130'.
    int zone = d->dt_zone < 0 ? -d->dt_zone : d->dt_zone;
    char text[64];
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d:%02d %c%04d", d->dt_day, kMonths[d->dt_month - 1], d->dt_year,
                  d->dt_hour, d->dt_min, d->dt_sec, d->dt_zone < 0 ? '-' : '+', zone % 10000);
    // The rebuilt text goes through the same parser as envelope Date headers.
    return ParseMailDate(text);
}

}  // namespace

struct TImapClient::TImpl {
    TMailSettings settings;
    detail::TProtocolLog log;
    mailimap* imap = nullptr;
    // Set only after LOGIN succeeds; Session requires it together with the handle.
    bool loggedIn = false;
    // The name of the mailbox opened with SELECT. Open clears it before each command, and Examine
    // and Close clear it too.
    std::string selected;

    TImpl(TMailSettings s, TMailLog sink) : settings(std::move(s)), log(std::move(sink)) {}

    // The context is the TImpl pointer that Connect registers with the logger.
    static void Logger(mailimap*, int logType, const char* data, size_t size, void* context)
    {
        static_cast<TImpl*>(context)->log.Log(logType, data, size);
    }

    // Runs on every teardown path and also with no handle, where it only resets the flags, so
    // Connected and Session report no connection afterwards.
    void Close()
    {
        UnpublishSocket(settings.activeSocket);
        if (imap) {
            detail::CutOffImapStream(imap->imap_stream);
            mailimap_free(imap);
        }
        imap = nullptr;
        loggedIn = false;
        selected.clear();
    }

    // Before Connect has logged in, or after Close, every command throws a Stream error here
    // instead of reaching libetpan.
    mailimap* Session()
    {
        if (!imap || !loggedIn) throw EMailError(TMailErrorKind::Stream, "not connected to the IMAP server");
        return imap;
    }

    std::string ServerText() const
    {
        return imap && imap->imap_response ? std::string(imap->imap_response) : std::string();
    }

    // A stream or parse failure, a missing handle or a closed stream ends the session through
    // Close, so later calls see no connection. Otherwise the server's refusal becomes a Protocol
    // error carrying its text, or 'error N' when there is none.
    void Check(int rc, const std::string& what)
    {
        if (Ok(rc)) return;
        std::string text = ServerText();
        if (text.empty()) text = "error " + std::to_string(rc);
        if (rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_PARSE || !imap ||
            detail::StreamClosed(imap->imap_stream, 20)) {
            Close();
            throw EMailError(TMailErrorKind::Stream, what + ": connection lost, timed out or unreadable answer");
        }
        throw EMailError(TMailErrorKind::Protocol, what + ": " + text);
    }

    // FETCH (or UID FETCH) of the items of type (which it frees); each static item of the answer goes to use with
    // the sequence number of its message.
    template <typename F>
    void FetchStatic(const std::vector<std::uint32_t>& ids, bool byUid, mailimap_fetch_type* type, const char* what,
                     F use)
    {
        clist* result = nullptr;
        int rc = MAILIMAP_ERROR_STREAM;
        // The fetch type is freed on every path: in the catch when TSet or Session throws,
        // otherwise right after the command and before Check can throw.
        try {
            TSet set(ids);
            mailimap* session = Session();
            rc = byUid ? mailimap_uid_fetch(session, set.set, type, &result)
                       : mailimap_fetch(session, set.set, type, &result);
        } catch (...) {
            mailimap_fetch_type_free(type);
            throw;
        }
        mailimap_fetch_type_free(type);
        Check(rc, what);
        // Dynamic items such as flags are skipped; only static items reach use.
        for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it)) {
            auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
            for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
                auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
                if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static)
                    use(msg->att_number, item->att_data.att_static);
            }
        }
        if (result) mailimap_fetch_list_free(result);
    }

    // SELECT (or EXAMINE, read-only) and what the server told of the mailbox.
    TImapSelection Open(const std::string& mailbox, bool readOnly)
    {
        CheckProtocolText("mailbox name", mailbox, kMaxArgument);
        std::string encoded = EncodeMailboxName(mailbox);
        // Cleared before the command so that a failed SELECT leaves no mailbox recorded as
        // selected.
        selected.clear();
        mailimap* session = Session();
        Check(readOnly ? mailimap_examine(session, encoded.c_str()) : mailimap_select(session, encoded.c_str()),
              (readOnly ? "EXAMINE " : "SELECT ") + mailbox);
        selected = mailbox;
        return Selection();
    }

    // Reads EXISTS and UIDVALIDITY from what libetpan stored for the last SELECT or EXAMINE. With
    // no name recorded in selected, the result stays default-constructed.
    TImapSelection Selection() const
    {
        TImapSelection result;
        if (imap && !selected.empty())
            if (mailimap_selection_info* info = imap->imap_selection_info) {
                result.exists = info->sel_exists;
                result.uidValidity = info->sel_uidvalidity;
            }
        return result;
    }

    // CAPABILITY, sent and read here: libetpan's own call reads the session's capability list after the answer
    // without looking whether there is one or whether it holds a list, and a server that named none (or answered
    // an empty "* CAPABILITY") ended the process. The answer's capabilities land in the session as they do there.
    void RefreshCapabilities()
    {
        static constexpr std::string_view kCommand = "CAPABILITY\r\n";
        // The tag and the command text are written by hand. Any write or flush failure becomes a
        // stream error, which Check turns into a closed session.
        int rc = mailimap_send_current_tag(imap);
        if (rc == MAILIMAP_NO_ERROR && (mailstream_write(imap->imap_stream, kCommand.data(), kCommand.size()) !=
                                            static_cast<ssize_t>(kCommand.size()) ||
                                        mailstream_flush(imap->imap_stream) == -1))
            rc = MAILIMAP_ERROR_STREAM;
        if (rc == MAILIMAP_NO_ERROR && !mailimap_read_line(imap)) rc = MAILIMAP_ERROR_STREAM;
        mailimap_response* response = nullptr;
        if (rc == MAILIMAP_NO_ERROR) rc = mailimap_parse_response(imap, &response);
        if (rc == MAILIMAP_NO_ERROR) {
            const mailimap_response_done* done = response ? response->rsp_resp_done : nullptr;
            const bool ok = done && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED && done->rsp_data.rsp_tagged &&
                            done->rsp_data.rsp_tagged->rsp_cond_state &&
                            done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK;
            // Only a tagged OK counts. NO, BAD or a missing completion becomes
            // MAILIMAP_ERROR_CAPABILITY, which Check reports with the server's text.
            rc = ok ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_CAPABILITY;
        }
        // The response is freed before Check so it is not leaked when Check throws.
        if (response) mailimap_response_free(response);
        Check(rc, "CAPABILITY");
    }
};

TImapClient::TImapClient(TMailSettings settings, TMailLog log)
    : m_impl(std::make_unique<TImpl>(std::move(settings), std::move(log)))
{}

TImapClient::~TImapClient() { m_impl->Close(); }

void TImapClient::Connect(const TEndpoint& endpoint, const std::string& user, const std::string& password)
{
    // Arguments and the security mode are checked before the old session is closed, so bad input
    // leaves an existing connection as it was.
    CheckProtocolText("user name", user, kMaxArgument);
    CheckProtocolText("password", password, kMaxArgument);
    if (endpoint.security == TSecurity::StartTls)
        throw EMailError(TMailErrorKind::Input, "IMAP STARTTLS is not offered by this client");
    m_impl->Close();
    mailstream* stream = detail::OpenStream(endpoint, m_impl->settings);
    detail::GuardImapStream(stream);
    m_impl->imap = mailimap_new(0, nullptr);
    if (!m_impl->imap) {
        m_impl->Close();
        // No session owns the stream yet, so it is closed by hand.
        mailstream_close(stream);
        throw EMailError(TMailErrorKind::Connect, "out of memory");
    }
    mailimap_set_timeout(m_impl->imap, detail::TimeoutOf(m_impl->settings));
    // The logger is installed only when the log is active, with the TImpl as its context.
    if (m_impl->log.Active()) mailimap_set_logger(m_impl->imap, &TImpl::Logger, m_impl.get());
    int rc = mailimap_connect(m_impl->imap, stream);  // the session owns the stream from here
    if (!Ok(rc)) {
        m_impl->Close();
        throw EMailError(TMailErrorKind::Connect, "no IMAP greeting from " + endpoint.host);
    }
    try {
        m_impl->RefreshCapabilities();
        rc = mailimap_login(m_impl->imap, user.c_str(), password.c_str());
        if (!Ok(rc)) {
            // Stream and parse failures mean the connection broke rather than the credentials
            // being refused, so they are reported as Stream errors.
            bool stream = rc == MAILIMAP_ERROR_STREAM || rc == MAILIMAP_ERROR_PARSE;
            // The text is read before Close frees the handle that holds it.
            std::string text = m_impl->ServerText();
            m_impl->Close();
            throw EMailError(stream ? TMailErrorKind::Stream : TMailErrorKind::Login,
                             "IMAP login refused" + (text.empty() ? std::string() : ": " + text));
        }
        m_impl->loggedIn = true;
        m_impl->RefreshCapabilities();  // the list changes after login
    } catch (...) {
        // Covers a throwing RefreshCapabilities as well; Close runs again even if Check has
        // already closed.
        m_impl->Close();
        throw;
    }
}

bool TImapClient::Connected() const { return m_impl->imap && m_impl->loggedIn; }

// A case-insensitive search of the list the last CAPABILITY left in the session. It needs no
// login, and entries that are not plain names, such as authentication mechanisms, are never
// compared.
bool TImapClient::HasCapability(const std::string& name) const
{
    mailimap* imap = m_impl->imap;
    if (!imap || !imap->imap_connection_info || !imap->imap_connection_info->imap_capability) return false;
    clist* list = imap->imap_connection_info->imap_capability->cap_list;
    for (clistiter* it = list ? clist_begin(list) : nullptr; it; it = clist_next(it)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(it));
        if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name &&
            platform::SameText(cap->cap_data.cap_name, name))
            return true;
    }
    return false;
}

std::vector<std::string> TImapClient::ListMailboxes()
{
    clist* list = nullptr;
    m_impl->Check(mailimap_list(m_impl->Session(), "", "*", &list), "LIST");
    std::vector<std::string> names;
    for (clistiter* it = list ? clist_begin(list) : nullptr; it; it = clist_next(it)) {
        auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
        if (!mb || !mb->mb_name) continue;
        // Names are first decoded as modified UTF-7; when that throws, the raw name goes through
        // DecodeHeaderText instead.
        try {
            names.push_back(DecodeMailboxName(mb->mb_name));
        } catch (const std::exception&) {
            names.push_back(DecodeHeaderText(mb->mb_name));  // a server that sends UTF-8 or Latin-1 as it is
        }
    }
    if (list) mailimap_list_result_free(list);
    return names;
}

TImapSelection TImapClient::Select(const std::string& mailbox) { return m_impl->Open(mailbox, false); }

TImapSelection TImapClient::Examine(const std::string& mailbox)
{
    // Open fills the result before the name is cleared below, so the counts returned are this
    // mailbox's, but Selection afterwards returns defaults.
    TImapSelection result = m_impl->Open(mailbox, true);
    m_impl->selected.clear();  // read-only: not the mailbox the session works in
    return result;
}

const std::string& TImapClient::SelectedMailbox() const { return m_impl->selected; }

TImapSelection TImapClient::Selection() const { return m_impl->Selection(); }

void TImapClient::Check() { m_impl->Check(mailimap_check(m_impl->Session()), "CHECK"); }

std::vector<TImapEnvelope> TImapClient::FetchEnvelopes(std::uint32_t first, std::uint32_t last, bool withGmailId)
{
    // Sequence numbers start at 1 and the range is inclusive, so 1..1 fetches one message.
    if (first == 0 || last < first) throw EMailError(TMailErrorKind::Input, "bad message range");
    TSet set(first, last);
    TFetchType type;
    type.Add(mailimap_fetch_att_new_envelope());
    type.Add(mailimap_fetch_att_new_flags());
    type.Add(mailimap_fetch_att_new_uid());
    type.Add(mailimap_fetch_att_new_internaldate());
    if (withGmailId) type.Add(mailimap_fetch_att_new_xgmmsgid());
    clist* result = nullptr;
    m_impl->Check(mailimap_fetch(m_impl->Session(), set.set, type.type, &result), "FETCH");
    std::vector<TImapEnvelope> out;
    for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it)) {
        auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
        TImapEnvelope e;
        e.number = msg->att_number;
        // Messages whose answer lacks an ENVELOPE are left out of the result even when a UID or
        // flags came back.
        bool hasEnvelope = false;
        for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
            if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn) {
                clist* flags = item->att_data.att_dyn->att_list;
                for (clistiter* f = flags ? clist_begin(flags) : nullptr; f; f = clist_next(f)) {
                    auto* ff = static_cast<mailimap_flag_fetch*>(clist_content(f));
                    // Only concrete flags are kept; other flag-fetch entries are skipped.
                    if (ff->fl_type == MAILIMAP_FLAG_FETCH_OTHER && ff->fl_flag)
                        e.flags.push_back(FlagName(ff->fl_flag));
                }
            } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static) {
                mailimap_msg_att_static* st = item->att_data.att_static;
                if (st->att_type == MAILIMAP_MSG_ATT_UID) e.uid = st->att_data.att_uid;
                if (st->att_type == MAILIMAP_MSG_ATT_INTERNALDATE)
                    e.internalDate = InternalDate(st->att_data.att_internal_date);
                if (st->att_type == MAILIMAP_MSG_ATT_ENVELOPE && st->att_data.att_env) {
                    mailimap_envelope* env = st->att_data.att_env;
                    hasEnvelope = true;
                    if (env->env_subject) e.subject = DecodeHeaderText(env->env_subject);
                    if (env->env_date) e.date = ParseMailDate(env->env_date);
                    if (env->env_from) e.from = Addresses(env->env_from->frm_list);
                    if (env->env_to) e.to = Addresses(env->env_to->to_list);
                }
            }
        }
        if (hasEnvelope) out.push_back(std::move(e));
    }
    if (result) mailimap_fetch_list_free(result);
    return out;
}

std::string TImapClient::FetchMessage(std::uint32_t id, bool byUid)
{
    std::optional<std::string> message;
    m_impl->FetchStatic({id}, byUid, mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_rfc822()), "FETCH RFC822",
                        [&](std::uint32_t, mailimap_msg_att_static* st) {
                            // Only the first RFC822 item is kept.
                            if (st->att_type != MAILIMAP_MSG_ATT_RFC822 || message) return;
                            const auto& body = st->att_data.att_rfc822;
                            // A null body gives an empty string rather than no message.
                            message = std::string(body.att_content ? body.att_content : "",
                                                  body.att_content ? body.att_length : 0);
                        });
    // No RFC822 item at all, as when the id matches no message, becomes a Protocol error.
    if (!message) throw EMailError(TMailErrorKind::Protocol, "no such message");
    return *message;
}

// The order follows the server's answer, and ids that match nothing add no entry.
std::vector<std::uint32_t> TImapClient::Uids(const std::vector<std::uint32_t>& ids, bool byUid)
{
    std::vector<std::uint32_t> uids;
    m_impl->FetchStatic(ids, byUid, mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_uid()), "FETCH UID",
                        [&](std::uint32_t, mailimap_msg_att_static* st) {
                            if (st->att_type == MAILIMAP_MSG_ATT_UID) uids.push_back(st->att_data.att_uid);
                        });
    return uids;
}

std::vector<TImapMessageIdentity> TImapClient::Identities(const std::vector<std::uint32_t>& uids)
{
    // Built without TFetchType because FetchStatic takes ownership of the type and frees it.
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
    clist* names = clist_new();
    for (const char* name : {"Message-ID", "Date", "From", "Subject"}) clist_append(names, strdup(name));
    mailimap_section* section = mailimap_section_new_header_fields(mailimap_header_list_new(names));
    // BODY.PEEK fetches the header fields without setting \Seen.
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_body_peek_section(section));
    // Keyed by sequence number so the separate items of one message merge into one entry, and the
    // output comes out in sequence-number order.
    std::map<std::uint32_t, TImapMessageIdentity> byNumber;
    m_impl->FetchStatic(uids, true, type, "FETCH Message-ID", [&](std::uint32_t number, mailimap_msg_att_static* st) {
        TImapMessageIdentity& identity = byNumber[number];
        if (st->att_type == MAILIMAP_MSG_ATT_UID) identity.uid = st->att_data.att_uid;
        if (st->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) identity.size = st->att_data.att_rfc822_size;
        if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && st->att_data.att_body_section &&
            st->att_data.att_body_section->sec_body_part) {
            // "Name: value" fields (perhaps folded), then the blank line; the first of each name counts.
            std::string header(st->att_data.att_body_section->sec_body_part, st->att_data.att_body_section->sec_length);
            std::string unfolded;
            // CR is dropped, a newline followed by a space or tab joins the next line, and tabs
            // become spaces: 'Subject: a\r\n\tb' becomes 'Subject: a b'.
            for (std::size_t i = 0; i < header.size(); ++i) {
                if (header[i] == '\r') continue;
                if (header[i] == '\n') {
                    if (i + 1 < header.size() && (header[i + 1] == ' ' || header[i + 1] == '\t')) continue;
                    unfolded.push_back('\n');
                    continue;
                }
                unfolded.push_back(header[i] == '\t' ? ' ' : header[i]);
            }
            bool seen[4] = {};
            for (const std::string& line : platform::SplitText(unfolded, '\n')) {
                std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = platform::Trim(line.substr(0, colon));
                std::string value = platform::Trim(line.substr(colon + 1));
                std::string* fields[4] = {&identity.messageId, &identity.date, &identity.from, &identity.subject};
                const char* names[4] = {"Message-ID", "Date", "From", "Subject"};
                for (int f = 0; f < 4; ++f)
                    if (!seen[f] && platform::SameText(name, names[f])) {
                        *fields[f] = value;
                        seen[f] = true;
                    }
            }
        }
    });
    std::vector<TImapMessageIdentity> out;
    for (auto& [number, identity] : byNumber)
        if (identity.uid) out.push_back(std::move(identity));
    return out;
}

std::vector<std::uint32_t> TImapClient::SearchHeader(const std::string& field, const std::string& text)
{
    CheckProtocolText("header name", field, kMaxArgument);
    CheckProtocolText("search text", text, kMaxArgument);
    // The key gets strdup copies of both strings, and UidSearch frees the key.
    return UidSearch(mailimap_search_key_new_header(strdup(field.c_str()), strdup(text.c_str())));
}

std::vector<std::uint32_t> TImapClient::SearchSize(std::uint64_t size)
{
    // IMAP LARGER and SMALLER are strict, so an exact size n is asked as LARGER n-1 and SMALLER
    // n+1: 2048 becomes LARGER 2047 SMALLER 2049. Zero, and sizes whose bounds would not fit 32
    // bits, return no UIDs without asking the server.
    if (size == 0 || size >= 0xFFFFFFFFu) return {};
    mailimap_search_key* key = mailimap_search_key_new_multiple_empty();
    mailimap_search_key_multiple_add(key, mailimap_search_key_new_larger(static_cast<std::uint32_t>(size - 1)));
    mailimap_search_key_multiple_add(key, mailimap_search_key_new_smaller(static_cast<std::uint32_t>(size + 1)));
    return UidSearch(key);
}

std::vector<std::uint32_t> TImapClient::UidSearch(mailimap_search_key* key)
{
    clist* result = nullptr;
    int rc = MAILIMAP_ERROR_STREAM;
    // The function owns key: it is freed in the catch when Session throws, otherwise right after
    // the command.
    try {
        // No charset is sent with the search.
        rc = mailimap_uid_search(m_impl->Session(), nullptr, key, &result);
    } catch (...) {
        mailimap_search_key_free(key);
        throw;
    }
    mailimap_search_key_free(key);
    m_impl->Check(rc, "SEARCH");
    std::vector<std::uint32_t> uids;
    for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it))
        if (auto* uid = static_cast<std::uint32_t*>(clist_content(it))) uids.push_back(*uid);
    if (result) mailimap_search_result_free(result);
    return uids;
}

TImapStatus TImapClient::Status(const std::string& mailbox)
{
    CheckProtocolText("mailbox name", mailbox, kMaxArgument);
    std::string encoded = EncodeMailboxName(mailbox);
    mailimap_status_att_list* atts = mailimap_status_att_list_new_empty();
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UIDNEXT);
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UIDVALIDITY);
    mailimap_mailbox_data_status* data = nullptr;
    int rc = MAILIMAP_ERROR_STREAM;
    try {
        rc = mailimap_status(m_impl->Session(), encoded.c_str(), atts, &data);
    } catch (...) {
        mailimap_status_att_list_free(atts);
        throw;
    }
    mailimap_status_att_list_free(atts);
    TImapStatus status;
    // The data is read and freed before Check so it is not leaked when Check throws; attributes
    // the server did not report keep TImapStatus's defaults.
    if (data && data->st_info_list)
        for (clistiter* it = clist_begin(data->st_info_list); it; it = clist_next(it)) {
            auto* info = static_cast<mailimap_status_info*>(clist_content(it));
            if (info->st_att == MAILIMAP_STATUS_ATT_UIDNEXT) status.uidNext = info->st_value;
            if (info->st_att == MAILIMAP_STATUS_ATT_UIDVALIDITY) status.uidValidity = info->st_value;
        }
    if (data) mailimap_mailbox_data_status_free(data);
    m_impl->Check(rc, "STATUS " + mailbox);
    return status;
}

void TImapClient::Store(const std::vector<std::uint32_t>& ids, bool byUid, TImapFlagChange change,
                        const std::vector<std::string>& flags)
{
    // The set is built first, so empty or zero ids throw before any flag list exists.
    TSet set(ids);
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    try {
        // NewFlag throws on a bad name; the list built so far is freed before the exception goes
        // on.
        for (const std::string& f : flags) mailimap_flag_list_add(list, NewFlag(f));
    } catch (...) {
        mailimap_flag_list_free(list);
        throw;
    }
    // The SILENT forms ask the server not to echo the new flags. The list passes to att and is
    // freed with it.
    mailimap_store_att_flags* att = change == TImapFlagChange::Add
                                        ? mailimap_store_att_flags_new_add_flags_silent(list)
                                        : mailimap_store_att_flags_new_remove_flags_silent(list);
    mailimap* imap = m_impl->Session();
    int rc = byUid ? mailimap_uid_store(imap, set.set, att) : mailimap_store(imap, set.set, att);
    // att is freed before Check can throw.
    mailimap_store_att_flags_free(att);
    m_impl->Check(rc, "STORE");
}

void TImapClient::Copy(const std::vector<std::uint32_t>& ids, bool byUid, const std::string& mailbox)
{
    CheckProtocolText("mailbox name", mailbox, kMaxArgument);
    TSet set(ids);
    std::string encoded = EncodeMailboxName(mailbox);
    mailimap* imap = m_impl->Session();
    int rc = byUid ? mailimap_uid_copy(imap, set.set, encoded.c_str()) : mailimap_copy(imap, set.set, encoded.c_str());
    m_impl->Check(rc, "COPY");
}

void TImapClient::UidMove(const std::vector<std::uint32_t>& uids, const std::string& mailbox)
{
    CheckProtocolText("mailbox name", mailbox, kMaxArgument);
    TSet set(uids);
    std::string encoded = EncodeMailboxName(mailbox);
    m_impl->Check(mailimap_uid_move(m_impl->Session(), set.set, encoded.c_str()), "MOVE");
}

void TImapClient::UidExpunge(const std::vector<std::uint32_t>& uids)
{
    TSet set(uids);
    m_impl->Check(mailimap_uid_expunge(m_impl->Session(), set.set), "UID EXPUNGE");
}

void TImapClient::Expunge() { m_impl->Check(mailimap_expunge(m_impl->Session()), "EXPUNGE"); }

void TImapClient::Noop() { m_impl->Check(mailimap_noop(m_impl->Session()), "NOOP"); }

void TImapClient::Logout()
{
    // LOGOUT goes only to a logged-in session and its result is ignored; the session is closed
    // either way.
    if (m_impl->imap && m_impl->loggedIn) mailimap_logout(m_impl->imap);
    m_impl->Close();
}

// Drops the connection without sending LOGOUT.
void TImapClient::Disconnect() { m_impl->Close(); }

}  // namespace mail
