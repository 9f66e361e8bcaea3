#include "setup/Marrowick.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Escape.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace setup {

std::string WebServerAddress()
{
    const std::string address = platform::Trim(platform::ReadSetting("WebServerAddress", ""));
    return address.empty() ? "127.0.0.1:8080" : address;
}

bool WebServerPresent()
{
    const std::string address = WebServerAddress();
    // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port "8080". A
    // colon at position 0 means the host is empty.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    // getaddrinfo takes the bare IPv6 literal, so "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV makes the port digits only; a service name such as "http" makes getaddrinfo
    // fail, and the function returns false.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    // Addresses are tried in resolver order, for example IPv6 and then IPv4 for a name, and the
    // loop stops at the first one that answered.
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        timeval timeout{5, 0};  // a server that takes a connection and says nothing is not a web server
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // The Host header carries the full configured address, with its port and any brackets.
        const std::string request =
            "HEAD / HTTP/1.1\r\nHost: " + address + "\r\nUser-Agent: marrowick\r\nConnection: close\r\n\r\n";
        // A send that writes only part of the request counts as no answer for this address.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string reply;
            char buffer[64];
            // Reading stops at 8 bytes, at end of stream, on error, or when the 5-second receive
            // timeout makes recv return -1.
            for (ssize_t n; reply.size() < 8 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
            // Any status counts, but only a reply that starts with "HTTP/1." does; a reply of 6
            // bytes or fewer never matches.
            answered = reply.rfind("HTTP/1.", 0) == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return answered;
}

std::vector<TInstructionTab> TMarrowick::Tabs(const std::string& folder)
{
    static const std::pair<const char*, const char*> kTabs[] = {
        {"Windows 2000", "Html2000.htm"}, {"Windows 2003", "Html2003.htm"},
        {"Windows 2008", "Html2008.htm"}, {"XP", "HtmlXP.htm"},
        {"Vista", "HtmlVista.htm"},       {"Windows 7", "Html7.htm"}};
    std::vector<TInstructionTab> tabs;
    for (const auto& [caption, file] : kTabs) {
        TInstructionTab tab{caption, file, {}};
        // A separator is added only when needed: "/opt/x" gives "/opt/x/Html7.htm", and "/opt/x/"
        // or an empty folder adds none.
        const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + file;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // Inserting a streambuf that yields no characters sets failbit on text, so an empty file
        // that opened falls to the next branch.
        if (in && (text << in.rdbuf())) {
            tab.html = text.str();
        } else if (in) {
            tab.html.clear();  // an empty page
        } else {
            tab.html = "<html><body><h3>The page cannot be displayed</h3><p>" +
                       platform::HtmlText(path + " could not be read.") + "</p></body></html>";
        }
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

}  // namespace setup
