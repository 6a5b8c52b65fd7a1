// The PostgreSQL cluster of one ctest run: its setup and cleanup tests (tests/CMakeLists.txt).
#include "tests/support/PgCluster.h"

int main(int argc, char** argv) {
    return PgCluster::RunFixture(argc, argv);
}
