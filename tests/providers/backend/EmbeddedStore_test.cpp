/*
 * Opens EmbeddedStore on a path inside a temporary directory, drives it through its public calls
 * and checks results, error codes, versions and sometimes the bytes of the file itself. Values are
 * compared with ExpectSameTyped where number type or field order matters, and with plain equality
 * elsewhere. Several tests end a store's scope before the file is reopened, edited or read, so
 * those inner blocks are part of what is tested. Two table tests spoil the file first and then
 * check that opening it gives a named failure.
 */
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

#include "providers/backend/EmbeddedStore.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
// Same value and same JSON type all the way down (1 and 1.0 differ, so do -1 and a bool).
void ExpectSameTyped(const DocValue& a, const DocValue& b, const std::string& where = "fields") {
    // type_name() gives a C string, so one side is made a std::string; otherwise ASSERT_EQ would
    // compare two pointers.
    ASSERT_EQ(a.type_name(), std::string(b.type_name())) << where;
    // The library names integers and floats alike "number", so this second check is what tells 1
    // from 1.0. Signed and unsigned integers still pass as the same; HoldsUnsigned below looks for
    // that difference.
    ASSERT_EQ(a.is_number_float(), b.is_number_float()) << where;
    if (a.is_object()) {
        // Equal sizes are needed before the loop, which checks only ia against its end while ib
        // moves along with it.
        ASSERT_EQ(a.size(), b.size()) << where;
        auto ia = a.begin();
        auto ib = b.begin();
        for (; ia != a.end(); ++ia, ++ib) {
            // Fields are paired by position, not looked up by name, so {"a", "b"} against {"b",
            // "a"} already fails at the first key.
            ASSERT_EQ(ia.key(), ib.key()) << where << ": field order";
            // An ASSERT inside the nested call returns from that call only, so one run can report
            // several differing fields. The path grows on the way down, as in fields.map.b.deep.
            ExpectSameTyped(*ia, *ib, where + "." + ia.key());
        }
    } else if (a.is_array()) {
        ASSERT_EQ(a.size(), b.size()) << where;
        for (size_t i = 0; i < a.size(); ++i)
            ExpectSameTyped(a[i], b[i], where + "[" + std::to_string(i) + "]");
    } else {
        // Plain equality is enough only after the type checks above, because the library takes 1
        // and 1.0 as equal.
        ASSERT_EQ(a, b) << where;
    }
}

// GoogleTest builds a new fixture for each test, so no test sees another's store. The stores are
// locals of the test bodies and are destroyed before the fixture removes the directory.
struct EmbeddedStoreTest : ::testing::Test {
    std::string dir = testfiles::MakeTempDir("embedded_store_test");
    // Members are initialized in the order they are declared, so dir must stay above file, which
    // is derived from it.
    std::string file = EmbeddedStore::DefaultPath(dir);
    ~EmbeddedStoreTest() override { fs::remove_all(dir); }

    // Malformed text makes parse throw, so a typing mistake in a case table fails the test instead
    // of becoming an empty value.
    static DocValue Fields(const char* json) { return DocValue::parse(json); }
    // Success becomes nullopt, so a table can state "no error" and an expected code in one field,
    // and a call that wrongly succeeds fails the comparison.
    static std::optional<BackendErrorCode> CodeOf(const std::optional<BackendError>& e) {
        return e ? std::optional(e->code) : std::nullopt;
    }
};
} // namespace

TEST_F(EmbeddedStoreTest, FieldsSurviveAReopenWithTheirOrderAndTypes) {
    // The names are added out of alphabetical order, zeta before alpha, so a store that sorted its
    // fields would be caught.
    DocValue fields = DocValue::object();
    fields["zeta"] = int64_t{7};
    fields["alpha"] = 7.0;
    fields["small"] = -0.25;
    fields["flag"] = false;
    // The literal is split because 'a' is a hex digit: written in one piece, the escape would be
    // read as \xb1a and not as the byte \xb1.
    fields["text"] = "pi\xc3\xb1"
                     "ata \"quoted\"";
    // The largest int64_t, 9223372036854775807, has no exact double; a trip through floating point
    // would bring back a different number.
    fields["max"] = std::numeric_limits<int64_t>::max();
    fields["min"] = std::numeric_limits<int64_t>::min();
    fields["nothing"] = nullptr;
    // Look-alikes sit side by side: 1, 1.0, true and "1" must stay four different values, and the
    // empty array and empty object must not turn into each other or into null.
    fields["list"] = DocValue::array({1, 1.0, true, "1", DocValue::array(), DocValue::object()});
    fields["map"] = Fields(R"({"y": 2, "b": {"deep": 2.5}, "a": [0]})");
    {
        // The block destroys this store before the next one opens, so the read below has to come
        // from the file and not from anything this object remembered.
        EmbeddedStore store(file);
        ASSERT_TRUE(store.status().available()) << store.status().ToString();
        ASSERT_TRUE(store.Set("players/p1", fields, false).ok());
    }
    EmbeddedStore again(file);
    auto r = again.Get("players/p1");
    ASSERT_TRUE(r.ok()) << r.error->ToString();
    EXPECT_TRUE(r.value.exists);
    // Versions of existing documents are above 0, because 0 is what a missing document reads as
    // and what Commit takes to mean "was missing".
    EXPECT_GT(r.value.version, 0);
    ExpectSameTyped(r.value.fields, fields);

    auto missing = again.Get("players/p2");
    // Reading a document that is not there succeeds; exists tells it apart, so callers must not
    // look for an error.
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value.exists);
    EXPECT_EQ(missing.value.version, 0);
    EXPECT_TRUE(again.CheckIntegrity().ok());
}

namespace {
enum class Op { Replace, Merge, Update };
// One row is one write against one document. For a refused write, after repeats before, which
// states that nothing changed.
struct WriteCase {
    const char* name;
    const char* before; // nullptr: no document
    Op op;
    const char* fields;
    // With nullopt the write has to succeed.
    std::optional<BackendErrorCode> error;
    const char* after; // nullptr: still no document
};
} // namespace

TEST_F(EmbeddedStoreTest, WritesReplaceMergeOrUpdateAsAsked) {
    // The after texts also fix the field order. In the second merge row a and n keep their places
    // and b goes last, although the write names b first; n.y goes from 2 to 3.0 and so becomes a
    // float. In the update row n is replaced whole, so its x is gone.
    const WriteCase cases[] = {
        {"replace drops the fields not given", R"({"a": 1, "n": {"x": 1, "y": 2}})", Op::Replace,
         R"({"n": {"y": 3}, "b": 2})", std::nullopt, R"({"n": {"y": 3}, "b": 2})"},
        {"merge keeps other fields and merges maps", R"({"a": 1, "n": {"x": 1, "y": 2}})", Op::Merge,
         R"({"b": 2, "n": {"y": 3.0}})", std::nullopt, R"({"a": 1, "n": {"x": 1, "y": 3.0}, "b": 2})"},
        {"merge replaces a map with a plain value", R"({"n": {"x": 1}})", Op::Merge, R"({"n": 5})",
         std::nullopt, R"({"n": 5})"},
        {"merge creates a missing document", nullptr, Op::Merge, R"({"b": 2})", std::nullopt, R"({"b": 2})"},
        {"update replaces named fields whole", R"({"a": 1, "n": {"x": 1, "y": 2}})", Op::Update,
         R"({"n": {"y": 3}, "c": true})", std::nullopt, R"({"a": 1, "n": {"y": 3}, "c": true})"},
        {"update of a missing document", nullptr, Op::Update, R"({"a": 1})", BackendErrorCode::NotFound,
         nullptr},
        {"fields that are not a map", R"({"a": 1})", Op::Replace, "[1, 2]", BackendErrorCode::InvalidArgument,
         R"({"a": 1})"},
    };
    EmbeddedStore store(file);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a path of its own, docs/d0, docs/d1 and so on, so no case starts from
        // what an earlier one left.
        const std::string path = "docs/d" + std::to_string(n++);
        // Stays 0 when the case has no document beforehand, which is also the version a missing
        // document reads as, so the last checks work for both kinds of case.
        int64_t version = 0;
        if (c.before) {
            auto r = store.Set(path, Fields(c.before), false);
            ASSERT_TRUE(r.ok());
            version = r.value;
        }
        // The last argument of Set picks merge or replace, and both create a missing document;
        // Update refuses one with NotFound.
        BackendResult<int64_t> r = c.op == Op::Update ? store.Update(path, Fields(c.fields))
                                                      : store.Set(path, Fields(c.fields), c.op == Op::Merge);
        EXPECT_EQ(CodeOf(r.error), c.error);
        auto got = store.Get(path);
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got.value.exists, c.after != nullptr);
        if (c.after) ExpectSameTyped(got.value.fields, Fields(c.after));
        if (c.error)
            EXPECT_EQ(got.value.version, version); // a refused write leaves the version
        else
            EXPECT_GT(got.value.version, version);
    }
}

// The caller frees what an update replaced, outside the write lock.
TEST_F(EmbeddedStoreTest, AnUpdateLeavesTheValuesItReplacedWithTheCaller) {
    EmbeddedStore store(file);
    ASSERT_TRUE(store.Set("docs/d", Fields(R"({"a": 1, "n": {"x": 1}, "keep": "k"})"), false).ok());
    // The fields go in as the new values and come out of the commit holding the old ones, so
    // writes has to outlive the call.
    std::vector<StoreWrite> writes{
        {StoreWrite::Kind::Update, "docs/d", Fields(R"({"n": {"y": 2}, "c": true})")}};
    ASSERT_TRUE(store.Commit({}, std::move(writes)).ok()); // taken by reference: writes stays the caller's
    // A field the update added had nothing in its place.
    ExpectSameTyped(writes[0].fields, Fields(R"({"n": {"x": 1}, "c": null})"));
    // The stored n has lost its x because an update does not merge maps, keep is untouched, and
    // the new field c goes last.
    ExpectSameTyped(store.Get("docs/d").value.fields,
                    Fields(R"({"a": 1, "n": {"y": 2}, "keep": "k", "c": true})"));
}

TEST_F(EmbeddedStoreTest, BadPathsAndValuesAreRefusedAndChangeNothing) {
    EmbeddedStore store(file);
    ASSERT_TRUE(store.Set("c/d", Fields(R"({"a": 1})"), false).ok());
    // A path is two non-empty parts around one slash. The last entries put bad bytes into
    // otherwise good shapes: a newline, the control character 0x7f, U+0085 written as UTF-8, and
    // 0xff, which is not UTF-8 at all.
    const std::string badPaths[] = {"",     "c",     "/d",      "c/",         "/",     "c/d/e",
                                    "c//d", "c/\nd", "c\x7f/d", "c/\xc2\x85", "c/\xff"};
    for (const auto& path : badPaths) {
        SCOPED_TRACE("path '" + path + "'");
        EXPECT_EQ(CodeOf(store.Set(path, Fields(R"({"a": 2})"), true).error),
                  BackendErrorCode::InvalidArgument);
        // A read of a bad path is an error of its own and must not pass for a document that does
        // not exist.
        EXPECT_EQ(CodeOf(store.Get(path).error), BackendErrorCode::InvalidArgument);
        EXPECT_EQ(CodeOf(store.Delete(path).error), BackendErrorCode::InvalidArgument);
    }
    // JSON has no form for NaN, infinity or binary data, and the largest uint64_t does not fit a
    // signed 64-bit integer. The bad string sits inside an array, so checking only the top-level
    // fields would miss it.
    DocValue badValues[] = {
        {{"a", std::nan("")}},
        {{"a", std::numeric_limits<double>::infinity()}},
        {{"a", std::numeric_limits<uint64_t>::max()}},
        {{"a", DocValue::array({"ok", "not utf-8 \xff"})}},
        {{"a", DocValue::binary({1, 2})}},
    };
    for (const auto& v : badValues) {
        // The default handler of dump throws on text that is not UTF-8; replace lets the label be
        // made for the bad string too.
        SCOPED_TRACE(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        EXPECT_EQ(CodeOf(store.Set("c/d", v, false).error), BackendErrorCode::InvalidArgument);
        EXPECT_EQ(CodeOf(store.Update("c/d", v).error), BackendErrorCode::InvalidArgument);
        EXPECT_EQ(CodeOf(store.AppendEvent("s", v).error), BackendErrorCode::InvalidArgument);
    }
    for (const std::string stream : {"", "a/b", "tab\t"})
        EXPECT_EQ(CodeOf(store.AppendEvent(stream, {{"a", 1}}).error), BackendErrorCode::InvalidArgument);
    EXPECT_EQ(CodeOf(store.List("a/b").error), BackendErrorCode::InvalidArgument);

    // The document, the listing and the stream are looked at after all refusals, so a call that
    // reported an error but still wrote something shows up here.
    ExpectSameTyped(store.Get("c/d").value.fields, Fields(R"({"a": 1})"));
    EXPECT_EQ(store.List("c").value, std::vector<std::string>{"d"});
    EXPECT_TRUE(store.ListEvents("s").value.empty());
}

TEST_F(EmbeddedStoreTest, CommitWritesAllOrNothing) {
    EmbeddedStore store(file);
    ASSERT_TRUE(store.Set("c/a", Fields(R"({"v": 1})"), false).ok());
    ASSERT_TRUE(store.Set("c/b", Fields(R"({"v": 1})"), false).ok());
    // Taken before the later write to c/a, so a is out of date by the first commit while b still
    // holds.
    const int64_t a = store.Get("c/a").value.version;
    const int64_t b = store.Get("c/b").value.version;
    auto set = [](const char* path, int v) {
        return StoreWrite{StoreWrite::Kind::Replace, path, DocValue{{"v", v}}};
    };

    // Someone else writes c/a after it was read.
    ASSERT_TRUE(store.Set("c/a", Fields(R"({"v": 2})"), false).ok());
    // c/b still matches and only c/a has moved on. One outdated read must refuse the whole commit,
    // including the creation of c/new.
    auto stale = store.Commit({{"c/a", a}, {"c/b", b}}, {set("c/b", 9), set("c/new", 9)});
    EXPECT_EQ(CodeOf(stale.error), BackendErrorCode::Aborted);
    // A document read as missing that has appeared since.
    auto appeared = store.Commit({{"c/b", b}, {"c/a", 0}}, {set("c/b", 9)});
    // Version 0 in the list of reads says that c/a was missing. It exists, so the commit is
    // refused although c/b matches.
    EXPECT_EQ(CodeOf(appeared.error), BackendErrorCode::Aborted);
    // One failing write stops the ones before it too.
    auto failing =
        store.Commit({{"c/b", b}}, {set("c/b", 9), {StoreWrite::Kind::Update, "c/none", {{"v", 1}}}});
    // Here the read holds and the error comes from the second write, an update of a missing
    // document, after the first had already put 9 into c/b.
    EXPECT_EQ(CodeOf(failing.error), BackendErrorCode::NotFound);

    // Three commits have tried to store 9 by now. The old value together with the old version
    // shows that none left a trace, not even a rewrite of the same fields.
    EXPECT_EQ(store.Get("c/b").value.fields, DocValue({{"v", 1}}));
    EXPECT_EQ(store.Get("c/b").value.version, b);
    EXPECT_EQ(store.List("c").value, (std::vector<std::string>{"a", "b"}));

    // Writes of one commit apply in order, and all of them on success.
    const int64_t a2 = store.Get("c/a").value.version;
    // The read list can also name a document the commit does not write: c/missing with version 0
    // holds because nothing is there.
    auto ok = store.Commit(
        {{"c/a", a2}, {"c/missing", 0}},
        {set("c/b", 3), {StoreWrite::Kind::Merge, "c/b", {{"w", 4}}}, {StoreWrite::Kind::Delete, "c/a", {}}});
    ASSERT_TRUE(ok.ok()) << ok.error->ToString();
    // The replace gives {"v": 3} and the merge then adds w. In the opposite order the replace
    // would have dropped w again.
    EXPECT_EQ(store.Get("c/b").value.fields, DocValue({{"v", 3}, {"w", 4}}));
    // Commit returns the version its documents now carry, so a caller can go on from it without
    // another read.
    EXPECT_EQ(store.Get("c/b").value.version, ok.value);
    EXPECT_EQ(store.List("c").value, std::vector<std::string>{"b"});

    // A document deleted and made again does not pass for the one that was read.
    ASSERT_TRUE(store.Set("c/a", Fields(R"({"v": 2})"), false).ok());
    // The new c/a has the same fields as the deleted one, so only a version that is not used again
    // can tell them apart.
    EXPECT_EQ(CodeOf(store.Commit({{"c/a", a2}}, {set("c/b", 5)}).error), BackendErrorCode::Aborted);
}

namespace {
// One step of two connections to the same file, as two processes of a player would use it.
struct ConnectionStep {
    char who; // 'a' or 'b'
    // CommitOnLastRead is an update that holds only if the document still has the version the
    // latest Read step saw. Read and Delete take no fields, so their steps pass "{}".
    enum Kind { Read, Update, Merge, Replace, Delete, CommitOnLastRead } kind;
    const char* fields; // a JSON map; "bad text" stands for a field that is not UTF-8
    std::optional<BackendErrorCode> error = std::nullopt;
};
struct ConnectionCase {
    const char* name;
    std::vector<ConnectionStep> steps;
    const char* after; // connection a's read at the end, and any fresh connection's
};

// Searches nested values too: is_structured covers objects and arrays, and the loop over an object
// visits its values. ExpectSameTyped would let an unsigned integer pass for a signed one.
bool HoldsUnsigned(const DocValue& v) {
    if (v.is_number_unsigned()) return true;
    if (v.is_structured())
        for (const auto& e : v)
            if (HoldsUnsigned(e)) return true;
    return false;
}
} // namespace

// A connection that has just read or written a document answers the next read or write of it
// without parsing it again; what it answers must be what the file holds, whoever wrote it.
TEST_F(EmbeddedStoreTest, EachConnectionSeesWhatTheFileHoldsWhoeverWroteIt) {
    using S = ConnectionStep;
    // Every case starts from {"n": 0, "x": 0}. In the second one a reads that, b sets n to 2, and
    // a then sets x to 1. The result must be n 2 and x 1; had a built its update on the copy it
    // remembered, n would be back at 0.
    const ConnectionCase cases[] = {
        {"own writes read back as stored",
         {{'a', S::Update, R"({"n": 5, "l": [1, {"m": 2}]})"}, {'a', S::Read, "{}"}},
         R"({"n": 5, "x": 0, "l": [1, {"m": 2}]})"},
        {"another connection's update is seen by the next update",
         {{'a', S::Read, "{}"}, {'b', S::Update, R"({"n": 2})"}, {'a', S::Update, R"({"x": 1})"}},
         R"({"n": 2, "x": 1})"},
        {"another connection's replace is seen by the next read",
         {{'a', S::Update, R"({"n": 1})"}, {'b', S::Replace, R"({"q": true})"}, {'a', S::Read, "{}"}},
         R"({"q": true})"},
        {"a document deleted and made again is not taken for the old one",
         {{'a', S::Read, "{}"},
          {'b', S::Delete, "{}"},
          {'b', S::Merge, R"({"n": 0, "x": 0})"},
          {'a', S::Merge, R"({"r": 1.5})"}},
         R"({"n": 0, "x": 0, "r": 1.5})"},
        {"a refused update leaves the document as it was",
         {{'a', S::Read, "{}"},
          {'a', S::Update, "bad text", BackendErrorCode::InvalidArgument},
          {'a', S::Update, R"({"x": 3})"}},
         R"({"n": 0, "x": 3})"},
        {"a commit on a stale read writes nothing",
         {{'a', S::Read, "{}"},
          {'b', S::Update, R"({"n": 7})"},
          {'a', S::CommitOnLastRead, R"({"x": 9})", BackendErrorCode::Aborted},
          {'a', S::Read, "{}"},
          {'a', S::CommitOnLastRead, R"({"x": 8})"}},
         R"({"n": 7, "x": 8})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "docs/c" + std::to_string(n++);
        // Both connections stay open through all steps of the case, so either may hold a
        // remembered document that the other has since changed.
        EmbeddedStore a(file), b(file);
        ASSERT_TRUE(a.Set(path, Fields(R"({"n": 0, "x": 0})"), false).ok());
        int64_t seen = 0; // the version a read last
        for (const auto& step : c.steps) {
            EmbeddedStore& store = step.who == 'a' ? a : b;
            DocValue fields = DocValue::object();
            // The parser refuses text that is not UTF-8, so this value has to be built by hand to
            // reach the store at all.
            if (std::string(step.fields) == "bad text")
                fields["t"] = std::string("\xff\xfe");
            else
                fields = Fields(step.fields);
            std::optional<BackendError> error;
            switch (step.kind) {
            case S::Read: {
                auto r = store.Get(path);
                error = r.error;
                // A failed read keeps the earlier version, so a later commit still refers to the
                // last read that worked.
                if (r.ok()) seen = r.value.version;
                break;
            }
            case S::Update:
                error = store.Update(path, fields).error;
                break;
            case S::Merge:
            case S::Replace:
                error = store.Set(path, fields, step.kind == S::Merge).error;
                break;
            case S::Delete:
                error = store.Delete(path).error;
                break;
            case S::CommitOnLastRead:
                // In the stale case b has written since seen was taken, so this aborts; after the
                // next Read step the same kind of commit goes through.
                error = store.Commit({{path, seen}}, {{StoreWrite::Kind::Update, path, fields}}).error;
                break;
            }
            EXPECT_EQ(CodeOf(error), step.error) << step.who << " " << step.fields;
        }
        auto mine = a.Get(path);
        // A connection opened only now has nothing remembered, so its answer stands for what the
        // file holds.
        auto fresh = EmbeddedStore(file).Get(path);
        ASSERT_TRUE(mine.ok() && fresh.ok());
        EXPECT_EQ(mine.value.version, fresh.value.version);
        ExpectSameTyped(mine.value.fields, Fields(c.after));
        ExpectSameTyped(mine.value.fields, fresh.value.fields);
        // Integers read back signed, as parsed from the file, even when written as unsigned.
        EXPECT_FALSE(HoldsUnsigned(mine.value.fields)) << mine.value.fields.dump();
    }
}

TEST_F(EmbeddedStoreTest, EventsAreListedPerStreamInOrder) {
    EmbeddedStore store(file);
    ASSERT_TRUE(store.AppendEvent("attribution", {{"name", "install"}}).ok());
    // The event of another stream lies between the two, so a listing that ignored the stream name
    // would return three.
    ASSERT_TRUE(store.AppendEvent("other", {{"name", "x"}}).ok());
    auto last = store.AppendEvent("attribution", {{"name", "level_2"}, {"n", 2}});
    ASSERT_TRUE(last.ok());

    auto events = store.ListEvents("attribution");
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events.value.size(), 2u);
    EXPECT_EQ(events.value[0].data, nlohmann::json({{"name", "install"}}));
    EXPECT_EQ(events.value[1].data, nlohmann::json({{"name", "level_2"}, {"n", 2}}));
    // AppendEvent returns the id under which the event is later listed.
    EXPECT_EQ(events.value[1].id, last.value);
    EXPECT_LT(events.value[0].id, events.value[1].id);
    EXPECT_GT(events.value[0].timeMs, 0);
    // The second argument is an id to start after, exclusive: passing the first event's id leaves
    // only the second.
    EXPECT_EQ(store.ListEvents("attribution", events.value[0].id).value.size(), 1u);
    // Starting after 0 takes in the whole stream, so it is the third argument that cuts the two
    // events to one.
    EXPECT_EQ(store.ListEvents("attribution", 0, 1).value.size(), 1u);
}

namespace {
void WriteFile(const std::string& path, const std::string& data) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next open sees all the bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The file header keeps the schema version as a big-endian number at byte 60.
void SetSchemaVersionInFile(const std::string& path, unsigned version) {
    // Opening for both reading and writing keeps the existing content; an output-only stream would
    // cut the file to nothing first.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(60);
    // Highest byte first: version 2 is written as 0, 0, 0, 2.
    const char bytes[4] = {char(version >> 24), char(version >> 16), char(version >> 8), char(version)};
    f.write(bytes, 4);
}

struct OpenCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the path
    // as an argument.
    void (*prepare)(const std::string& file);
    StoreState state;
    const char* why;
};
} // namespace

TEST_F(EmbeddedStoreTest, FilesItCannotUseGiveNamedFailures) {
    const OpenCase cases[] = {
        {"not a database",
         [](const std::string& f) {
             WriteFile(f, std::string(4096, 'x') + "just some text, not a database");
         },
         StoreState::Unavailable, "is not a database"},
        {"a newer schema",
         [](const std::string& f) {
             { EmbeddedStore(f).Set("c/d", {{"a", 1}}, false); }
             // The temporary store above is destroyed at its semicolon, so the header is changed
             // only after that store is gone.
             SetSchemaVersionInFile(f, 2);
         },
         StoreState::SchemaMismatch, "has schema version 2; this build knows versions up to 1"},
        {"a directory", [](const std::string& f) { fs::create_directories(f); }, StoreState::Unavailable,
         "is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all is used because the directory case leaves a directory at this path, and the
        // next case needs the name free whatever was there.
        fs::remove_all(file);
        c.prepare(file);
        EmbeddedStore store(file);
        EXPECT_FALSE(store.isOpen());
        EXPECT_EQ(store.status().state, c.state);
        EXPECT_NE(store.status().why.find(c.why), std::string::npos) << store.status().why;
        const std::string prefix =
            c.state == StoreState::SchemaMismatch ? "schema mismatch: " : "unavailable: ";
        EXPECT_EQ(store.SchemaStatus().ToString(), prefix + store.status().why);
        auto r = store.Get("c/d");
        ASSERT_FALSE(r.ok());
        // Operations report Unavailable for a schema mismatch as well; only the state in status()
        // tells the two failures apart.
        EXPECT_EQ(r.error->code, BackendErrorCode::Unavailable);
        EXPECT_NE(r.error->message.find(c.why), std::string::npos) << r.error->message;
        EXPECT_EQ(CodeOf(store.Set("c/d", {{"a", 1}}, false).error), BackendErrorCode::Unavailable);
    }
}

// A file already at the store's name is someone's store or damage to report; it is never taken
// for a fresh store, written into or replaced.
TEST_F(EmbeddedStoreTest, AnEmptyForeignOrCutFileIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& file);
        const char* why;
    };
    const Case cases[] = {
        {"empty", [](const std::string& f) { WriteFile(f, ""); }, "is empty"},
        {"a database of no schema version",
         [](const std::string& f) {
             { EmbeddedStore(f).Set("c/d", {{"a", 1}}, false); }
             // The file remains a database with tables and data; version 0 alone makes it one that
             // this store did not set up.
             SetSchemaVersionInFile(f, 0);
         },
         "it is not a store of this app"},
        {"cut in half",
         [](const std::string& f) {
             {
                 EmbeddedStore s(f);
                 for (int i = 0; i < 40; ++i)
                     s.Set("c/d" + std::to_string(i), {{"text", std::string(900, 'x')}}, false);
             }
             // The inner block ends the store before the size is taken. The 40 documents hold
             // 36,000 characters of text, so half the file is a real loss, while the header at its
             // start stays.
             fs::resize_file(f, fs::file_size(f) / 2);
         },
         "is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole directory goes, not just the file, so nothing an earlier case left beside the
        // store can affect this one.
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.prepare(file);
        const std::string before = testfiles::ReadAll(file);
        {
            // The block ends before the bytes are compared, so a change made while closing would
            // count as well as one made by opening or by the refused Set.
            EmbeddedStore store(file);
            EXPECT_FALSE(store.isOpen());
            EXPECT_NE(store.status().why.find(c.why), std::string::npos) << store.status().why;
            EXPECT_FALSE(store.status().mayRecover);
            EXPECT_FALSE(store.Set("c/d", {{"a", 2}}, false).ok());
        }
        EXPECT_EQ(testfiles::ReadAll(file), before);
    }
}

TEST_F(EmbeddedStoreTest, AFreshStoreAppearsWholeAndOwnerOnly) {
    {
        EmbeddedStore store(file);
        ASSERT_TRUE(store.isOpen()) << store.status().why;
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& name : testfiles::Listing(dir))
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
}

TEST_F(EmbeddedStoreTest, KeepsTheDevicesAccount) {
    EmbeddedStore store(file);
    auto none = store.KeptAccount();
    ASSERT_TRUE(none.ok());
    // No kept account is a success with an empty string, which is also why KeepAccount refuses an
    // empty one below.
    EXPECT_EQ(none.value, "");
    ASSERT_TRUE(store.KeepAccount("0123456789abcdef0123456789abcdef").ok());
    ASSERT_TRUE(store.KeepAccount("fedcba9876543210fedcba9876543210").ok());
    // The second account has replaced the first, and another connection sees it while the first
    // store is still open.
    EXPECT_EQ(EmbeddedStore(file).KeptAccount().value, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(store.KeepAccount("").error->code, BackendErrorCode::InvalidArgument);
}
