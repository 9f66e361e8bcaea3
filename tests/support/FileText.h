#pragma once
// Whole files as bytes, for tests that prepare or check a file's content.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testutil {

// The content of the file; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's content with text.
inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testutil
