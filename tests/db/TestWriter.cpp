// Writes COUNT rows (TAG, 0..COUNT-1) into LOG of FILE, one transaction each, from its own process. With READY, it
// then keeps its attachment to FILE: makes the file READY and waits until READY is removed (at most a minute), then
// detaches and ends. It is never killed: a process killed inside the engine can leave its shared locks held.
// "db_test_writer FILE --exec STATEMENT" runs one statement in its own transaction and commits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/db/Database.h"

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: db_test_writer FILE TAG COUNT [READY]\n");
        return 2;
    }
    try {
        db::TDatabase database;
        database.SetFileName(argv[1]);
        if (std::string(argv[2]) == "--exec") {
            db::TTransaction transaction(database);
            db::TQuery query(database, transaction);
            query.SetSQL(argv[3]);
            query.ExecSQL();
            transaction.Commit();
            return 0;
        }
        db::TTransaction transaction(database);
        db::TQuery query(database, transaction);
        query.SetSQL("insert into LOG (TAG, N) values (?, ?)");
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            query.Param(0).SetAsString(argv[2]);
            query.Param(1).SetAsInteger(i);
            query.ExecSQL();
            transaction.Commit();
        }
        if (argc == 5) {
            database.Open();
            std::ofstream(argv[4]) << "ready\n";
            for (int i = 0; i < 6000 && std::ifstream(argv[4]); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        database.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_test_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
