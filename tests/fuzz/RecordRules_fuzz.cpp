// The record and configuration rules against the game's own loading. Properties, on any JSON
// document: the rules accept a player's document exactly when the game loads it (from the stored
// document and as the record a transaction composes from it), and a configuration exactly when the
// game applies its settings and builds a new player from it; what loads survives ToDictionary and
// back unchanged. A violation aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/AdminCommands.h"
#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DocumentRules.h"

using engine::DocValue;

namespace {
[[noreturn]] void Violated(const char* what, const DocValue& doc, const std::string& detail) {
    std::fprintf(stderr, "violated: %s\n  document: %s\n  %s\n", what, doc.dump().c_str(), detail.c_str());
    std::abort();
}

engine::DocumentSnapshot Snapshot(const DocValue& fields) {
    engine::DocumentSnapshot s;
    s.path = "GameData/fuzz";
    s.exists = true;
    s.fields = fields;
    return s;
}

// Builds the record and checks its round trip; the reason it could not be built otherwise.
template <class Build> bool Loads(const DocValue& doc, Build build, std::string* why) {
    try {
        const CloudSaveData r = build();
        const DocValue d = r.ToDictionary();
        const CloudSaveData back(d);
        if (back.ToDictionary() != d || back.Event != r.Event || back.IsEventOnce != r.IsEventOnce ||
            back.ClickId != r.ClickId || back.TotalCurrency != r.TotalCurrency)
            Violated("ToDictionary does not round-trip", doc, d.dump());
        return true;
    } catch (const std::exception& ex) {
        *why = ex.what();
        return false;
    }
}

void CheckPlayer(const DocValue& doc) {
    std::string problem, why;
    const bool accepted = DocumentRules::ValidPlayer(doc, &problem);
    const bool stored = Loads(
        doc, [&] { return CloudSaveData(Snapshot(doc), false); }, &why);
    if (accepted != stored)
        Violated(accepted ? "accepted but not loaded" : "loaded but refused", doc, problem + why);
    if (!accepted && problem.empty()) Violated("refused without a reason", doc, "");
    if (!doc.is_object()) return;
    // A transaction composes the stored fields with the running version and builds the record.
    DocValue composed = doc;
    composed["CurrentUserVersion"] = CloudSaveData::RunningVersion();
    const bool fromTransaction = Loads(
        doc, [&] { return CloudSaveData(composed); }, &why);
    if (accepted != fromTransaction)
        Violated(accepted ? "accepted but a transaction cannot build it"
                          : "a transaction builds what is refused",
                 doc, problem + why);
}

void CheckConfig(const DocValue& doc) {
    std::string problem, why;
    const bool accepted = DocumentRules::ValidConfig(doc, &problem);
    bool applied = true;
    try {
        DocumentRules::ReadSettings(doc);
    } catch (const std::invalid_argument& ex) {
        applied = false;
        why = ex.what();
    }
    const bool newPlayer = applied && Loads(
                                          doc, [&] { return CloudSaveData(Snapshot(doc), true); }, &why);
    if (accepted != newPlayer)
        Violated(accepted ? "configuration accepted but not loaded" : "configuration loaded but refused", doc,
                 problem + why);
    if (!accepted && problem.empty()) Violated("configuration refused without a reason", doc, "");
}
} // namespace

// Weak, so that the test binary, which globs every source under tests/, links the targets side by side.
extern "C" __attribute__((weak)) int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DocValue doc;
    std::string problem;
    if (!app::AdminCommands::ParseJson(std::string(reinterpret_cast<const char*>(data), size), doc, &problem))
        return 0;
    CheckPlayer(doc);
    CheckConfig(doc);
    // Every conversion on every top-level value either converts or refuses with an exception.
    if (doc.is_object())
        for (const auto& v : doc) {
            try {
                (void)CloudSaveSystem::CastToInt(v);
            } catch (const std::exception&) {
            }
            try {
                (void)CloudSaveSystem::CastToFloat(v);
            } catch (const std::exception&) {
            }
            try {
                (void)CloudSaveSystem::CastToIntArray(v);
            } catch (const std::exception&) {
            }
            try {
                (void)CloudSaveSystem::CastToBoolArray(v);
            } catch (const std::exception&) {
            }
        }
    return 0;
}
