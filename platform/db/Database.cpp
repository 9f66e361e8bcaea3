#include "platform/db/Database.h"

namespace db {

EDatabaseError::EDatabaseError(const std::string& message, std::string sqlState, long gdsCode)
    : std::runtime_error(message), m_sqlState(std::move(sqlState)), m_gdsCode(gdsCode) {}

}  // namespace db
