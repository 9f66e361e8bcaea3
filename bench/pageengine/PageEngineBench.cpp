// The cost of the call frame of a site member (the data module built for the site and language, its attachments
// taken from the pool, its transactions, everything committed, closed and freed) against the statement that frame
// runs for the regional settings of the language, through the engine's own API on a held attachment. The frame runs
// around an empty builder, so the difference is the frame alone. The frame keeps the language's locale with the
// master attachment for a minute: a call within it runs no statement at all, and the statement it runs once a
// minute is the reference. Timed as interleaved pairs; prints the median ratio frame / statement.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

int main(int argc, char** argv)
{
    double seconds = 5;
    if (argc > 1) seconds = std::atof(argv[1]);
    const std::string root = benchutil::KeptDataRoot("tessaly-pageengine-bench-v1", {"Bench"}, {});
    const std::string masterFile = root + "Datamain/Datamain.fdb";
    pageengine::RegisterBuilder("GetMonth", [](pageengine::TCall&) { return std::string(); });

    const auto member = [] {
        std::string text = pageengine::RunMember("GetMonth", {"Bench", "2024", "5", "", "en", "s", ""});
        if (!text.empty()) std::abort();
    };
    member();  // the engine's environment is prepared by the first call, the site's folders made
    // A running site's folders have not changed for a while: only then do the frame's looks at them stay short.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
        benchutil::TRawFirebird master(masterFile);
        const auto bare = [&] {
            master.Begin();
            master.Run("SELECT * FROM LOCALE WHERE LINKEDTO = ?", {"EN"});
            master.Commit();
        };
        benchutil::RunPairs("call frame (its locale kept) / the statement of its locale (raw API, held attachment)",
                            member, bare, 1.2, seconds);
    }
    db::DropPooledAttachments();
    return 0;
}
