// SPDX-License-Identifier: MIT
// For a module's table (modules.h): each function wrapped so that nothing
// thrown leaves the module; running out of memory becomes the result's
// error, as the functions report every other failure.
#pragma once

#include <exception>
#include <new>
#include <type_traits>

#include "base/error.h"

namespace bmp2zqi {

// What a function of a table returns when it ran out of memory.
template <typename Result>
Result outOfMemory() {
    const Error failure{Error::Kind::kOutOfMemory, "out of memory"};
    if constexpr (std::is_same_v<Result, Error>) {
        return failure;
    } else if constexpr (requires(Result result) { result.error; }) {
        Result result;
        result.error = failure;
        return result;
    } else {
        return Result{};  // no format, no reason, no digest
    }
}

template <auto function, typename Result, typename... Args>
Result guarded(Args... args) noexcept {
    try {
        return function(args...);
    } catch (const std::bad_alloc&) {
        if constexpr (!std::is_void_v<Result>) return outOfMemory<Result>();
    } catch (...) {
        std::terminate();
    }
}

template <typename>
struct Guard;
template <typename Result, typename... Args>
struct Guard<Result (*)(Args...)> {
    template <auto function>
    static constexpr Result (*of)(Args...) = guarded<function, Result, Args...>;
};

}  // namespace bmp2zqi

// `function` as its table holds it.
#define BMP2ZQI_GUARDED(function) ::bmp2zqi::Guard<decltype(&function)>::of<&function>
