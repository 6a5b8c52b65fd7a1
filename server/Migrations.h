#pragma once
// The schema, as numbered steps. Every instance applies the missing ones at start under an advisory
// lock, so instances that start together take turns and each step runs once.
#include <string>

class PgConnection;

class Migrations {
public:
    // Brings the database to the newest schema; records this database's place in the list of
    // databases on first use and refuses a list that moved it. Throws std::runtime_error.
    static void Apply(PgConnection& c, int index, int count);
    static int Latest();
};
