// Writes COUNT rows (TAG, 0..COUNT-1) into LOG of FILE, one transaction each, from its own process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/db/Database.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: db_test_writer FILE TAG COUNT\n");
        return 2;
    }
    try {
        db::TDatabase database;
        database.SetFileName(argv[1]);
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
        database.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_test_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
