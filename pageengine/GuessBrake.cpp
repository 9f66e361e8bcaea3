#include "pageengine/GuessBrake.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/Reminders.h"
#include "pageengine/Login.h"
#include "platform/Automation.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

constexpr std::size_t kDefaultNameLimit = 5;
constexpr std::size_t kDefaultAddressLimit = 20;
constexpr std::size_t kDefaultBrakeMinutes = 15;
// LOGINFAILS.SUBJECT holds an address of at most 45 characters (IPv6 text) or a login name.
constexpr std::size_t kAddressWidth = 45;

// What the brake counts: a login name ('N') or an address ('A').
struct TSubject {
    const char* kind;
    std::string key;
    std::size_t limit;
};

std::vector<TSubject> SubjectsOf(const TGuess& guess)
{
    std::vector<TSubject> subjects;
    const std::string name = platform::UpperCase(platform::Trim(guess.name));
    if (!name.empty() && FitsKey(name))
        subjects.push_back({"N", name, platform::ReadCountSetting("LoginFailureLimit", kDefaultNameLimit, 1000)});
    if (!guess.address.empty())
        subjects.push_back({"A", guess.address.substr(0, kAddressWidth),
                            platform::ReadCountSetting("LoginAddressFailureLimit", kDefaultAddressLimit, 100000)});
    return subjects;
}

std::size_t BrakeMinutes() { return platform::ReadCountSetting("LoginBrakeMinutes", kDefaultBrakeMinutes, 10080); }

// The time failures count: a failure this long before now no longer does.
platform::TDateTime BrakeStart(platform::TDateTime now) { return now - static_cast<double>(BrakeMinutes()) / 1440.0; }

// Whole milliseconds from then to now: times read back from the database are not always the same double.
long long MillisecondsSince(platform::TDateTime then, platform::TDateTime now)
{
    return std::llround((now - then) * 86400000.0);
}

// Control characters of a caller's text become "?": one audit entry stays one line.
std::string LogSafe(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return text;
}

// A site database made before the table existed ("Table unknown").
bool IsMissingTable(const db::EDatabaseError& error) { return error.SqlState() == "42S02"; }

void LogUnbraked(const TGuess& guess)
{
    core::LogIgnoredError(guess.what, "the site database has no LOGINFAILS table: guessing is not braked until "
                                      "the site is upgraded (GetVersionNumber by an administrator)");
}

// Runs work(query) in a short transaction of its own on the site database, committed at once so that every process
// sees it, and again while another attempt holds the same row, waiting for it as for any held row (the lock
// time-out in all). False when it could not be done.
template <typename TWork>
bool WriteCounts(core::TDM& DM, const TGuess& guess, TWork&& work)
{
    db::TRowWait wait;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        try {
            db::TTransaction transaction(DM.IBDatabase1);
            transaction.StartTransaction();
            db::TQuery query(DM.IBDatabase1, transaction);
            work(query);
            transaction.Commit();
            return true;
        } catch (const db::EUniqueViolation&) {
            // Another attempt is counting the first failure of the same subject at this moment: the insert meets
            // its row's key at once, and the row is seen once that attempt commits.
            if (!wait.Again(started)) break;
        } catch (const db::EUpdateConflict&) {
            // Another attempt changed the count meanwhile.
            if (!wait.Again(started)) break;
        } catch (const db::EDatabaseError& error) {
            if (!IsMissingTable(error)) throw;
            LogUnbraked(guess);
            return false;
        }
    }
    core::LogIgnoredError(guess.what, "the failures of " + LogSafe(guess.name) +
                                          " could not be written: changed by others at the same moment");
    return false;
}

// Rows whose failures no longer count go when new ones come, so that a flood of made-up names leaves the table
// small. Rows another attempt holds at the moment stay for the next time.
void ForgetOldFailures(core::TDM& DM)
{
    try {
        core::ExecWithoutWaiting(DM.IBDatabase1, "DELETE FROM LOGINFAILS WHERE LASTFAILED <= ?",
                                 {core::TSqlParam::DateTime(BrakeStart(platform::Now()))});
    } catch (const db::EUpdateConflict&) {
        // Held by an attempt under way.
    }
}

}  // namespace

std::string GuessAddress(const std::string& given)
{
    const std::string& peer = platform::CallerAddress();
    return platform::Trim(peer.empty() ? given : peer);
}

bool MayGuess(core::TDM& DM, TGuess& guess)
{
    const platform::TDateTime now = platform::Now();
    const long long brakeMilliseconds = static_cast<long long>(BrakeMinutes()) * 60000;
    db::TQuery& query = DM.Query1;
    for (const TSubject& subject : SubjectsOf(guess)) {
        try {
            DM.QueryOpen(query, "SELECT FAILURES, LASTFAILED FROM LOGINFAILS WHERE KIND = ? AND SUBJECT = ?",
                         {subject.kind, subject.key});
        } catch (const db::EDatabaseError& error) {
            if (!IsMissingTable(error)) throw;
            LogUnbraked(guess);
            return true;
        }
        const bool counting =
            !query.IsEmpty() && MillisecondsSince(query.Field(1).AsDateTime(), now) < brakeMilliseconds;
        const long long failures = counting ? query.Field(0).AsInteger() : 0;
        query.Close();
        if (*subject.kind == 'N') guess.nameFailed = failures > 0;
        if (failures < static_cast<long long>(subject.limit)) continue;
        try {
            core::WriteStringToLog(DM, guess.what + " refused for the name " + LogSafe(guess.name) +
                                           (guess.address.empty() ? "" : " from " + LogSafe(guess.address)) +
                                           ": too many failed attempts of the " +
                                           (*subject.kind == 'N' ? "name" : "address"));
        } catch (const std::exception& error) {
            core::LogIgnoredError(guess.what + " audit log", error.what());
        }
        return false;
    }
    return true;
}

void GuessFailed(core::TDM& DM, const TGuess& guess)
{
    const std::vector<TSubject> subjects = SubjectsOf(guess);
    if (subjects.empty()) return;
    bool added = false;
    const bool written = WriteCounts(DM, guess, [&](db::TQuery& query) {
        const platform::TDateTime now = platform::Now();
        const core::TSqlParam at = core::TSqlParam::DateTime(now);
        for (const TSubject& subject : subjects) {
            // A count whose last failure no longer counts starts over.
            core::QueryExec(query,
                            "UPDATE LOGINFAILS SET FAILURES = IIF(LASTFAILED <= ?, 1, FAILURES + 1), LASTFAILED = ? "
                            "WHERE KIND = ? AND SUBJECT = ?",
                            {core::TSqlParam::DateTime(BrakeStart(now)), at, subject.kind, subject.key});
            if (query.RowsAffected() > 0) continue;
            core::QueryExec(query, "INSERT INTO LOGINFAILS (KIND, SUBJECT, FAILURES, LASTFAILED) VALUES (?, ?, 1, ?)",
                            {subject.kind, subject.key, at});
            added = true;
        }
    });
    if (written && added) ForgetOldFailures(DM);
}

void GuessSucceeded(core::TDM& DM, const TGuess& guess)
{
    if (!guess.nameFailed) return;
    for (const TSubject& subject : SubjectsOf(guess)) {
        if (*subject.kind != 'N') continue;
        WriteCounts(DM, guess, [&](db::TQuery& query) {
            core::QueryExec(query, "DELETE FROM LOGINFAILS WHERE KIND = ? AND SUBJECT = ?",
                            {subject.kind, subject.key});
        });
    }
}

}  // namespace pageengine
