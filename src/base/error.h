// SPDX-License-Identifier: MIT
// The library's one way of saying that something could not be done: a value
// with a kind that code can act on, a one-line message for people and, for a
// fault in a file, the byte offset where it lies. Nothing recovers a kind
// from the message. Exceptions are kept for broken invariants (a coder that
// disagrees with its estimate); the front door turns those into values too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace bmp2zqi {

struct Error {
    enum class Kind : std::uint8_t {
        kNone,
        kInvalidPicture,  // sizes, stride or buffer that do not describe a picture
        kInvalidOptions,  // options the method does not take, or out of range
        kTooManyPixels,   // more than kMaxPixels, or a side above 65535
        kBadFile,         // a .zqi file that does not decode
        kOutOfMemory,
        kNotAPicture,  // a file in none of the formats that are read
        kTooLarge,     // a picture above the caller's limit on decoded pixels
        kExists,       // an output that is not to be replaced
        kRefused,      // an output refused for safety (a terminal, a link to nothing)
        kSystem,       // the system refused: `system` holds errno
        kBroken,       // an invariant of the library's own failed
        kUsage,        // a program's call or a request written wrong: said with where help is
        kNotFound,     // no such picture, or nothing there to answer
        // A picture that did not become its output, whatever stopped it: a
        // server's answer to its client, who can do nothing about the cause.
        kCannotConvert,
    };
    Kind kind = Kind::kNone;
    std::string message;                // one line, no name of any file
    std::optional<std::size_t> offset;  // where in a file the fault lies
    int system = 0;                     // errno, for kSystem
    // What it is about as people know it (a file's shown name, an option),
    // set by a program for its line; the library leaves it empty.
    std::string subject;

    explicit operator bool() const { return kind != Kind::kNone; }
};

// A value, or the Error that says why there is none.
template <typename T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT: a value is a result
    Result(Error error) : error_(std::move(error)) {}  // NOLINT: so is an error
    // True when it holds a value.
    explicit operator bool() const { return !error_; }
    const Error& error() const { return error_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace bmp2zqi
