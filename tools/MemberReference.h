#pragma once
// The member reference: every member of the three libraries (the page engine, the site administration and the
// account administration) with its parameter names as a request sends them, its answer and the gate it declares,
// as Markdown. It is written from the member tables themselves (pageengine/MemberTable.cpp,
// siteadmin/WebGlobTable.h, accountadmin/AuthCRMMembers.h), so it says what the code does; docs/members.md is
// its checked-in copy, and the test tools_tests (MemberReference.*) fails when the two differ.
//
//   build-test/tools/memberref docs/members.md      writes the reference again
#include <string>

namespace tools {

// The whole reference, as docs/members.md holds it.
std::string MemberReference();

// The command that writes docs/members.md again, for a message that finds it out of date.
inline constexpr const char* kMemberReferenceCommand =
    "ninja -C build-test memberref && build-test/tools/memberref docs/members.md";

}  // namespace tools
