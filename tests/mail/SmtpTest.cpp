/*
 * Drives the SMTP client against a sandbox mail server and against an in-process scripted server,
 * then checks what the server side received or recorded. A test builds or writes a raw message,
 * connects with a chosen security mode, optionally logs in, sends to envelope recipients and
 * quits. The sandbox sink is then queried by a per-run token, while the scripted server appends
 * each received line to a vector that a mutex guards. The cases cover TLS and both auth
 * mechanisms, sessions without TLS, refused peers and logins, bad input that must never reach the
 * wire, a refused recipient, secrets in the client log and a timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "platform/mail/Mime.h"
#include "platform/mail/Smtp.h"
#include "tests/support/MailSandbox.h"

namespace {

using testutil::MailSandbox;
using testutil::TScriptedServer;

// The timeout is in seconds; the silent-server test passes 1 and expects a one-second end.
mail::TMailSettings Settings(int timeout = 5) { return testutil::SandboxSettings(timeout); }

// Two lowercase hex digits per byte, high nibble first, e.g. "x\r\n" (0x78 0x0d 0x0a) gives
// "780d0a"; the sink reports attachment bytes in this form.
std::string Hex(const std::string& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned char so bytes above 127 shift to 8..15 and never to a negative
    // index.
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// The pid keeps tokens apart between test processes that share the sandbox, and the counter keeps
// them apart between calls in one process; the sink is later filtered by this token.
std::string Token()
{
    static int counter = 0;
    return "tok-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The line starting with a dot must be dot-stuffed on the wire, and the sink is expected to return
// it unstuffed.
std::string Plain(const std::string& token)
{
    return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + token + "\r\n\r\nbody\r\n.leading dot\r\n";
}

TEST(Smtp, StartTlsAuthAndOneRcptPerRecipientDeliverTheBuiltMessage)
{
    auto& box = MailSandbox();
    std::string binary;
    // All 256 byte values, so the attachment encoding must carry NUL and high bytes unchanged.
    for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
    // After the loop the server log must show one LOGIN and one PLAIN success, so Default is
    // expected to pick PLAIN here.
    for (mail::TSmtpAuth method : {mail::TSmtpAuth::Default, mail::TSmtpAuth::Login}) {
        std::string token = Token();
        mail::TOutgoingMessage out;
        out.from = {"Doe, \"Jane\"", "jane@example.com"};
        out.to = {{"", "one@example.com"}, {"Zwei Größe", "two@example.com"}};
        out.replyTo = {{"", "jane@example.com"}};
        out.priority = 4;
        out.mailer = "Tessaly Duzi";
        out.subject = "Grüße € " + token;
        out.textBody = "plain " + token + "\r\n.a line with a leading dot\r\n";
        out.htmlBody = "<p>html</p>";
        out.attachments = {{"Preisliste Größe €.pdf", "application/pdf", binary}, {"a b.txt", "text/plain", "x\r\n"}};
        std::string message = mail::BuildMessage(out);

        mail::TSmtpClient smtp(Settings());
        smtp.Connect({"localhost", box.Port("smtp"), mail::TSecurity::StartTls});
        EXPECT_TRUE(smtp.Encrypted());
        EXPECT_TRUE(smtp.Offers("AUTH"));
        EXPECT_FALSE(smtp.Offers("STARTTLS"));  // the answer to the EHLO after the handshake
        smtp.Login(box.Value("smtp_user"), box.Value("smtp_password"), method);
        // Three envelope recipients but only two To headers: envelope_to must list all three, so
        // RCPT follows the envelope list and not the headers.
        smtp.Send("jane@example.com", {"one@example.com", "two@example.com", "three@example.com"}, message);
        smtp.Quit();
        EXPECT_FALSE(smtp.Connected());

        // Only this iteration's token is matched, so mail from other runs never counts toward the
        // single expected message.
        nlohmann::json got = box.SinkMessages("smtp", token);
        ASSERT_EQ(got.size(), 1u) << got.dump();
        const nlohmann::json& m = got[0];
        EXPECT_EQ(m["envelope_from"], "jane@example.com");
        EXPECT_EQ(m["envelope_to"], nlohmann::json({"one@example.com", "two@example.com", "three@example.com"}));
        EXPECT_EQ(m["subject"], out.subject);
        EXPECT_EQ(m["from"], "\"Doe, \\\"Jane\\\"\" <jane@example.com>");
        EXPECT_NE(m["to"].get<std::string>().find("Zwei Größe <two@example.com>"), std::string::npos) << m["to"];
        EXPECT_EQ(m["reply_to"], "jane@example.com");
        EXPECT_EQ(m["x_priority"], "4");
        EXPECT_EQ(m["x_mailer"], "Tessaly Duzi");
        // Only checks that the sink found a usable offset in the Date header.
        EXPECT_FALSE(m["date_offset"].is_null()) << m["date"];
        EXPECT_EQ(m["text"], out.textBody);  // dot-stuffing undone by the server, line ends kept
        EXPECT_EQ(m["html"], out.htmlBody);
        ASSERT_EQ(m["attachments"].size(), 2u);
        EXPECT_EQ(m["attachments"][0]["name"], "Preisliste Größe €.pdf");
        EXPECT_EQ(m["attachments"][0]["hex"], Hex(binary));
        EXPECT_EQ(m["attachments"][1]["name"], "a b.txt");
        EXPECT_EQ(m["attachments"][1]["hex"], Hex("x\r\n"));
    }
    // SNI on the handshake after STARTTLS, and both mechanisms were used.
    EXPECT_FALSE(box.SmtpLog("smtp SNI localhost").empty());
    EXPECT_FALSE(box.SmtpLog("smtp AUTH LOGIN smtpuser ok").empty());
    EXPECT_FALSE(box.SmtpLog("smtp AUTH PLAIN smtpuser ok").empty());
}

TEST(Smtp, PlainSinkTakesMailWithoutTls)
{
    auto& box = MailSandbox();
    std::string token = Token();
    mail::TSmtpClient smtp(Settings());
    // No security mode is given, so the session stays unencrypted.
    smtp.Connect({"127.0.0.1", box.Port("smtp_plain")});
    EXPECT_FALSE(smtp.Encrypted());
    EXPECT_FALSE(smtp.Offers("STARTTLS"));
    smtp.Send("a@example.com", {"b@example.com"}, Plain(token));
    // A second transaction on the same session.
    smtp.Send("a@example.com", {"c@example.com"}, Plain(token));
    smtp.Quit();
    // Both sends carry the same token, so the two transactions give two messages.
    nlohmann::json got = box.SinkMessages("smtp_plain", token);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["text"], "body\r\n.leading dot\r\n");
}

// Nothing that carries a credential or a message goes to a peer that is not trusted for its host, nor to one that
// does not offer the STARTTLS asked for; a wrong password is a login error.
TEST(Smtp, UntrustedPeersGetNothingAndRefusedLoginsAreLoginErrors)
{
    auto& box = MailSandbox();
    mail::TMailSettings untrusted = Settings();
    // Without the CA file the sandbox certificate has no trusted issuer.
    untrusted.caFile.clear();
    struct TCase {
        const char* name;
        mail::TMailSettings settings;
        const char* port;
        mail::TSecurity security;
    } cases[] = {
        {"unknown CA", untrusted, "smtp", mail::TSecurity::StartTls},
        {"another host's certificate", Settings(), "smtp_otherhost", mail::TSecurity::StartTls},
        {"implicit TLS to another host", Settings(), "probe", mail::TSecurity::ImplicitTls},
        {"no STARTTLS offered", Settings(), "smtp_plain", mail::TSecurity::StartTls},
    };
    // Each case must fail with a Tls error at some step, a missing STARTTLS offer included, and
    // the client must have dropped the connection afterwards.
    for (const TCase& c : cases) {
        mail::TSmtpClient smtp(c.settings);
        try {
            smtp.Connect({"localhost", box.Port(c.port), c.security});
            smtp.Login("probe-user", "probe-secret");
            smtp.Send("probe@example.com", {"b@example.com"}, Plain(Token()));
            ADD_FAILURE() << c.name;
        } catch (const mail::EMailError& e) {
            EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Tls) << c.name << ": " << e.what();
        }
        EXPECT_FALSE(smtp.Connected()) << c.name;
    }
    // The other-host handshake reached the server, yet neither the probe user nor the probe sender
    // appears in its log, so the client stopped right after the certificate check.
    EXPECT_FALSE(box.SmtpLog("smtp_otherhost SNI localhost").empty());  // the handshake happened ...
    EXPECT_TRUE(box.SmtpLog("probe-user").empty());                     // ... and nothing followed it
    EXPECT_TRUE(box.SmtpLog("probe@example.com").empty());

    mail::TSmtpClient smtp(Settings());
    smtp.Connect({"127.0.0.1", box.Port("smtp"), mail::TSecurity::StartTls});
    try {
        smtp.Login(box.Value("smtp_user"), "wrong-password");
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Login) << e.what();
        // The error text must not echo the password it was given.
        EXPECT_EQ(std::string(e.what()).find("wrong-password"), std::string::npos);
    }
    // Without a login the sink refuses the mail: a protocol error with the server's answer.
    try {
        smtp.Send("a@example.com", {"b@example.com"}, Plain(Token()));
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Protocol) << e.what();
        EXPECT_NE(std::string(e.what()).find("530"), std::string::npos) << e.what();
    }
}

// A scripted ESMTP server that writes every line it receives into lines.
TScriptedServer::THandler RecordingServer(std::vector<std::string>& lines, std::mutex& mutex,
                                          const std::string& rcptAnswer = "250 ok")
{
    // The handler keeps lines and mutex by reference, so they must outlive the server; rcptAnswer
    // is copied because a default argument is a temporary.
    return [&lines, &mutex, rcptAnswer](int fd, const std::atomic<bool>& stopping) {
        TScriptedServer::Write(fd, "220 scripted ESMTP\r\n");
        // While data is true, lines are message content: only a lone "." ends it and gets 250, and
        // nothing else is answered.
        bool data = false;
        for (;;) {
            std::string line = TScriptedServer::ReadLine(fd, stopping);
            // Checked after the blocking read, so a shutdown during the read returns without
            // recording a partial line.
            if (stopping) return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
            }
            if (data) {
                if (line == ".") {
                    data = false;
                    TScriptedServer::Write(fd, "250 queued\r\n");
                }
                continue;
            }
            // substr gives the whole line when it is shorter than four characters, so an empty
            // line falls through to the empty check below.
            std::string word = line.substr(0, 4);
            if (word == "EHLO")
                TScriptedServer::Write(fd, "250-scripted\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 100000\r\n");
            else if (word == "QUIT") {
                TScriptedServer::Write(fd, "221 bye\r\n");
                return;
            } else if (word == "RCPT")
                TScriptedServer::Write(fd, rcptAnswer + "\r\n");
            else if (word == "DATA") {
                data = true;
                TScriptedServer::Write(fd, "354 go\r\n");
            } else if (word == "AUTH")
                TScriptedServer::Write(fd, "235 ok\r\n");
            else if (line.empty())
                return;
            else
                TScriptedServer::Write(fd, "250 ok\r\n");
        }
    };
}

TEST(Smtp, HostileTextNeverReachesTheServer)
{
    std::vector<std::string> lines;
    std::mutex mutex;
    TScriptedServer server(RecordingServer(lines, mutex));
    // 250 bytes plus "@b.cc" is 255; like the other cases it must be refused as input.
    const std::string longAddress = std::string(250, 'a') + "@b.cc";  // 255 bytes
    // A case with a non-empty user tests Login, otherwise Send; the last case tests an empty
    // recipient list.
    struct TCase {
        std::string user, password, from;
        std::vector<std::string> to;
    } cases[] = {
        {"u\r\nMAIL FROM:<x@y>", "p", "", {}},
        {"u", "p\nRCPT TO:<x@y>", "", {}},
        {std::string("u\0v", 3), "p", "", {}},
        {std::string(200, 'u'), std::string(200, 'p'), "", {}},  // over one AUTH PLAIN line
        {"", "", "a@b.cc\r\nRCPT TO:<x@y>", {"c@d.ee"}},
        {"", "", "a@b.cc", {"c@d.ee", "x@y.zz>\r\nDATA"}},
        {"", "", "a@b.cc", {"c@d.ee", std::string("x@y\0z", 5)}},
        {"", "", "a@b.cc", {"c@d.ee", "x@y.zz> NOTIFY=NEVER"}},
        {"", "", "a@b.cc", {"c@d.ee", "x\t@y.zz"}},
        {"", "", "a@b.cc", {"c@d.ee", longAddress}},
        {"", "", longAddress, {"c@d.ee"}},
        {"", "", "a@b.cc", {}},
    };
    // Each case gets a fresh connection, so a refusal in one case cannot leave state behind for
    // the next.
    for (const TCase& c : cases) {
        mail::TSmtpClient smtp(Settings());
        smtp.Connect({"127.0.0.1", server.Port()});
        try {
            if (!c.user.empty())
                smtp.Login(c.user, c.password);
            else
                smtp.Send(c.from, c.to, "Subject: x\r\n\r\nx\r\n");
            ADD_FAILURE() << c.user << c.from;
        } catch (const mail::EMailError& e) {
            // An Input error while the connection stays up shows that the value was refused before
            // anything was written.
            EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Input) << e.what();
        }
        EXPECT_TRUE(smtp.Connected());
        smtp.Quit();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // rfind at position 0 is a prefix test; across all cases the server may only have seen
    // greetings and QUIT.
    for (const std::string& line : lines) EXPECT_TRUE(line.rfind("EHLO ", 0) == 0 || line == "QUIT") << line;
}

TEST(Smtp, RefusedRecipientIsReportedAndTheTransactionReset)
{
    std::vector<std::string> lines;
    std::mutex mutex;
    // Every RCPT is answered with this permanent refusal.
    TScriptedServer server(RecordingServer(lines, mutex, "550 5.1.1 no such user"));
    mail::TSmtpClient smtp(Settings());
    smtp.Connect({"127.0.0.1", server.Port()});
    try {
        smtp.Send("a@b.cc", {"nobody@b.cc"}, "Subject: x\r\n\r\nx\r\n");
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Protocol);
        EXPECT_NE(std::string(e.what()).find("550 5.1.1 no such user"), std::string::npos) << e.what();
    }
    smtp.Quit();
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const std::string& l : lines) all += l + "|";
    EXPECT_NE(all.find("MAIL FROM:<a@b.cc> SIZE="), std::string::npos) << all;
    EXPECT_NE(all.find("RCPT TO:<nobody@b.cc>|RSET|"), std::string::npos) << all;
    // With the only recipient refused, DATA must never be sent.
    EXPECT_EQ(all.find("DATA"), std::string::npos) << all;
}

TEST(Smtp, LogShowsNoPasswordNorItsBase64)
{
    auto& box = MailSandbox();
    std::string password = box.Value("smtp_password");
    // base64 of the password alone (LOGIN) and of [user] NUL user NUL password (PLAIN), worked out by hand.
    const std::string secrets[] = {password, "c210cC1wYXNz", "c216cHCjSSBBi464eNDlABQOt495rB1kQSEd",
                                   "AHNtdHB1c2VyAHNtdHAtcGFzcw=="};
    // The encoded entries in secrets fit only this password, so the test stops if the sandbox
    // password is different.
    ASSERT_EQ(password, "smtp-pass");
    for (mail::TSmtpAuth method : {mail::TSmtpAuth::Default, mail::TSmtpAuth::Login}) {
        std::vector<std::string> lines;
        // The callback receives each log line; the checks expect client lines to begin with "C: "
        // and server lines with "S: ".
        mail::TSmtpClient smtp(Settings(), [&](const std::string& line) { lines.push_back(line); });
        smtp.Connect({"localhost", box.Port("smtp"), mail::TSecurity::StartTls});
        smtp.Login(box.Value("smtp_user"), password, method);
        smtp.Send("a@example.com", {"b@example.com"}, Plain(Token()));
        smtp.Quit();
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        // Neither the password nor any of its encodings may appear anywhere in the log.
        for (const std::string& secret : secrets) EXPECT_EQ(all.find(secret), std::string::npos) << all;
        // AUTH arguments are masked as ***; with LOGIN the server's 334 prompt follows, and with
        // Default the server accepts at once with 235.
        EXPECT_NE(all.find(method == mail::TSmtpAuth::Login ? "C: AUTH LOGIN ***\nS: 334" : "C: AUTH ***\nS: 235"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find("S: 235"), std::string::npos) << all;
        EXPECT_NE(all.find("C: MAIL FROM:<a@example.com>"), std::string::npos) << all;  // logged again after AUTH
        // The message is logged only as a placeholder beginning "<message of ".
        EXPECT_NE(all.find("C: <message of "), std::string::npos) << all;
        EXPECT_EQ(all.find("leading dot"), std::string::npos) << all;  // the message itself is not logged
    }
}

TEST(Smtp, SilentServerEndsAtTheTimeout)
{
    // Against a server that stays silent, Connect must fail with a Connect error, not hang.
    TScriptedServer silent(testutil::SilentHandler());
    mail::TSmtpClient smtp(Settings(1));
    auto start = std::chrono::steady_clock::now();
    try {
        smtp.Connect({"127.0.0.1", silent.Port()});
        FAIL();
    } catch (const mail::EMailError& e) {
        EXPECT_EQ(e.Kind(), mail::TMailErrorKind::Connect) << e.what();
    }
    // At the one-second timeout, not at the default of twenty; the room is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A failed Connect leaves the client disconnected.
    EXPECT_FALSE(smtp.Connected());
}

}  // namespace
