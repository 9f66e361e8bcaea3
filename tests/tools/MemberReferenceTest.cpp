// The checked-in member reference is what the member tables say: a member, parameter or gate changed in a table
// and not in docs/members.md fails here, naming the command that writes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/FileText.h"
#include "tools/MemberReference.h"

namespace {

TEST(MemberReference, TheCheckedInCopyIsWhatTheTablesSay)
{
    const std::filesystem::path file = std::filesystem::path(TESSALY_SOURCE_DIR) / "docs" / "members.md";
    const std::string written = tools::MemberReference();
    ASSERT_EQ(testutil::ReadText(file), written)
        << file.string() << " differs from the member tables; write it again with: " << tools::kMemberReferenceCommand;
}

}  // namespace
