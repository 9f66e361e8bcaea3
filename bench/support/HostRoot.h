#pragma once
// The data root of the host benchmarks: a demo root with the one site "Bench" in dir/root, named by the registry
// for this process and the hosts it starts, with the page engine registered; with adminPassword, the site's
// administrator "admin" logs in with it.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/Automation.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace benchutil {

// False, with the reason on standard error, when the page engine cannot be registered.
inline bool MakeBenchHostRoot(const std::filesystem::path& dir, const std::string& lunettaLibrary,
                              const std::optional<std::string>& adminPassword = std::nullopt)
{
    std::filesystem::remove_all(dir);
    tools::DataRootOptions options;
    options.root = (dir / "root").string();
    options.sites = {"Bench"};
    options.demo = true;
    options.adminPassword = adminPassword;
    const tools::DataRootResult root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", root.registryFile.c_str(), 1);
    db::DropPooledAttachments();
    std::string error;
    if (platform::Failed(platform::RegisterServer(lunettaLibrary, false, &error))) {
        std::cerr << "cannot register the page engine: " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace benchutil
