#pragma once
// A private data root (sites Acme and Beta) and the test mail servers, with helpers to give a site POP3 accounts
// and read back its EMAIL rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Helpers.h"
#include "platform/Registry.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/MailSandbox.h"

namespace testutil {

struct TEmailRow {
    std::string key, from, to, subject, udl;
    int ath = 0, siz = 0;
    std::string rcv;
};

class TCollectorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Room for a loaded machine against the sandbox's servers; tests of silent servers set their own.
        platform::RegWriteString(platform::kControlKey, "MailTimeout", "20");
        platform::RegWriteString(platform::kControlKey, "MailCAFile", MailSandbox().CaFile());
        core::SetIniFileValue(Root() + "Tessaly.ini", "Comment", "Non yet");
        // The demo accounts of the data root name fixed ports of this machine: a run collects the test's own
        // mailboxes only, whatever else listens there.
        DeactivateAccounts();
    }
    void TearDown() override { db::DropPooledAttachments(); }

    const std::string& Root() const { return m_root.Root(); }
    std::string SiteFile(const std::string& site) const { return Root() + "Addrbooks/" + site + "/Data.fdb"; }
    std::string Comment() const { return core::GetIniFileValue(Root() + "Tessaly.ini", "Comment"); }

    void Exec(const std::string& file, const std::string& sql, const std::vector<std::string>& values)
    {
        db::TDatabase database;
        database.SetFileName(file);
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        for (size_t i = 0; i < values.size(); ++i) query.Param(i).SetAsString(values[i]);
        query.ExecSQL();
        transaction.Commit();
    }

    // Every account of both sites inactive: a run then collects only the accounts added afterwards.
    void DeactivateAccounts()
    {
        for (const char* site : {"Acme", "Beta"}) Exec(SiteFile(site), "UPDATE ACCOUNTS SET ACTIVE = 0", {});
    }

    // An active account of the site; its id is returned.
    std::string AddAccount(const std::string& site, const std::string& host, int port, const std::string& user,
                           const std::string& password, const std::string& mailType = "POP3", bool tls = false)
    {
        std::string id = "ACC" + std::to_string(++m_accounts);
        Exec(SiteFile(site),
             "INSERT INTO ACCOUNTS (ACCOUNTID, NAME, MAILTYPE, ACTIVE, POPSERVER, POPPORT, USERNAME, PASSWORD, "
             "SECUREIN, POPUSETLS) VALUES (?, ?, ?, 1, ?, ?, ?, ?, ?, ?)",
             {id, "Account " + id, mailType, host, std::to_string(port), user, password, tls ? "1" : "0",
              tls ? "1" : "0"});
        return id;
    }

    std::vector<TEmailRow> Rows(const std::string& site, const std::string& account)
    {
        db::TDatabase database;
        database.SetFileName(SiteFile(site));
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL("SELECT * FROM EMAIL WHERE ACCOUNTID = ? ORDER BY UDL");
        query.Param(0).SetAsString(account);
        std::vector<TEmailRow> rows;
        for (query.Open(); !query.Eof(); query.Next()) {
            TEmailRow r;
            r.key = query.FieldByName("UNIQ_EMAIL").AsString();
            r.from = query.FieldByName("MFROM").AsString();
            r.to = query.FieldByName("MTO").AsString();
            r.subject = query.FieldByName("SBJ").AsString();
            r.udl = query.FieldByName("UDL").AsString();
            r.ath = query.FieldByName("ATH").AsInteger();
            r.siz = query.FieldByName("SIZ").AsInteger();
            r.rcv = query.FieldByName("RCV").AsString();
            rows.push_back(r);
        }
        transaction.Commit();
        return rows;
    }

    std::string MessageFile(const std::string& site, const std::string& account, const std::string& key) const
    {
        return Root() + "Addrbooks/" + site + "/Email/Accounts/" + account + "/" + key + ".eml";
    }

    // The files of the account folder (names), temporary ones included.
    std::vector<std::string> Files(const std::string& site, const std::string& account) const
    {
        std::vector<std::string> names;
        std::filesystem::path folder = Root() + "Addrbooks/" + site + "/Email/Accounts/" + account;
        if (!std::filesystem::is_directory(folder)) return names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TRegisteredDataRoot m_root;
    int m_accounts = 0;
};

inline std::string SimpleMessage(const std::string& subject, const std::string& extraHeaders = "",
                                 const std::string& body = "Hello\r\n")
{
    return "From: Sender <sender@example.com>\r\nTo: rcpt@example.com\r\nSubject: " + subject +
           "\r\nDate: Tue, 01 Jul 2025 10:20:30 +0000\r\nMessage-ID: <" + subject + "@example.com>\r\n" + extraHeaders +
           "\r\n" + body;
}

}  // namespace testutil
