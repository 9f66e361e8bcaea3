// Reads the monitoring table MON$ATTACHMENTS of FILE (the engine then keeps a monitor file of the database in its
// lock folder), gives the attachment back to the pool and lets the pool go with errno left at EINTR, as a thread has
// it after any interrupted system call: with "detach" through DropPooledAttachments, with "stop" through StopEngine.
// Ends with 0 once that has come back.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/db/Database.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: db_test_stopper FILE detach|stop\n");
        return 2;
    }
    try {
        db::TDatabase database;
        database.SetFileName(argv[1]);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("select count(*) from MON$ATTACHMENTS");
        query.Open();
        std::printf("%d attachments\n", query.Field(0).AsInteger());
        transaction.Commit();
        database.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_test_stopper: %s\n", e.what());
        return 1;
    }
    errno = EINTR;
    if (std::strcmp(argv[2], "stop") == 0) return db::StopEngine(std::chrono::seconds(60)) ? 0 : 3;
    db::DropPooledAttachments();
    return 0;
}
