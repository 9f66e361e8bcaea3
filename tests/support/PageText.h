#pragma once
// A page's text pinned byte for byte: its length and a 64-bit FNV-1a digest, which do not depend on the compiler or
// the library. A page that differs is written to <build tree>/pinned-pages/<name>.html, so that it can be compared
// with the same page made by an earlier build; the failure names the file and the new length and digest.
//
//   EXPECT_PAGE("month", RunMember("GetMonth", {...}), 23417, "5f0c2ab1d0e9c1a7");
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testutil {

inline std::string PageDigest(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

inline ::testing::AssertionResult PageAsPinned(const char*, const char*, const char*, const char*,
                                               const std::string& name, const std::string& page, std::size_t length,
                                               const std::string& digest)
{
    const std::string actual = PageDigest(page);
    if (page.size() == length && actual == digest) return ::testing::AssertionSuccess();
    const std::filesystem::path folder = std::filesystem::path(TESSALY_BINARY_DIR) / "pinned-pages";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path file = folder / (name + ".html");
    std::ofstream(file, std::ios::binary) << page;
    return ::testing::AssertionFailure() << "page " << name << " changed: now " << page.size() << " bytes, digest \""
                                         << actual << "\" (pinned: " << length << ", \"" << digest << "\"); written to "
                                         << file.string();
}

}  // namespace testutil

#define EXPECT_PAGE(name, page, length, digest) EXPECT_PRED_FORMAT4(testutil::PageAsPinned, name, page, length, digest)
