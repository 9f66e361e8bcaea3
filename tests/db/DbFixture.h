#pragma once
// A temporary folder with an empty registry file and a fresh database holding a few test tables; removed after
// the test.
#include <gtest/gtest.h>

#include <string>

#include "platform/db/Database.h"

namespace dbtest {

// Runs a statement (no parameters) in its own transaction and commits.
void Exec(db::TDatabase& database, const std::string& sql);
// The first column of the first row of a select, as text ("" when there is no row).
std::string Scalar(db::TDatabase& database, const std::string& sql);

class TDbFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_dir;   // ends without "/"
    std::string m_file;  // m_dir + "/Data.fdb"
    db::TDatabase m_db;  // on m_file, not yet opened
};

}  // namespace dbtest
