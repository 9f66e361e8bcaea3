// The layer on databases made from the SQL of db/: every table and field of the site and master databases
// readable, and the writes the data modules make on them.
#include <cstdlib>
#include <filesystem>

#include "tests/db/DbFixture.h"
#include "tests/support/FileText.h"

namespace {

// Builds the path from the TESSALY_SOURCE_DIR compile definition, so the test reads the SQL files
// from the db/ folder of the source tree, wherever the test itself runs.
std::string ReadSql(const std::string& name)
{
    return testutil::ReadText(std::string(TESSALY_SOURCE_DIR) + "/db/" + name);
}

class RealSchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so after the call pattern
        // holds the name of the directory it made. On failure it returns null and the assert ends
        // SetUp.
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-dbreal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        ::setenv("TESSALY_REGISTRY", (m_dir + "/registry.ini").c_str(), 1);
        // Both databases are made in the fresh directory, so each run starts from the shipped SQL
        // with no rows left from an earlier run.
        Make(m_site, m_dir + "/Data.fdb", "site.sql", "site-seed.sql");
        Make(m_master, m_dir + "/Datamain.fdb", "master.sql", "master-seed.sql");
    }

    void TearDown() override
    {
        // Both connections are closed and the pooled attachments dropped before the directory is
        // removed.
        m_site.Close();
        m_master.Close();
        db::DropPooledAttachments();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Creates an empty database file, points the connection at it, then runs the table script
    // before the seed script, because the seed fills the tables that the table script makes.
    static void Make(db::TDatabase& database, const std::string& file, const char* tables, const char* seed)
    {
        db::CreateDatabase(file);
        database.SetFileName(file);
        db::ExecuteScript(database, ReadSql(tables));
        db::ExecuteScript(database, ReadSql(seed));
    }

    std::string m_dir;
    db::TDatabase m_site, m_master;
};

TEST_F(RealSchemaTest, EveryTableAndFieldReads)
{
    for (db::TDatabase* database : {&m_site, &m_master}) {
        const std::vector<std::string> tables = database->TableNames();
        ASSERT_FALSE(tables.empty());
        db::TTransaction transaction(*database);
        db::TQuery query(*database, transaction);
        for (const std::string& table : tables) {
            const std::vector<db::TColumnInfo> columns = database->Columns(table);
            // The name is quoted, so it is taken exactly as the catalogue gives it, case included.
            query.SetSQL("select * from \"" + table + "\"");
            query.Open();
            // The query's fields must match the catalogue's columns one for one, in count, order,
            // name, type and size.
            ASSERT_EQ(query.FieldCount(), columns.size()) << table;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                db::TField& field = query.Field(i);
                EXPECT_EQ(field.Name(), columns[i].name) << table;
                EXPECT_EQ(field.DataType(), columns[i].type) << table << "." << field.Name();
                EXPECT_EQ(field.Size(), columns[i].size) << table << "." << field.Name();
                EXPECT_NO_THROW(field.AsString()) << table << "." << field.Name();
            }
        }
        transaction.Commit();
    }
}

TEST_F(RealSchemaTest, ContactsAndCalendarsAreWrittenAsTheDataModulesDo)
{
    db::TTransaction transaction(m_site);
    db::TQuery contacts(m_site, transaction);
    contacts.SetSQL("select * from ADDRBOOK");
    contacts.Open();
    for (const char* id : {"K1", "K2", "K3"}) {
        contacts.Append();
        contacts.FieldByName("UNIQUE_ID").SetAsString(id);
        contacts.FieldByName("COMPANY").SetAsString(std::string("Firm ") + id);
        contacts.FieldByName("CTIME").SetAsDateTime(45000.5);
        contacts.Post();
    }
    // CommitRetaining keeps the same transaction open for the edit and the calendar insert below.
    // Closing and reopening then reads the posted rows back from the database.
    transaction.CommitRetaining();
    contacts.Close();
    contacts.Open();
    // Asserted, because if K2 is not found, Edit would change whatever row is current.
    ASSERT_TRUE(contacts.Locate("UNIQUE_ID", "K2"));
    contacts.Edit();
    contacts.FieldByName("COMPANY").SetAsString("Renamed");
    contacts.Post();

    db::TQuery calendars(m_site, transaction);
    calendars.SetSQL("select * from RESOURCE");
    // The handler fills CALID only when it is empty. The check after Post shows that Post runs it.
    calendars.BeforePost = [](db::TQuery& q) {
        if (q.FieldByName("CALID").AsString().empty()) q.FieldByName("CALID").SetAsString("CAL1");
    };
    calendars.Open();
    calendars.Append();
    calendars.FieldByName("RESNAME").SetAsString("Room");
    calendars.Post();
    EXPECT_EQ(calendars.FieldByName("CALID").AsString(), "CAL1");
    EXPECT_FALSE(calendars.FieldByName("RESID").IsNull());  // from the table's trigger
    transaction.Commit();

    // With rows ordered by UNIQUE_ID, K1, K2 and K3 give "Firm K1|Renamed|Firm K3". Only K2 was
    // edited, and the final Commit kept both the appends and the edit.
    EXPECT_EQ(
        dbtest::Scalar(m_site, "select list(COMPANY, '|') from (select COMPANY from ADDRBOOK order by UNIQUE_ID)"),
        "Firm K1|Renamed|Firm K3");
}

}  // namespace
