#include "mailcollect/ServerControl.h"

#include "core/Helpers.h"
#include "platform/Registry.h"

namespace mailcollect {

namespace {
constexpr std::size_t kMemoLimit = 200;
constexpr std::size_t kMemoCut = 50;
}  // namespace

void TBoundedMemo::Add(const std::string& line)
{
    if (m_lines.size() > kMemoLimit) m_lines.erase(m_lines.begin(), m_lines.begin() + kMemoCut);
    m_lines.push_back(line);
}

std::string TBoundedMemo::Text() const
{
    std::string text;
    for (const std::string& line : m_lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

TServerControl::TServerControl(std::string dataRoot, TServerControlEvents events)
    : m_events(std::move(events)), m_alive(std::make_shared<TAlive>())
{
    m_alive->control = this;
    m_manager = std::make_unique<TImapManager>(std::move(dataRoot), m_events.MainThread,
                                               [this](const TImapReply& reply) { WMDataReady(reply); });
    TLineServerEvents serverEvents;
    serverEvents.Log = [this](const std::string& line) { Display(line); };
    serverEvents.ClientsChanged = [this](int) { Post([](TServerControl& c) { c.Notify(); }); };
    m_server = std::make_unique<TLineServer>(*m_manager, std::move(serverEvents));
}

TServerControl::~TServerControl()
{
    Close();
    {
        std::lock_guard<std::mutex> lock(m_alive->mutex);
        m_alive->control = nullptr;
    }
    m_server.reset();
    m_manager.reset();
}

void TServerControl::Post(std::function<void(TServerControl&)> fn)
{
    if (!m_events.MainThread) return;
    std::shared_ptr<TAlive> alive = m_alive;
    m_events.MainThread([alive, fn = std::move(fn)] {
        std::lock_guard<std::mutex> lock(alive->mutex);
        if (alive->control) fn(*alive->control);
    });
}

void TServerControl::Start()
{
    std::string address = platform::ReadSetting("MailServiceAddress", "127.0.0.1");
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
    if (m_events.LogLine)
        for (const std::string& line : lines) m_events.LogLine(line);
    Notify();
}

void TServerControl::WMDataReady(const TImapReply& reply)
{
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_replies.Add("");
        m_replies.Add(reply.ResultText);
        m_server->WMDataReady(reply);
    }
    Notify();
}

void TServerControl::Notify()
{
    if (m_events.Changed) m_events.Changed();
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
        std::lock_guard<std::mutex> lock(m_serverLock);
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
    return {m_log.Lines().begin(), m_log.Lines().end()};
}

std::vector<std::string> TServerControl::ReplyLines()
{
    std::lock_guard<std::mutex> lock(m_serverLock);
    return {m_replies.Lines().begin(), m_replies.Lines().end()};
}

}  // namespace mailcollect
