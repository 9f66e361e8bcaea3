// Holds an attachment to a database from a process of its own: attaches to FILE, reads from it, makes READY, and
// waits until killed (at most a minute).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/db/Database.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: db_holder FILE READY\n");
        return 2;
    }
    try {
        db::TDatabase database;
        database.SetFileName(argv[1]);
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("select count(*) from RDB$RELATIONS");
        query.Open();
        transaction.Commit();
        std::ofstream(argv[2]) << "ready\n";
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_holder: %s\n", e.what());
        return 1;
    }
    return 0;
}
