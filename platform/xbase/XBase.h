#pragma once
// A small xBase engine over dBase and FoxPro tables (.dbf with their memo files .dbt or .fpt): the commands the
// old address-book conversion and the engine test send, with their usual xBase meaning, and nothing else.
//
// Tables are read whole when opened and written back (under a temporary name, then renamed into place) when they
// are closed; old address books are small. Field types: C N F D L I B Y T M (and G, P as memos); the memo of a
// table is found beside it without regard to case. Table names resolve without regard to case against the default
// folder; a name without an extension gets ".dbf".
//
// Commands (keywords without regard to case; a keyword of four or more letters may be cut to its first four):
//   set default to "<folder>" | set sysformats on|off | set point to "." | set deleted on|off | set safety on|off
//   use | use <table> [excl|exclusive] | zap | pack | recall all | go top | skip [n] | delete next <n>
//   append from <table> [for .not. deleted()] | copy to <table> | index on <expression> tag <name>
//   close databases | close tables | close all | clear memory
//   select * from <table> [distinct] order by <field> into table <table>   (or select distinct * from ...)
// Any other text fails with EXBaseError, and so does a command that cannot do its work (no table open, a missing
// table or field, a number that does not fit its field). A failing command changes nothing.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace xbase {

class EXBaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One field of a table.
struct TFieldDef {
    std::string name;  // as stored (upper case as a rule)
    char type = 'C';
    int length = 0;
    int decimals = 0;
    int offset = 0;  // in the record, after the deleted flag
    bool IsMemo() const;
};

// A value read from a field, in the kind the field holds.
struct TValue {
    enum class TKind { Empty, Text, Number, Date, DateTime, Logical };
    TKind kind = TKind::Empty;
    std::string text;         // Text; for a Number read from N or F its digits as stored
    long double number = 0;   // Number
    std::int32_t julian = 0;  // Date, DateTime: the Julian day number
    std::int32_t millis = 0;  // DateTime: milliseconds after midnight
    bool logical = false;     // Logical
};

// A table in memory.
class TTable {
public:
    // Reads a table and its memo file. Throws EXBaseError when the file is missing or not a table.
    static TTable Read(const std::string& path);
    // An empty table at path with the structure of model (not yet written).
    static TTable EmptyLike(const TTable& model, const std::string& path);
    // Writes the table and its memo file (each under a temporary name, then renamed into place).
    void Write() const;

    const std::string& Path() const { return m_path; }
    const std::vector<TFieldDef>& Fields() const { return m_fields; }
    int FieldIndex(const std::string& name) const;  // without regard to case; -1 when missing
    std::size_t RecordCount() const { return m_records.size(); }
    bool Deleted(std::size_t record) const;
    void SetDeleted(std::size_t record, bool deleted);
    TValue Get(std::size_t record, std::size_t field) const;
    // Sets a field of a record, converting the value to the field's kind; a number that does not fit fails.
    void Set(std::size_t record, std::size_t field, const TValue& value);
    // A blank record at the end; its number.
    std::size_t AppendBlank();
    void RemoveRecords(std::size_t from);  // drops records from..end
    void Pack();                           // drops the deleted records
    void Zap();                            // drops every record
    // True when two records hold the same values (the deleted flag aside).
    bool SameValues(std::size_t a, const TTable& other, std::size_t b) const;
    void CopyRecord(const TTable& from, std::size_t record);  // appends a record of a table of the same structure

private:
    struct TRecord {
        std::string raw;                 // the record bytes as stored, flag first (memo pointers unused)
        std::vector<std::string> memos;  // per field: the memo's content (memo fields only)
    };
    std::string MemoPath() const;
    bool FoxMemo() const;

    std::string m_path;
    std::string m_header;  // the header bytes up to the first record (field descriptors included)
    std::vector<TFieldDef> m_fields;
    std::size_t m_recordSize = 1;
    std::uint32_t m_memoBlockSize = 0;
    std::vector<TRecord> m_records;
};

// One engine session: its settings, its open table and its record pointer.
class TEngine {
public:
    TEngine();
    ~TEngine();  // closes (writes) the open table
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    void Execute(const std::string& command);
    // The default folder ("" until set default to).
    const std::string& DefaultFolder() const { return m_default; }
    // The table name resolved as commands resolve it.
    std::string ResolveTable(const std::string& name) const;

private:
    void CloseTable();
    TTable& Current();
    void Use(const std::vector<std::string>& words);
    void AppendFrom(const std::vector<std::string>& words);
    void Select(const std::vector<std::string>& words);

    std::string m_default;
    bool m_deletedOn = false;
    std::unique_ptr<TTable> m_table;
    bool m_dirty = false;
    std::size_t m_recno = 0;  // 0-based; == RecordCount() at the end
};

}  // namespace xbase
