#include "platform/io/BinaryFormatter.h"

#include <array>
#include <bit>
#include <set>
#include <type_traits>

namespace engine {

namespace {
enum RecordType : std::uint8_t {
    kHeader = 0,
    kSystemClassWithMembersAndTypes = 4,
    kClassWithMembersAndTypes = 5,
    kMessageEnd = 11,
    kBinaryLibrary = 12,
};
constexpr std::uint8_t kBinaryTypePrimitive = 0;

constexpr std::int32_t kObjectId = 1;
constexpr std::int32_t kLibraryId = 2;

using Type = BinaryFormatter::PrimitiveType;
constexpr std::array<Type, std::variant_size_v<BinaryFormatter::Value>> kTypeOfIndex = {
    Type::Boolean, Type::Byte,   Type::Double, Type::Int16,  Type::Int32,  Type::Int64,
    Type::SByte,   Type::Single, Type::UInt16, Type::UInt32, Type::UInt64,
};

bool Supported(std::uint8_t code) {
    for (Type t : kTypeOfIndex)
        if (static_cast<std::uint8_t>(t) == code) return true;
    return false;
}

// ---- writing ----

void PutLittleEndian(std::string& out, std::uint64_t bits, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void PutInt32(std::string& out, std::int32_t v) {
    PutLittleEndian(out, static_cast<std::uint32_t>(v), 4);
}

void PutString(std::string& out, std::string_view s) {
    std::uint64_t n = s.size();
    do {
        std::uint8_t group = n & 0x7F;
        n >>= 7;
        if (n) group |= 0x80;
        out.push_back(static_cast<char>(group));
    } while (n);
    out.append(s);
}

template <class T> std::uint64_t BitsOf(T v) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<std::uint32_t>(v);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<std::uint64_t>(v);
    else
        return static_cast<std::make_unsigned_t<T>>(v);
}

void PutValue(std::string& out, const BinaryFormatter::Value& value) {
    std::visit(
        [&](auto v) {
            using T = decltype(v);
            if constexpr (std::is_same_v<T, bool>)
                out.push_back(v ? 1 : 0);
            else
                PutLittleEndian(out, BitsOf(v), sizeof(T));
        },
        value);
}

// ---- reading ----

bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t extra;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (s.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr std::uint32_t kMinOf[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinOf[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Bounds-checked reads; the first failure keeps its reason and every later read fails too.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

    size_t pos() const { return pos_; }
    size_t left() const { return bytes_.size() - pos_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    bool Fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    bool Bytes(size_t n, std::string_view what, std::uint64_t& bits) {
        if (failed()) return false;
        if (left() < n)
            return Fail("truncated: " + std::string(what) + " at byte " + std::to_string(pos_) + " needs " +
                        std::to_string(n) + " bytes, " + std::to_string(left()) + " left");
        bits = 0;
        for (size_t i = 0; i < n; ++i)
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
        pos_ += n;
        return true;
    }

    bool Byte(std::string_view what, std::uint8_t& out) {
        std::uint64_t bits;
        if (!Bytes(1, what, bits)) return false;
        out = static_cast<std::uint8_t>(bits);
        return true;
    }

    bool Int32(std::string_view what, std::int32_t& out) {
        std::uint64_t bits;
        if (!Bytes(4, what, bits)) return false;
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
        return true;
    }

    template <class T> bool Fixed(std::string_view what, T& out) {
        std::uint64_t bits;
        if (!Bytes(sizeof(T), what, bits)) return false;
        if constexpr (std::is_same_v<T, float>)
            out = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        else if constexpr (std::is_same_v<T, double>)
            out = std::bit_cast<double>(bits);
        else
            out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
        return true;
    }

    // Length in 7-bit groups, low group first (at most 5, the value fitting an Int32), then UTF-8.
    bool String(std::string_view what, std::string& out) {
        const size_t start = pos_;
        std::uint64_t length = 0;
        for (int group = 0;; ++group) {
            std::uint8_t b;
            if (!Byte(std::string(what) + " length", b)) return false;
            length |= static_cast<std::uint64_t>(b & 0x7F) << (7 * group);
            if (!(b & 0x80)) break;
            if (group == 4)
                return Fail("length of " + std::string(what) + " at byte " + std::to_string(start) +
                            " has more than 5 groups");
        }
        if (length > 0x7FFFFFFF)
            return Fail("length of " + std::string(what) + " at byte " + std::to_string(start) +
                        " exceeds the largest string length");
        if (length > left())
            return Fail("length " + std::to_string(length) + " of " + std::string(what) + " at byte " +
                        std::to_string(start) + " runs past the end (" + std::to_string(left()) +
                        " bytes left)");
        out.assign(bytes_.substr(pos_, static_cast<size_t>(length)));
        if (!ValidUtf8(out))
            return Fail(std::string(what) + " at byte " + std::to_string(start) + " is not valid UTF-8");
        pos_ += static_cast<size_t>(length);
        return true;
    }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
    std::string error_;
};

bool ReadValue(Cursor& in, Type type, const std::string& member, BinaryFormatter::Value& out) {
    const std::string what = "value of '" + member + "'";
    auto read = [&](auto sample) {
        decltype(sample) v{};
        if (!in.Fixed(what, v)) return false;
        out = v;
        return true;
    };
    switch (type) {
    case Type::Boolean: {
        const size_t at = in.pos();
        std::uint8_t b;
        if (!in.Byte(what, b)) return false;
        if (b > 1)
            return in.Fail("boolean " + what + " at byte " + std::to_string(at) + " is " + std::to_string(b) +
                           ", not 0 or 1");
        out = b == 1;
        return true;
    }
    case Type::Byte:
        return read(std::uint8_t{});
    case Type::Double:
        return read(double{});
    case Type::Int16:
        return read(std::int16_t{});
    case Type::Int32:
        return read(std::int32_t{});
    case Type::Int64:
        return read(std::int64_t{});
    case Type::SByte:
        return read(std::int8_t{});
    case Type::Single:
        return read(float{});
    case Type::UInt16:
        return read(std::uint16_t{});
    case Type::UInt32:
        return read(std::uint32_t{});
    case Type::UInt64:
        return read(std::uint64_t{});
    }
    return in.Fail("unsupported primitive type of '" + member + "'");
}

std::string At(size_t pos) {
    return " at byte " + std::to_string(pos);
}
} // namespace

const BinaryFormatter::Member* BinaryFormatter::ClassObject::Find(std::string_view name) const {
    for (const Member& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

BinaryFormatter::PrimitiveType BinaryFormatter::TypeOf(const Value& value) {
    return kTypeOfIndex[value.index()];
}

const char* BinaryFormatter::TypeName(PrimitiveType type) {
    switch (type) {
    case Type::Boolean:
        return "Boolean";
    case Type::Byte:
        return "Byte";
    case Type::Double:
        return "Double";
    case Type::Int16:
        return "Int16";
    case Type::Int32:
        return "Int32";
    case Type::Int64:
        return "Int64";
    case Type::SByte:
        return "SByte";
    case Type::Single:
        return "Single";
    case Type::UInt16:
        return "UInt16";
    case Type::UInt32:
        return "UInt32";
    case Type::UInt64:
        return "UInt64";
    }
    return "?";
}

std::string BinaryFormatter::Serialize(const ClassObject& object) {
    const bool system = object.libraryName.empty();
    std::string out;
    out.push_back(static_cast<char>(kHeader));
    PutInt32(out, kObjectId); // root id
    PutInt32(out, -1);        // header id
    PutInt32(out, 1);         // major version
    PutInt32(out, 0);         // minor version

    if (!system) {
        out.push_back(static_cast<char>(kBinaryLibrary));
        PutInt32(out, kLibraryId);
        PutString(out, object.libraryName);
    }

    out.push_back(static_cast<char>(system ? kSystemClassWithMembersAndTypes : kClassWithMembersAndTypes));
    PutInt32(out, kObjectId);
    PutString(out, object.className);
    PutInt32(out, static_cast<std::int32_t>(object.members.size()));
    for (const Member& m : object.members)
        PutString(out, m.name);
    for (size_t i = 0; i < object.members.size(); ++i)
        out.push_back(static_cast<char>(kBinaryTypePrimitive));
    for (const Member& m : object.members)
        out.push_back(static_cast<char>(TypeOf(m.value)));
    if (!system) PutInt32(out, kLibraryId);

    for (const Member& m : object.members)
        PutValue(out, m.value);
    out.push_back(static_cast<char>(kMessageEnd));
    return out;
}

std::optional<BinaryFormatter::ClassObject> BinaryFormatter::Deserialize(std::string_view bytes,
                                                                         std::string* error) {
    Cursor in(bytes);
    auto refuse = [&](std::string text = {}) -> std::optional<ClassObject> {
        if (!text.empty()) in.Fail(std::move(text));
        if (error) *error = in.error();
        return std::nullopt;
    };

    std::uint8_t record;
    size_t at = in.pos();
    if (!in.Byte("header record type", record)) return refuse();
    if (record != kHeader)
        return refuse("record type " + std::to_string(record) + At(at) + ", expected the header (0)");
    std::int32_t rootId = 0, headerId = 0, major = 0, minor = 0;
    in.Int32("root id", rootId);
    in.Int32("header id", headerId); // any value: it only marks the header
    at = in.pos();
    in.Int32("major version", major);
    in.Int32("minor version", minor);
    if (in.failed()) return refuse();
    if (major != 1 || minor != 0)
        return refuse("version " + std::to_string(major) + "." + std::to_string(minor) + At(at) +
                      " is not 1.0");

    ClassObject object;
    std::optional<std::int32_t> libraryId;
    at = in.pos();
    if (!in.Byte("record type", record)) return refuse();
    if (record == kBinaryLibrary) {
        std::int32_t id = 0;
        in.Int32("library id", id);
        if (!in.String("library name", object.libraryName)) return refuse();
        libraryId = id;
        at = in.pos();
        if (!in.Byte("record type", record)) return refuse();
    }
    const bool system = record == kSystemClassWithMembersAndTypes;
    if (record != kClassWithMembersAndTypes && !system)
        return refuse("record type " + std::to_string(record) + At(at) +
                      ", expected a class with member types (5, or 4 for a system class)");
    if (system && libraryId)
        return refuse("system class record" + At(at) + " follows a library record it cannot use");

    std::int32_t objectId = 0, count = 0;
    in.Int32("object id", objectId);
    in.String("class name", object.className);
    at = in.pos();
    if (!in.Int32("member count", count)) return refuse();
    // Each member takes at least three bytes (name length, binary type, primitive type), which
    // also keeps a forged count from allocating much.
    if (count < 0 || static_cast<size_t>(count) > in.left() / 3)
        return refuse("member count " + std::to_string(count) + At(at) + " does not fit the " +
                      std::to_string(in.left()) + " bytes left");

    std::set<std::string> seen;
    object.members.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        at = in.pos();
        if (!in.String("name of member " + std::to_string(i), object.members[i].name)) return refuse();
        if (!seen.insert(object.members[i].name).second)
            return refuse("member name '" + object.members[i].name + "'" + At(at) + " appears twice");
    }
    for (const Member& m : object.members) {
        at = in.pos();
        std::uint8_t binaryType;
        if (!in.Byte("binary type of '" + m.name + "'", binaryType)) return refuse();
        if (binaryType != kBinaryTypePrimitive)
            return refuse("member '" + m.name + "'" + At(at) + " has binary type " +
                          std::to_string(binaryType) + ", only primitives (0) are read");
    }
    std::vector<Type> types;
    for (const Member& m : object.members) {
        at = in.pos();
        std::uint8_t code;
        if (!in.Byte("primitive type of '" + m.name + "'", code)) return refuse();
        if (!Supported(code))
            return refuse("member '" + m.name + "'" + At(at) + " has unsupported primitive type " +
                          std::to_string(code));
        types.push_back(static_cast<Type>(code));
    }
    if (!system) {
        at = in.pos();
        std::int32_t classLibrary = 0;
        if (!in.Int32("library id of the class", classLibrary)) return refuse();
        if (!libraryId || classLibrary != *libraryId)
            return refuse("class names library " + std::to_string(classLibrary) + At(at) +
                          (libraryId ? ", but the library record is " + std::to_string(*libraryId)
                                     : ", but no library record precedes it"));
    }
    if (rootId != objectId)
        return refuse("header root id " + std::to_string(rootId) + " is not the object's id " +
                      std::to_string(objectId));

    for (size_t i = 0; i < object.members.size(); ++i)
        if (!ReadValue(in, types[i], object.members[i].name, object.members[i].value)) return refuse();

    at = in.pos();
    if (!in.Byte("end record", record)) return refuse();
    if (record != kMessageEnd)
        return refuse("record type " + std::to_string(record) + At(at) + ", expected the end (11)");
    if (in.left() != 0)
        return refuse(std::to_string(in.left()) + " bytes after the end record" + At(in.pos()));
    return object;
}

} // namespace engine
