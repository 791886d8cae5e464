/*
 * Gives the formatter an engine of its own, bounded per run by the given wall time and the
 * engine's default memory budget.
 */
#include "code_format.h"

#include "recording_context.h"

TCodeFormatter::TCodeFormatter(std::chrono::milliseconds budget)
    : engine(std::make_unique<TExtJSEngine>(kEngineMaxBytes)) {
  engine->SetRunBudget(budget, TJSEngine::kDefaultRunMemoryBudget);
}

TCodeFormatter::~TCodeFormatter() = default;

int TCodeFormatter::Format(std::string& text) { return engine->FormatCode(text); }
