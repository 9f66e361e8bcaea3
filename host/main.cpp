#include <cstring>
#include <iostream>

#include "platform/Version.h"

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "version") == 0)) {
        std::cout << "comhost " << platform::Version() << "\n";
        return 0;
    }
    std::cerr << "usage: comhost --version\n";
    return 2;
}
