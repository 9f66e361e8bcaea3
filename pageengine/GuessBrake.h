#pragma once
// The brake on guessing passwords and recovery answers. Failed logins (IsValidPassword) and wrong password-recovery
// answers (GetUserPassword) are counted in the site's LOGINFAILS table, where every process that serves the site
// sees them: per login name (without regard to case, unknown names too, so that the brake tells no names apart) and
// per address the call came from. Failures count together while each follows the one before within
// LoginBrakeMinutes (a setting, default 15). Once a name has LoginFailureLimit of them (default 5), or an address
// LoginAddressFailureLimit (default 20: an office or a proxy may send the logins of many people), every further
// attempt of that name or from that address is refused without testing the password or the answer, until
// LoginBrakeMinutes have passed since its last failure: a login answers "False", a recovery kBrakedAnswer. Each
// refusal is written to the site's audit log with the name and the address, never the password or the answer. A
// success starts the name's count over.
//
//     TGuess guess{"Login", Username, GuessAddress(IP)};
//     if (!MayGuess(DM, guess)) return "False";   // braked: nothing tested
//     ... test the password, then GuessFailed(DM, guess) or GuessSucceeded(DM, guess)
//
// A success of a name without failures writes nothing, so logins at the same moment never wait for each other. The
// count is read before the test and written after it: attempts under way at the same moment are each tested, so
// an attacker who sends many at once gets as many more tries as he has under way when the limit is reached. A site
// database made before the table existed is not braked (the process log says so) until it is upgraded.
#include <string>

namespace core {
class TDM;
}

namespace pageengine {

// What a braked password recovery answers.
inline constexpr const char* kBrakedAnswer = "Error: Too many failed attempts - try again later";

struct TGuess {
    std::string what;         // "Login", "Password recovery": for the audit log
    std::string name;         // the login name tried; "" or a text wider than a name counts by the address alone
    std::string address;      // "" when the call came over no network and gave none
    bool nameFailed = false;  // set by MayGuess: the name has failures that still count
};

// The address a call's guesses are counted by: the peer address the host saw, else (a call over no network: in
// process, `comhost call`) the address the caller gave.
std::string GuessAddress(const std::string& given);

// True when the attempt may be tested; false, the refusal written to the audit log, when its name or its address
// is braked.
bool MayGuess(core::TDM& DM, TGuess& guess);
// The attempt failed: it counts for its name and its address.
void GuessFailed(core::TDM& DM, const TGuess& guess);
// The attempt succeeded: the name's count starts over (the address keeps its count).
void GuessSucceeded(core::TDM& DM, const TGuess& guess);

}  // namespace pageengine
