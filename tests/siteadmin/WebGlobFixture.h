#pragma once
// The site administration's tests: a private data root (a copy of the shared one, sites "Acme" and "Beta")
// registered as the data root, a WebGlob object made from the class in the test binary, and direct statements on
// the master database.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Automation.h"
#include "platform/db/Database.h"
#include "siteadmin/WebGlob.h"
#include "tests/support/DataRoot.h"
#include "tests/support/SelectValue.h"

namespace siteadmintest {

class TWebGlobTest : public ::testing::Test {
protected:
    std::string Call(std::string_view member, const std::vector<platform::TArg>& args = {})
    {
        return m_object.Invoke(member, args).AsText();
    }
    const std::string& Root() const { return m_root.Root(); }
    std::string Master() const { return m_root.MasterDatabase(); }

    // A statement on the master database, committed, with its text parameters in order.
    void Exec(const std::string& sql, const std::vector<std::string>& params = {})
    {
        db::TDatabase database;
        database.SetFileName(Master());
        database.Open();
        db::TTransaction transaction(database);
        transaction.StartTransaction();
        db::TQuery query(database, transaction);
        query.SetSQL(sql);
        for (std::size_t i = 0; i < params.size(); ++i) query.Param(i).SetAsString(params[i]);
        query.ExecSQL();
        transaction.Commit();
    }
    int Count(const std::string& sql, const std::string& param = {})
    {
        return testutil::SelectInt(Master(), sql, param);
    }
    std::string Text(const std::string& sql, const std::string& param = {})
    {
        return testutil::SelectText(Master(), sql, param);
    }

    testutil::TRegisteredDataRoot m_root;
    platform::TComObject m_object = siteadmin::WebGlobClass().CreateObject();
};

}  // namespace siteadmintest
