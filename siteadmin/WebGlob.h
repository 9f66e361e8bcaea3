#pragma once
// The site administration class WebGlob (ProgID Stavrel.WebGlob) on the automation layer: the server
// administrator's pages for sites (profiles), the administrator's password, and the queries of the setup program.
// Every member builds what it needs and frees it in every case; nothing is kept between calls.
#include <memory>
#include <string>

#include "core/DataGlob.h"
#include "platform/Automation.h"

namespace siteadmin {

class TWebGlob {
public:
    // The master data module of a call, its tables open; nullptr when ProfileName is blank.
    static std::unique_ptr<core::TDMGlob> CreateDatamod(const std::string& ProfileName);
    // Closes the module (rolling back what was not committed) and frees it. Never raises.
    static void FreeDatamod(std::unique_ptr<core::TDMGlob> DataModule);
    // The whole folder tree of source below dest (core::CopyFolderTree); with keep existing files stay.
    static void CopyAllFiles(const std::string& source, const std::string& dest, bool keep);

    // The version text of a file as the setup program reads it: the first two numbers and ".0.0" in ProdVer,
    // the build number in BuiltVer.
    static void GetBuild(std::string& ProdVer, std::string& BuiltVer);
    // One option line of the language list.
    static void AddLanguage(std::string& List, const std::string& Lang, const std::string& DefLang);
    // The data root with "/" appended ("" when not set).
    static std::string GetFennaryBaseFolder();
    static void GetLocalRegString(const std::string& Topic, const std::string& ValueName, std::string& Text,
                                  const std::string& Dflt);
};

const platform::TClassDef& WebGlobClass();

}  // namespace siteadmin
