#pragma once
// Readable names for the rows of the parameterised tables. A row carries its own `name`; the suite takes it
// as the test's name, and gtest prints it as the parameter (ctest lists that too) instead of the row's raw
// bytes. A file brings the printer next to its row types with `using casename::PrintTo;` so that gtest's
// argument-dependent lookup finds it.
#include <ostream>
#include <string>
#include <string_view>

namespace casename {

template <class Row>
concept Named = requires(const Row& row) {
    std::string_view(row.name);
};

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct ByName {
    template <class Info> std::string operator()(const Info& info) const {
        return std::string(info.param.name);
    }
};

template <Named Row> void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

} // namespace casename
