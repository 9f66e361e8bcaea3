#pragma once
// INI files with the Windows rules: section and key names compare without regard to case, the first occurrence of
// a section or key wins, a line starting with ";" is a comment, there are no inline comments, and blanks around
// names and values are dropped. Writes keep the rest of the file as it stands and replace the file atomically
// (temporary file renamed into place) while holding an exclusive flock on "<file>.lock", because several
// processes share some of these files. Reads need no lock: they see either the old or the new file.
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The readable content of a file: each section once (its first occurrence), each key once (its first occurrence).
struct TIniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;  // key, value in file order
};

class TIniFile {
public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return m_path; }

    // The value, or defaultValue when the file, section or key is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Creates the file and the section when missing. Throws EIniFileError when a name or the value holds a line
    // break or NUL (it would add lines of its own), a key holds "=" or begins with ";" or "[" (after its blanks; its
    // line would read as a comment or a section), a section holds "]" or the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    std::vector<std::string> ReadSection(const std::string& section) const;  // key names, file order
    std::vector<std::string> ReadSections() const;                           // section names, file order
    void EraseSection(const std::string& section);                           // every occurrence of the section
    void DeleteKey(const std::string& section, const std::string& key);
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Everything a reader sees, from one reading of the file.
    std::vector<TIniSection> ReadAll() const;

    // Runs body while holding the file's write lock; the TIniFile body gets reads and writes the same file without
    // taking the lock again, so a read and the writes that depend on it are one step: writers in other threads and
    // processes wait until body returns. Keep body short (it blocks every writer of the file).
    void Locked(const std::function<void(TIniFile&)>& body);

private:
    std::string m_path;
    bool m_lockHeld = false;  // a TIniFile handed to the body of Locked
};

}  // namespace platform
