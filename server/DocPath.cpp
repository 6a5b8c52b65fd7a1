/*
 * Checks document names, paths and JSON values, and refuses bad ones with ApiError 400. Parse cuts
 * a path at its first slash and hands both parts to FromParts, which tests each with IsName and
 * through it IsCleanText; a second slash therefore fails as part of the document name. CheckValues
 * works apart from these and may change the value it is given.
 */
#include "server/DocPath.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "server/ApiError.h"

bool DocPath::IsCleanText(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Continuation bytes and 0xc0 or 0xc1, which could only start overlong forms, get length
        // 0. A lead byte above 0xf4 would exceed U+10FFFF.
        const size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        if (len == 0 || c > 0xf4 || i + len > n) return false;
        // The mask keeps the lead byte's payload: for 0xc3 0xa9 it leaves 3, and the next six bits
        // make 0xe9.
        uint32_t cp = c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // Two-byte overlong forms already failed on their lead byte. The test below also refuses
        // surrogates and the control characters 0x80 to 0x9f.
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
            return false;
        i += len;
    }
    return true;
}

bool DocPath::IsName(const std::string& s, size_t longest) {
    return !s.empty() && s.size() <= longest && s.find('/') == std::string::npos && IsCleanText(s);
}

DocPath DocPath::FromParts(const std::string& collection, const std::string& document) {
    if (!IsName(collection, 256) || !IsName(document, 256))
        throw ApiError::BadRequest("\"" + collection + "/" + document +
                                   "\" is not a document path (collection/document, no control characters)");
    return DocPath{collection, document};
}

DocPath DocPath::Parse(const std::string& path) {
    const size_t slash = path.find('/');
    // Two names of 256 bytes and the slash make 513.
    if (slash == std::string::npos || path.size() > 513)
        throw ApiError::BadRequest("\"" + path.substr(0, 80) +
                                   "\" is not a document path (collection/document, no control characters)");
    return FromParts(path.substr(0, slash), path.substr(slash + 1));
}

void DocPath::CheckValues(engine::DocValue& v, const std::string& where) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::null:
    case T::boolean:
    case T::number_integer:
    case T::string:
        return;
    case T::number_unsigned:
        if (v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            throw ApiError::BadRequest(where + ": integers are 64-bit signed");
        // Assigning an int64_t also changes the stored type to number_integer.
        v = static_cast<int64_t>(v.get<uint64_t>());
        return;
    case T::number_float:
        if (!std::isfinite(v.get<double>())) throw ApiError::BadRequest(where + ": numbers must be finite");
        return;
    case T::array:
    case T::object:
        // Elements are taken by reference so that conversions reach nested values.
        for (auto& e : v)
            CheckValues(e, where);
        return;
    default:
        throw ApiError::BadRequest(where + ": a " + std::string(v.type_name()) + " cannot be stored");
    }
}
