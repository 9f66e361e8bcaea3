// memberref [FILE]
//
// Writes the member reference (tools/MemberReference.h) to FILE, or to standard output without one.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/MemberReference.h"

int main(int argc, char** argv)
{
    // More than one argument is a usage error; "--help" or "-h" as the only argument prints the
    // same usage text.
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::cerr << "usage: memberref [FILE]\n"
                     "  Writes every member of the three libraries with its parameters, answer and gate, as\n"
                     "  Markdown, to FILE (docs/members.md is the checked-in copy) or to standard output.\n";
        // An exit code of 0 is returned for a help request and failure for extra arguments.
        return argc > 2 ? EXIT_FAILURE : EXIT_SUCCESS;
    }
    const std::string text = tools::MemberReference();
    if (argc == 1) {
        std::cout << text;
        return std::cout ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // Binary mode writes "\n" unchanged on every platform, so the file matches the checked-in copy
    // byte for byte.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The check comes after close, so failures to open, to write or to flush are all caught.
    if (!out) {
        std::cerr << "memberref: cannot write " << argv[1] << "\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
