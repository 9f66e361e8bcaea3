#pragma once
// Tables written and read back by python3-dbf (tests/conversion/dbf_fixture.py).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace dbftest {

// kind: "db3" (memo in .dbt) or "vfp" (memo in .fpt); fields as python3-dbf reads them ("NAME C(10); AMT N(8,2)").
inline void WriteDbf(const std::string& path, const std::string& kind, const std::string& fields,
                     const nlohmann::json& rows)
{
    testutil::TTempDir dir;
    testutil::WriteText(dir.File("rows.json"), rows.dump());
    const testutil::TRun run = testutil::RunProgram(
        "/usr/bin/python3", {DBF_FIXTURE, "write", path, kind, fields, dir.File("rows.json")}, dir.File("err"));
    ASSERT_EQ(run.rc, 0) << testutil::ReadText(dir.File("err"));
}

// [{"deleted": bool, "values": {FIELD: value}}, ...]
inline nlohmann::json ReadDbf(const std::string& path)
{
    testutil::TTempDir dir;
    const testutil::TRun run = testutil::RunProgram("/usr/bin/python3", {DBF_FIXTURE, "read", path}, dir.File("err"));
    if (run.rc != 0) {
        ADD_FAILURE() << testutil::ReadText(dir.File("err"));
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(run.out);
}

// The values of one field, row by row (deleted rows too).
inline std::vector<nlohmann::json> Column(const nlohmann::json& rows, const std::string& field)
{
    std::vector<nlohmann::json> values;
    for (const auto& row : rows) values.push_back(row["values"][field]);
    return values;
}

}  // namespace dbftest
