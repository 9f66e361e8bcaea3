/*
 * Keeps the service window's log and reply text and connects the line server to the IMAP manager.
 * TBoundedMemo holds lines within a line bound and a byte bound, and lets a reader fetch only the
 * lines added since its last read. TServerControl builds the manager and the server, both holding
 * callbacks into it. Log lines go through a pending list to the dispatch thread and then into the
 * log. Redraw requests to the main thread are merged into one at a time. Two shared alive tokens
 * let posted work detect that the control is gone.
 */
#include "mailcollect/ServerControl.h"

#include "core/Helpers.h"
#include "platform/Registry.h"

namespace mailcollect {

namespace {
constexpr std::size_t kMemoLimit = 200;
constexpr std::size_t kMemoCut = 50;

// The line as the memo keeps it: a long one is cut on a character boundary and says how long it was.
std::string MemoLine(const std::string& line)
{
    // The tail records the full length, for example " ... (5000 bytes)". The cut point then steps
    // back past UTF-8 continuation bytes (10xxxxxx) so that no character is split.
    if (line.size() <= TBoundedMemo::kMaxLineBytes) return line;
    const std::string tail = " ... (" + std::to_string(line.size()) + " bytes)";
    std::size_t cut = TBoundedMemo::kMaxLineBytes - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + tail;
}
}  // namespace

void TBoundedMemo::Add(const std::string& text)
{
    // Lines are dropped in batches of 50 once there are more than 200. Adding to 200 lines gives
    // 201; the next Add drops to 151 and pushes, giving 152.
    if (m_lines.size() > kMemoLimit) DropFront(kMemoCut);
    std::string line = MemoLine(text);
    // The +1 counts the newline that Text puts between lines.
    m_bytes += line.size() + 1;
    m_lines.push_back(std::move(line));
    ++m_added;
    std::size_t over = 0, bytes = m_bytes;
    while (bytes > kMaxBytes && over + 1 < m_lines.size()) bytes -= m_lines[over++].size() + 1;
    if (over) DropFront(over);
}

void TBoundedMemo::DropFront(std::size_t count)
{
    for (std::size_t i = 0; i < count && !m_lines.empty(); ++i) {
        m_bytes -= m_lines.front().size() + 1;
        m_lines.pop_front();
    }
    // Dropping lines at the front shifts every position, so the generation changes and each
    // reader's next Since restarts.
    ++m_generation;
}

void TBoundedMemo::Clear()
{
    m_lines.clear();
    m_bytes = 0;
    ++m_generation;
}

TBoundedMemo::TDelta TBoundedMemo::Since(TMark& mark) const
{
    TDelta delta;
    // m_added counts every line ever added and is never reset, so it is used as a stream position.
    // With mark.next 10, m_added 13 and the same generation, the delta is the last 3 lines.
    std::size_t fresh = static_cast<std::size_t>(m_added - mark.next);
    // A changed generation, or more new lines than are held, gives the reader the whole memo with
    // restart set.
    if (mark.generation != m_generation || fresh > m_lines.size()) {
        delta.restart = true;
        fresh = m_lines.size();
    }
    delta.lines.assign(m_lines.end() - static_cast<std::ptrdiff_t>(fresh), m_lines.end());
    mark = {m_generation, m_added};
    return delta;
}

std::string TBoundedMemo::Text() const
{
    std::string text;
    for (const std::string& line : m_lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

TServerControl::TServerControl(std::string dataRoot, TServerControlEvents events)
    : m_events(std::move(events)), m_alive(std::make_shared<TAlive>()), m_aliveView(std::make_shared<TAlive>()),
      m_dispatch(std::make_unique<platform::TTaskThread>())
{
    // m_alive guards work posted to the dispatch thread, and m_aliveView guards work posted to the
    // main thread.
    m_alive->control = this;
    m_aliveView->control = this;
    m_manager = std::make_unique<TImapManager>(
        std::move(dataRoot), [this](std::function<void()> fn) { m_dispatch->Post(std::move(fn)); },
        [this](const TImapReply& reply) { WMDataReady(reply); });
    TLineServerEvents serverEvents;
    serverEvents.Log = [this](const std::string& line) { Display(line); };
    // Socket threads only post the redraw to the dispatch thread; they never touch the control's
    // state directly.
    serverEvents.ClientsChanged = [this](int) { Post([](TServerControl& c) { c.Notify(); }); };
    m_server = std::make_unique<TLineServer>(*m_manager, std::move(serverEvents));
}

TServerControl::~TServerControl()
{
    Close();
    // Each token is cleared under its mutex. A task running now finishes first, and any task
    // queued later finds no control and does nothing.
    for (const auto& alive : {m_alive, m_aliveView}) {
        std::lock_guard<std::mutex> lock(alive->mutex);
        alive->control = nullptr;
    }
    // Nothing runs on the dispatch thread once the server and the manager start to go.
    m_dispatch->Stop();
    // The server goes before the manager, because the server was built holding a reference to it.
    m_server.reset();
    m_manager.reset();
}

void TServerControl::Post(std::function<void(TServerControl&)> fn)
{
    std::shared_ptr<TAlive> alive = m_alive;
    m_dispatch->Post([alive, fn = std::move(fn)] {
        // The lock is held while fn runs, so the destructor waits for a running task before
        // clearing the token.
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (alive->control) fn(*alive->control);
    });
}

void TServerControl::Start()
{
    std::string address = platform::ReadSetting("MailServiceAddress", "127.0.0.1");
    // A port setting that is not a whole number falls back to 23.
    int port = core::WholeNumberOr(platform::ReadSetting("MailServicePort", "23"), 23);
    Start(address, port);
}

void TServerControl::Start(const std::string& address, int port)
{
    m_server->Listen(address, port);
    Display("Waiting for clients...");
}

int TServerControl::Port() const { return m_server->Port(); }

void TServerControl::SetClientsPerThread(const std::string& text) { m_server->SetClientsPerThread(text); }

void TServerControl::Display(const std::string& line)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_pending.push_back(line);
        // Only the first line since the last WmLogMessage posts a task. Three lines displayed
        // before it runs are all taken in by one WmLogMessage.
        post = !m_noticePosted;
        m_noticePosted = true;
    }
    if (post) Post([](TServerControl& c) { c.WmLogMessage(); });
}

void TServerControl::WmLogMessage()
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        lines.swap(m_pending);
        m_noticePosted = false;
        for (const std::string& line : lines) m_log.Add(line);
    }
    // The LogLine event runs outside m_serverLock, after the lines are already in the log.
    if (m_events.LogLine)
        for (const std::string& line : lines) m_events.LogLine(line);
    Notify();
}

void TServerControl::WMDataReady(const TImapReply& reply)
{
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        // Each reply is stored as a blank separator line followed by its result text.
        m_replies.Add("");
        m_replies.Add(reply.ResultText);
        // This runs under the same lock as TerminateAllThreads and KeepAlive, so a reply is never
        // handed to the line server during either.
        m_server->WMDataReady(reply);
    }
    Notify();
}

// The window draws on the main thread, at most one drawing waiting at a time; nothing here waits for it.
void TServerControl::Notify()
{
    if (!m_events.Changed || !m_events.MainThread) return;
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        // At most one redraw waits on the main thread.
        if (m_changePosted) return;
        m_changePosted = true;
    }
    std::shared_ptr<TAlive> alive = m_aliveView;
    m_events.MainThread([alive] {
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (!alive->control) return;
        {
            std::lock_guard<std::mutex> server(alive->control->m_serverLock);
            // The flag is cleared before Changed runs, so a change made during the drawing posts
            // another redraw.
            alive->control->m_changePosted = false;
        }
        alive->control->m_events.Changed();
    });
}

void TServerControl::DisconnectAll()
{
    Display("\r\nDisconnecting Clients...Please wait...");
    m_server->DisconnectAll();
    Display("Clients disconnected");
}

void TServerControl::Clear()
{
    {
        // Lines displayed before the press and not yet taken into the log go too: they came back after it.
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_pending.clear();
        m_log.Clear();
        m_replies.Clear();
    }
    Notify();
}

void TServerControl::GetTree() { m_manager->ToEveryWorker("GetTree", MailboxText); }
void TServerControl::GetMessages() { m_manager->ToEveryWorker("GetMessages", MailboxText); }
void TServerControl::GetMessage() { m_manager->ToEveryWorker("GetMessage", NumberText); }

void TServerControl::DisconnectAllImap()
{
    Display("\r\nDisconnecting IMAP Servers...Please wait...");
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_manager->TerminateAllThreads();
    }
    Display("IMAP Servers Disconnected");
    Notify();
}

void TServerControl::TerminateInactiveImap()
{
    Display("\r\nDisconnecting IMAP Servers...Please wait...");
    m_manager->TerminateInActive();
    Display("IMAP Servers Disconnected");
    Notify();
}

void TServerControl::KeepAlive()
{
    Display("Start Keepalive...");
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_manager->KeepAlive();
    }
    Display("Completed Keepalive");
}

void TServerControl::Close()
{
    // A second call, such as the destructor's after an explicit Close, does nothing.
    if (m_closed) return;
    m_closed = true;
    DisconnectAll();
    DisconnectAllImap();
}

int TServerControl::ClientCount() { return m_server->ClientCount(); }
int TServerControl::ImapCount() { return m_manager->IMAPConnectCount(); }

std::vector<std::string> TServerControl::LogLines()
{
    std::lock_guard<std::mutex> lock(m_serverLock);
    // The lines are copied under the lock because the dispatch thread changes the memo.
    return {m_log.Lines().begin(), m_log.Lines().end()};
}

std::vector<std::string> TServerControl::ReplyLines()
{
    std::lock_guard<std::mutex> lock(m_serverLock);
    return {m_replies.Lines().begin(), m_replies.Lines().end()};
}

TBoundedMemo::TDelta TServerControl::LogSince(TBoundedMemo::TMark& mark)
{
    // The caller keeps mark between calls; it is updated in place to the memo's current generation
    // and count.
    std::lock_guard<std::mutex> lock(m_serverLock);
    return m_log.Since(mark);
}

TBoundedMemo::TDelta TServerControl::RepliesSince(TBoundedMemo::TMark& mark)
{
    std::lock_guard<std::mutex> lock(m_serverLock);
    return m_replies.Since(mark);
}

}  // namespace mailcollect
