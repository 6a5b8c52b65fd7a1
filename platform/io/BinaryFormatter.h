#pragma once
// Writes and reads one class object whose members are all fixed-size primitives, in the MS-NRBF
// binary layout: header, library, class with member names and types, member values, end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

class BinaryFormatter {
public:
    BinaryFormatter() = delete;

    // The stream's primitive type codes. Only fixed-size ones are supported; the rest (Char,
    // Decimal, TimeSpan, DateTime, Null, String) are refused when read.
    enum class PrimitiveType : std::uint8_t {
        Boolean = 1,
        Byte = 2,
        Double = 6,
        Int16 = 7,
        Int32 = 8,
        Int64 = 9,
        SByte = 10,
        Single = 11,
        UInt16 = 14,
        UInt32 = 15,
        UInt64 = 16,
    };

    // Alternatives in the order of PrimitiveType, so a value's index names its type.
    using Value = std::variant<bool, std::uint8_t, double, std::int16_t, std::int32_t, std::int64_t,
                               std::int8_t, float, std::uint16_t, std::uint32_t, std::uint64_t>;

    struct Member {
        std::string name;
        Value value;
    };

    struct ClassObject {
        // Display name of the code library that defines the class ("Name, Version=..., Culture=...,
        // PublicKeyToken=..."). Empty: a system class, written without a library record.
        std::string libraryName;
        std::string className;
        std::vector<Member> members; // in stream order; names are unique

        const Member* Find(std::string_view name) const;
        // The member's value when it exists and has type T; otherwise null.
        template <class T> const T* Get(std::string_view name) const {
            const Member* m = Find(name);
            return m ? std::get_if<T>(&m->value) : nullptr;
        }
    };

    static PrimitiveType TypeOf(const Value& value);
    static const char* TypeName(PrimitiveType type);

    // The whole stream: the object gets id 1 (also the header's root id), its library id 2.
    static std::string Serialize(const ClassObject& object);

    // Accepts exactly one stream as Serialize writes it (any ids that agree with each other, with
    // or without the library record), nothing before or after it. Anything else gives nullopt and
    // *error says what is wrong and at which byte; the input is never read past its end.
    static std::optional<ClassObject> Deserialize(std::string_view bytes, std::string* error = nullptr);
};

} // namespace engine
