#pragma once
// Quick messages: the short messages users send each other, kept in the recipient's USERS.MESSAGES, one line per
// message, newest first, at most 30 lines joined by CR LF. A line is
//
//   <sent time> sbj:<subject> usr:<sender's USERID> msg:<text>
//
// the sent time a date-time written as a number of days with "." as decimal separator. The writer keeps the first
// " sbj:", " usr:" and " msg:" of a line its own: a subject holds no " usr:" or " msg:" (their colon becomes a
// blank) and no line break (a blank); the text carries its line breaks as the four letters "CRLF". So a reader
// takes the sender between the first " usr:" and the first " msg:" after it, and no subject can name a sender.
//
// A recipient's MESSAGES is read and rewritten under a row lock (SELECT ... WITH LOCK, retried after an update
// conflict), so messages sent to one user at the same moment all arrive.
//
//   std::vector<std::string> names, values;
//   core::SplitVars(myVars, names, values);           // "sbj", "msg" and one name per recipient's USERID
//   pageengine::SendQuickMsgs(dm, names, values, senderId);
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace core {
class TDM;
}

namespace pageengine {

// The most lines a user's MESSAGES keeps.
inline constexpr std::size_t kMaxQuickMessages = 30;

// One line as the writer writes it (see above).
std::string QuickMessageLine(platform::TDateTime sent, const std::string& subject, const std::string& senderId,
                             const std::string& text);

// The four parts of a line, as stored: the time text, the subject (trimmed), the sender's id (trimmed) and the
// text (with "CRLF" as written). platform::EConvertError for a line without " sbj:", " usr:" and " msg:" in
// that order.
struct TQuickMessageParts {
    std::string time, subject, sender, text;
};
TQuickMessageParts SplitQuickMessage(const std::string& line);

// The sent time of a time text: read with "." as decimal separator, else with its first "," read as "."; now for
// a blank or unreadable text.
platform::TDateTime QuickMessageTime(const std::string& text);

// The lines of a MESSAGES text (CR LF, LF or CR separated); empty lines are dropped.
std::vector<std::string> QuickMessageLines(const std::string& messages);

// Sends the message of the posted values: the text is the value of the last name "msg", the subject that of the
// last name "sbj"; every posted name that is a USERID receives it at the top of its MESSAGES (committed, retaining,
// recipient by recipient). Names that are no user are passed over. A sender that is no user sends the message
// with an empty sender.
void SendQuickMsgs(core::TDM& DM, const std::vector<std::string>& names, const std::vector<std::string>& values,
                   const std::string& senderId);

// Deletes line msgid (counted from 0) of UserID's MESSAGES and answers the delete reply
// {"replyCode":202,"replyText":"Ok","local_id":"<msgid>","operation":"Delete","TheTable":"Users"}. A msgid that is
// not an integer fails with platform::EConvertError, one naming no line (or an unknown user) with
// platform::EComError E_INVALIDARG naming msgid (UserID), and changes nothing.
std::string DeleteMessageAjaxFinal(core::TDM& DM, const std::string& msgid, const std::string& UserID);

// Line MsgNum (an integer counted from 0) of the user's MESSAGES; platform::EConvertError for a MsgNum that is not
// an integer, platform::EComError E_INVALIDARG naming MsgNum for one that names no line.
std::string QuickMessageAt(core::TDM& DM, const std::string& UserID, const std::string& MsgNum);

}  // namespace pageengine
