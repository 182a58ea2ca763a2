// Deleting one AI model: a recognised model file through the enhanced delete engine with
// delete-on-reboot switched off, a model package folder removed here as a whole, anything else
// refused with a sentence saying why.
#pragma once
#include "cleaner/delete_results.h"

#include <expected>
#include <string>
#include <string_view>

namespace tolvaskern::ai_models {

enum class DeletableModel { Package, File };

//! What the model delete makes of `path` (white space around it trimmed): a model package, a
//! model file, or the sentence it refuses with. The scan marks each model with it, so the page
//! offers the delete only where this rule lets it through.
std::expected<DeletableModel, std::string> deletable_model(std::string_view path);

//! The model at `path` (white space around it trimmed), or the refusal sentence.
std::expected<cleaner::EnhancedDeleteResult, std::string> delete_ai_model_blocking(std::string_view path);

//! Removes one package folder in the engine's result form. The path passes the engine's own
//! guard first (protected places and rules, on the written and the resolved form); the package
//! is measured and removed without following links, and a package that is a link goes as a link.
cleaner::EnhancedDeleteResult delete_model_package(std::string_view folder);

}  // namespace tolvaskern::ai_models
