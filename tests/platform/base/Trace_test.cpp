/*
 * Checks the trace, a stream of JSON objects an engine emits for log lines, object changes and
 * time scale changes. The fixture gathers them through a listener and OfKind picks them by their
 * "k" field, so a test acts first and then asks what was recorded. The file tests write to a path
 * instead and read it back line by line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/base/Log.h"

using namespace engine;

namespace {
struct TraceTest : ::testing::Test {
    // Declared before the engine and so destroyed after it: lines emitted while the engine shuts
    // down still find a live vector.
    std::vector<nlohmann::json> lines;
    Engine e;
    void SetUp() override {
        e.trace().SetListener([this](const nlohmann::json& j) { lines.push_back(j); });
    }
    std::vector<nlohmann::json> OfKind(const std::string& k) const {
        std::vector<nlohmann::json> out;
        for (auto& j : lines)
            if (j["k"] == k) out.push_back(j);
        return out;
    }
};
} // namespace

TEST_F(TraceTest, LogLinesAreTracedEvenWhileLogOutputIsOff) {
    Log::SetEnabled(false);
    Log::Warning("quiet please");
    Log::SetEnabled(true);
    auto logs = OfKind("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["level"], "warning");
    EXPECT_EQ(logs[0]["text"], "quiet please");
}

TEST_F(TraceTest, EveryLineCarriesFrameAndBothClocks) {
    auto& obj = e.scene().CreateObject("screen");
    Time::SetTimeScale(0.5f);
    e.Frame(1.0 / 60);
    e.Frame(1.0 / 60);
    obj.SetActive(false);
    auto off = OfKind("deactivated");
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0]["object"], "screen");
    EXPECT_EQ(off[0]["f"], 2);
    // Two frames of 1/60 s move the real clock by 2/60; at half speed the game clock gets 1/60.
    EXPECT_NEAR(off[0]["rt"].get<double>(), 2.0 / 60, 1e-6);
    EXPECT_NEAR(off[0]["gt"].get<double>(), 1.0 / 60, 1e-6);
    auto ts = OfKind("timescale");
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0]["value"], 0.5);
}

TEST_F(TraceTest, CopiesAreTracedWhenCreatedAndDestroyed) {
    Template t("Item", [](GameObject&) {});
    auto& copy = e.scene().Instantiate(t, {1.5f, -3, 0});
    e.scene().Destroy(copy);
    e.Frame(1.0 / 60);
    auto c = OfKind("clone"), d = OfKind("destroy");
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(c[0]["template"], "Item");
    EXPECT_EQ(c[0]["x"], 1.5);
    EXPECT_EQ(d[0]["object"], "Item(Clone)");
}

TEST(TraceFile, WritesOneJsonObjectPerLine) {
    std::string path = ::testing::TempDir() + "trace_file_test.jsonl";
    {
        // The block ends the engine's life, and with it the writing, before the file is read.
        Engine e;
        ASSERT_TRUE(e.trace().Open(path));
        e.Frame(1.0 / 60);
        Log::Info("hello");
        e.trace().Emit("custom", {{"n", 3}});
    }
    std::ifstream in(path);
    std::string line;
    std::vector<nlohmann::json> parsed;
    while (std::getline(in, line))
        parsed.push_back(nlohmann::json::parse(line));
    // The frame run before the log wrote no line of its own, so the log comes first. More lines
    // may follow the custom one.
    ASSERT_GE(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["k"], "log");
    EXPECT_EQ(parsed[1]["k"], "custom");
    EXPECT_EQ(parsed[1]["n"], 3);
    std::remove(path.c_str());
}

TEST(TraceFile, AnUnwritablePathIsRefusedWithAReason) {
    Engine e;
    std::string error;
    EXPECT_FALSE(e.trace().Open("/nonexistent-dir/x/trace.jsonl", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}
