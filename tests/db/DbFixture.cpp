/*
 * Builds a fresh database for each test and provides two one-statement helpers. SetUp makes a
 * unique temporary folder, points the registry file into it, creates Data.fdb and runs the schema
 * through m_db. TearDown closes m_db, drops that file's pooled attachments and deletes the folder.
 * Exec and Scalar each commit their own transaction before returning, so none of theirs stays open
 * beside a test's.
 */
#include "tests/db/DbFixture.h"

#include <cstdlib>
#include <filesystem>

namespace dbtest {
namespace {

// The set term lines make ^ the terminator while the trigger is created, so its inner semicolons
// stay in one statement.
const char* const kSchema = R"SQL(
create table KINDS (
  ID integer not null primary key,
  S smallint, I integer, B bigint, D double precision, F float,
  N numeric(15,2), DC decimal(9,4), N4 numeric(4,1),
  DT date, TM time, TS timestamp, BO boolean,
  C char(5), V varchar(20), TB blob sub_type text, BB blob sub_type binary
);
create table CONTACTS (
  UNIQUE_ID varchar(20) not null primary key,
  COMPANY varchar(100),
  CITY varchar(50),
  NOTES blob sub_type text,
  MYID integer
);
create table NOKEY (A integer, B varchar(10));
create generator GEN_RES;
create table RES (
  RESID integer not null primary key,
  NAME varchar(20),
  ACTIVE boolean default true,
  CREATED timestamp default current_timestamp
);
set term ^ ;
create trigger RES_BI for RES before insert as
begin
  if (new.RESID is null) then new.RESID = gen_id(GEN_RES, 1);
end^
set term ; ^
)SQL";

}  // namespace

void Exec(db::TDatabase& database, const std::string& sql)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetParamCheck(false);  // execute blocks name their variables with ":"
    query.SetSQL(sql);
    query.ExecSQL();
    transaction.Commit();
}

std::string Scalar(db::TDatabase& database, const std::string& sql)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    query.Open();
    std::string value = query.Eof() ? std::string() : query.Field(0).AsString();
    transaction.Commit();
    return value;
}

void TDbFixture::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-db-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's buffer, so pattern then names the created
    // folder; on failure the assert ends SetUp before anything else is made.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    ::setenv("TESSALY_REGISTRY", (m_dir + "/registry.ini").c_str(), 1);
    m_file = m_dir + "/Data.fdb";
    db::CreateDatabase(m_file);
    m_db.SetFileName(m_file);
    db::ExecuteScript(m_db, kSchema);
}

void TDbFixture::TearDown()
{
    m_db.Close();
    // Closing m_db gives its attachment back to the pool; dropping the file's pooled attachments
    // closes it before the file is deleted.
    db::DropPooledAttachments(m_file);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

}  // namespace dbtest
