#include "core/SiteUpgrade.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/DataQuery.h"
#include "core/Helpers.h"
#include "core/SiteLock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/Version.h"

namespace fs = std::filesystem;

namespace core {

namespace {

// The folders of the template files, below the template folder and below a site folder.
const char* const kTemplateFolders[] = {
    "Templates",
    "Templates/Email",
    "Templates/Fax",
    "Templates/Letter",
    "Templates/SMS",
    "Templates/Email/AutoRespond",
    "Templates/Email/HTML",
    "Templates/Email/Text",
    "Templates/Email/HTML/Letters",
    "Templates/Email/HTML/NewsLetters",
};

std::string WithoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string DatabaseOf(const std::string& folder) { return platform::ResolveFilePath(folder, "DATA.FDB"); }

// A name of the database's own catalog as a quoted identifier.
std::string Quoted(const std::string& name) { return "\"" + platform::ReplaceAll(name, "\"", "\"\"") + "\""; }

std::string InUse(const std::string& folder)
{
    return "Error: Directory " + fs::path(folder).filename().string() + " is in use - cannot upgrade";
}

// Connections to the database other than the asking one (and the engine's own), in any process.
int OtherAttachments(const std::string& file)
{
    int count = 0;
    {
        db::TDatabase database;
        database.SetFileName(file);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                     "and MON$SYSTEM_FLAG = 0");
        query.Open();
        count = query.Field(0).AsInteger();
        transaction.Commit();
    }
    db::DropPooledAttachments(file);
    return count;
}

// The column's type as DDL.
std::string TypeText(const db::TColumnInfo& column)
{
    using db::TFieldType;
    switch (column.type) {
    case TFieldType::SmallInt: return "SMALLINT";
    case TFieldType::Integer: return "INTEGER";
    case TFieldType::BigInt: return "BIGINT";
    case TFieldType::Float: return "FLOAT";
    case TFieldType::Double: return "DOUBLE PRECISION";
    case TFieldType::Numeric:
        return "NUMERIC(" + std::to_string(column.precision > 0 ? column.precision : 18) + "," +
               std::to_string(column.scale) + ")";
    case TFieldType::Date: return "DATE";
    case TFieldType::Time: return "TIME";
    case TFieldType::TimeStamp: return "TIMESTAMP";
    case TFieldType::Boolean: return "BOOLEAN";
    case TFieldType::Char: return "CHAR(" + std::to_string(column.size) + ")";
    case TFieldType::VarChar: return "VARCHAR(" + std::to_string(column.size) + ")";
    case TFieldType::TextBlob: return "BLOB SUB_TYPE TEXT";
    case TFieldType::BinaryBlob: return "BLOB";
    case TFieldType::Unknown: break;
    }
    throw std::runtime_error("the column " + column.name + " has a type the upgrade cannot make");
}

const db::TColumnInfo* FindColumn(const std::vector<db::TColumnInfo>& columns, const std::string& name)
{
    for (const db::TColumnInfo& column : columns)
        if (platform::SameText(column.name, name)) return &column;
    return nullptr;
}

std::vector<std::string> Sequences(db::TDatabase& database)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL(
        "select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1");
    std::vector<std::string> names;
    for (query.Open(); !query.Eof(); query.Next()) names.push_back(query.Field(0).AsString());
    transaction.Commit();
    return names;
}

std::int64_t SequenceValue(db::TDatabase& database, const std::string& name)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL("select gen_id(" + Quoted(name) + ", 0) from RDB$DATABASE");
    query.Open();
    const std::int64_t value = query.Field(0).AsInt64();
    transaction.Commit();
    return value;
}

void ExecDdl(db::TDatabase& database, const std::string& sql)
{
    db::TTransaction transaction(database);
    db::TQuery query(database, transaction);
    query.SetSQL(sql);
    query.ExecSQL();
    transaction.Commit();
}

// Copies every file directly in from into to, each replacing its old copy in one step, except the file named
// skip; a file that cannot be copied is an error.
void CopyFilesReplacing(const std::string& from, const std::string& to, const std::string& skip)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (!MyFilter(entry) || entry.path() == fs::path(skip)) continue;
        const std::string target = platform::ResolveFilePath(to, entry.path().filename().string());
        std::string error;
        if (!platform::CopyFileSafely(entry.path().string(), target, false, error)) throw std::runtime_error(error);
    }
}

}  // namespace

std::string FileVersionGet(const std::string& FileName) { return platform::FileVersionText(FileName); }

int CompareVersions(const std::string& a, const std::string& b)
{
    auto numbers = [](const std::string& text) {
        std::vector<unsigned long long> parts;
        size_t pos = 0;
        while (pos <= text.size()) {
            const size_t dot = std::min(text.find('.', pos), text.size());
            const std::string part = platform::Trim(text.substr(pos, dot - pos));
            unsigned long long value = 0;
            bool numeric = !part.empty() && part.size() <= 18;
            for (char c : part) numeric = numeric && c >= '0' && c <= '9';
            if (numeric) value = std::stoull(part);
            parts.push_back(value);
            pos = dot + 1;
        }
        return parts;
    };
    std::vector<unsigned long long> x = numbers(a), y = numbers(b);
    x.resize(std::max(x.size(), y.size()), 0);
    y.resize(x.size(), 0);
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

bool RenameSrcDir(const std::string& Folder, std::string& NewName)
{
    const std::string folder = WithoutSlash(Folder);
    NewName = folder + "xox";
    if (RenameNoReplace(folder, NewName)) return true;
    NewName.clear();
    return false;
}

void CopyTemplateFiles(const std::string& Folder, const std::string& TemplateFolder)
{
    for (const char* sub : kTemplateFolders) {
        std::string source;
        try {
            source = platform::ResolvePath(TemplateFolder, sub);
        } catch (const platform::EPathError&) {
            continue;
        }
        std::error_code error;
        if (!fs::is_directory(source, error)) continue;
        CopyAllFiles(source, platform::ResolvePath(Folder, sub, true), true);
    }
}

TfrmUpgrade::TfrmUpgrade(std::string dataRoot) : m_dataRoot(AddBackSlash(dataRoot)) {}

TfrmUpgrade::~TfrmUpgrade() { CloseConnections(); }

void TfrmUpgrade::CloseConnections() noexcept
{
    const std::string files[] = {IBDatabase1.FileName(), IBDatabase2.FileName()};
    try {
        IBDatabase1.Close();
    } catch (const std::exception& error) {
        LogIgnoredError("upgrade, closing the old database", error.what());
    }
    try {
        IBDatabase2.Close();
    } catch (const std::exception& error) {
        LogIgnoredError("upgrade, closing the new database", error.what());
    }
    // No pooled attachment may outlive the files being renamed or replaced.
    for (const std::string& file : files)
        if (!file.empty()) db::DropPooledAttachments(file);
}

namespace {

int OpenRunLock(const std::string& dataRoot)
{
    try {
        const std::string path =
            platform::ResolveFilePath(platform::ResolvePath(dataRoot, "Datamain", true), "Upgrade.lock");
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } catch (const std::exception& error) {
        LogIgnoredError("upgrade run lock", error.what());
        return -1;
    }
}

}  // namespace

TUpgradeRunLock::TUpgradeRunLock(const std::string& dataRoot) : m_fd(OpenRunLock(dataRoot))
{
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

TUpgradeRunLock::~TUpgradeRunLock()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool TUpgradeRunLock::RunGoing(const std::string& dataRoot)
{
    const int fd = OpenRunLock(dataRoot);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

void BringOnlineIfLeftShutDown(const std::string& file, const std::string& dataRoot,
                               const std::function<void(const std::string&)>& report)
{
    // A run that is going has its databases shut down on purpose, between its shutdown and its own attachment too.
    if (!dataRoot.empty() && TUpgradeRunLock::RunGoing(dataRoot)) {
        if (db::ShutdownMode(file) != 0) throw db::EDatabaseInUse("the database " + file + " is being upgraded", "", 0);
        return;
    }
    if (!db::BringOnlineIfShutDown(file)) return;
    const std::string line = file + ": left shut down by an interrupted run: brought back online";
    LogNote("database upgrade", line);
    if (report) report(line);
}

void TfrmUpgrade::Upgraded(const std::string& Folder, std::string& Result)
{
    Result = "Not Ok";
    const std::string folder = WithoutSlash(Folder);
    const std::string site = fs::path(folder).filename().string();
    const std::string templateFolder = platform::ResolvePath(m_dataRoot, "Data");
    const std::string oldDatabase = DatabaseOf(folder);

    // Calls of the site wait from here until the new database is in place: none fails meanwhile, and none writes
    // to the old database after its rows were read. The site stays where it is, under its own name, throughout.
    const TSiteCallsLock callsHeld(m_dataRoot, site, TSiteCallsLock::TMode::Upgrade);
    db::DropPooledAttachments(oldDatabase);
    int others = 0;
    try {
        BringOnlineIfLeftShutDown(oldDatabase, m_dataRoot);
        others = OtherAttachments(oldDatabase);
    } catch (const db::EDatabaseInUse&) {
        others = 1;  // a run that is still going holds it
    }
    if (others > 0) {  // refused: nothing was touched
        Result = InUse(folder);
        return;
    }

    // The new database is built in the site's work folder in the data root's lock area: one that a killed upgrade
    // left is removed by the next holder of the site's lock (RestoreSiteSetAside), and it is never a site.
    const std::string work = UpgradeWorkFolder(m_dataRoot, site);
    bool workMade = false;
    try {
        if (!fs::create_directory(work)) throw std::runtime_error("the work folder " + work + " exists");
        workMade = true;
        CopyAllFiles(templateFolder, work, false);
        const std::string newDatabase = DatabaseOf(work);
        if (!fs::exists(newDatabase))
            throw std::runtime_error("the template database of " + templateFolder + " could not be copied");

        Upgrade(folder, work);
        CloseConnections();

        // The new database, complete and synced, takes the old one's name in one step.
        std::string installError;
        if (!platform::InstallFile(newDatabase, oldDatabase, installError)) throw std::runtime_error(installError);
        db::DropPooledAttachments(oldDatabase);
        // Then the template files; a kill before the version is written repeats the whole upgrade, files and all.
        CopyTemplateFiles(folder, templateFolder);
        CopyFilesReplacing(work, folder, newDatabase);
    } catch (...) {
        CloseConnections();
        std::error_code ignored;
        if (workMade) fs::remove_all(work, ignored);
        throw;
    }
    std::error_code error;
    fs::remove_all(work, error);
    if (error) LogIgnoredError("upgrade of " + folder, "the work folder " + work + " stays: " + error.message());
    Result = "Ok";
}

namespace {

// Login names that two users of an older site share: the upgrade keeps both users (nothing is lost) and goes
// without the index that keeps new names unique, and the log names them for the administrator to rename. The saves
// refuse a new duplicate all the same.
void KeepDuplicateLoginNames(db::TDatabase& oldDb, db::TDatabase& newDb)
{
    std::vector<std::string> shared;
    {
        db::TTransaction transaction(oldDb);
        db::TQuery query(oldDb, transaction);
        query.SetSQL("SELECT UPPER(TRIM(USERNAME)) FROM USERS WHERE TRIM(USERNAME) <> '' "
                     "GROUP BY UPPER(TRIM(USERNAME)) HAVING COUNT(*) > 1");
        for (query.Open(); !query.Eof(); query.Next()) shared.push_back(query.Field(0).AsString());
        transaction.Commit();
    }
    if (shared.empty()) return;
    std::string names;
    for (const std::string& name : shared) names += (names.empty() ? "" : ", ") + name;
    LogIgnoredError("Site upgrade of " + oldDb.FileName(),
                    "users share the login names " + names + ": both are kept; rename them in the user dialog");
    ExecDdl(newDb, "DROP INDEX USERS_LOGIN_NAME");
}

}  // namespace

void TfrmUpgrade::Upgrade(const std::string& OldFolder, const std::string& NewFolder)
{
    CloseConnections();
    IBDatabase1.SetFileName(DatabaseOf(OldFolder));
    IBDatabase2.SetFileName(DatabaseOf(NewFolder));
    KeepDuplicateLoginNames(IBDatabase1, IBDatabase2);
    CopyTables(IBDatabase1, IBDatabase2, TTableCopyRules{});
    CloseConnections();
}

namespace {

// The INSERT of one table for each pattern of columns left out (a NULL that takes the default), prepared once.
class TRowInserter {
public:
    TRowInserter(db::TDatabase& database, db::TTransaction& transaction, std::string table,
                 std::vector<std::string> columns)
        : m_database(database), m_transaction(transaction), m_table(std::move(table)), m_columns(std::move(columns))
    {}

    // Writes the source's current row; a NULL field is left out when leaveOutNulls.
    void Insert(db::TQuery& source, bool leaveOutNulls)
    {
        const std::size_t count = m_columns.size();
        std::string pattern(count, '1');
        if (leaveOutNulls)
            for (std::size_t i = 0; i < count; ++i)
                if (source.Field(i).IsNull()) pattern[i] = '0';
        std::unique_ptr<db::TQuery>& statement = m_statements[pattern];
        if (!statement) {
            std::string columnList, marks;
            for (std::size_t i = 0; i < count; ++i) {
                if (pattern[i] == '0') continue;
                columnList += (columnList.empty() ? "" : ", ") + Quoted(m_columns[i]);
                marks += marks.empty() ? "?" : ", ?";
            }
            statement = std::make_unique<db::TQuery>(m_database, m_transaction);
            statement->SetSQL(columnList.empty()
                                  ? "INSERT INTO " + Quoted(m_table) + " DEFAULT VALUES"
                                  : "INSERT INTO " + Quoted(m_table) + " (" + columnList + ") VALUES (" + marks + ")");
            statement->Prepare();
        }
        std::size_t param = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (pattern[i] == '1') statement->Param(param++).SetFromField(source.Field(i));
        try {
            statement->ExecSQL();
        } catch (const db::EDatabaseError& error) {
            throw db::EDatabaseError("copying a row of " + m_table + ": " + error.what(), error.SqlState(),
                                     error.GdsCode());
        }
    }

private:
    db::TDatabase& m_database;
    db::TTransaction& m_transaction;
    std::string m_table;
    std::vector<std::string> m_columns;
    std::map<std::string, std::unique_ptr<db::TQuery>> m_statements;
};

}  // namespace

void CopyTables(db::TDatabase& oldDb, db::TDatabase& newDb, const TTableCopyRules& rules)
{
    oldDb.Open();
    newDb.Open();

    const std::vector<std::string> oldTables = oldDb.TableNames();
    std::vector<std::string> tables;
    for (const std::string& table : newDb.TableNames()) {
        for (const std::string& old : oldTables)
            if (platform::SameText(old, table)) tables.push_back(table);
    }

    // Custom fields are columns of CUSTVALUES added at run time: the new database gets them before the copy.
    for (const std::string& table : tables) {
        if (!platform::SameText(table, "CUSTVALUES")) continue;
        const std::vector<db::TColumnInfo> newColumns = newDb.Columns(table);
        for (const db::TColumnInfo& column : oldDb.Columns(table))
            if (!FindColumn(newColumns, column.name) && !column.computed)
                ExecDdl(newDb, "ALTER TABLE " + Quoted(table) + " ADD " + Quoted(column.name) + " " + TypeText(column));
    }
    // Keys a sequence gave out in the old database are not given out again.
    const std::vector<std::string> newSequences = Sequences(newDb);
    for (const std::string& sequence : Sequences(oldDb)) {
        bool inBoth = false;
        for (const std::string& name : newSequences) inBoth = inBoth || name == sequence;
        if (!inBoth) continue;
        const std::int64_t oldValue = SequenceValue(oldDb, sequence);
        if (SequenceValue(newDb, sequence) < oldValue)
            ExecDdl(newDb, "ALTER SEQUENCE " + Quoted(sequence) + " RESTART WITH " + std::to_string(oldValue));
    }

    db::TTransaction reading(oldDb);
    db::TTransaction writing(newDb);
    reading.StartTransaction();
    writing.StartTransaction();
    for (const std::string& table : tables) {
        const std::vector<db::TColumnInfo> oldColumns = oldDb.Columns(table);
        std::vector<std::string> columns;
        std::string columnList;
        for (const db::TColumnInfo& column : newDb.Columns(table)) {
            if (column.computed || !FindColumn(oldColumns, column.name)) continue;  // keeps its default
            columns.push_back(column.name);
            columnList += (columnList.empty() ? "" : ", ") + Quoted(column.name);
        }
        if (rules.onTable) rules.onTable(table);

        db::TQuery target(newDb, writing);
        if (columns.empty()) {
            if (!rules.keepTemplateRowsOfEmptyTables) {
                target.SetSQL("DELETE FROM " + Quoted(table));
                target.ExecSQL();
            }
            continue;
        }
        db::TQuery source(oldDb, reading);
        source.SetUniDirectional(true);
        source.SetSQL("SELECT " + columnList + " FROM " + Quoted(table));
        source.Open();
        if (source.Eof() && rules.keepTemplateRowsOfEmptyTables) continue;  // the template's rows stay

        target.SetSQL("DELETE FROM " + Quoted(table));
        target.ExecSQL();
        TRowInserter inserter(newDb, writing, table, columns);
        for (; !source.Eof(); source.Next()) inserter.Insert(source, rules.nullTakesDefault);
    }
    writing.Commit();
    reading.Commit();
}

}  // namespace core
