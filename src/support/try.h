// Unwrap a std::expected or return its error from the enclosing function.
#pragma once
#include <expected>
#include <utility>

// A GNU statement expression; GCC accepts it under -Wall -Wextra.
#define TRY(expr)                                                               \
    ({                                                                          \
        auto try_result_ = (expr);                                              \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        *std::move(try_result_);                                                \
    })
