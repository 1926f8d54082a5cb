// SPDX-License-Identifier: MIT
#include "run/encoding_notes.h"

#include <fmt/format.h>

#include "encoding_advice.h"
#include "run/input.h"
#include "run/messages.h"

namespace smdcat {

namespace {
std::string spellOption(const std::string& codePage) { return "--encoding " + codePage; }
}  // namespace

void noteDetectedEncoding(const std::string& name, smdtable* table, const Options& options) {
    if (smdtable_encoding_detected(table) == 0) return;
    const std::string chosen = smdtable_encoding(table);
    if (encodingDefaulted(options) && chosen == "cp437") return;
    message(fmt::format("{}: text read as {} (detected)", name, chosen));
}

int adviseOnCodePage(const std::string& name, smdtable* table, int64_t undecodable,
                     const Options& options, std::vector<std::string>* warnings) {
    const smdquery::EncodingAdvice advice =
        smdquery::encodingAdvice(table, undecodable, !encodingDefaulted(options), &spellOption);
    switch (advice.level) {
        case smdquery::EncodingAdvice::Level::None:
            return kStatusOk;
        case smdquery::EncodingAdvice::Level::Note:
            message(fmt::format("{}: note: {}", name, advice.text));
            return kStatusOk;
        case smdquery::EncodingAdvice::Level::Warning:
            warning(name, advice.text);
            warnings->push_back(advice.text);
            return kStatusDamaged;
    }
    return kStatusOk;
}

std::string strictEncodingRefusal(smdtable* table, int64_t undecodable) {
    if (undecodable <= 0) return {};
    return "refused (--strict-encoding): " +
           smdquery::undecodableText(undecodable, smdtable_encoding(table));
}

}  // namespace smdcat
