#pragma once
// Helpers of the page engine's tests: a private data root (a copy of the test binary's shared one, with the site
// "Acme") registered as the data root of the registry stand-in, a builder registered for one test, and one-value
// SELECTs on a connection of their own.
#include <string>

#include "core/DataQuery.h"
#include "pageengine/Builders.h"
#include "platform/db/Database.h"
#include "tests/support/DataRoot.h"
#include "tests/support/SelectValue.h"

namespace pageenginetest {

class TSiteRoot : public testutil::TRegisteredDataRoot {
public:
    std::string SiteFolder() const { return Root() + "Addrbooks/Acme/"; }
    std::string SiteDatabase() const { return SiteFolder() + "Data.fdb"; }
};

// Registers a builder for one test and puts the member's own builder (or none) back afterwards.
class TScopedBuilder {
public:
    TScopedBuilder(std::string member, pageengine::TBuilder builder, pageengine::TBuilderOptions options = {})
        : m_member(std::move(member)), m_saved(pageengine::FindBuilder(*pageengine::FindMember(m_member)))
    {
        pageengine::RegisterBuilder(m_member, std::move(builder), std::move(options));
    }
    ~TScopedBuilder()
    {
        if (m_saved.builder)
            pageengine::RegisterBuilder(m_member, m_saved.builder, m_saved.options);
        else
            pageengine::UnregisterBuilder(m_member);
    }
    TScopedBuilder(const TScopedBuilder&) = delete;
    TScopedBuilder& operator=(const TScopedBuilder&) = delete;

private:
    std::string m_member;
    pageengine::TBuilderEntry m_saved;
};

// Takes a member's builder away for one test (the member then fails as not implemented).
class TScopedNoBuilder {
public:
    explicit TScopedNoBuilder(std::string member)
        : m_member(std::move(member)), m_saved(pageengine::FindBuilder(*pageengine::FindMember(m_member)))
    {
        pageengine::UnregisterBuilder(m_member);
    }
    ~TScopedNoBuilder()
    {
        if (m_saved.builder) pageengine::RegisterBuilder(m_member, m_saved.builder, m_saved.options);
    }
    TScopedNoBuilder(const TScopedNoBuilder&) = delete;
    TScopedNoBuilder& operator=(const TScopedNoBuilder&) = delete;

private:
    std::string m_member;
    pageengine::TBuilderEntry m_saved;
};

using testutil::SelectInt;
using testutil::SelectText;
using testutil::SelectWith;

// Runs one statement with typed parameters on a connection of its own and commits it.
inline void ExecOn(const std::string& file, const std::string& sql, const core::TSqlParams& params = {})
{
    testutil::OnOwnConnection(file, sql, [&](db::TQuery& query) {
        core::QueryExec(query, sql, params);
        return 0;
    });
}

// Transactions still running on a database, other than those of the asking connection.
inline int OtherActiveTransactions(const std::string& file)
{
    return SelectInt(file, "select count(*) from MON$TRANSACTIONS where MON$STATE = 1 "
                           "and MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
}

}  // namespace pageenginetest
