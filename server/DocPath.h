#pragma once
// "collection/document" as the embedded store takes it: one slash, both parts non-empty, UTF-8 with
// no control characters. Documents' values are checked the same way the store checks them.
#include <string>

#include "platform/sdk/BackendSdk.h"

struct DocPath {
    std::string collection, document;
    std::string full() const { return collection + "/" + document; }

    // Throws ApiError 400 naming the path.
    static DocPath Parse(const std::string& path);
    static DocPath FromParts(const std::string& collection, const std::string& document);
    static bool IsCleanText(const std::string& s);
    // A name of a collection or an event stream: non-empty, no slash, clean, at most `longest` bytes.
    static bool IsName(const std::string& s, size_t longest);
    // Refuses what a document cannot hold (numbers beyond 64 bits, non-finite ones) and turns the
    // parser's unsigned integers into signed ones, as the store keeps them.
    static void CheckValues(engine::DocValue& v, const std::string& where);
};
